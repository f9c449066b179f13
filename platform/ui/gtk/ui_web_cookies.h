// The shared HTTP cookie store mirrored into the browser engine's cookie
// jar, which every web view of the process shares: a cookie set in the
// store is sent by pages, one deleted there is gone from the jar, and
// deleting every cookie of the store empties the jar, the cookies pages set
// themselves included. A change made on another thread is applied on the
// main thread; a load waits for whenApplied, so its first request already
// carries what the store held when the load was asked for.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <vector>

#include "fnd_cookie_storage.h"

typedef struct _WebKitCookieManager WebKitCookieManager;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace ui
{

class WebCookieMirror
{
  public:
    // Main thread; the first call starts mirroring.
    static WebCookieMirror &shared();

    // Runs then (main thread) once the jar holds what the store holds: at
    // once when nothing is left to apply.
    void whenApplied(std::function<void()> then);

  private:
    WebCookieMirror();
    // One step on the jar; it calls its argument when the engine is done.
    using Step = std::function<void(std::function<void()> done)>;

    void storeChanged(bool deletedAll); // any thread
    void apply();
    void runNextStep();

    WebKitWebsiteDataManager *data_ = nullptr;
    WebKitCookieManager *jar_ = nullptr;
    // Set by any thread when the store changed, taken by apply(). The first
    // apply copies whatever the store held before any web view was made.
    std::atomic<bool> dirty_{true};
    std::atomic<bool> cleared_{false};
    // Main thread only from here on.
    std::vector<fnd::HttpCookie> mirrored_; // what the jar was last given
    std::deque<Step> steps_;                // run one after the other
    bool step_running_ = false;
    std::vector<std::function<void()>> waiting_;
};

} // namespace ui
