/*
 * Builds the registration form in code and runs its exchange with the register logic. Requests go
 * out through registerLogic and their answers come back as notifications, which observe() routes
 * to rspGetValidateCode and rspRegister. Typing is filtered field by field, then registerAction
 * repeats stricter checks on the whole texts before it sends. The shared state is the set of
 * outlets that build fills in, so methods that touch them without a null check need the view
 * loaded first. A successful registration leaves through the message box, whose button pops the
 * screen and starts the login.
 */
#include "RegisterViewController.h"

#include <regex>

#include "NBAccountScreenKit.h"
#include "NBAccountScreens.h"
#include "NBExtensions.h"
#include "NBLogicRegister.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreens.h"
#include "QZActivityIndicatorView.h"
#include "QZCommonKits+QZUI.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "ui_builder.h"
#include "ui_bundle.h"
#include "ui_navigation_controller.h"
#include "ui_text_input.h"

using namespace NBAccountScreens;

namespace
{

// Lays the form out in fixed coordinates on a 1024 by 768 view and returns that view as the
// layout's one object. The controller reaches the parts through the outlets stored near the end,
// so a new control it must use needs a line there too.
ui::LayoutBuilders::Objects build(const std::shared_ptr<fnd::Object> &owner)
{
    // Null when the owner is some other class. The views are still built then, but the outlets and
    // delegates are skipped.
    auto r = std::dynamic_pointer_cast<RegisterViewController>(owner);
    using R = RegisterViewController;
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
    auto back = std::make_shared<ui::ImageView>(view->bounds());
    back->setBackgroundColor(ui::Color::rgba(32 / 255.0, 44 / 255.0, 62 / 255.0));
    back->setUserInteractionEnabled(true);
    view->addSubview(back);
    auto scroll = std::make_shared<ui::ScrollView>(view->bounds());
    view->addSubview(scroll);
    auto cover = std::make_shared<ui::View>(view->bounds());
    scroll->addSubview(cover);
    // A tap beside the fields ends editing, on the cover's empty space too
    // (see the login screen).
    for (ui::View *blank : {static_cast<ui::View *>(back.get()), cover.get()})
        UIViewX::addTapGestureRecognizer(*blank,
                                         [weak = std::weak_ptr(r)](ui::GestureRecognizer &) {
                                             // The controller holds both blank views through
                                             // backImg and coverView, so a strong reference in
                                             // their tap handler would keep the controller alive
                                             // in a ring.
                                             if (auto s = weak.lock())
                                                 s->resignGesture(nullptr);
                                         });

    // The block sits low enough that, moved up while a field is edited, the
    // title, the fields, the code and the buttons all stay on the screen.
    auto title = label({312, 296, 400, 50}, "注册新帐号", 32, ui::Color::whiteColor());
    title->setTextAlignment(ui::TextAlignment::Center);
    auto username = field({312, 376, 400, 48}, "帐号：6-15位小写字母或数字", false);
    username->setReturnKeyType(ui::ReturnKeyType::Next);
    auto password = field({312, 438, 400, 48}, "密码：6-16位字符", true);
    password->setReturnKeyType(ui::ReturnKeyType::Next);
    auto eye = button({720, 442, 40, 40}, "", action(r, &R::changePassWordShowAction));
    eye->setImage(qz_imageNamed("register_hidepassword"));
    auto verification = field({312, 500, 240, 48}, "验证码", false);
    verification->setReturnKeyType(ui::ReturnKeyType::Go);
    // The code row fills the same 400 points as the fields: 240 for the text, a gap of 14, then
    // 146 for the frame, ending at 712. The image button lies 2 points inside the frame on every
    // side, and the spinner's centre (639, 524) is the button's centre: 568 + 142 / 2 and 502 + 44
    // / 2.
    auto frame = std::make_shared<ui::ImageView>(ui::Rect(566, 500, 146, 48));
    frame->setBackgroundColor(ui::Color::white(1, 0.15));
    auto imageBtn = button({568, 502, 142, 44}, "", action(r, &R::changeVerificationImgAction));
    auto spinner = std::make_shared<ui::ActivityIndicatorView>();
    spinner->setCenter({639, 524});
    auto submit = button({312, 572, 400, 50}, "注册", action(r, &R::registerAction));
    submit->setBackgroundColor(ui::Color::rgba(0, 127 / 255.0, 234 / 255.0));
    auto agreement = button({312, 636, 200, 36}, "用户协议", action(r, &R::protocolAction));
    agreement->titleLabel()->setFont(ui::Font::systemFont(15));
    auto toLogin = button({512, 636, 200, 36}, "已有帐号，去登录", action(r, &R::loginAction));
    toLogin->titleLabel()->setFont(ui::Font::systemFont(15));
    // The order matters where views overlap: frame, then imageBtn, then spinner, so that the
    // picture covers the frame and the spinner shows above the picture.
    for (const ui::ViewPtr &v :
         std::initializer_list<ui::ViewPtr>{title, username, password, eye, verification, frame,
                                            imageBtn, spinner, submit, agreement, toLogin})
        cover->addSubview(v);

    if (r) {
        r->usernameTF = username;
        r->passwordFirstTF = password;
        r->verificationTF = verification;
        r->verificationnBtn = imageBtn;
        // This outlet is weak: the cover owns the spinner as a subview, so users of the outlet
        // must lock it first.
        r->verificationActivityView = spinner;
        r->scrollView = scroll;
        r->coverView = cover;
        r->backImg = back;
        r->authcodeImg = frame;
        // Without the delegate neither the typing limits nor the Return key chain would run for a
        // field.
        for (const auto &f : {username, password, verification})
            f->setDelegate(r);
    }
    return {view};
}

} // namespace

