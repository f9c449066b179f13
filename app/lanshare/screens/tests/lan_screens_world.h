// What the LAN share screen tests share: inside a network namespace of the
// test's own, a scratch home, the application's resources, the real logic
// centre and data manager with the engine started as at launch, the main
// screen on a window headless on the virtual clock, the LAN share screens
// registered, a recording stand-in for the file-open screen, and sharing
// programs (the simulator's) on the namespace's host addresses.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NBAssistLayer.h"
#include "NBCoreServices.h"
#include "NBFrameworkSetup.h"
#include "NBLanShareScreens.h"
#include "NBLogicApp.h"
#include "NBLogicCenter.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "QZActivityIndicatorView.h"
#include "QZFramework.h"
#include "QZMessageBox.h"
#include "RootViewController.h"
#include "WirelessShareFileViewController.h"
#include "WirelessShareGuideViewController.h"
#include "WirelessShareHostViewController.h"
#include "app_ui_home.h"
#include "file_open_recorder.h"
#include "fnd_clock.h"
#include "fnd_file_manager.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"
#include "media_audio_session.h"
#include "temp_dir.h"
#include "test_process.h"
#include "ui_application.h"
#include "ui_bundle.h"
#include "ui_driver.h"
#include "ui_image.h"
#include "ui_navigation_controller.h"
#include "ui_window.h"

namespace lanscreens
{

using appuitest::FileOpenRecorder;

class World
{
  public:
    World()
    {
        use_app_ui_home(home);
        NBRegisterLanShareScreens();
        NBScreens::registerScreen("FileOpenViewController", [this] {
            fileOpen = std::make_shared<FileOpenRecorder>();
            return fileOpen;
        });
        for (const char *key : {"FirstShowRootView", "FirstShowVaveriView", "FirstShowDetectView"})
            defaults().setObject(key, fnd::Value(false));

        const auto &core = NBSupportCore::shareSupportCore();
        core->dataManager = std::make_shared<NBDataManager>();
        core->logicLayer = std::make_shared<NBLogicCenter>();
        core->logicLayer->usageEventRecorder = [this](int32_t event) { events.push_back(event); };
        core->logicLayer->appLogic->setMachineIdPath(
            home.write("machine-id", "0123456789abcdef0123456789abcdef"));
        engineOk = core->logicLayer->appLogic->initializeDownloadEngine().isNull();
        // Wi-Fi, steadily: the namespace's own link and route events
        // (multicast joins, hosts coming and going) are no network change
        // the screens should hear.
        core->assistLayer = NBAssistLayer::create(std::make_shared<NBFixedReachability>(1));
        gqm_set_net_type(static_cast<uint32_t>(
            NBAssistLayer::engineNetType(core->assistLayer->networkStatus())));
        data().appData->strBufferPath = home.file("buffer");
        mkdir(home.file("buffer").c_str(), 0700);
        logic().ssdpSearch().setSilenceMs(1500);

        layer = open_app_window(window);
        layer->switchToRootViewController();
        settle();
        for (const char *name : {"rspOpenWirelessShareTask:", "createDownloadTaskSuccess"})
            fnd::NotificationCenter::defaultCenter().addObserver(
                this, name, [this, name](const fnd::Notification &n) {
                    heard.emplace_back(name, NBNotification::parameter(n));
                });
    }
    ~World()
    {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        if (auto boxes = QZFramework::getObj().messageBox())
            boxes->killCurrentMessageBox();
        for (TestProcess &p : shares)
            p.stop();
        NBCurrentUILayer().reset();
        layer.reset();
        for (const auto &w : ui::Window::windows())
            w->setHidden(true);
        window.reset();
        NBSupportCore::shareSupportCore()->logicLayer->appLogic->uninitializeDownloadEngine();
        NBCoreServices::setPasscodeStore(nullptr);
        fnd::RunLoop::main().reset();
        fnd::clockUseVirtual(false);
    }

    static NBDataManager &data() { return NBSupportCore::data(); }
    static NBWirelessShareData &share() { return *data().wirelessShareData; }
    static NBLogicWirelessShare &logic()
    {
        return *NBSupportCore::shareSupportCore()->logicLayer->wirelessShareLogic;
    }
    static fnd::UserDefaults &defaults() { return fnd::UserDefaults::standard(); }

    // A sharing program at address over dir (the shared root unless
    // given); null when it did not start.
    TestProcess *startShare(const std::string &address, std::vector<std::string> options,
                            const std::string &dir = "")
    {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         NIMBRA_SOURCE_DIR "/testing/service/lan_share.py",
                                         "share",
                                         "--address",
                                         address,
                                         "--root",
                                         dir.empty() ? root.path() : dir};
        argv.insert(argv.end(), options.begin(), options.end());
        TestProcess &p = shares.emplace_back();
        if (!p.start(argv, true) || p.read_line(TestProcess::start_ms) != "ready")
            return nullptr;
        return &p;
    }

