// The UI layer headless on the virtual clock: the first screen at launch,
// the passcode window and its queued blocks, the update prompts and their
// answers, the session-loss alerts, the keep-alive sound, the badge and the
// services screens ask of it.
#include "app_ui_fixture.h"

#include "NBAppWindowDelegate.h"
#include "NBGuideViewController.h"
#include "NBLogicPrivPassword.h"
#include "media_audio_player.h"
#include "ui_navigation_controller.h"
#include "ui_table_view_cell.h"

namespace
{

using appuitest::AppUiTest;

// Adds helpers for the login screen and the stored passcode to the shared fixture.
class UILayer : public AppUiTest
{
  protected:
    // The login screen the window shows, if any.
    ui::ViewControllerPtr loginOnTop()
    {
        // Null when the window's root is no navigation controller, as while the guide shows. The
        // top controller is returned whatever its type, so the tests compare it with the login
        // screen they expect.
        auto navigation =
            std::dynamic_pointer_cast<ui::NavigationController>(window->rootViewController());
        return navigation ? navigation->topViewController() : nullptr;
    }
    void storePasscode()
    {
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(
            NBSupportCore::shareSupportCore()->logicLayer->privPasswordLogic->savePassWord("1234"));
    }
};

TEST_F(UILayer, FirstScreenAtLaunch)
{
    // The first three flags are the stored state, the rest what must follow. First use wins over
    // everything stored, a passcode holds the automatic login back behind its window, and a
    // password alone logs in once.
    struct Case {
        const char *name;
        bool firstUse, passcode, password;
        bool guide, passcodeWindow;
        int automaticLogins;
    } cases[] = {
        {"first use", true, true, true, true, false, 0},
        {"passcode and password", false, true, true, false, true, 0},
        {"password only", false, false, true, false, false, 1},
        {"nothing stored", false, false, false, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startCore(1);
        // A reference to the slot that is filled when the app creates the screen, so it is still
        // empty here and can show later whether a login screen was made. The names listed are the
        // calls it counts.
        auto &login = screen("LoginViewController", {"loginViewAutomaticLogin"});
        // An earlier case may have stored a passcode, which would put its window in front of
        // "password only".
        NBSupportCore::shareSupportCore()->logicLayer->privPasswordLogic->clearPassWord();
        if (c.passcode)
            storePasscode();
        data().appData->bFirstUsed = c.firstUse;
        data().userData->strPassword = c.password ? std::optional<std::string>("pw") : std::nullopt;
        // Cleared after the setup so that only what the launch reports is compared.
        events.clear();

        layer->appUIBegin();
        wait(1);
        if (c.guide) {
            EXPECT_TRUE(
                std::dynamic_pointer_cast<GuideViewController>(window->rootViewController()));
            EXPECT_EQ(events, std::vector<int32_t>{0});
            EXPECT_FALSE(login) << "no login screen before the guide ends";
            // The login screen checks below do not apply while the guide is up.
            continue;
        }
        ASSERT_TRUE(login);
        EXPECT_EQ(loginOnTop(), login);
        EXPECT_EQ(layer->isDisplayingPrivatePasswordWindow(), c.passcodeWindow);
        EXPECT_EQ(login->count("loginViewAutomaticLogin"), c.automaticLogins);
        EXPECT_TRUE(events.empty());
        // Takes down the window that the passcode case leaves up, so that the next case starts
        // without it.
        layer->forceHidePrivatePasswordWindow();
        // Emptied so that the next case's check proves a new login screen was made.
        login.reset();
    }
}

// A device of version 7 or later takes the later look before its first
// screen: light status-bar text and table cells that let the table's own
// background show; an earlier one keeps the first look.
TEST_F(UILayer, TheLaterSystemsLookBeforeTheFirstScreen)
{
    for (bool seven : {false, true}) {
        SCOPED_TRACE(seven ? "7 or later" : "earlier");
        // The cell appearance and the status bar style are shared by the whole application, so
        // each pass first puts back the early look; otherwise a value left from before could pass
        // for the result.
        ui::TableViewCell::setAppearanceBackgroundColor(ui::Color::whiteColor());
        ui::Application::shared().setStatusBarStyle(ui::StatusBarStyle::Default);
        data().deviceData->bSystemVersionBeyond7 = seven;
        data().appData->bFirstUsed = true;
        layer->appUIBegin();
        // Read without waiting: the look must be set by the time appUIBegin returns.
        EXPECT_EQ(ui::Application::shared().statusBarStyle(),
                  seven ? ui::StatusBarStyle::LightContent : ui::StatusBarStyle::Default);
        // Needs a cell made after the launch. Alpha 0 lets the table show through, while 1 is the
        // white set above.
        EXPECT_EQ(ui::TableViewCell().backgroundColor().alpha, seven ? 0 : 1);
    }
    // Put back for the tests that run after this one in the same process.
    ui::TableViewCell::setAppearanceBackgroundColor(ui::Color::whiteColor());
}

TEST_F(UILayer, TheGuideGoesOnToTheLoginScreen)
{
    auto &login = screen("LoginViewController", {"loginViewAutomaticLogin"});
    data().appData->bFirstUsed = true;
    data().userData->strPassword = std::string("pw");
    layer->appUIBegin();
    ASSERT_TRUE(layer->guideVC);
    // A single tap in the guide is enough to finish it.
    ui::Driver(window).tap(ui::Point{512, 384});
    wait(1);
    EXPECT_FALSE(layer->guideVC) << "released when it finished";
    ASSERT_TRUE(login);
    EXPECT_EQ(loginOnTop(), login);
    // The automatic login is only put off by the guide, not lost: with a password and no passcode
    // it runs once, as in the "password only" launch.
    EXPECT_EQ(login->count("loginViewAutomaticLogin"), 1);
}

TEST_F(UILayer, QueuedBlocksRunOnceInOrderWhenThePasscodeWindowGoes)
{
    auto &passcode = screen("PrivPasswordViewController", {"setPassWordViewStyle:"});
    // Both ways of closing the window must run the queue; they differ in what becomes of the
    // window afterwards.
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "right passcode" : "forced hide");
        layer->displayPrivatePasswordWindow();
        ASSERT_TRUE(passcode);
        EXPECT_EQ(passcode->count("setPassWordViewStyle:"), 1);
        EXPECT_TRUE(layer->isDisplayingPrivatePasswordWindow());
        EXPECT_TRUE(layer->privatePasswordWindow->isKeyWindow());
        // Above the alert level, so an alert cannot cover the passcode entry.
        EXPECT_GT(layer->privatePasswordWindow->windowLevel(), ui::Window::kLevelAlert);

        std::vector<int> ran;
        // The number is copied into each block, while the list is shared by reference to record
        // the order.
        for (int i = 1; i <= 3; i++)
            layer->privatePasswordWindowRemoveBlock([&ran, i] { ran.push_back(i); });
        if (right)
            post(kNBPrivatePasswordInputRight);
        else
            layer->forceHidePrivatePasswordWindow();
        // No wait comes before this: the blocks run during the post or the hide itself.
        EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
        EXPECT_FALSE(layer->isDisplayingPrivatePasswordWindow());
        EXPECT_FALSE(layer->privPasswordVC);
        // Released after a right passcode; kept hidden after a forced hide.
        EXPECT_EQ(layer->privatePasswordWindow == nullptr, right);
        // Asserts the main window's key state only for a right passcode; after a forced hide the
        // condition holds whatever the state.
        EXPECT_TRUE(window->isKeyWindow() || !right);

        // The queue is empty now; a second answer runs nothing again.
        post(kNBPrivatePasswordInputRight);
        // In the first pass the window has been released by now, so this also covers a forced hide
        // with no window.
        layer->forceHidePrivatePasswordWindow();
        EXPECT_EQ(ran.size(), 3u);
        // Emptied so that the second pass must create its own passcode screen.
        passcode.reset();
    }
}

