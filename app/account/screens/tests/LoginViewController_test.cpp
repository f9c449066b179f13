#include "LoginViewController.h"

#include "RegisterViewController.h"

#include <cstdlib>
#include <functional>

#include "NBLogicPrivPassword.h"
#include "QZFramework.h"
#include "QZMessageBox.h"
#include "account_screens_fixture.h"
#include "fnd_dispatch.h"
#include "ui_control.h"
#include "ui_dump.h"
#include "ui_label.h"
#include "ui_navigation_controller.h"
#include "wait_until.h"

namespace
{

class LoginScreen : public accounttest::AccountScreenTest
{
  protected:
    // The login screen as the window's root, its view loaded.
    std::shared_ptr<LoginViewController> showLogin()
    {
        layer->switchToLoginViewController();
        wait(1);
        return std::dynamic_pointer_cast<LoginViewController>(layer->loginVC);
    }
    ui::Driver driver() { return ui::Driver(window); }
};

TEST_F(LoginScreen, FieldsTakeBytesUpToTheirLimits)
{
    struct Case {
        bool password;
        std::string typed;
        std::string kept;
    };
    const std::string a34(34, 'a'), a32(32, 'a'), a33(33, 'a');
    const Case cases[] = {
        {false, a34 + "bc", a34 + "b"},                  // the 36th byte is refused
        {false, a32 + "中x", a32 + "中"},                // a Chinese character counts 3: 35 bytes
        {false, a33 + "中", a33},                        // 36 bytes: refused
        {true, "0123456789abcdefg", "0123456789abcdef"}, // 16 bytes, then no more
    };
    for (const Case &c : cases) {
        auto login = showLogin();
        ASSERT_TRUE(login);
        auto &field = c.password ? login->passwordTF : login->usernameTF;
        auto d = driver();
        d.tap(*field);
        typeEach(d, c.typed);
        EXPECT_EQ(field->text(), c.kept) << c.typed;
        login->textfieldResignFirstResponder();
        NBReleaseController(layer->loginVC);
    }
}

TEST_F(LoginScreen, ChecksShowTheirMessageAndSendNothing)
{
    struct Case {
        std::string name, password;
        int message;
    };
    const Case cases[] = {{"", "secret1", 202}, {"demo", "", 203}, {"demo", "12345", 205}};
    for (const Case &c : cases) {
        auto login = showLogin();
        login->usernameTF->setText(c.name);
        login->passwordTF->setText(c.password);
        login->loginAction(nullptr);
        EXPECT_EQ(boxTitle(), NBMessageDescription::descriptionByCode(c.message));
        EXPECT_FALSE(loading(login->view())) << "no request is sent";
        QZCommonKits::killCurrentMessageBox();
        NBReleaseController(layer->loginVC);
    }
}

TEST_F(LoginScreen, WithoutNetworkTheCheckShowsItsMessage)
{
    startCore(0);
    NBCurrentUILayer() = layer;
    auto login = showLogin();
    login->usernameTF->setText("demo");
    login->passwordTF->setText("secret1");
    login->loginAction(nullptr);
    EXPECT_EQ(boxTitle(), "无网络连接");
    EXPECT_FALSE(loading(login->view()));
}

TEST_F(LoginScreen, ReplyCodesBecomeMessagesAndSuccessShowsTheMainScreen)
{
    const std::pair<int64_t, int> cases[] = {{2, 205}, {3, 205}, {7, 206}, {-1, 204}, {1001, 204}};
    for (const auto &[code, message] : cases) {
        auto login = showLogin();
        qz_showLoadingViewWithText(*login->view(), std::string("登录中"));
        post("rspLogin:", error(code));
        EXPECT_EQ(boxTitle(), NBMessageDescription::descriptionByCode(message)) << code;
        EXPECT_FALSE(loading(login->view())) << code;
        EXPECT_EQ(layer->loginVC, login) << "stays on an error";
        QZCommonKits::killCurrentMessageBox();
    }
    std::weak_ptr<LoginViewController> login = showLogin();
    post("rspLogin:");
    EXPECT_EQ(window->rootViewController(), layer->rootVC);
    EXPECT_EQ(ui::Application::shared().registeredRemoteNotificationTypes(), 7u);
    EXPECT_TRUE(login.expired()) << "the main screen releases the login screen";
}

TEST_F(LoginScreen, ReturnKeysMoveOnThenLogIn)
{
    auto login = showLogin();
    auto d = driver();
    d.tap(*login->usernameTF);
    d.type("demo");
    d.pressReturn();
    EXPECT_TRUE(login->passwordTF->isFirstResponder());
    d.type("1234");
    d.pressReturn();
    EXPECT_EQ(boxTitle(), NBMessageDescription::descriptionByCode(205));
}

// Without an engine the login logic answers each attempt at once; its
// answer shows that the attempt was made.
TEST_F(LoginScreen, AutomaticLoginStartsAtOnceOrAfterThePasscode)
{
    int replies = 0;
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, "rspLogin:", [&](const fnd::Notification &) { replies++; });
    for (bool passcode : {false, true}) {
        replies = 0;
        data().userData->strUsername = "demo";
        data().userData->strPassword = "secret1";
        auto &store = *NBSupportCore::shareSupportCore()->logicLayer->privPasswordLogic;
        if (passcode) {
            ASSERT_TRUE(store.savePassWord("1234"));
        }
        layer->appUIBegin();
        auto login = std::dynamic_pointer_cast<LoginViewController>(layer->loginVC);
        ASSERT_TRUE(login);
        if (passcode) {
            EXPECT_EQ(replies, 0) << "waits for the passcode";
            EXPECT_EQ(login->usernameTF->text(), "");
            post(kNBPrivatePasswordInputRight);
        }
        EXPECT_EQ(login->usernameTF->text(), "demo");
        EXPECT_EQ(login->passwordTF->text(), "secret1");
        EXPECT_EQ(replies, 1) << "the login was asked for";
        store.clearPassWord();
        layer->forceHidePrivatePasswordWindow();
        wait(1);
        QZCommonKits::killCurrentMessageBox();
        NBReleaseController(layer->loginVC);
    }
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(LoginScreen, NoSavedPasswordNoAutomaticLogin)
{
    data().userData->strUsername = "demo";
    layer->appUIBegin();
    auto login = std::dynamic_pointer_cast<LoginViewController>(layer->loginVC);
    ASSERT_TRUE(login);
    login->checkAutoLogin();
    EXPECT_FALSE(loading(login->view()));
    EXPECT_EQ(login->usernameTF->text(), "");
}

TEST_F(LoginScreen, RegistrationOpensOnTheNavigationStack)
{
    auto &registration = screen(kNBRegisterLayout);
    auto login = showLogin();
    login->registerAction(nullptr);
    wait(1);
    ASSERT_TRUE(registration);
    EXPECT_EQ(login->navigationController()->topViewController(), registration);
}

TEST_F(LoginScreen, FieldsSlideInAndTheCoverRisesWhileEditing)
{
    auto login = showLogin();
    auto cover = login->coverView.lock();
    EXPECT_EQ(UIViewX::top(*login->textfieldContainerView.lock()), 0);
    const ui::Point passwordBefore = driver().centerOf(*login->passwordTF);
    driver().tap(*login->usernameTF);
    wait(1);
    EXPECT_EQ(UIViewX::top(*cover), -282);
    EXPECT_FALSE(login->usernameTF->cleanBtn()->isHidden());
    login->textfieldResignFirstResponder();
    wait(1);
    EXPECT_EQ(UIViewX::top(*cover), 0);
    EXPECT_TRUE(login->usernameTF->cleanBtn()->isHidden());

    // A tap where the password field was before the cover rose lands on the
    // cover's empty space: editing ends, and what is typed next goes into
    // no field (not the password into the user's name, in clear).
    driver().tap(*login->usernameTF);
    wait(1);
    ASSERT_EQ(UIViewX::top(*cover), -282);
    driver().tap(passwordBefore);
    wait(1);
    EXPECT_FALSE(login->usernameTF->isFirstResponder());
    EXPECT_FALSE(driver().type("secret"));
    EXPECT_EQ(login->usernameTF->text(), "");
    EXPECT_EQ(UIViewX::top(*cover), 0);
}

// With the cover moved up while a field is edited, every field, title and
// button of the form stays on the screen, so the user sees where the typing
// goes and can reach the next field and the button (login and
// registration).
TEST_F(LoginScreen, MovedFormsKeepTheirFieldsTitlesAndButtonsOnTheScreen)
{
    auto login = showLogin();
    auto onScreen = [&](const ui::View &v) {
        ui::Rect at = v.convertRectToView(v.bounds(), window.get());
        return at.minY() >= 0 && at.maxY() <= window->bounds().height() && at.minX() >= 0 &&
               at.maxX() <= window->bounds().width();
    };
    // The texts and controls shown in the cover.
    std::function<void(const ui::View &, std::vector<const ui::View *> &)> shown =
        [&](const ui::View &v, std::vector<const ui::View *> &out) {
            if (v.isHidden() || v.alpha() < 0.01)
                return;
            if (dynamic_cast<const ui::Control *>(&v) ||
                (dynamic_cast<const ui::Label *>(&v) && !v.displayedText().empty())) {
                out.push_back(&v);
                return;
            }
            for (const auto &child : v.subviews())
                shown(*child, out);
        };
    auto walk = [&](const ui::View &cover, const std::vector<std::shared_ptr<ui::View>> &fields) {
        std::vector<const ui::View *> views;
        shown(cover, views);
        ASSERT_GT(views.size(), fields.size());
        for (const auto &field : fields) {
            driver().tap(*field);
            wait(1);
            EXPECT_TRUE(field->isFirstResponder());
            EXPECT_EQ(UIViewX::top(cover), -282);
            for (const ui::View *v : views)
                EXPECT_TRUE(onScreen(*v))
                    << v->className() << " \"" << v->displayedText() << "\" at "
                    << v->convertRectToView(v->bounds(), window.get()).minY();
        }
    };
    walk(*login->coverView.lock(), {login->usernameTF, login->passwordTF});
    login->textfieldResignFirstResponder();
    wait(1);

    auto r = RegisterViewController::create();
    login->navigationController()->pushViewController(r, false);
    wait(1);
    walk(*r->coverView, {r->usernameTF, r->passwordFirstTF, r->verificationTF});
    // A tap on the risen cover's empty space beside the fields ends editing.
    driver().tap(ui::Point{100, 400});
    wait(1);
    EXPECT_FALSE(r->verificationTF->isFirstResponder());
    EXPECT_EQ(UIViewX::top(*r->coverView), 0);
}

// Tab and Shift+Tab lead through a form's fields in the order the return
// key does, round at the ends.
TEST_F(LoginScreen, TabAndShiftTabMoveBetweenTheFields)
{
    auto login = showLogin();
    auto d = driver();
    ASSERT_TRUE(d.pressTab());
    EXPECT_TRUE(login->usernameTF->isFirstResponder()) << "with none focused, the first";
    d.type("demo");
    ASSERT_TRUE(d.pressTab());
    EXPECT_TRUE(login->passwordTF->isFirstResponder());
    ASSERT_TRUE(d.pressTab());
    EXPECT_TRUE(login->usernameTF->isFirstResponder()) << "round to the first";
    ASSERT_TRUE(d.pressTab(true));
    EXPECT_TRUE(login->passwordTF->isFirstResponder()) << "Shift+Tab: back round to the last";
    EXPECT_EQ(login->usernameTF->text(), "demo");
    login->textfieldResignFirstResponder();
    wait(1);

    auto r = RegisterViewController::create();
    login->navigationController()->pushViewController(r, false);
    // Without a service the code image cannot be fetched: its box, once
    // over the form, takes the keys until it goes.
    ASSERT_TRUE(wait_until([] {
        fnd::RunLoop::main().runPending();
        auto box = QZFramework::getObj().messageBox()->getCurrentMessageBox();
        return box && box->bIsVisible();
    }));
    EXPECT_FALSE(d.pressTab());
    QZCommonKits::killCurrentMessageBox();
    wait(1);
    d.tap(*r->usernameTF);
    for (const auto &next : {r->passwordFirstTF, r->verificationTF, r->usernameTF}) {
        ASSERT_TRUE(d.pressTab());
        EXPECT_TRUE(next->isFirstResponder());
    }
    ASSERT_TRUE(d.pressTab(true));
    EXPECT_TRUE(r->verificationTF->isFirstResponder());
    ASSERT_TRUE(d.pressTab(true));
    EXPECT_TRUE(r->passwordFirstTF->isFirstResponder());
}

// A desktop without a secret store (here: a session bus address where no
// bus listens): the login screen says in a line under the password that it
// will not be kept, whole and between the password and the button, and no
// box comes over the screen.
TEST_F(LoginScreen, WithoutASecretStoreALineSaysThePasswordIsNotKept)
{
    const char *before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string saved = before ? before : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.path() + "/no-bus").c_str(), 1);
    auto login = showLogin();
    auto notice = login->passwordNotKeptLabel;
    ASSERT_TRUE(notice);
    EXPECT_TRUE(wait_until([&] {
        fnd::RunLoop::main().runPending();
        return !notice->isHidden();
    }));
    if (before)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    else
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(notice->text(), kNBPasswordNotKeptText);
    std::string shown = ui::dumpViewTree(*notice);
    EXPECT_EQ(shown.find(" cut"), std::string::npos) << shown;
    auto onScreen = [&](const ui::View &v) { return v.convertRectToView(v.bounds(), nullptr); };
    auto loginButton = driver().findByText("登录");
    ASSERT_TRUE(loginButton);
    EXPECT_GE(onScreen(*notice).minY(), onScreen(*login->passwordTF).maxY());
    EXPECT_LE(onScreen(*notice).maxY(), onScreen(*loginButton).minY());
    wait(1);
    EXPECT_FALSE(currentBox()) << boxTitle();
    EXPECT_FALSE(topAlert());
}

} // namespace
