// The web view on the real engine, with pages served by nginx on loopback:
// navigation types from the engine's policy decisions, start, finish and
// failure with the platform's codes, script evaluation that holds the
// application's own calls, and the page's pixels drawn in the tree.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fnd_clock.h"
#include "fnd_cookie_storage.h"
#include "fnd_run_loop.h"
#include "media_fixture.h"
#include "nginx_server.h"
#include "rerun_self.h"
#include "ui_display_helper.h"
#include "ui_glib_run_loop.h"
#include "ui_renderer.h"
#include "ui_test_support.h"
#include "ui_web_view.h"

using namespace ui;

namespace
{

// Stands in for the application and keeps what the view tells it. The counters and lists only grow
// during a test, so waits are for running totals: loaded(3) means the third finish since SetUp,
// whichever page it was.
struct Recorder : WebViewDelegate {
    bool shouldStartLoadWithRequest(WebView &, const fnd::UrlRequest &request,
                                    WebViewNavigationType type) override
    {
        // Recorded before the verdict, so a refused request lengthens the list too. The refusal
        // test relies on this: it is the one sign that the engine has asked.
        asked.emplace_back(request.url, type);
        // A part of an address, not a whole one. The empty case needs its own check, since find of
        // an empty string answers 0 rather than npos and each request would be refused.
        return refuse.empty() || request.url.find(refuse) == std::string::npos;
    }
    void webViewDidStartLoad(WebView &) override { starts++; }
    void webViewDidFinishLoad(WebView &) override { finishes++; }
    void didFailLoadWithError(WebView &, const WebLoadError &error) override
    {
        failures.push_back(error);
    }

    // The address and type of each navigation in the order asked; lastType and lastAsked read its
    // end.
    std::vector<std::pair<std::string, WebViewNavigationType>> asked;
    std::string refuse;
    int starts = 0;
    int finishes = 0;
    std::vector<WebLoadError> failures;
};

// Accepts connections in the kernel's backlog and never answers.
class SilentServer
{
  public:
    // There is no accept call: once listen has run, the kernel completes a client's handshake by
    // itself. The client's request then counts as started and stays open until it is stopped or
    // its time-out passes.
    SilentServer()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port stays 0 and bind lets the kernel pick a free one; test programs
        // running side by side do not collide.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(fd_, reinterpret_cast<sockaddr *>(&addr), len);
        listen(fd_, 16);
        // Writes the address really bound over the one asked for, which is how the chosen port
        // becomes known. It has to follow bind, and the port comes back in network byte order.
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class WebViewTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(openTestDisplay());
        // From here the application's timers follow a clock that the test moves itself, while
        // pumpUntil bounds its waits with a GLib time-out in real seconds. A load's own time-out
        // therefore passes when a test calls advance.
        fnd::clockUseVirtual(true);
        fnd::RunLoop::main().reset();
        // Ties the application's run loop to the GLib loop that pumpUntil turns; without it, calls
        // posted to the run loop would not run during a wait. It is made after the reset and
        // before the view.
        bridge = std::make_unique<GlibRunLoop>(fnd::RunLoop::main());
        // /cookies answers with the Cookie header the page's request carried.
        ASSERT_TRUE(nginx.start("location = /cookies { default_type text/html; return 200 "
                                "\"<html><body><pre id='c'>$http_cookie</pre></body></html>\"; }"));
        // Several tests lean on details of this page: the red background is what the pixel tests
        // look for, the three ids are clicked or submitted by script, and the field q=x ends up in
        // the form's address.
        write_whole_file(nginx.root() + "/index.html",
                         "<html><head><title>Index</title></head>"
                         "<body style='background:#ff0000'>"
                         "<a id='link' href='two.html'>two</a>"
                         "<a id='blank' href='three.html' target='_blank'>three</a>"
                         "<form id='form' action='form.html' method='get'>"
                         "<input name='q' value='x'></form></body></html>");
        for (const char *name : {"two.html", "three.html", "form.html"})
            write_whole_file(nginx.root() + "/" + name,
                             std::string("<html><head><title>") + name + "</title></head></html>");
        web = std::make_shared<WebView>(Rect(0, 0, 320, 240));
        recorder = std::make_shared<Recorder>();
        web->setDelegate(recorder);
    }
    // GoogleTest calls this even when an ASSERT in SetUp failed, so the pointers may still be
    // null, which reset accepts. The cookie store is shared by the whole process and is emptied
    // lest the next test send this one's cookies. The view goes before the bridge and the run loop
    // it worked with, and the real clock comes back last.
    void TearDown() override
    {
        fnd::HttpCookieStorage::shared().deleteAllCookies();
        web.reset();
        bridge.reset();
        fnd::RunLoop::main().reset();
        fnd::clockUseVirtual(false);
    }

