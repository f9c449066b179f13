#include "ui_glib_run_loop.h"

#include <glib.h>

#include <algorithm>
#include <climits>

#include "fnd_run_loop.h"

namespace ui
{

namespace
{

struct LoopSource {
    GSource base;
    GlibRunLoop *owner;
    fnd::RunLoop *loop;
};

LoopSource *asLoop(GSource *source)
{
    return reinterpret_cast<LoopSource *>(source);
}

} // namespace

int GlibRunLoop::prepare(GSource *source, int *timeout)
{
    if (holds_ > 0) {
        *timeout = -1;
        return FALSE;
    }
    int64_t ms = asLoop(source)->loop->msUntilDue();
    *timeout = ms < 0 ? -1 : static_cast<int>(std::min<int64_t>(ms, INT_MAX));
    return ms == 0;
}

int GlibRunLoop::check(GSource *source)
{
    return holds_ == 0 && asLoop(source)->loop->msUntilDue() == 0;
}

int GlibRunLoop::dispatch(GSource *source, int (*)(void *), void *)
{
    // GLib may dispatch a source made ready in an earlier iteration that
    // a source of higher priority took; a hold since then still counts.
    if (holds_ > 0)
        return G_SOURCE_CONTINUE;
    LoopSource *s = asLoop(source);
    if (s->loop->runPending() > 0 && s->owner->turn_)
        s->owner->turn_();
    return G_SOURCE_CONTINUE;
}

GlibRunLoop::GlibRunLoop(fnd::RunLoop &loop, GMainContext *context)
    : loop_(loop), context_(g_main_context_ref(context ? context : g_main_context_default()))
{
    static GSourceFuncs funcs = {prepare, check, dispatch, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(LoopSource));
    asLoop(source_)->owner = this;
    asLoop(source_)->loop = &loop_;
    g_source_set_name(source_, "fnd::RunLoop");
    g_source_attach(source_, context_);
    loop_.bindToCurrentThread();
    // g_main_context_wakeup is safe from any thread; the context outlives
    // the handler, which is removed before the context is released.
    GMainContext *ctx = context_;
    loop_.setWakeHandler([ctx] { g_main_context_wakeup(ctx); });
}

GlibRunLoop::~GlibRunLoop()
{
    loop_.setWakeHandler(nullptr);
    g_source_destroy(source_);
    g_source_unref(source_);
    g_main_context_unref(context_);
}

bool turnGlibUntil(const std::function<bool()> &done, unsigned seconds)
{
    bool expired = false;
    guint limit = g_timeout_add_seconds(
        seconds,
        [](void *flag) -> gboolean {
            *static_cast<bool *>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(limit);
    return done();
}

} // namespace ui