TEST_F(UILayer, BackgroundShowsThePasscodeWindowOnlyWithAPasscode)
{
    ui::Application::shared().launch();
    // The first trip to the background has no passcode stored, the second has; the rest of the
    // state is the same, so the passcode alone decides.
    ui::Application::shared().enterBackground();
    EXPECT_FALSE(layer->isDisplayingPrivatePasswordWindow());
    ui::Application::shared().enterForeground();
    storePasscode();
    ui::Application::shared().enterBackground();
    EXPECT_TRUE(layer->isDisplayingPrivatePasswordWindow());
}

TEST_F(UILayer, UpdatePromptAnswers)
{
    data().appData->strUpdateVersion = std::string("2.0");
    data().appData->strWhatIsNew = std::string("更快");
    data().appData->strAppstoreURL = std::string("https://store.example/app");
    struct Case {
        bool mandatory;
        int button;
        int choice;
        bool opens;
    } cases[] = {{false, 0, 0, false}, {false, 1, 1, true}, {true, 0, 1, true}};
    // The reported choice is not the button's index: the optional prompt has "later" at 0 and
    // "update" at 1, while the mandatory prompt's only button, at 0, reports 1 and opens the
    // store.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mandatory ? "mandatory " : "optional ") +
                     std::to_string(c.button));
        // Starts each case with no opened addresses, so the list checked at the end holds this
        // answer's alone.
        ui::Application::shared().reset();
        events.clear();
        data().appData->bMandatoryUpdate = c.mandatory;
        // Posted without a payload, this stands for a check that succeeded; the version and texts
        // come from the application data set above.
        post("rspCheckUpdate:");
        auto box = currentBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->title(), "更新提示");
        EXPECT_EQ(box->message(), c.mandatory
                                      ? "NimbraHD已经更新为2.0\n建议立即更新\n\n版本特性：\n更快"
                                      : "NimbraHD已经更新为2.0\n是否立即更新?\n\n版本特性：\n更快");
        EXPECT_EQ(box->tag(), c.mandatory ? 12 : 11);
        ASSERT_EQ(box->numberOfButtons(), c.mandatory ? 1 : 2);
        ASSERT_TRUE(answer(box, c.button));
        EXPECT_EQ(data().reportData->iUserChoice, c.choice);
        EXPECT_EQ(data().reportData->lResult, 0);
        // One answer must report event 1 exactly once.
        EXPECT_EQ(events, std::vector<int32_t>{1});
        EXPECT_EQ(ui::Application::shared().openedURLs(),
                  c.opens ? std::vector<std::string>{"https://store.example/app"}
                          : std::vector<std::string>{});
    }
    // A payload (a failed check) prompts nothing.
    post("rspCheckUpdate:", fnd::Value(fnd::Error{"NBInterfaceErrorDomain", 1, ""}));
    EXPECT_FALSE(currentBox());
}