    // A first load starts the engine's web process: slow on a busy machine.
    bool loaded(int finishes)
    {
        // Compares with at least, not equal, so a finish that arrives early cannot make the wait
        // miss its number.
        return pumpUntil([&] { return recorder->finishes >= finishes; }, 90);
    }
    // The cookies the last request of /cookies carried, sorted.
    std::vector<std::string> sentCookies()
    {
        // Reads the page now shown, so /cookies must have finished loading first.
        std::istringstream header(web->stringByEvaluatingJavaScriptFromString(
            "document.getElementById('c').textContent"));
        std::vector<std::string> out;
        // Splits at the semicolons, and std::ws drops the blank after each: "b=2; a=1" gives "b=2"
        // and "a=1", sorted afterwards to a, b because the order in the header is not what the
        // tests check. An empty header ends the loop at once and gives an empty list.
        for (std::string cookie; std::getline(header >> std::ws, cookie, ';');)
            out.push_back(cookie);
        std::sort(out.begin(), out.end());
        return out;
    }
    using Cookies = std::vector<std::string>;
    // Needs at least one navigation asked, since back() on an empty vector is undefined; the tests
    // call it after a finished load.
    WebViewNavigationType lastType() const { return recorder->asked.back().second; }
    const std::string &lastAsked() const { return recorder->asked.back().first; }

    TestNginx nginx;
    std::unique_ptr<GlibRunLoop> bridge;
    std::shared_ptr<WebView> web;
    std::shared_ptr<Recorder> recorder;
};

// One history walked step by step, each step waiting for the next finish: index 1, two.html 2,
// back 3, forward 4, reload 5, back 6, form 7. A step added in between shifts the numbers after
// it.
TEST_F(WebViewTest, NavigationTypesComeFromThePolicyDecisions)
{
    web->loadRequest(fnd::UrlRequest(nginx.url("/index.html")));
    ASSERT_TRUE(loaded(1));
    EXPECT_EQ(lastType(), WebViewNavigationType::Other);
    EXPECT_EQ(recorder->starts, 1);
    EXPECT_FALSE(web->isLoading());
    EXPECT_FALSE(web->canGoBack());

    web->stringByEvaluatingJavaScriptFromString("document.getElementById('link').click()");
    ASSERT_TRUE(loaded(2));
    EXPECT_EQ(lastType(), WebViewNavigationType::LinkClicked);
    EXPECT_EQ(lastAsked(), nginx.url("/two.html"));
    EXPECT_TRUE(web->canGoBack());

    web->goBack();
    ASSERT_TRUE(loaded(3));
    EXPECT_EQ(lastType(), WebViewNavigationType::BackForward);
    EXPECT_TRUE(web->canGoForward());
    web->goForward();
    ASSERT_TRUE(loaded(4));
    EXPECT_EQ(lastType(), WebViewNavigationType::BackForward);
    web->reload();
    ASSERT_TRUE(loaded(5));
    EXPECT_EQ(lastType(), WebViewNavigationType::Reload);

    // Back to index.html, because the form is there and two.html has none.
    web->goBack();
    ASSERT_TRUE(loaded(6));
    web->stringByEvaluatingJavaScriptFromString("document.getElementById('form').submit()");
    ASSERT_TRUE(loaded(7));
    EXPECT_EQ(lastType(), WebViewNavigationType::FormSubmitted);
    // A form sent with GET carries its fields in the query, hence q=x behind the address.
    EXPECT_EQ(lastAsked(), nginx.url("/form.html?q=x"));
}

