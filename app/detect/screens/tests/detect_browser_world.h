// What the browser's integration tests share: a display of the test's own
// with GLib's loop turning the application's, the application launched on
// the service simulator with the demo account logged in and the offline
// list shown, pages from nginx on loopback, and the browser opened from
// the main screen, with the real web view and the real engine behind it.
// Once logged in, the application clock is virtual: panels and the
// browser's timers move only when a test says so.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "DetectInputBoxViewController.h"
#include "DetectMainViewController.h"
#include "DetectViewController.h"
#include "NBDetectRecords.h"
#include "NBDetectScreenKit.h"
#include "NBDetectScreens.h"
#include "NBFrameworkSetup.h"
#include "NBLogicDetect.h"
#include "NBOfflineScreens.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBUILayer.h"
#include "QZCommonKits+QZUI.h"
#include "RootViewController.h"
#include "fnd_clock.h"
#include "gqm_api.h"
#include "nginx_server.h"
#include "offline_list_world.h"
#include "ui_display_helper.h"
#include "ui_driver.h"
#include "ui_glib_run_loop.h"
#include "ui_window.h"

class DetectBrowserWorld : public OfflineListWorld
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(openTestDisplay());
        OfflineListWorld::SetUp();
        glib_ = std::make_unique<ui::GlibRunLoop>(fnd::RunLoop::main());
        ASSERT_TRUE(nginx_.start());
        writePages();
        ASSERT_NO_FATAL_FAILURE(launchOfflineList(1));
        ASSERT_TRUE(fnd::RunLoop::main().runUntil(
            [&] { return offline().bVaveriListComplete && !vaveri().isRefreshing(); }, 60));
        // The launch and the login ran on the real clock; from here on the
        // application's time moves only when a test says so.
        fnd::clockUseVirtual(true);
        layer_->rootVC->findResourceAction(nullptr);
        wait(1);
        ASSERT_TRUE(browserPtr());
        events_.clear();
    }
    void TearDown() override
    {
        OfflineListWorld::TearDown();
        fnd::clockUseVirtual(false);
    }
    void addScreens() override
    {
        for (const char *key : kNBDetectSearchHostKeys)
            fnd::UserDefaults::standard().setObject(key, fnd::Value(host()));
        NBRegisterDetectScreens();
    }
    void releaseScreens() override
    {
        if (layer_)
            NBReleaseController(layer_->detectVC);
        NBScreens::registerScreen("DetectViewController", nullptr);
    }
    void takeDown() override { glib_.reset(); }

    // Pages with links of their own; a.html leads to b.html.
    void writePages()
    {
        page("list.html", "List", link("film.mkv") + link("notes.txt") + link("pack.zip"));
        std::string many;
        for (int i = 0; i < 150; ++i)
            many += link("f" + std::to_string(1000 + i) + ".avi");
        page("many.html", "Many", many);
        page("a.html", "Page A", "<a id='next' href='b.html'>next</a>" + link("a1.mkv"));
        page("b.html", "Page B", link("b1.avi") + link("b2.avi") + link("b3.avi"));
        page("none.html", "None", "<p>nothing</p>");
    }
    static std::string link(const std::string &file)
    {
        return "<a href='http://files.test/" + file + "'>" + file + "</a>";
    }
    void page(const std::string &name, const std::string &title, const std::string &body)
    {
        ASSERT_TRUE(write_whole_file(nginx_.root() + "/" + name,
                                     "<html><head><meta charset='utf-8'><title>" + title +
                                         "</title></head><body>" + body + "</body></html>"));
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(nginx_.port()); }
    std::string url(const std::string &path) const { return "http://" + host() + path; }

    std::shared_ptr<DetectViewController> browserPtr() const
    {
        return std::dynamic_pointer_cast<DetectViewController>(layer_->detectVC);
    }
    DetectViewController &browser() const { return *browserPtr(); }
    DetectInputBoxViewController &box() const { return *browser().inputboxVC; }
    NBDetectData &detect() { return *data().detectData; }
    std::string bubble() const { return browser().detectLabel->text(); }
    size_t detections() const { return size_t(std::count(events_.begin(), events_.end(), 26)); }

    static void wait(double seconds)
    {
        fnd::RunLoop::main().advance(static_cast<int64_t>(seconds * 1000));
    }
    // Turns GLib (the page, the engine's replies) until done; the
    // application clock stands still meanwhile.
    static bool pump(const std::function<bool()> &done, unsigned seconds = 90)
    {
        return pumpUntil(done, seconds);
    }
    // Types text into the address field and goes.
    void type(const std::string &text)
    {
        box().urlTF->setText(text);
        box().goAction();
    }
    // The page at address finished loading and its detection answered.
    bool settled(const std::string &address)
    {
        return pump([&] {
            return browser().strFinishedLoaWebURL == address && !box().bWebviewLoading &&
                   !detect().bLogicDetecting.get();
        });
    }
    std::string ids() const
    {
        return NBDetect::bubbleText(NBSupportCore::shareSupportCore()
                                        ->dataManager->detectData->marDetectResourceIDList->size());
    }
    std::string boxText() const
    {
        auto b = QZCommonKits::getCurrentMessageBox();
        return b && b->isVisible() ? b->title() + "|" + b->message() : "";
    }
    // Answers the message box on screen with its button at index.
    bool answer(int index)
    {
        auto b = QZCommonKits::getCurrentMessageBox();
        if (!b || !b->isVisible() || !b->window() || index >= b->numberOfButtons())
            return false;
        ui::Driver(b->window()).tap(*b->buttons()[size_t(index)]);
        wait(1);
        return true;
    }

    TestNginx nginx_;
    std::unique_ptr<ui::GlibRunLoop> glib_;
};