TEST_F(UILayer, SessionLossEndsAtTheLoginScreenLoggedOut)
{
    screen("LoginViewController");
    screen("PrivPasswordViewController");
    struct Case {
        int code;
        const char *title;
    } cases[] = {{2, "您的帐号在其他地方登录"}, {3, "您的登录已超时，请重新登录！"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Each round goes back to the main screen and then piles up a presented controller and the
        // passcode window, so that the answer has something to clear away at each level.
        layer->switchToRootViewController();
        wait(1);
        data().userData->enumLoginState = NBLoginStateOnline;
        auto modal = std::make_shared<ui::ViewController>();
        layer->rootVC->presentViewController(modal, false);
        wait(1);
        ASSERT_EQ(layer->rootVC->presentedViewController(), modal);
        layer->displayPrivatePasswordWindow();

        // The error's code carries the login state.
        post("NBloginStateChange:", fnd::Value(fnd::Error{"NBGqmErrorDomain", c.code, ""}));
        auto alert = topAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), c.title);
        EXPECT_EQ(alert->message(), "");
        // Code 2 gives tag 13 and code 3 gives 14, which keeps clear of the update prompts' 11 and
        // 12.
        EXPECT_EQ(alert->tag(), 12 + c.code - 1);
        // The passcode window lies above the alert and takes the answer first.
        EXPECT_GT(layer->privatePasswordWindow->windowLevel(), alert->window()->windowLevel());
        ASSERT_TRUE(answer(alert, 0));

        // One answer must do all of this: log out, drop the passcode window, dismiss the presented
        // controller and show the login screen.
        EXPECT_EQ(data().userData->enumLoginState, NBLoginStateLoggedOut);
        EXPECT_FALSE(layer->isDisplayingPrivatePasswordWindow());
        EXPECT_FALSE(layer->rootVC->presentedViewController());
        EXPECT_EQ(loginOnTop(), layer->loginVC);
        EXPECT_TRUE(layer->loginVC);
    }
    // Other states alert nothing.
    for (int code : {0, 1, 4}) {
        post("NBloginStateChange:", fnd::Value(fnd::Error{"NBGqmErrorDomain", code, ""}));
        EXPECT_FALSE(topAlert()) << code;
    }
}

