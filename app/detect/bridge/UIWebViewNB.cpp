/*
 * Turns each video operation into a fixed script and reads the page's text answer back as a number
 * or string. All scripts pass through evaluate, which picks the thread. The time and control
 * helpers ask hasVideo first, since element [0] does not exist on a page without a video.
 */
#include "UIWebViewNB.h"

#include <cstdlib>
#include <semaphore>

#include "fnd_dispatch.h"
#include "fnd_run_loop.h"

namespace
{

#define VIDEOS "document.documentElement.getElementsByTagName(\"video\")"
const char kVideoCount[] = VIDEOS ".length";
const char kDuration[] = VIDEOS "[0].duration.toFixed(1)";
const char kCurrentTime[] = VIDEOS "[0].currentTime.toFixed(1)";
const char kPlay[] = VIDEOS "[0].play()";
const char kPause[] = VIDEOS "[0].pause()";
#undef VIDEOS

// The script's answer, evaluated on the main thread.
std::string evaluate(ui::WebView &view, const char *script)
{
    // Waiting on the main thread for its own queue would never end, so it evaluates directly.
    // Elsewhere the block may capture locals by reference because acquire outlasts it.
    if (fnd::RunLoop::main().isCurrent())
        return view.stringByEvaluatingJavaScriptFromString(script);
    std::string answer;
    std::binary_semaphore done(0);
    fnd::dispatchMainAsync([&] {
        answer = view.stringByEvaluatingJavaScriptFromString(script);
        done.release();
    });
    done.acquire();
    return answer;
}

double seconds(ui::WebView &view, const char *script)
{
    // A duration not yet known is formatted as "NaN", which strtod returns as a NaN, so callers
    // must not expect 0 there.
    return UIWebViewNB::hasVideo(view) ? std::strtod(evaluate(view, script).c_str(), nullptr) : 0;
}

void control(ui::WebView &view, const char *script)
{
    if (UIWebViewNB::hasVideo(view))
        evaluate(view, script);
}

} // namespace

namespace UIWebViewNB
{

bool hasVideo(ui::WebView &view)
{
    // An empty answer parses as 0 and counts as no video.
    return std::strtol(evaluate(view, kVideoCount).c_str(), nullptr, 10) >= 1;
}

std::string getVideoTitle(ui::WebView &view)
{
    evaluate(view, "document.location.href");
    return evaluate(view, "document.title");
}

double getVideoDuration(ui::WebView &view)
{
    return seconds(view, kDuration);
}

double getVideoCurrentTime(ui::WebView &view)
{
    return seconds(view, kCurrentTime);
}

void play(ui::WebView &view)
{
    control(view, kPlay);
}

void resume(ui::WebView &view)
{
    control(view, kPlay);
}

void pause(ui::WebView &view)
{
    control(view, kPause);
}

void stop(ui::WebView &view)
{
    // Only pauses: the position is kept, and a later play continues from it.
    control(view, kPause);
}

} // namespace UIWebViewNB