TEST_F(WebViewTest, ARefusedNavigationDoesNotLoadAndANewWindowLoadsInPlace)
{
    web->loadRequest(fnd::UrlRequest(nginx.url("/index.html")));
    ASSERT_TRUE(loaded(1));
    recorder->refuse = "two.html";
    // Taken before the click, so that the wait below sees the new question and not those of the
    // first load.
    size_t asked = recorder->asked.size();
    web->stringByEvaluatingJavaScriptFromString("document.getElementById('link').click()");
    // Waits for the question and not for a finish, because a refused navigation never finishes.
    ASSERT_TRUE(pumpUntil([&] { return recorder->asked.size() > asked; }));
    EXPECT_EQ(web->currentUrl(), nginx.url("/index.html"));

    // This link asks for a new window. Its address does not contain the refused part, so it is let
    // through and must replace the page in the same view. That it is finish number 2 also shows
    // that the refused click added none.
    web->stringByEvaluatingJavaScriptFromString("document.getElementById('blank').click()");
    ASSERT_TRUE(loaded(2));
    EXPECT_EQ(web->currentUrl(), nginx.url("/three.html"));
}

TEST_F(WebViewTest, LoadErrorsCarryThePlatformCodesAndTheFailingAddress)
{
    SilentServer silent;
    // Stopped while the server is silent: cancelled.
    web->loadRequest(fnd::UrlRequest(silent.url() + "stop"));
    // Stops only once the load has started, so that there is something to cancel. The long limit
    // is for the engine's first start, as in loaded.
    ASSERT_TRUE(pumpUntil([&] { return recorder->starts == 1; }, 90));
    web->stopLoading();
    ASSERT_TRUE(pumpUntil([&] { return recorder->failures.size() == 1; }));
    EXPECT_EQ(recorder->failures[0].error.code, fnd::URL_ERR_CANCELLED);
    EXPECT_EQ(recorder->failures[0].failingUrl, silent.url() + "stop");

    // The request's own time-out, on the application clock.
    fnd::UrlRequest slow(silent.url() + "slow");
    // In seconds, while advance below takes milliseconds: 5 here is the 5000 there. Waiting for
    // the second start first makes sure that the request is under way when the clock jumps.
    slow.timeout = 5;
    web->loadRequest(slow);
    ASSERT_TRUE(pumpUntil([&] { return recorder->starts == 2; }));
    fnd::RunLoop::main().advance(5000);
    ASSERT_TRUE(pumpUntil([&] { return recorder->failures.size() == 2; }));
    EXPECT_EQ(recorder->failures[1].error.code, fnd::URL_ERR_TIMED_OUT);
    EXPECT_EQ(recorder->failures[1].error.domain, fnd::kUrlErrorDomain);
    EXPECT_EQ(recorder->failures[1].failingUrl, silent.url() + "slow");

    // Nothing listens: a failure of its own kind.
    std::string closed = "http://127.0.0.1:" + std::to_string(test_free_port()) + "/";
    // The port was free a moment ago and nobody listens on it, so loopback refuses the connection
    // at once.
    web->loadRequest(fnd::UrlRequest(closed));
    ASSERT_TRUE(pumpUntil([&] { return recorder->failures.size() == 3; }));
    // The exact code is left open; what matters is that a refused connection is not mistaken for
    // one of these four, which callers can tell apart by code.
    int64_t code = recorder->failures[2].error.code;
    for (int platform : {int(fnd::URL_ERR_CANCELLED), int(WEBKIT_ERR_FRAME_LOAD_INTERRUPTED),
                         int(fnd::URL_ERR_NOT_CONNECTED), int(fnd::URL_ERR_TIMED_OUT)})
        EXPECT_NE(code, platform);
    EXPECT_EQ(recorder->failures[2].failingUrl, closed);
    // Holds for all three loads: a failure is not also reported as a finish.
    EXPECT_EQ(recorder->finishes, 0);
}

