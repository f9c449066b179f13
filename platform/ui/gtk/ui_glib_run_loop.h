// The foundation's main run loop turned by GLib's main loop, so that a GTK
// window and the kit share one thread without polling: posting a call or
// adding a timer wakes the GLib context, and the context sleeps until the
// earliest timer is due.
#pragma once

#include <functional>

typedef struct _GSource GSource;
typedef struct _GMainContext GMainContext;

namespace fnd
{
class RunLoop;
}

namespace ui
{

class GlibRunLoop
{
  public:
    // Attaches loop to context (the default context when null) and binds
    // the loop to the calling thread, which must be the context's.
    explicit GlibRunLoop(fnd::RunLoop &loop, GMainContext *context = nullptr);
    ~GlibRunLoop();
    GlibRunLoop(const GlibRunLoop &) = delete;
    GlibRunLoop &operator=(const GlibRunLoop &) = delete;

    // Called after every turn that ran something (a window redraws then).
    void setTurnHandler(std::function<void()> handler) { turn_ = std::move(handler); }

    // While a hold lasts, GLib turns without the run loop: a nested wait
    // for the toolkit keeps the application's own calls and timers back.
    class Hold
    {
      public:
        Hold() { holds_++; }
        ~Hold() { holds_--; }
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
    };

  private:
    static int prepare(GSource *source, int *timeout);
    static int check(GSource *source);
    static int dispatch(GSource *source, int (*)(void *), void *);

    fnd::RunLoop &loop_;
    GMainContext *context_;
    GSource *source_;
    std::function<void()> turn_;
    static inline int holds_ = 0; // main thread only
};

// Turns the default GLib context, blocking, until done holds or seconds
// pass (a GLib time-out wakes it); answers done().
bool turnGlibUntil(const std::function<bool()> &done, unsigned seconds);

} // namespace ui
