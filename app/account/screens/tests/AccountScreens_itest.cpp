// The account screens in the whole application (window side, engine, logic)
// against the service simulator on loopback: the login screen logs the
// demo account in, by typing and by itself, and the registration screen
// registers an account that then logs in.
#include <regex>

#include "NBLogicLogin.h"
#include "RegisterViewController.h"
#include "account_app_fixture.h"

namespace
{

using accounttest::AccountScreensOnSimulator;

// Goes through the keyboard alone: Return in the name field moves to the password, and Return
// there submits the form.
TEST_F(AccountScreensOnSimulator, TypingTheDemoAccountShowsTheMainScreen)
{
    auto screen = login();
    ASSERT_TRUE(screen);
    ui::Driver driver(window());
    // Focused directly, as the keys of a desktop reach it.
    screen->usernameTF->becomeFirstResponder();
    driver.type("demo");
    driver.pressReturn();
    driver.type("demo-pass");
    driver.pressReturn();
    // On failure the title of the box on screen is printed, which usually tells why the login
    // stopped.
    ASSERT_TRUE(mainScreenShown()) << shownBoxTitle();
    EXPECT_EQ(user().enumLoginState, NBLoginStateOnline);
    EXPECT_EQ(ui::Application::shared().registeredRemoteNotificationTypes(), 7u);
    EXPECT_FALSE(layer()->loginVC) << "the login screen was released";
}

TEST_F(AccountScreensOnSimulator, AWrongPasswordStaysWithMessage205)
{
    auto screen = login();
    screen->usernameTF->setText("demo");
    // Long enough to pass the screen's own length check, which shows the same message 205 without
    // sending anything; so the refusal here comes from the service.
    screen->passwordTF->setText("wrong-pass");
    screen->loginAction(nullptr);
    EXPECT_TRUE(fnd::RunLoop::main().runUntil(
        [] { return boxShown(NBMessageDescription::descriptionByCode(205)); }, 60))
        << shownBoxTitle();
    EXPECT_EQ(window()->rootViewController() == layer()->rootVC, false);
    EXPECT_EQ(screen->usernameTF->text(), "demo") << "the fields stay for a retry";
}

// Nothing is typed: the credentials are put in the user record, and the UI layer starts the login
// from there.
TEST_F(AccountScreensOnSimulator, SavedCredentialsLogInByThemselves)
{
    user().strUsername = "demo";
    user().strPassword = "demo-pass";
    layer()->handleLogicAboutAutomaticLogin();
    ASSERT_TRUE(mainScreenShown()) << shownBoxTitle();
    EXPECT_EQ(user().enumLoginState, NBLoginStateOnline);
}

TEST_F(AccountScreensOnSimulator, RegistrationShowsTheImageAndLogsTheNewAccountIn)
{
    login()->registerAction(nullptr);
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(window()->rootViewController());
    ASSERT_TRUE(nav);
    auto reg = std::dynamic_pointer_cast<RegisterViewController>(nav->topViewController());
    ASSERT_TRUE(reg);
    // The image counts as shown once the button has one for its normal state.
    auto imageShown = [&] { return reg->verificationnBtn->imageForState(ui::ControlStateNormal) != nullptr; };
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(imageShown, 60));
    // The code of the next verification image in the simulator's log.
    auto nextCode = [this] {
        // For a log line containing "code": "K7QX2" the captured group is K7QX2.
        const std::regex logged("\"code\": \"([A-Z0-9]{5})\"");
        std::smatch m;
        // Reading consumes the log, so each call goes on from where the last one stopped and finds
        // the code of a later image. An empty read ends the loop, and the empty result then fails
        // the size check of the caller.
        for (std::string line; !(line = sim.read_line(20000)).empty();)
            if (std::regex_search(line, m, logged))
                return std::string(m[1]);
        return std::string();
    };
    std::string code = nextCode();
    ASSERT_EQ(code.size(), 5u);

    // A wrong code: 4006 from the server, message 315, a new image.
    reg->usernameTF->setText("newuser7");
    reg->passwordFirstTF->setText("secret77");
    // Always differs from the real code yet keeps its five-letter form: if the code happens to be
    // AAAAA, BBBBB is sent.
    reg->verificationTF->setText(code == "AAAAA" ? "BBBBB" : "AAAAA");
    reg->registerAction(nullptr);
    EXPECT_TRUE(fnd::RunLoop::main().runUntil(
        [] { return boxShown(NBMessageDescription::descriptionByCode(315)); }, 60));
    EXPECT_EQ(reg->verificationTF->text(), "");
    // The wait for the success box below accepts any visible box, so this one must be gone before
    // the next attempt.
    QZCommonKits::killCurrentMessageBox();
    // Waits for the old image to disappear first; otherwise it would satisfy the next wait at
    // once, before a new one arrived.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !imageShown(); }, 60));
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(imageShown, 60));
    code = nextCode();
    ASSERT_EQ(code.size(), 5u) << "a new image was fetched";

    // Only the code is entered again; the name and passwords from the first attempt are still in
    // their fields.
    reg->verificationTF->setText(code);
    reg->registerAction(nullptr);
    // Declared outside the wait so that the box it finds can be checked and tapped afterwards.
    std::shared_ptr<QZAlertView> success;
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(
        [&] {
            success = QZFramework::getObj().messageBox()->getCurrentMessageBox();
            return success && success->isVisible();
        },
        60));
    EXPECT_EQ(success->tag(), RegisterViewController::kSuccessTag);
    EXPECT_EQ(success->title(), NBMessageDescription::descriptionByCode(301));
    // The box has a window of its own, so the tap needs a driver for that window. Closing the box
    // leads back to the login screen, which logs in without further input.
    ui::Driver(success->window()).tap(*success->buttons()[0]);
    ASSERT_TRUE(mainScreenShown()) << "the login screen logs the new account in";
    EXPECT_EQ(user().strUsername, "newuser7");
}

} // namespace
