// What the cloud-box screen tests share: the cloud-box logic against the
// simulator's platform (walkbox_fixture.h), the framework on a main window,
// the UI layer with the main screen showing the cloud-box tab, and a
// recorder in place of the file-open screen. The engine starts only for
// the tests that download.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "NBCoreServices.h"
#include "NBExtensions.h"
#include "NBFrameworkSetup.h"
#include "NBLogicApp.h"
#include "NBMessageDescription.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBUILayer.h"
#include "NBWalkboxScreens.h"
#include "PhotoLibraryViewController.h"
#include "QZActivityIndicatorView.h"
#include "QZCommonKits+QZUI.h"
#include "RootViewController.h"
#include "WalkboxViewController.h"
#include "app_ui_home.h"
#include "engine_task_list.h"
#include "file_open_recorder.h"
#include "gqm_api.h"
#include "ov_net.h"
#include "ui_application.h"
#include "ui_driver.h"
#include "ui_image.h"
#include "ui_photo_library.h"
#include "ui_window.h"
#include "walkbox_fixture.h"

// Drives the cloud-box screen the way a user does, through taps and the run loop, and reads back
// what the screen shows. A test calls showList first, which builds the main screen and fills the
// list; the cell, menu and refresh helpers then work on that screen. openMenu leaves the row menu
// open, and choose taps an entry in it. SetUp and TearDown pair the global registrations, windows
// and stores, so that one test's state does not reach the next.
class WalkboxScreensWorld : public WalkboxFixture
{
  protected:
    void SetUp() override
    {
        WalkboxFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so the failure has
        // to be checked here before building on a half-made fixture.
        if (HasFatalFailure())
            return;
        ui::Bundle::setMainPath(NIMBRA_SOURCE_DIR "/app/resources");
        ui::Image::clearNamedCache();
        ui::Application::shared().reset();
        for (const char *key :
             {"FirstShowRootView", "FirstShowVaveriView", "FirstShowDetectView", "TipsImageShow"})
            fnd::UserDefaults::standard().setObject(key, fnd::Value(false));
        NBRegisterWalkboxScreens();
        // The factory captures this, so TearDown must unregister it before the fixture goes away.
        // It also keeps the recorder it made, which lets a test inspect what was opened.
        NBScreens::registerScreen("FileOpenViewController", [this] {
            fileOpen = std::make_shared<appuitest::FileOpenRecorder>();
            return fileOpen;
        });
        layer = open_app_window(window);
        ui::PhotoLibrary::setFolder(home_.path() + "/Pictures");
    }
    void TearDown() override
    {
        QZCommonKits::killCurrentMessageBox();
        // Background work, such as saving the list, has to finish while the layer and the scratch
        // home still exist.
        fnd::RunLoop::main().runUntil([] { return fnd::dispatchGlobalBusy() == 0; });
        // The global layer and the member both hold a reference; both are dropped here, before the
        // window is released.
        NBCurrentUILayer().reset();
        layer.reset();
        for (const auto &w : ui::Window::windows())
            w->setHidden(true);
        window.reset();
        for (const char *name : {"WalkboxViewController", "FileOpenViewController"})
            NBScreens::registerScreen(name, nullptr);
        NBCoreServices::setPasscodeStore(nullptr);
        ui::PhotoLibrary::setFolder("");
        if (engine_) {
            gqm_uninit();
            ov_uninit_network();
        }
        if (silent_ >= 0)
            close(silent_);
        WalkboxFixture::TearDown();
        ui::Application::shared().reset();
    }