    // The application's clock and the real world move together: what
    // other threads post runs, and the clock's timers fall due, until done
    // holds (bounded by seconds of real time).
    static bool waitFor(const std::function<bool()> &done, double seconds = 30)
    {
        const auto limit = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            fnd::RunLoop::main().runPending();
            fnd::RunLoop::main().advance(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    // Lets the application clock run (animations, transitions).
    static void settle(double seconds = 1)
    {
        fnd::RunLoop::main().runPending();
        fnd::RunLoop::main().advance(static_cast<int64_t>(seconds * 1000));
    }

    // The LAN share panel from the main screen's menu button.
    void openPanel()
    {
        layer->rootVC->wirelessShareAction(nullptr);
        settle();
    }
    std::shared_ptr<ui::NavigationController> navigation() const
    {
        return std::dynamic_pointer_cast<ui::NavigationController>(layer->wirelessShareVC);
    }
    template <typename T> std::shared_ptr<T> top() const
    {
        auto nav = navigation();
        return nav ? std::dynamic_pointer_cast<T>(nav->topViewController()) : nullptr;
    }
    std::shared_ptr<WirelessShareHostViewController> hostScreen() const
    {
        return top<WirelessShareHostViewController>();
    }
    std::shared_ptr<WirelessShareFileViewController> fileScreen() const
    {
        return top<WirelessShareFileViewController>();
    }

    void tap(const ui::View &view)
    {
        ui::Driver(window).tap(view);
        fnd::RunLoop::main().runPending();
    }
    void tap(ui::Point point)
    {
        ui::Driver(window).tap(point);
        fnd::RunLoop::main().runPending();
    }

    // Waits for the host screen's search to end with hosts hosts.
    bool searchFinished(size_t hosts)
    {
        return waitFor([&] {
            auto host = hostScreen();
            return host && !host->searchFinishView->isHidden() &&
                   share().marWirelessShareHostList->size() == hosts;
        });
    }
    // Taps the tile of the host at index.
    void tapHost(size_t index)
    {
        auto host = hostScreen();
        const int row = static_cast<int>(index) / WirelessShareHostViewController::kColumns;
        const int column = static_cast<int>(index) % WirelessShareHostViewController::kColumns;
        host->gridView->scrollToRow(row, ui::TableViewScrollPosition::Top, false);
        auto tile = host->gridView->cellForRow(row, column);
        ASSERT_TRUE(tile) << "no tile at " << row << ", " << column;
        tap(*tile);
    }
    // The index of the host of that name in the host list.
    static size_t hostNamed(const std::string &name)
    {
        const auto &hosts = *share().marWirelessShareHostList;
        for (size_t i = 0; i < hosts.size(); i++)
            if (hosts[i]->strHostName == name)
                return i;
        return hosts.size();
    }

    // Taps the row of the file screen on top showing name, or its
    // download button.
    void tapRow(const std::string &name)
    {
        if (auto cell = rowShowing(name))
            tap(*cell);
    }
    void tapDownload(const std::string &name)
    {
        if (auto cell = rowShowing(name))
            tap(*cell->downloadButton);
    }
    // The cell of the file screen on top showing name, scrolled into view;
    // null (and the test failed) when there is none.
    std::shared_ptr<WirelessShareFileCell> rowShowing(const std::string &name)
    {
        auto files = fileScreen();
        if (!files) {
            ADD_FAILURE() << "no file screen on top";
            return nullptr;
        }
        const auto &entries = *files->arCurrentList;
        for (size_t i = 0; i < entries.size(); i++)
            if (entries[i]->strTaskName == name) {
                auto table = files->tableView();
                const ui::IndexPath path{0, static_cast<int>(i)};
                table->scrollToRowAtIndexPath(path, ui::TableViewScrollPosition::Middle, false);
                auto cell = std::dynamic_pointer_cast<WirelessShareFileCell>(
                    table->cellForRowAtIndexPath(path));
                if (!cell)
                    ADD_FAILURE() << "row " << name << " has no cell";
                return cell;
            }
        ADD_FAILURE() << "no row " << name;
        return nullptr;
    }

    // The framework's message box on screen, or null.
    static std::shared_ptr<ui::AlertView> box()
    {
        auto b = QZFramework::getObj().messageBox()->getCurrentMessageBox();
        return b && b->isVisible() ? b : nullptr;
    }
    // Its words: the message, else the title (a coded message shows as one).
    static std::string boxText()
    {
        auto b = box();
        if (!b)
            return "";
        return b->message().empty() ? b->title() : b->message();
    }
    bool answerBox(int index)
    {
        auto b = box();
        if (!b || !b->window() || index >= b->numberOfButtons())
            return false;
        ui::Driver(b->window()).tap(*b->buttons()[size_t(index)]);
        settle();
        return true;
    }
    static void killBox() { QZFramework::getObj().messageBox()->killCurrentMessageBox(); }
    // Whether the view holds a loading view.
    static bool loading(ui::View &view)
    {
        return view.viewWithTag(QZActivityIndicatorView::kLoadingViewTag) != nullptr;
    }
    size_t heardCount(const std::string &name) const
    {
        size_t n = 0;
        for (const auto &h : heard)
            n += h.first == name;
        return n;
    }

    TempDir home;
    TempDir root; // what the sharing programs share
    ui::WindowPtr window;
    std::shared_ptr<NBUILayer> layer;
    std::shared_ptr<FileOpenRecorder> fileOpen;
    std::list<TestProcess> shares;
    std::vector<int32_t> events;
    std::vector<std::pair<std::string, fnd::Value>> heard;
    bool engineOk = false;
};

} // namespace lanscreens