TEST_F(WebViewTest, PagesSendTheSharedCookieStoreAndDeletingAllEmptiesTheEnginesJar)
{
    auto &store = fnd::HttpCookieStorage::shared();
    ASSERT_TRUE(store.setCookie({"session", "s1", "127.0.0.1"}));
    // Changed on another thread just before the load: the load still waits
    // for it.
    std::thread([&] { store.setCookie({"member", "m1", "127.0.0.1"}); }).join();
    web->loadRequest(fnd::UrlRequest(nginx.url("/cookies")));
    ASSERT_TRUE(loaded(1));
    // The expected lists are in sorted order, as sentCookies gives them.
    EXPECT_EQ(sentCookies(), (Cookies{"member=m1", "session=s1"}));

    // A cookie of the page's own stays beside the store's; one deleted from
    // the store goes.
    web->stringByEvaluatingJavaScriptFromString("document.cookie = 'page=p1; path=/'");
    store.deleteCookie({"member", "", "127.0.0.1"});
    web->reload();
    ASSERT_TRUE(loaded(2));
    // Deleting one cookie from the store removes that one from the engine and leaves the page's
    // own alone, unlike deleteAllCookies below, which empties the engine's jar as well.
    EXPECT_EQ(sentCookies(), (Cookies{"page=p1", "session=s1"}));

    store.deleteAllCookies();
    web->loadRequest(fnd::UrlRequest(nginx.url("/cookies")));
    ASSERT_TRUE(loaded(3));
    EXPECT_EQ(sentCookies(), Cookies{}) << "the page's own cookie went with the store's";

    // Cleared and set again before the next load: the clear comes first.
    store.deleteAllCookies();
    ASSERT_TRUE(store.setCookie({"session", "s2", "127.0.0.1"}));
    web->loadRequest(fnd::UrlRequest(nginx.url("/cookies")));
    ASSERT_TRUE(loaded(4));
    // In the other order the late clear would take s2 with it and the list would be empty.
    EXPECT_EQ(sentCookies(), Cookies{"session=s2"});
}

// The page video bridge's scripts on a page whose video element plays a
// video-only WebM that ffmpeg made (no sound device needed).
TEST_F(WebViewTest, APageVideoPlaysThroughUnderTheVideoBridgeScripts)
{
    // Four seconds at 25 frames a second, so 100 frames; the duration and the end position checked
    // below come from the -t 4.
    std::string video = make_media("page.webm", "-f lavfi -i testsrc=size=160x120:rate=25 -t 4 "
                                                "-c:v libvpx -b:v 200k -f webm");
    std::filesystem::copy_file(video, nginx.root() + "/page.webm");
    write_whole_file(nginx.root() + "/video.html",
                     "<html><head><title>Video</title></head><body>"
                     "<video src='page.webm' preload='auto'></video>"
                     "<video src='absent.webm'></video></body></html>");
    web->loadRequest(fnd::UrlRequest(nginx.url("/video.html")));
    ASSERT_TRUE(loaded(1));
    // Picks the playable video by its place in the page. The second element, whose file does not
    // exist, makes the count 2 and must not keep the page from finishing.
    const std::string first = "document.documentElement.getElementsByTagName(\"video\")[0]";
    auto ask = [&](const std::string &what) {
        return web->stringByEvaluatingJavaScriptFromString(first + what);
    };
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString(
                  "document.documentElement.getElementsByTagName(\"video\").length"),
              "2");
    // The page's finish does not promise the video's length: until its metadata is read, duration
    // is NaN, which toFixed turns into "NaN", and the wait goes on. One decimal absorbs small
    // rounding in the file's times.
    ASSERT_TRUE(pumpUntil([&] { return ask(".duration.toFixed(1)") == "4.0"; }, 60))
        << "ready state " << ask(".readyState") << ", error "
        << web->stringByEvaluatingJavaScriptFromString("(" + first + ".error || {}).message");
    EXPECT_EQ(ask(".currentTime.toFixed(1)"), "0.0");
    EXPECT_EQ(ask(".paused"), "true");

    ask(".play()");
    // It plays for real: the time moves on, up to the end.
    ASSERT_TRUE(
        pumpUntil([&] { return std::strtod(ask(".currentTime").c_str(), nullptr) > 0; }, 60));
    EXPECT_EQ(ask(".paused"), "false");
    EXPECT_EQ(ask(".ended"), "false");
    // At the end it pauses: "ended" turns true first, "paused" in the task
    // that then fires the end's events.
    ASSERT_TRUE(pumpUntil([&] { return ask(".ended") == "true" && ask(".paused") == "true"; }, 60))
        << "ended " << ask(".ended") << ", paused " << ask(".paused");
    EXPECT_EQ(ask(".currentTime.toFixed(1)"), "4.0");
}

// Evaluation looks synchronous to the caller although the engine answers from another process. The
// call posted first would be due during that wait; it must be held back, not lost, and run once
// the loop turns normally.
TEST_F(WebViewTest, ScriptsAnswerTextWhileTheApplicationWaits)
{
    web->loadRequest(fnd::UrlRequest(nginx.url("/index.html")));
    ASSERT_TRUE(loaded(1));
    bool ran = false;
    fnd::RunLoop::main().post([&] { ran = true; });
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("document.title"), "Index");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("1 + 2"), "3");
    // An undefined result and a script that throws both come back as empty text, so a caller
    // cannot tell them apart by the answer.
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("undefined"), "");
    EXPECT_EQ(web->stringByEvaluatingJavaScriptFromString("no_such_name.x"), "");
    EXPECT_FALSE(ran) << "the application's call ran inside the wait";
    EXPECT_TRUE(pumpUntil([&] { return ran; }));
}