// Creation takes two steps because observe() calls shared_from_this(), which works only once a
// shared_ptr owns the object; called from the constructor it would throw. The constructor is
// private, so std::make_shared can't be used here.
std::shared_ptr<RegisterViewController> RegisterViewController::create()
{
    std::shared_ptr<RegisterViewController> r(new RegisterViewController());
    r->observe();
    return r;
}

// The builder is registered by the first instance and shared by later ones; it gets the owner as
// an argument, so it keeps no state of a particular screen.
RegisterViewController::RegisterViewController() : ui::ViewController(kNBRegisterLayout)
{
    if (!ui::LayoutBuilders::hasBuilder(kNBRegisterLayout))
        ui::LayoutBuilders::registerBuilder(kNBRegisterLayout, build);
}

RegisterViewController::~RegisterViewController()
{
    // The observer key is this same pointer, so one call drops all three registrations made in
    // observe().
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

// The handlers live in the notification center, which outlasts the screen. They hold it weakly, so
// that being registered doesn't keep it alive, and do nothing once it is gone.
void RegisterViewController::observe()
{
    std::weak_ptr<RegisterViewController> weak =
        std::static_pointer_cast<RegisterViewController>(shared_from_this());
    auto &center = fnd::NotificationCenter::defaultCenter();
    center.addObserver(this, "rspGetValidateCode:", [weak](const fnd::Notification &n) {
        if (auto self = weak.lock())
            self->rspGetValidateCode(n);
    });
    center.addObserver(this, "rspRegister:", [weak](const fnd::Notification &n) {
        if (auto self = weak.lock())
            self->rspRegister(n);
    });
    // Brings the form back down when the keyboard goes away by itself, without passing through
    // resignAll.
    center.addObserver(this, ui::keyboard::kWillHide, [weak](const fnd::Notification &) {
        if (auto self = weak.lock())
            moveCover(self->coverView.get(), 0);
    });
}

void RegisterViewController::viewDidLoad()
{
    for (const auto &f : {usernameTF, passwordFirstTF, verificationTF})
        showCleanButton(*f, false);
    // Fetches the first image. The answer arrives as "rspGetValidateCode:", where the spinner
    // started below is stopped again.
    logic().registerLogic->reqGetValidateCode(fnd::Value());
    startSpinner();
    verificationnBtn->setTitle("");
}

void RegisterViewController::startSpinner()
{
    if (auto spinner = verificationActivityView.lock()) {
        spinner->setHidden(false);
        spinner->startAnimating();
    }
}

// Typing.

bool RegisterViewController::textFieldShouldChangeCharacters(ui::TextField &field, ui::TextRange,
                                                             const std::string &replacement)
{
    // The limits while typing are in bytes, whereas the checks before sending count UTF-16 units.
    // For ASCII the two agree; a Chinese character is three bytes in UTF-8 but one unit.
    size_t bytes = proposedBytes(field.text(), replacement);
    if (&field == usernameTF.get()) {
        // Text beyond the limit is refused without a message; the forbidden characters below do
        // get one.
        if (bytes > kUsernameMaxBytes)
            return false;
        // Looks at the new piece alone, since earlier pieces passed the same test. Other
        // characters outside a-z and 0-9, such as an underscore, are left to the regular
        // expression in usernameLegal.
        if (NBString::containBlankSpace(replacement) || NBString::containCapitalWord(replacement) ||
            NBString::containChineseWord(replacement)) {
            NBMessageDescription::showDescriptionByCode(303);
            return false;
        }
        return true;
    }
    // Blanks are refused here and not looked for again in passwordFirstLegal, which checks the
    // length alone.
    if (&field == passwordFirstTF.get())
        return !NBString::containBlankSpace(replacement) && bytes <= kPasswordMaxBytes;
    if (&field == verificationTF.get())
        return bytes <= kVerificationMaxBytes;
    return true;
}

// Return walks from the user name to the password to the code, and from the code it submits. The
// null sender is fine because registerAction ignores its argument.
bool RegisterViewController::textFieldShouldReturn(ui::TextField &field)
{
    if (&field == usernameTF.get())
        passwordFirstTF->becomeFirstResponder();
    else if (&field == passwordFirstTF.get())
        verificationTF->becomeFirstResponder();
    else if (&field == verificationTF.get())
        registerAction(nullptr);
    return true;
}

// Raises the whole cover, not the single field, so the form keeps its spacing while the keyboard
// is up.
void RegisterViewController::textFieldDidBeginEditing(ui::TextField &field)
{
    showCleanButton(field, true);
    moveCover(coverView.get(), kCoverUp);
}

// Leaves the cover where it is: when editing passes from one field to the next, the form would
// otherwise drop and rise again. Lowering belongs to resignAll and the keyboard's hide
// notification.
void RegisterViewController::textFieldDidEndEditing(ui::TextField &field)
{
    showCleanButton(field, false);
}

// Shared way out of editing, used before sending, before a new image and before the agreement. The
// null checks on the fields let it run before the layout has set them.
void RegisterViewController::resignAll()
{
    for (const auto &f : {usernameTF, passwordFirstTF, verificationTF})
        if (f)
            f->resignFirstResponder();
    moveCover(coverView.get(), 0);
}

void RegisterViewController::backgroundAction(ui::View *)
{
    resignAll();
}

void RegisterViewController::resignGesture(ui::View *)
{
    resignAll();
}

// Checks before sending.

bool RegisterViewController::usernameLegal()
{
    const std::string &name = usernameTF->text();
    // An empty name gets its own message, 302, apart from 303 for a malformed one.
    if (name.empty()) {
        NBMessageDescription::showDescriptionByCode(302);
        return false;
    }
    size_t length = ui::utf16Length(name);
    // Compiled once, on the first call. regex_match must cover the whole name: "player01" passes
    // with 8 characters, "abc12" fails with 5 and "player_1" fails on the underscore.
    static const std::regex rule("^[a-z0-9]{6,15}$");
    if (length < 6 || length > 15 || !std::regex_match(name, rule)) {
        NBMessageDescription::showDescriptionByCode(303);
        return false;
    }
    return true;
}

bool RegisterViewController::passwordFirstLegal()
{
    const std::string &password = passwordFirstTF->text();
    if (password.empty()) {
        NBMessageDescription::showDescriptionByCode(306);
        return false;
    }
    // Counted in UTF-16 units, from 6 to 16 inclusive; 306 is the message for an empty password
    // and 307 for a wrong length.
    size_t length = ui::utf16Length(password);
    if (length < 6 || length > 16) {
        NBMessageDescription::showDescriptionByCode(307);
        return false;
    }
    return true;
}

bool RegisterViewController::verificationLegal()
{
    const std::string &code = verificationTF->text();
    if (code.empty()) {
        NBMessageDescription::showDescriptionByCode(308);
        return false;
    }
    // Exactly five units are required. The typing limit stops longer input, so in practice this
    // catches a code that is too short.
    if (ui::utf16Length(code) != 5) {
        NBMessageDescription::showDescriptionByCode(315);
        return false;
    }
    return true;
}

// Runs in a fixed order: network, end of editing, checks, loading view, request. Nothing is sent
// or covered by the loading view unless all the earlier steps passed.
void RegisterViewController::registerAction(ui::View *)
{
    auto layer = uiLayer();
    if (layer && !layer->checkNetworkEnable())
        return;
    resignAll();
    // The checks stop at the first failure, so the user sees one message at a time, in the order
    // of the fields.
    if (!usernameLegal() || !passwordFirstLegal() || !verificationLegal())
        return;
    // Stays up until rspRegister hides it, whatever the result.
    qz_showLoadingViewWithText(*view(), std::string("正在注册中..."));
    // The array has no keys, so the receiver can tell the values only by position: the user name
    // at index 1, the password at 2 and the verification code at 4. Keep the order and the empty
    // slot at 3.
    fnd::Array request{fnd::Value(int32_t{3}), fnd::Value(usernameTF->text()),
                       fnd::Value(passwordFirstTF->text()), fnd::Value(std::string()),
                       fnd::Value(verificationTF->text())};
    logic().registerLogic->reqRegister(fnd::Value(std::move(request)));
}

// Several result codes share one message: 3 and 3004 both give 311. Codes 1002 and 4001 give 303,
// the text usernameLegal shows for a malformed name, and 4006 gives 315, as a code of the wrong
// length does. An unknown code, say 9999, falls to 310, so a failure is never without a message
// number.
int RegisterViewController::messageForRegisterError(int64_t code)
{
    switch (code) {
    case 3:
    case 3004:
        return 311;
    case 1001:
    case 4002:
        return 312;
    case 1002:
    case 4001:
        return 303;
    case 2001:
    case 4003:
        return 314;
    case 4005:
        return 305;
    case 4006:
        return 315;
    default:
        return 310;
    }
}

void RegisterViewController::rspRegister(const fnd::Notification &notification)
{
    // Comes before the result is looked at, so the loading view goes on failure as well as on
    // success.
    qz_hideLoadingView(*view());
    const fnd::Value &error = NBNotification::parameter(notification);
    if (NBError::isError(error)) {
        NBMessageDescription::showDescriptionByCode(messageForRegisterError(error.asError().code));
        // A failed attempt gets a new image, so the typed code is emptied with it. The user name
        // and password stay, and the user has only the new code to enter.
        changeVerificationImgAction(nullptr);
        verificationTF->setText("");
        return;
    }
    // The screen doesn't leave yet: the box reports its button to clickedButtonAtIndex, which
    // knows it by kSuccessTag and goes on from there.
    QZCommonKits::MessageBox(std::nullopt, NBMessageDescription::descriptionByCode(301),
                             kSuccessTag,
                             std::static_pointer_cast<RegisterViewController>(shared_from_this()));
}

void RegisterViewController::clickedButtonAtIndex(ui::AlertView &alert, int)
{
    if (alert.tag() != kSuccessTag)
        return;
    // Popping releases this screen: the UI layer's login screen goes on.
    auto layer = uiLayer();
    // The layer is fetched before this call because the pop may drop the last reference to this
    // object; what follows uses the local variable and no member.
    loginAction(nullptr);
    if (layer)
        NBScreens::send(layer->loginVC, "loginViewAutomaticLogin");
}

// Without a navigation controller, which is the case when the screen wasn't pushed, nothing
// happens.
void RegisterViewController::loginAction(ui::View *)
{
    if (auto navigation = navigationController())
        navigation->popViewController(true);
}

// The verification image.

void RegisterViewController::changeVerificationImgAction(ui::View *)
{
    // Serves a tap on the image as well as a failed registration. Without a network it stops after
    // ending the editing, and the old image stays.
    resignAll();
    auto layer = uiLayer();
    if (layer && !layer->checkNetworkEnable())
        return;
    startSpinner();
    std::weak_ptr<RegisterViewController> weak =
        std::static_pointer_cast<RegisterViewController>(shared_from_this());
    // The fade owns the button by its own copy of the pointer, while the completion holds the
    // screen weakly: if the screen goes within the 0.3 seconds, no request is sent.
    ui::ButtonPtr imageBtn = verificationnBtn;
    ui::View::animate(
        0.3, [imageBtn] { imageBtn->setAlpha(0); },
        [weak](bool) {
            auto self = weak.lock();
            if (!self)
                return;
            // The old picture is removed while the button is transparent, and then the alpha
            // returns, so the user sees an empty button under the spinner. Both control states are
            // cleared, or a press would bring the old picture back.
            self->verificationnBtn->setTitle("");
            self->verificationnBtn->setImage(nullptr);
            self->verificationnBtn->setImage(nullptr, ui::ControlStateHighlighted);
            self->verificationnBtn->setAlpha(1);
            // Asked for after the clearing, so that the clearing can't wipe out the new picture.
            logic().registerLogic->reqGetValidateCode(fnd::Value());
        });
}

void RegisterViewController::rspGetValidateCode(const fnd::Notification &notification)
{
    // Ends the spinner for either outcome, whether viewDidLoad or changeVerificationImgAction
    // started it.
    if (auto spinner = verificationActivityView.lock()) {
        spinner->stopAnimating();
        spinner->setHidden(true);
    }
    view()->setUserInteractionEnabled(true);
    if (NBError::isError(NBNotification::parameter(notification))) {
        NBMessageDescription::showDescriptionByCode(309);
        // The title turns the empty button into a retry: tapping it runs
        // changeVerificationImgAction, which removes the title again.
        verificationnBtn->setTitle("获取验证码");
    } else {
        // The notification serves only to tell success from failure; the picture is read from the
        // file whose path is in the shared user data.
        ui::ImagePtr image = ui::Image::fromFile(data().userData->strImagePath.value_or(""));
        verificationnBtn->setImage(image);
        verificationnBtn->setImage(image, ui::ControlStateHighlighted);
    }
    // Whatever was typed belonged to the previous image, so it goes on success and on failure.
    verificationTF->setText("");
}

// Password visibility and the agreement.

void RegisterViewController::changePassWordShowAction(ui::View *sender)
{
    // Editing ends before the field changes between hidden and plain text; the user taps the field
    // again to go on.
    if (passwordFirstTF->isEditing())
        resignAll();
    bShowPassword = !bShowPassword;
    // The picture changes only if the sender is a button; the field below switches in any case.
    // bShowPassword starts false, which matches the register_hidepassword picture set in build.
    if (auto eye = dynamic_cast<ui::Button *>(sender))
        eye->setImage(
            qz_imageNamed(bShowPassword ? "register_showpassword" : "register_hidepassword"));
    passwordFirstTF->setSecureTextEntry(!bShowPassword);
}

void RegisterViewController::protocolAction(ui::View *)
{
    resignAll();
    // A new agreement screen is made on each tap, and if none can be made the tap does nothing
    // more.
    auto agreement = NBScreens::make(kNBProtocolLayout);
    if (!agreement)
        return;
    presentViewController(agreement, true);
    // The screen is told by message name which page to load. The page is a file in the app bundle,
    // so reading it needs no network.
    NBScreens::send(
        agreement, "loadGalvorProtocol:",
        fnd::Value("file://" + ui::Bundle::main().pathForResource("galvor_protocol_rtf", "html")));
}
