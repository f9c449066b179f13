/*
 * Shows the login form, checks the name and password, and passes them to the login logic, whose
 * answer returns as the "rspLogin:" notification. Typed and saved credentials meet in memberLogin,
 * which shows the loading view that rspLogin later hides. Success makes the main screen the root,
 * which releases this one; an error shows a message and leaves the form usable. Partner logins
 * take another path: they record the login type and open a page in a separate screen. The outlets
 * exist only after the layout is loaded, so methods that others may call early either load the
 * view or test for null.
 */
#include "LoginViewController.h"

#include "NBAccountScreenKit.h"
#include "NBAccountScreens.h"
#include "NBCredentialStore.h"
#include "NBLogicLogin.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreens.h"
#include "NBServiceAddress.h"
#include "QZActivityIndicatorView.h"
#include "QZFoundation.h"
#include "UIView+QZUI.h"
#include "ui_application.h"
#include "ui_builder.h"
#include "ui_navigation_controller.h"
#include "ui_text_input.h"

using namespace NBAccountScreens;

namespace
{

// Remote notification types: badge, sound and alert.
constexpr unsigned kRemoteNotificationTypes = 7;

ui::LayoutBuilders::Objects build(const std::shared_ptr<fnd::Object> &owner)
{
    // Null when the owner is not a login screen; the view is then built without outlets or
    // delegates.
    auto login = std::dynamic_pointer_cast<LoginViewController>(owner);
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
    view->setBackgroundColor(ui::Color::rgba(32 / 255.0, 44 / 255.0, 62 / 255.0));
    auto back = std::make_shared<ui::Control>(view->bounds());
    auto cover = std::make_shared<ui::View>(view->bounds());
    auto logo = std::make_shared<ui::View>(view->bounds());
    auto title = label({312, 290, 400, 52}, "Nimbra HD", 44, ui::Color::whiteColor());
    title->setTextAlignment(ui::TextAlignment::Center);
    auto subtitle = label({312, 342, 400, 26}, "云下载 · 云播放", 20, ui::Color::white(0.7));
    subtitle->setTextAlignment(ui::TextAlignment::Center);
    logo->addSubview(title);
    logo->addSubview(subtitle);

    // The whole form lies below the height the cover rises by while a field
    // is edited (a desktop has no keyboard over the screen's lower part), so
    // that the logo, every field and every button stay in sight then.
    auto fields = std::make_shared<ui::View>(view->bounds());
    auto username = field({332, 384, 360, 44}, "用户名/邮箱/手机号", false);
    username->setReturnKeyType(ui::ReturnKeyType::Next);
    auto password = field({332, 438, 360, 44}, "密码", true);
    password->setReturnKeyType(ui::ReturnKeyType::Go);
    auto notKept =
        label({332, 484, 360, 18}, kNBPasswordNotKeptText, 13, ui::Color::rgba(1, 0.82, 0.45));
    // Starts hidden, so the line does not flash up before viewDidLoad has its answer about the
    // password store.
    notKept->setHidden(true);
    auto loginBtn =
        button({332, 504, 360, 48}, "登录", action(login, &LoginViewController::loginAction));
    loginBtn->setBackgroundColor(ui::Color::rgba(0, 127 / 255.0, 234 / 255.0));
    auto registerBtn = button({332, 562, 170, 40}, "注册新帐号",
                              action(login, &LoginViewController::registerAction));
    auto guideBtn =
        button({522, 562, 170, 40}, "使用指南", action(login, &LoginViewController::guideAction));
    auto partners = label({332, 614, 360, 24}, "使用合作帐号登录", 15, ui::Color::white(0.6));
    partners->setTextAlignment(ui::TextAlignment::Center);
    auto weibo = button({332, 644, 170, 40}, "微博帐号",
                        action(login, &LoginViewController::weiboAllianceLoginAction));
    auto renren = button({522, 644, 170, 40}, "人人帐号",
                         action(login, &LoginViewController::renrenAllianceLoginAction));
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             username, password, notKept, loginBtn, registerBtn, guideBtn, partners, weibo, renren})
        fields->addSubview(v);
    cover->addSubview(logo);
    cover->addSubview(fields);
    view->addSubview(back);
    view->addSubview(cover);
    // A tap beside the fields ends editing: on the background, and on the
    // cover's empty space, which lies where the fields were before the
    // cover rose (a click aimed there would else leave the keys, a
    // password among them, going into the field being edited).
    for (ui::View *blank : {static_cast<ui::View *>(back.get()), cover.get()})
        UIViewX::addTapGestureRecognizer(*blank,
                                         [weak = std::weak_ptr(login)](ui::GestureRecognizer &) {
                                             if (auto l = weak.lock())
                                                 l->resignGesture(nullptr);
                                         });

    if (login) {
        login->usernameTF = username;
        login->passwordTF = password;
        login->backControl = back;
        // The view tree owns the cover and the two containers. The controller keeps them weakly,
        // so each use has to lock them first.
        login->coverView = cover;
        login->logoContainerView = logo;
        login->textfieldContainerView = fields;
        login->passwordNotKeptLabel = notKept;
        username->setDelegate(login);
        password->setDelegate(login);
    }
    return {view};
}

} // namespace