TEST_F(WebViewTest, ThePagesPixelsAreDrawnInTheTree)
{
    auto root = std::make_shared<View>(Rect(0, 0, 400, 300));
    root->setBackgroundColor(Color::blueColor());
    // The page covers x 40 to 360 and y 30 to 270. Of the points checked, (300, 250) is page
    // alone, (60, 60) is also under the green view, which was added later and so lies on top, and
    // (390, 290) is outside both.
    web->setFrame(Rect(40, 30, 320, 240));
    root->addSubview(web);
    auto above = std::make_shared<View>(Rect(0, 0, 100, 100));
    above->setBackgroundColor(Color::greenColor());
    root->addSubview(above);
    web->loadRequest(fnd::UrlRequest(nginx.url("/index.html")));
    ASSERT_TRUE(loaded(1));
    // Polled, because the finish of a load does not mean that the engine has painted yet.
    ASSERT_TRUE(pumpUntil(
        [&] { return uitest::PixelIs(*renderView(*root), 300, 250, Color::redColor()); }));
    ImagePtr out = renderView(*root);
    EXPECT_TRUE(uitest::PixelIs(*out, 60, 60, Color::greenColor())) << "a view above the page";
    EXPECT_TRUE(uitest::PixelIs(*out, 390, 290, Color::blueColor())) << "beside the page";
}

// The engine asks GTK for a new layout of its page now and then (here asked
// as it would be, at the same size); a drawing of the tree before GTK's own
// next frame still shows the page, and GTK has nothing to complain about.
TEST_F(WebViewTest, APageThatAskedForANewLayoutIsDrawnWithoutComplaint)
{
    auto root = std::make_shared<View>(Rect(0, 0, 400, 300));
    web->setFrame(Rect(40, 30, 320, 240));
    root->addSubview(web);
    web->loadRequest(fnd::UrlRequest(nginx.url("/index.html")));
    ASSERT_TRUE(loaded(1));
    ASSERT_TRUE(pumpUntil(
        [&] { return uitest::PixelIs(*renderView(*root), 300, 250, Color::redColor()); }));
    int complaints = 0;
    // Catches GTK's critical messages while the tree is drawn, turning each into a test failure
    // with its text. The handler writes to a local variable, so it must be removed before the test
    // returns.
    const guint handler = g_log_set_handler(
        "Gtk", G_LOG_LEVEL_CRITICAL,
        [](const gchar *, GLogLevelFlags, const gchar *message, gpointer count) {
            ADD_FAILURE() << message;
            ++*static_cast<int *>(count);
        },
        &complaints);
    // No turn of the loop comes between this and the drawing, so GTK has had no frame in which to
    // do the layout it was asked for.
    gtk_widget_queue_resize(GTK_WIDGET(web->engineView()));
    ImagePtr out = renderView(*root);
    g_log_remove_handler("Gtk", handler);
    EXPECT_EQ(complaints, 0);
    EXPECT_TRUE(uitest::PixelIs(*out, 300, 250, Color::redColor()));
}

TEST_F(WebViewTest, TheScrollViewFollowsThePageAndMovingItScrollsThePage)
{
    write_whole_file(nginx.root() + "/long.html",
                     "<html><body style='margin:0'>"
                     "<div style='width:100px;height:2000px'></div></body></html>");
    web->loadRequest(fnd::UrlRequest(nginx.url("/long.html")));
    ASSERT_TRUE(loaded(1));
    ScrollView &scroll = web->scrollView();
    ASSERT_TRUE(pumpUntil([&] { return scroll.contentSize().height == 2000; }));
    // The div is only 100 wide, but the content is never reported narrower than the view, here
    // 320.
    EXPECT_EQ(scroll.contentSize().width, 320);

    // First the scroll view moves the page, then the page moves the scroll view. Both 500 and 700
    // lie below the furthest offset, 2000 - 240 = 1760, so neither is clamped.
    scroll.setContentOffset({0, 500});
    EXPECT_TRUE(pumpUntil(
        [&] { return web->stringByEvaluatingJavaScriptFromString("window.scrollY") == "500"; }));
    web->stringByEvaluatingJavaScriptFromString("window.scrollTo(0, 700)");
    EXPECT_TRUE(pumpUntil([&] { return scroll.contentOffset().y == 700; }));
}

