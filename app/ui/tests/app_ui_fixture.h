// What the UI layer's tests share: a scratch home with its user defaults,
// the application's own resources as the main bundle, a support core with
// the real logic centre, data manager and a network watch of a fixed
// status, the framework set up on a main window, and the UI layer, all on
// the virtual clock. Usage events are recorded instead of sent. Screens of
// features not built yet are stood in for by TestScreen, which records the
// operations the UI layer sends it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NBAssistLayer.h"
#include "NBCoreServices.h"
#include "NBFrameworkSetup.h"
#include "NBGuideViewController.h"
#include "NBLogicCenter.h"
#include "NBLogicPrivPassword.h"
#include "NBModularManager.h"
#include "NBScreens.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "QZFramework.h"
#include "QZHttpManager.h"
#include "QZMessageBox.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "app_ui_home.h"
#include "fnd_clock.h"
#include "fnd_file_manager.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "media_audio_session.h"
#include "temp_dir.h"
#include "ui_alert_view.h"
#include "ui_application.h"
#include "ui_bundle.h"
#include "ui_driver.h"
#include "ui_image.h"
#include "ui_table_view.h"
#include "ui_window.h"
#include "wait_until.h"

namespace appuitest
{

// A screen of a feature that is not built here: a plain view of its own
// size, and a count of each operation sent to it by selector.
class TestScreen : public ui::ViewController
{
  public:
    TestScreen(std::string name, ui::Rect frame, std::vector<std::string> operations)
        : name_(std::move(name)), frame_(frame)
    {
        for (const std::string &op : operations)
            addMethod(op, [this, op](const fnd::Value &) -> std::optional<fnd::Value> {
                calls.push_back(op);
                return std::nullopt;
            });
    }
    const char *className() const override { return name_.c_str(); }
    void loadView() override { setView(std::make_shared<ui::View>(frame_)); }
    int count(const std::string &op) const
    {
        return static_cast<int>(std::count(calls.begin(), calls.end(), op));
    }
    std::vector<std::string> calls;

  private:
    std::string name_;
    ui::Rect frame_;
};

// A first-use hint's arrow: the point tip of the hint's picture (drawn at
// the size it is shown, an arrow ending there) lies, on the mask over root,
// on target, and nothing covers target at that point.
inline void expectHintArrowOn(size_t hint_index, ui::Point tip, const ui::ViewPtr &target,
                              ui::View &root)
{
    const auto &hint = MaskGuideViewController::kHints[hint_index];
    SCOPED_TRACE(hint.image);
    ASSERT_TRUE(target);
    ui::ImagePtr picture = qz_imageNamed(hint.image);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->size(), hint.frame.size) << "drawn at the size it is shown";
    EXPECT_GT(picture->pixelAt(int(tip.x), int(tip.y)).alpha, 0.5) << "an arrow ends here";
    const ui::Point onMask{hint.frame.origin.x + tip.x, hint.frame.origin.y + tip.y};
    EXPECT_TRUE(target->convertRectToView(target->bounds(), &root).contains(onMask))
        << onMask.x << "," << onMask.y;
    ui::ViewPtr hit = root.hitTest(onMask, nullptr);
    while (hit && hit != target)
        hit = hit->superview();
    EXPECT_EQ(hit, target) << "nothing covers the control there";
}

// The main screen's find-resource button lies over the tab screens' bars,
// never over a list: the first row of table (and the rest of the table as
// it shows) are clear of it on the screen.
inline void expectListClearOfTheFindButton(RootViewController &main, const ui::TableView &table)
{
    auto find = main.findResourceBtn.lock();
    ASSERT_TRUE(find);
    ASSERT_TRUE(table.isDescendantOf(main.view().get())) << "the list shows on the main screen";
    const ui::Rect button = find->convertRectToView(find->bounds(), nullptr);
    const ui::Rect row = table.convertRectToView(table.rectForRowAtIndexPath({0, 0}), nullptr);
    EXPECT_GT(row.size.height, 0) << "the list has a first row";
    EXPECT_FALSE(row.intersects(button))
        << "row " << row.minX() << "," << row.minY() << " " << row.size.width << "x"
        << row.size.height << ", button " << button.minX() << "," << button.minY() << " "
        << button.size.width << "x" << button.size.height;
    EXPECT_FALSE(table.convertRectToView(table.bounds(), nullptr).intersects(button));
}

class AppUiTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        use_app_ui_home(home);
        startCore(1);
    }
    void TearDown() override
    {
        if (auto boxes = QZFramework::getObj().messageBox())
            boxes->killCurrentMessageBox();
        ui::AlertView::dismissAll();
        layer.reset();
        for (const auto &w : ui::Window::windows())
            w->setHidden(true);
        window.reset();
        for (const char *name : kScreens)
            NBScreens::registerScreen(name, nullptr);
        NBCoreServices::setPasscodeStore(nullptr);
        wait(1);
        // A request still on its way would answer into the next test; one
        // answered just before the reset below would never leave the
        // manager's pending list, where it turns the next equal request
        // away (a screen's fetch then never answers).
        EXPECT_TRUE(wait_until([] {
            fnd::RunLoop::main().runPending();
            return QZHttpManager::sharedManager()->pendingCount() == 0;
        })) << "a request of the test is still unanswered";
        fnd::RunLoop::main().reset();
        fnd::clockUseVirtual(false);
        ui::Application::shared().reset();
    }

    // A support core whose network watch answers status, and the UI layer.
    void startCore(int32_t status)
    {
        layer.reset();
        const auto &core = NBSupportCore::shareSupportCore();
        core->logicLayer = std::make_shared<NBLogicCenter>();
        core->logicLayer->usageEventRecorder = [this](int32_t event) { events.push_back(event); };
        window = std::make_shared<ui::Window>();
        configQZFramework(window, core->logicLayer);
        core->dataManager = std::make_shared<NBDataManager>();
        core->assistLayer = NBAssistLayer::create(std::make_shared<NBFixedReachability>(status));
        NBCoreServices::setPasscodeStore(core->logicLayer->privPasswordLogic);
        window->makeKeyAndVisible();
        layer = NBUILayer::create(window);
    }
    NBDataManager &data() { return NBSupportCore::data(); }
    fnd::UserDefaults &defaults() { return fnd::UserDefaults::standard(); }

    // Registers a stand-in screen under name.
    std::shared_ptr<TestScreen> &screen(const std::string &name,
                                        std::vector<std::string> operations = {},
                                        ui::Rect frame = {0, 0, 600, 500})
    {
        auto &made = screens[name];
        NBScreens::registerScreen(name, [this, name, operations, frame] {
            auto s = std::make_shared<TestScreen>(name, frame, operations);
            screens[name] = s;
            return s;
        });
        return made;
    }

    static void wait(double seconds)
    {
        fnd::RunLoop::main().advance(static_cast<int64_t>(std::llround(seconds * 1000)));
    }
    static void post(const std::string &name, const fnd::Value &parameter = fnd::Value())
    {
        fnd::NotificationCenter::defaultCenter().postPayload(name, parameter);
    }
    // The current framework message box, or an alert window's box: taps
    // its button at index.
    static bool answer(const std::shared_ptr<ui::AlertView> &alert, int index)
    {
        if (!alert || !alert->window() || index >= alert->numberOfButtons())
            return false;
        ui::Driver(alert->window()).tap(*alert->buttons()[size_t(index)]);
        wait(1);
        return true;
    }
    static std::shared_ptr<ui::AlertView> currentBox()
    {
        auto box = QZFramework::getObj().messageBox()->getCurrentMessageBox();
        return box && box->isVisible() ? box : nullptr;
    }
    // The topmost visible alert of the kit (not the framework's box).
    static std::shared_ptr<ui::AlertView> topAlert()
    {
        auto windows = ui::Window::windows();
        for (auto w = windows.rbegin(); w != windows.rend(); ++w)
            if (auto found = ui::Driver(*w).findByClass("UIAlertView"))
                if (auto alert = std::dynamic_pointer_cast<ui::AlertView>(found);
                    alert && alert->isVisible())
                    return alert;
        return nullptr;
    }

    static constexpr const char *kScreens[] = {"LoginViewController",
                                               "PrivPasswordViewController",
                                               "VaveriViewController",
                                               "WalkboxViewController",
                                               "LocalViewController",
                                               "VodViewController",
                                               "FileOpenViewController",
                                               "SettingViewController",
                                               "UserInfoViewController",
                                               "DetectViewController",
                                               "WirelessShareHostViewController",
                                               "WirelessShareGuideViewController"};

    TempDir home;
    ui::WindowPtr window;
    std::shared_ptr<NBUILayer> layer;
    std::vector<int32_t> events;
    std::map<std::string, std::shared_ptr<TestScreen>> screens;
};

} // namespace appuitest
