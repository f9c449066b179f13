// The login screen: the window's root (inside a navigation controller)
// while nobody is logged in. It takes a user name and password within their
// byte limits, logs in by itself with the saved credentials (at once, or
// once the passcode was entered), opens the registration screen and the
// partner-login page, and makes the main screen the root when the login
// logic answers with success. Landscape only. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "NBTextField.h"
#include "fnd_notification.h"
#include "ui_control.h"
#include "ui_label.h"
#include "ui_text_field.h"
#include "ui_view_controller.h"

// Shown under the password while the desktop has no secret store to keep
// it, so that a user knows why the next start asks for it again.
inline constexpr const char *kNBPasswordNotKeptText =
    "这台电脑没有密码存储（密钥环），密码不会被记住";

class LoginViewController : public ui::ViewController, public ui::TextFieldDelegate
{
  public:
    // Observes its notifications until it is released.
    static std::shared_ptr<LoginViewController> create();
    ~LoginViewController() override;
    const char *className() const override { return "LoginViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // Actions of the layout.
    void loginAction(ui::View *sender);
    void registerAction(ui::View *sender);
    void weiboAllianceLoginAction(ui::View *sender);
    void renrenAllianceLoginAction(ui::View *sender);
    void guideAction(ui::View *sender);
    void resignGesture(ui::View *sender);

    // Called by others (also by selector).
    void loginViewAutomaticLogin();
    void textfieldResignFirstResponder();
    void showSessionLoginLoaddingView();
    void checkAutoLogin();

    // Text-field delegate.
    bool textFieldShouldReturn(ui::TextField &field) override;
    bool textFieldShouldChangeCharacters(ui::TextField &field, ui::TextRange range,
                                         const std::string &replacement) override;
    bool textFieldShouldClear(ui::TextField &) override { return true; }
    void textFieldDidBeginEditing(ui::TextField &field) override;
    void textFieldDidEndEditing(ui::TextField &field) override;

    // Byte limits of the two fields.
    static constexpr size_t kUsernameMaxBytes = 35;
    static constexpr size_t kPasswordMaxBytes = 16;
    static constexpr size_t kPasswordMinCharacters = 6;

    // Outlets, set by the layout "LoginViewController".
    std::shared_ptr<NBTextField> usernameTF;
    std::shared_ptr<NBTextField> passwordTF;
    std::shared_ptr<ui::Control> backControl;
    std::weak_ptr<ui::View> coverView;
    std::weak_ptr<ui::View> logoContainerView;
    std::weak_ptr<ui::View> textfieldContainerView;
    // Hidden unless the credential store said it cannot keep passwords.
    std::shared_ptr<ui::Label> passwordNotKeptLabel;

  private:
    LoginViewController();
    void observe();
    void rspLogin(const fnd::Notification &notification);
    bool usernameLegal();
    bool passwordLegal();
    void memberLogin();
    void allianceLogin(int32_t type, const char *connect);
};