TEST_F(WebViewTest, ScalesPageToFitZoomsOnlyAWidePageOut)
{
    write_whole_file(nginx.root() + "/wide.html",
                     "<html><body style='margin:0'>"
                     "<div style='width:640px;height:480px'></div></body></html>");
    web->setScalesPageToFit(true);
    web->loadRequest(fnd::UrlRequest(nginx.url("/wide.html")));
    ASSERT_TRUE(loaded(1));
    ScrollView &scroll = web->scrollView();
    ASSERT_TRUE(pumpUntil([&] { return scroll.contentSize().width == 320; }));
    // The view's width over the page's: 320 / 640 = 0.5, which also halves the height from 480 to
    // 240.
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(web->engineView()), 0.5);
    EXPECT_EQ(scroll.contentSize().height, 240);

    web->setScalesPageToFit(false);
    ASSERT_TRUE(pumpUntil([&] { return scroll.contentSize().width == 640; }));
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(web->engineView()), 1);

    // The next page, narrower than the view, keeps its own scale.
    write_whole_file(nginx.root() + "/narrow.html",
                     "<html><body style='margin:0'>"
                     "<div style='width:200px;height:900px'></div></body></html>");
    web->setScalesPageToFit(true);
    web->loadRequest(fnd::UrlRequest(nginx.url("/narrow.html")));
    ASSERT_TRUE(loaded(2));
    // Waits for the height, since the width proves nothing: the wide page zoomed out is 320 wide
    // as well. Filling the view would take a zoom of 320 / 200 = 1.6, but the page stays at 1.
    ASSERT_TRUE(pumpUntil([&] { return scroll.contentSize().height == 900; }));
    EXPECT_EQ(scroll.contentSize().width, 320);
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(web->engineView()), 1);
}

// Without any network (a namespace of its own whose loopback is down) a load
// fails as not connected. The load runs in a copy of this program started in
// such a namespace, where nothing else of the machine can be reached; where
// namespaces cannot be made the test is skipped.
TEST(WebViewOffline, ALoadWithoutAnyNetworkFailsAsNotConnected)
{
    // Tells the two runs of this test apart: unset in the run that starts the copy, set in the
    // copy, which therefore does the load and does not start another.
    const char *kChild = "NIMBRA_WEB_VIEW_OFFLINE_CHILD";
    if (getenv(kChild) == nullptr) {
        if (run_command("unshare -n true 2>/dev/null") != 0)
            GTEST_SKIP() << "network namespaces cannot be made here";
        std::string out;
        // The filter limits the copy to this test, and what it printed is shown if it fails.
        EXPECT_TRUE(rerun_self(std::string(kChild) + "=1 unshare -n", "WebViewOffline.*", &out))
            << out;
        return;
    }
    ASSERT_TRUE(openTestDisplay());
    fnd::RunLoop::main().reset();
    GlibRunLoop bridge(fnd::RunLoop::main());
    auto web = std::make_shared<WebView>(Rect(0, 0, 320, 240));
    auto recorder = std::make_shared<Recorder>();
    web->setDelegate(recorder);
    // The contrast to the refused connection in the load error test: there loopback is up and
    // nobody listens, which must not read as not connected; here there is no route at all, which
    // must.
    const std::string url = "http://127.0.0.1:8080/";
    web->loadRequest(fnd::UrlRequest(url));
    ASSERT_TRUE(pumpUntil([&] { return !recorder->failures.empty(); }, 90));
    EXPECT_EQ(recorder->failures[0].error.domain, fnd::kUrlErrorDomain);
    EXPECT_EQ(recorder->failures[0].error.code, fnd::URL_ERR_NOT_CONNECTED)
        << recorder->failures[0].error.domain << " " << recorder->failures[0].error.message;
    EXPECT_EQ(recorder->failures[0].failingUrl, url);
    // The view goes while the run loop and the bridge still exist, and the reset then drops calls
    // still waiting.
    web.reset();
    fnd::RunLoop::main().reset();
}

} // namespace