std::shared_ptr<LoginViewController> LoginViewController::create()
{
    std::shared_ptr<LoginViewController> login(new LoginViewController());
    // Must follow construction: observe() needs shared_from_this(), which has no owner to share
    // while the constructor runs.
    login->observe();
    return login;
}

LoginViewController::LoginViewController() : ui::ViewController(kNBLoginLayout)
{
    // The layout's builder is shared by name, so it is registered for the first screen and found
    // again by later ones.
    if (!ui::LayoutBuilders::hasBuilder(kNBLoginLayout))
        ui::LayoutBuilders::registerBuilder(kNBLoginLayout, build);
}

LoginViewController::~LoginViewController()
{
    // Removes the three observers registered under this address before the address can be reused
    // by another object.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void LoginViewController::observe()
{
    // Every closure below holds the screen weakly. The centre and the method table would otherwise
    // keep it alive after the switch to the main screen.
    std::weak_ptr<LoginViewController> weak =
        std::static_pointer_cast<LoginViewController>(shared_from_this());
    auto &center = fnd::NotificationCenter::defaultCenter();
    center.addObserver(this, "rspLogin:", [weak](const fnd::Notification &n) {
        if (auto self = weak.lock())
            self->rspLogin(n);
    });
    // The keyboard can go away without textfieldResignFirstResponder being called, so the cover is
    // lowered here too.
    center.addObserver(this, ui::keyboard::kWillHide, [weak](const fnd::Notification &) {
        if (auto self = weak.lock())
            moveCover(self->coverView.lock().get(), 0);
    });
    // Saved credentials may have to wait for the passcode; its acceptance is the moment to try
    // them.
    center.addObserver(this, kNBPrivatePasswordInputRight, [weak](const fnd::Notification &) {
        if (auto self = weak.lock())
            self->checkAutoLogin();
    });
    // Adapts a member function without arguments to the form addMethod takes: the argument is
    // ignored, and nullopt says there is no return value.
    auto method = [weak](void (LoginViewController::*fn)()) {
        return [weak, fn](const fnd::Value &) -> std::optional<fnd::Value> {
            if (auto self = weak.lock())
                ((*self).*fn)();
            return std::nullopt;
        };
    };
    addMethod("loginViewAutomaticLogin", method(&LoginViewController::loginViewAutomaticLogin));
    addMethod("textfieldResignFirstResponder",
              method(&LoginViewController::textfieldResignFirstResponder));
    addMethod("showSessionLoginLoaddingView",
              method(&LoginViewController::showSessionLoginLoaddingView));
    addMethod("checkAutoLogin", method(&LoginViewController::checkAutoLogin));
}

// Appearance: the logo and the fields slide into place. Whether the
// password can be kept is asked of the desktop meanwhile; the answer only
// shows or hides a line under the password, never a box over the flow.
void LoginViewController::viewDidLoad()
{
    // The clear buttons start hidden; textFieldDidBeginEditing shows the one of the field being
    // edited.
    showCleanButton(*usernameTF, false);
    showCleanButton(*passwordTF, false);
    // The answer may come after the screen is gone, hence the weak pointer. A true answer hides
    // the line, a false one shows it.
    NBCredentialStore::canKeepPasswords(
        [weak = std::weak_ptr(std::static_pointer_cast<LoginViewController>(shared_from_this()))](
            bool keeps) {
            if (auto self = weak.lock(); self && self->passwordNotKeptLabel)
                self->passwordNotKeptLabel->setHidden(keeps);
        });
    if (auto navigation = navigationController())
        navigation->setNavigationBarHidden(true, false);
    auto logo = logoContainerView.lock();
    auto fields = textfieldContainerView.lock();
    if (!logo || !fields)
        return;
    // Both containers are as large as the view, so top 0 is their laid-out place. The logo starts
    // 51 points below it and the fields 748, almost a full screen height of 768, and both arrive
    // after 0.7 seconds.
    UIViewX::setTop(*logo, 51);
    UIViewX::setTop(*fields, 748);
    ui::View::animate(0.7, [logo, fields] {
        UIViewX::setTop(*logo, 0);
        UIViewX::setTop(*fields, 0);
    });
}

void LoginViewController::viewWillAppear(bool)
{
    // viewDidLoad runs once per loaded view, but this runs at each return, for example from the
    // registration screen pushed on the same navigation controller, so the bar is hidden again.
    if (auto navigation = navigationController())
        navigation->setNavigationBarHidden(true, false);
}

// Typing.

bool LoginViewController::textFieldShouldChangeCharacters(ui::TextField &field, ui::TextRange,
                                                          const std::string &replacement)
{
    // The limits are inclusive and count bytes: a password of 16 bytes is accepted and one of 17
    // refused. The refusal is silent; the field just keeps its old text.
    size_t bytes = proposedBytes(field.text(), replacement);
    if (&field == usernameTF.get())
        return bytes <= kUsernameMaxBytes;
    if (&field == passwordTF.get())
        return bytes <= kPasswordMaxBytes;
    return true;
}

bool LoginViewController::textFieldShouldReturn(ui::TextField &field)
{
    // Return leads through the form: from the name to the password, and from the password to the
    // login itself.
    if (&field == usernameTF.get())
        passwordTF->becomeFirstResponder();
    else if (&field == passwordTF.get())
        loginAction(nullptr);
    return true;
}

void LoginViewController::textFieldDidBeginEditing(ui::TextField &field)
{
    showCleanButton(field, true);
    // The pointer from lock() is a temporary that lives until the call ends, so the cover cannot
    // be released during the move.
    moveCover(coverView.lock().get(), kCoverUp);
}

void LoginViewController::textFieldDidEndEditing(ui::TextField &field)
{
    // The cover is not lowered here. Going from the name to the password ends one edit and begins
    // the next, and the cover would drop and rise again in between.
    showCleanButton(field, false);
}

void LoginViewController::textfieldResignFirstResponder()
{
    // This method can be called by name before the layout is loaded, when both fields are still
    // null.
    if (usernameTF)
        usernameTF->resignFirstResponder();
    if (passwordTF)
        passwordTF->resignFirstResponder();
    moveCover(coverView.lock().get(), 0);
}

void LoginViewController::resignGesture(ui::View *)
{
    textfieldResignFirstResponder();
}

// Logging in.

bool LoginViewController::usernameLegal()
{
    if (usernameTF->text().empty()) {
        NBMessageDescription::showDescriptionByCode(202);
        return false;
    }
    return true;
}

bool LoginViewController::passwordLegal()
{
    const std::string &password = passwordTF->text();
    if (password.empty()) {
        NBMessageDescription::showDescriptionByCode(203);
        return false;
    }
    // The minimum counts UTF-16 units while the maximum counts bytes. "abcde" is refused with 205
    // and "abcdef" passes; six Chinese characters would also meet the minimum, but their 18 bytes
    // exceed the 16 that typing allows.
    if (ui::utf16Length(password) < kPasswordMinCharacters) {
        NBMessageDescription::showDescriptionByCode(205);
        return false;
    }
    return true;
}

void LoginViewController::loginAction(ui::View *)
{
    // Loads the layout if that has not happened yet, because the checks below read the text fields
    // through the outlets.
    view();
    // The name is checked first, and a refusal skips the password check, so one message is shown
    // at a time.
    if (!usernameLegal() || !passwordLegal())
        return;
    auto layer = uiLayer();
    if (layer && !layer->checkNetworkEnable())
        return;
    memberLogin();
}

void LoginViewController::memberLogin()
{
    // Expects a loaded view and credentials its caller has already checked. Editing ends first, so
    // the cover is down and keys no longer reach a field while the request runs.
    textfieldResignFirstResponder();
    qz_showLoadingViewWithText(*view(), std::string("登录中"));
    // The order is name, then password. The answer does not come back from this call but through
    // rspLogin.
    fnd::Array credentials{fnd::Value(usernameTF->text()), fnd::Value(passwordTF->text())};
    logic().loginLogic->reqLogin(fnd::Value(std::move(credentials)));
}

void LoginViewController::loginViewAutomaticLogin()
{
    const NBUserData &user = *data().userData;
    const std::string name = user.strUsername.value_or("");
    const std::string password = user.strPassword.value_or("");
    // With either part missing or empty nothing is sent, and the form stays as it is for the user
    // to fill in.
    if (name.empty() || password.empty())
        return;
    // This can run before the screen was ever shown; loading the view creates the two fields that
    // are filled next.
    view();
    usernameTF->setText(name);
    passwordTF->setText(password);
    memberLogin();
}

void LoginViewController::checkAutoLogin()
{
    // Only the password is tested here; loginViewAutomaticLogin tests the name as well before it
    // sends anything.
    if (!data().userData->strPassword.value_or("").empty())
        loginViewAutomaticLogin();
}

void LoginViewController::showSessionLoginLoaddingView()
{
    // Shows the wait without sending a request. The loading view stays until a "rspLogin:"
    // notification arrives.
    qz_showLoadingViewWithText(*view(), std::string("登录中"));
}

void LoginViewController::rspLogin(const fnd::Notification &notification)
{
    // The observer is active from create() on, so an answer may come before there is a view.
    // Calling view() then would load it for nothing.
    if (isViewLoaded())
        qz_hideLoadingView(*view());
    const fnd::Value &error = NBNotification::parameter(notification);
    if (NBError::isError(error)) {
        // Codes 2 and 3 share message 205 with a password that is too short, 7 has its own, and
        // the rest fall to 204. The fields are left alone, so the user can correct the input and
        // try again.
        switch (error.asError().code) {
        case 2:
        case 3:
            NBMessageDescription::showDescriptionByCode(205);
            break;
        case 7:
            NBMessageDescription::showDescriptionByCode(206);
            break;
        default:
            NBMessageDescription::showDescriptionByCode(204);
            break;
        }
        return;
    }
    // Done only after a successful login, and before the switch below, which ends this screen's
    // life.
    ui::Application::shared().registerForRemoteNotifications(kRemoteNotificationTypes);
    // Releases this screen: nothing of it may be used after the switch.
    if (auto layer = uiLayer())
        layer->switchToRootViewController();
}

// Other screens.

void LoginViewController::registerAction(ui::View *)
{
    textfieldResignFirstResponder();
    auto layer = uiLayer();
    if (layer && !layer->checkNetworkEnable())
        return;
    // The screen is made by its layout name, so no header of it is needed here. It is pushed only
    // if it exists and there is a navigation controller to take it.
    auto registration = NBScreens::make(kNBRegisterLayout);
    auto navigation = navigationController();
    if (registration && navigation)
        navigation->pushViewController(registration, true);
}

void LoginViewController::allianceLogin(int32_t type, const char *connect)
{
    NBLogicLogin &login = *logic().loginLogic;
    // The type is recorded before the return address is read and before the page opens, so the
    // login logic already knows which partner is in use.
    login.setILoginType(type);
    // The return address becomes a value inside another address. Without the encoding, a "?" or
    // "&" in it would be read as part of the outer query.
    std::string returnAddress = QZString::qz_urlEncodedString(login.getallianceLoginUrl());
    // For "weibo" this gives the site's address followed by
    // "/connect_login.php?connect=weibo&redirect_url=" and the encoded return address.
    std::string page = NBServiceAddress(kNBAllianceSiteKey) +
                       "/connect_login.php?connect=" + connect + "&redirect_url=" + returnAddress;
    auto partner = NBScreens::make(kNBAllianceLoginLayout);
    if (!partner)
        return;
    // The page address is handed over by selector name, and before the screen is presented, so it
    // is there when the screen appears.
    NBScreens::send(partner, "setStrUrl:", fnd::Value(page));
    presentViewController(partner, true);
}

void LoginViewController::weiboAllianceLoginAction(ui::View *)
{
    allianceLogin(NBLoginTypeWeibo, "weibo");
}

void LoginViewController::renrenAllianceLoginAction(ui::View *)
{
    allianceLogin(NBLoginTypeRenren, "renren");
}

void LoginViewController::guideAction(ui::View *)
{
    if (auto layer = uiLayer())
        layer->switchToGuideViewController();
}