TEST_F(UILayer, KeepAliveLoopsTheSilentSound)
{
    media::AudioSession &session = media::AudioSession::shared();
    layer->setDownloadInBackgroundEnable(false);
    // Switching off deactivates the session even though it was never switched on here.
    EXPECT_EQ(session.calls(), std::vector<std::string>{"setActive 0"});
    EXPECT_FALSE(layer->player);

    // Drops the recorded call so that the next list holds only those of switching on, whose order
    // matters: the category and mixing are set before the session is activated.
    session.reset();
    layer->setDownloadInBackgroundEnable(true);
    EXPECT_EQ(session.calls(),
              (std::vector<std::string>{"setCategory AVAudioSessionCategoryPlayback",
                                        "setProperty cmix 1", "setActive 1"}));
    ASSERT_TRUE(layer->player) << "the resource decodes";
    EXPECT_EQ(layer->player->volume(), 0);
    // A negative count repeats without end; with volume 0 the sound keeps playing unheard.
    EXPECT_EQ(layer->player->numberOfLoops(), -1);
    layer->setDownloadInBackgroundEnable(false);
    EXPECT_FALSE(layer->player);
    EXPECT_FALSE(session.isActive());

    // A missing sound: no player, the session stays in playback.
    ui::Bundle::setMainPath(home.path());
    layer->setDownloadInBackgroundEnable(true);
    EXPECT_FALSE(layer->player);
    EXPECT_EQ(session.category(), media::kAudioSessionCategoryPlayback);
}

TEST_F(UILayer, ARemoteNotificationWhileActiveShowsItsAlert)
{
    NBAppWindowDelegate delegate;
    // A missing title and an empty one both fall back to the standard title; a payload without
    // "aps" shows nothing.
    struct Case {
        fnd::Dictionary payload;
        const char *title; // nullptr: no alert
        const char *message;
    } cases[] = {
        {{{"aps", fnd::Value(fnd::Dictionary{{"alert", fnd::Value("任务完成")}})}},
         "温馨提示",
         "任务完成"},
        {{{"aps",
           fnd::Value(fnd::Dictionary{{"title", fnd::Value("")}, {"alert", fnd::Value("x")}})}},
         "温馨提示",
         "x"},
        {{{"aps", fnd::Value(fnd::Dictionary{{"title", fnd::Value("新消息")},
                                             {"alert", fnd::Value("y")}})}},
         "新消息",
         "y"},
        {{{"other", fnd::Value(1)}}, nullptr, nullptr},
    };
    // Launched first, because the alert is wanted for an active application.
    ui::Application::shared().launch();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title ? c.title : "no aps");
        delegate.didReceiveRemoteNotification(c.payload);
        auto alert = topAlert();
        if (!c.title) {
            EXPECT_FALSE(alert);
            continue;
        }
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->title(), c.title);
        EXPECT_EQ(alert->message(), c.message);
        // Dismissed so that the next case does not find this alert, above all the last one, which
        // expects none.
        ASSERT_TRUE(answer(alert, 0));
    }
}

TEST_F(UILayer, ServicesToScreens)
{
    // The badge follows the unfinished local downloads.
    data().localData->iDownloadUnfinishedTaskCount.set(3);
    // The badge changes within the set call, so no wait is needed, and 0 must clear it again.
    EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 3);
    data().localData->iDownloadUnfinishedTaskCount.set(0);
    EXPECT_EQ(ui::Application::shared().applicationIconBadgeNumber(), 0);

    for (int32_t state : {0, 1, 2, 3}) {
        data().userData->enumLoginState = state;
        // Only state 1 counts as online.
        EXPECT_EQ(layer->checkLoginStateOnline(), state == 1) << state;
    }

    EXPECT_TRUE(layer->checkNetworkEnable());
    EXPECT_FALSE(currentBox());
    // Starts the core again with 0, after which the network check must fail and show a box.
    startCore(0);
    EXPECT_FALSE(layer->checkNetworkEnable());
    auto box = currentBox();
    ASSERT_TRUE(box);
    // Joined so that the text may stand in either field, as long as the other is empty.
    EXPECT_EQ(box->message() + box->title(), "无网络连接");

    // The order fixes the button indexes: "later" is 0 and "update" is 1, as the optional update
    // prompt's answers rely on.
    EXPECT_EQ(NBUILayer::buttonsForAlertView(), (std::vector<std::string>{"以后再说", "立即更新"}));
}

} // namespace
