#include "ui_web_cookies.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>

#include "fnd_notification.h"
#include "fnd_run_loop.h"

namespace ui
{

namespace
{

// A session cookie (the store keeps none on disk).
SoupCookie *engineCookie(const fnd::HttpCookie &cookie)
{
    SoupCookie *out = soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(),
                                      cookie.domain.c_str(), cookie.path.c_str(), -1);
    soup_cookie_set_secure(out, cookie.secure);
    return out;
}

bool contains(const std::vector<fnd::HttpCookie> &list, const fnd::HttpCookie &cookie,
              bool sameValue)
{
    return std::any_of(list.begin(), list.end(), [&](const fnd::HttpCookie &c) {
        return sameValue ? c == cookie : c.sameIdentity(cookie);
    });
}

// The engine's answer to one step: its outcome changes nothing here (a
// cookie the engine refuses is one the page would not have been sent), so
// only the end of the step matters.
struct StepCall {
    std::function<void()> done;

    static void finished(GObject *, GAsyncResult *, void *data)
    {
        std::unique_ptr<StepCall> call(static_cast<StepCall *>(data));
        call->done();
    }
};

} // namespace

WebCookieMirror &WebCookieMirror::shared()
{
    static WebCookieMirror mirror;
    return mirror;
}

WebCookieMirror::WebCookieMirror()
{
    data_ = webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
    jar_ = webkit_website_data_manager_get_cookie_manager(data_);
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, fnd::kHttpCookiesChangedNotification,
        [this](const fnd::Notification &n) {
            storeChanged(n.userInfo[fnd::kHttpCookiesDeletedAllKey].asBool());
        },
        &fnd::HttpCookieStorage::shared());
}

void WebCookieMirror::storeChanged(bool deletedAll)
{
    if (deletedAll)
        cleared_ = true;
    // Marked before the hop, so that a load asked for on the main thread
    // meanwhile already waits for this change.
    dirty_ = true;
    fnd::RunLoop::main().post([this] {
        if (dirty_ && !step_running_)
            apply();
    });
}

void WebCookieMirror::whenApplied(std::function<void()> then)
{
    if (dirty_ && !step_running_)
        apply();
    if (!step_running_) {
        then();
        return;
    }
    waiting_.push_back(std::move(then));
}

// Gives the jar what changed in the store since the last time: the cookies
// deleted there go, new and changed ones are set. After deleteAllCookies the
// jar is emptied first, so that the cookies pages set go too.
void WebCookieMirror::apply()
{
    dirty_ = false;
    bool cleared = cleared_.exchange(false);
    std::vector<fnd::HttpCookie> now = fnd::HttpCookieStorage::shared().cookies();
    if (cleared) {
        mirrored_.clear();
        steps_.push_back([this](std::function<void()> done) {
            webkit_website_data_manager_clear(data_, WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr,
                                              StepCall::finished, new StepCall{std::move(done)});
        });
    }
    for (const auto &old : mirrored_)
        if (!contains(now, old, false))
            steps_.push_back([this, old](std::function<void()> done) {
                SoupCookie *cookie = engineCookie(old);
                webkit_cookie_manager_delete_cookie(jar_, cookie, nullptr, StepCall::finished,
                                                    new StepCall{std::move(done)});
                soup_cookie_free(cookie);
            });
    for (const auto &cookie : now)
        if (!contains(mirrored_, cookie, true))
            steps_.push_back([this, cookie](std::function<void()> done) {
                SoupCookie *engine = engineCookie(cookie);
                webkit_cookie_manager_add_cookie(jar_, engine, nullptr, StepCall::finished,
                                                 new StepCall{std::move(done)});
                soup_cookie_free(engine);
            });
    mirrored_ = std::move(now);
    runNextStep();
}

// One step at a time: the engine does not promise to keep the order of
// requests in flight, and a clear must come before what is set after it.
void WebCookieMirror::runNextStep()
{
    if (steps_.empty()) {
        step_running_ = false;
        if (dirty_) {
            apply();
            return;
        }
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto &then : waiting)
            then();
        return;
    }
    step_running_ = true;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    step([this] { runNextStep(); });
}

} // namespace ui