    // The main screen with the cloud-box tab, its list fetched.
    WalkboxViewController &showList()
    {
        layer->switchToRootViewController();
        wait(1);
        layer->rootVC->walkboxAction(layer->rootVC->walkboxBtn.get());
        wait(1);
        refresh();
        return list();
    }
    // Needs the cloud-box tab to exist already, since the result of the cast is dereferenced
    // unchecked.
    WalkboxViewController &list()
    {
        return *std::dynamic_pointer_cast<WalkboxViewController>(layer->walkboxVC);
    }
    // A pull-down refresh and its reply.
    void refresh()
    {
        // Counts the replies heard so far, so that an earlier one cannot satisfy the wait: with 2
        // already heard, it waits for the third.
        size_t before = heard("rspGetWalkboxFileList:").size();
        list().forceRefresh();
        ASSERT_TRUE(waitHeard("rspGetWalkboxFileList:", before + 1));
        wait(1);
    }
    std::shared_ptr<WalkboxTableViewCell> cellAt(int row)
    {
        // Lays the table out first so that the cells match the current data. The result is null
        // when the table has no cell for that row.
        list().walkboxTableView->layoutIfNeeded();
        return std::dynamic_pointer_cast<WalkboxTableViewCell>(
            list().walkboxTableView->cellForRowAtIndexPath({0, row}));
    }
    std::vector<std::string> rowNames()
    {
        std::vector<std::string> out;
        // Rows without a cell are skipped, so the result can be shorter than uNumberOfCells and an
        // index in it need not be the row number.
        for (int row = 0; row < static_cast<int>(list().uNumberOfCells); ++row)
            if (auto cell = cellAt(row))
                out.push_back(cell->fileNameLabel->text());
        return out;
    }
    ui::Driver driver() { return ui::Driver(window); }
    // The row menu of row, its titles.
    std::vector<std::string> openMenu(int row)
    {
        auto cell = cellAt(row);
        // EXPECT with an explicit return, because ASSERT macros work only in functions returning
        // void.
        EXPECT_TRUE(cell);
        if (!cell)
            return {};
        driver().tap(*cell->moreButton);
        auto menu = list().selectionMenu.lock();
        EXPECT_TRUE(menu);
        std::vector<std::string> titles;
        if (menu)
            for (const auto &v : ui::Driver(menu).findAllByClass("UIButton"))
                titles.push_back(std::static_pointer_cast<ui::Button>(v)
                                     ->titleForState(ui::ControlStateNormal)
                                     .value_or(""));
        return titles;
    }
    void choose(const std::string &title)
    {
        auto item = ui::Driver(list().view()).findByText(title);
        ASSERT_TRUE(item) << title;
        driver().tap(*item);
        wait(1);
    }
    // The framework message box's text ("" when none).
    static std::string boxText()
    {
        auto box = QZCommonKits::getCurrentMessageBox();
        // A box that exists but is hidden counts as none. The title stands in when the message is
        // empty.
        if (!box || !box->isVisible())
            return "";
        return box->message().empty() ? box->title() : box->message();
    }
    static void closeBox() { QZCommonKits::killCurrentMessageBox(); }
    static bool busy(ui::View &overlay)
    {
        return overlay.viewWithTag(QZActivityIndicatorView::kLoadingViewTag) != nullptr;
    }
    static void wait(double seconds)
    {
        // The run loop takes whole milliseconds: 0.25 becomes 250. Work that is due afterwards
        // runs before the helper returns.
        fnd::RunLoop::main().advance(static_cast<int64_t>(seconds * 1000));
        fnd::RunLoop::main().runPending();
    }
    // The engine in the scratch home, for local downloads.
    void startEngine()
    {
        auto &app = *NBSupportCore::shareSupportCore()->logicLayer->appLogic;
        // The machine id file must be in place before the engine is initialized.
        app.setMachineIdPath(home_.write("machine-id", "0123456789abcdef0123456789abcdef"));
        ASSERT_TRUE(app.initializeDownloadEngine().isNull());
        ASSERT_TRUE(wait_engine_task_list());
        engine_ = true;
    }
    // An address on loopback that takes connections and never answers.
    std::string silentAddress()
    {
        silent_ = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the system picks a free one, and getsockname reads it back for
        // the address. No accept is needed: the listen backlog completes the connections. Call
        // this once per test, as TearDown closes the single socket kept in silent_.
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        EXPECT_EQ(bind(silent_, reinterpret_cast<sockaddr *>(&at), size), 0);
        EXPECT_EQ(listen(silent_, 8), 0);
        getsockname(silent_, reinterpret_cast<sockaddr *>(&at), &size);
        return "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/never";
    }

    ui::WindowPtr window;
    std::shared_ptr<NBUILayer> layer;
    // Null until the file-open screen is first created; a later opening replaces it.
    std::shared_ptr<appuitest::FileOpenRecorder> fileOpen;
    // Set once the engine runs; TearDown shuts the engine and network down only then.
    bool engine_ = false;
    int silent_ = -1;
};
