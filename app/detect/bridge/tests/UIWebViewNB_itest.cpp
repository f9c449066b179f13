// The page video bridge on the real browser engine under a display of the
// test's own: a page from nginx with two video elements, the first playing
// a video-only WebM that ffmpeg made, the second without a source; and a
// page without any video.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "UIWebViewNB.h"
#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "media_fixture.h"
#include "nginx_server.h"
#include "temp_dir.h"
#include "ui_display_helper.h"
#include "ui_glib_run_loop.h"

namespace
{

struct Loads : ui::WebViewDelegate {
    void webViewDidFinishLoad(ui::WebView &) override { finishes++; }
    int finishes = 0;
};

class VideoBridge : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(openTestDisplay());
        fnd::clockUseVirtual(true);
        fnd::RunLoop::main().reset();
        bridge_ = std::make_unique<ui::GlibRunLoop>(fnd::RunLoop::main());
        ASSERT_TRUE(nginx_.start());
        std::string video = make_media("bridge.webm", "-f lavfi -i testsrc=size=160x120:rate=25 "
                                                      "-t 4 -c:v libvpx -b:v 200k -f webm");
        std::filesystem::copy_file(video, nginx_.root() + "/clip.webm");
        write_whole_file(nginx_.root() + "/two.html",
                         "<html><head><title>Two videos</title></head><body>"
                         "<video src='clip.webm' preload='auto'></video>"
                         "<video></video></body></html>");
        write_whole_file(nginx_.root() + "/none.html",
                         "<html><head><title>No video</title></head><body>text</body></html>");
        web_ = std::make_shared<ui::WebView>(ui::Rect(0, 0, 320, 240));
        loads_ = std::make_shared<Loads>();
        web_->setDelegate(loads_);
    }
    void TearDown() override
    {
        web_.reset();
        bridge_.reset();
        fnd::RunLoop::main().reset();
        fnd::clockUseVirtual(false);
    }

    // A first load starts the engine's web process: slow on a busy machine.
    bool load(const std::string &path)
    {
        int before = loads_->finishes;
        web_->loadRequest(fnd::UrlRequest(nginx_.url(path)));
        return pumpUntil([&] { return loads_->finishes > before; }, 90);
    }
    std::string second(const std::string &what)
    {
        return web_->stringByEvaluatingJavaScriptFromString(
            "document.documentElement.getElementsByTagName(\"video\")[1]" + what);
    }

    TestNginx nginx_;
    std::unique_ptr<ui::GlibRunLoop> bridge_;
    std::shared_ptr<ui::WebView> web_;
    std::shared_ptr<Loads> loads_;
};

TEST_F(VideoBridge, TheFirstVideoIsReadAndControlledAndPausedFromAWorker)
{
    ASSERT_TRUE(load("/two.html"));
    ui::WebView &web = *web_;
    EXPECT_TRUE(UIWebViewNB::hasVideo(web));
    EXPECT_EQ(UIWebViewNB::getVideoTitle(web), "Two videos");
    ASSERT_TRUE(pumpUntil([&] { return UIWebViewNB::getVideoDuration(web) == 4.0; }, 60));
    EXPECT_EQ(UIWebViewNB::getVideoCurrentTime(web), 0.0);

    UIWebViewNB::play(web);
    ASSERT_TRUE(pumpUntil([&] { return UIWebViewNB::getVideoCurrentTime(web) >= 0.5; }, 60));
    // One decimal, as the page formats it.
    double at = UIWebViewNB::getVideoCurrentTime(web);
    char oneDecimal[32];
    snprintf(oneDecimal, sizeof oneDecimal, "%.1f", at);
    EXPECT_EQ(std::strtod(oneDecimal, nullptr), at);
    EXPECT_EQ(second(".paused"), "true") << "the second video is never touched";

    // From a worker while the main thread is free: the pause has run in
    // the page when the call returns.
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        UIWebViewNB::pause(web);
        returned = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return returned.load(); }, 60));
    worker.join();
    EXPECT_EQ(web.stringByEvaluatingJavaScriptFromString(
                  "document.documentElement.getElementsByTagName(\"video\")[0].paused"),
              "true");
    double stopped = UIWebViewNB::getVideoCurrentTime(web);
    EXPECT_GT(stopped, 0.0);
    EXPECT_LT(stopped, 4.0);

    // Read from a worker as well: the same answer the main thread gets.
    double fromWorker = -1;
    std::thread reader([&] { fromWorker = UIWebViewNB::getVideoCurrentTime(web); });
    EXPECT_TRUE(pumpUntil([&] { return fromWorker >= 0; }, 60));
    reader.join();
    EXPECT_EQ(fromWorker, stopped);
}

TEST_F(VideoBridge, APageWithoutAVideoEvaluatesNoControl)
{
    ASSERT_TRUE(load("/none.html"));
    ui::WebView &web = *web_;
    // Every script of the bridge looks the videos up: counting the lookups
    // tells the question asked first from a control evaluated after it.
    web.stringByEvaluatingJavaScriptFromString(
        "window.lookups = 0; var find = document.documentElement.getElementsByTagName;"
        "document.documentElement.getElementsByTagName = function (n) {"
        "  window.lookups++; return find.call(document.documentElement, n); }; 0");
    auto lookups = [&] { return web.stringByEvaluatingJavaScriptFromString("window.lookups"); };
    EXPECT_FALSE(UIWebViewNB::hasVideo(web));
    EXPECT_EQ(lookups(), "1");
    EXPECT_EQ(UIWebViewNB::getVideoDuration(web), 0.0);
    EXPECT_EQ(UIWebViewNB::getVideoCurrentTime(web), 0.0);
    EXPECT_EQ(lookups(), "3");
    for (void (*control)(ui::WebView &) :
         {UIWebViewNB::play, UIWebViewNB::resume, UIWebViewNB::pause, UIWebViewNB::stop})
        control(web);
    EXPECT_EQ(lookups(), "7") << "one question each, no control script";
    EXPECT_EQ(UIWebViewNB::getVideoTitle(web), "No video");
}

} // namespace
