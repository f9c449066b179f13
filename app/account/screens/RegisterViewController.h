// The registration screen, pushed by the login screen: a user name, a
// password and the five characters of an image verification code, checked
// while typing and before sending; the verification image is fetched when
// the screen loads, after each failed registration and on each tap. After
// a registration it returns to the login screen, which logs the new
// account in. Landscape only. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "NBTextField.h"
#include "fnd_notification.h"
#include "ui_alert_view.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_scroll_view.h"
#include "ui_simple_controls.h"
#include "ui_view_controller.h"

class RegisterViewController : public ui::ViewController,
                               public ui::TextFieldDelegate,
                               public ui::AlertViewDelegate
{
  public:
    static std::shared_ptr<RegisterViewController> create();
    ~RegisterViewController() override;
    const char *className() const override { return "RegisterViewController"; }
    void viewDidLoad() override;

    // Actions of the layout.
    void registerAction(ui::View *sender);
    void loginAction(ui::View *sender);
    void protocolAction(ui::View *sender);
    void changeVerificationImgAction(ui::View *sender);
    void changePassWordShowAction(ui::View *sender);
    void backgroundAction(ui::View *sender);
    void resignGesture(ui::View *sender);

    // Text-field delegate.
    bool textFieldShouldReturn(ui::TextField &field) override;
    bool textFieldShouldChangeCharacters(ui::TextField &field, ui::TextRange range,
                                         const std::string &replacement) override;
    void textFieldDidBeginEditing(ui::TextField &field) override;
    void textFieldDidEndEditing(ui::TextField &field) override;

    // The success box (tag kSuccessTag), any button.
    void clickedButtonAtIndex(ui::AlertView &alert, int index) override;
    static constexpr int kSuccessTag = 211;

    // The server's result code as a message code.
    static int messageForRegisterError(int64_t code);

    static constexpr size_t kUsernameMaxBytes = 15;
    static constexpr size_t kPasswordMaxBytes = 16;
    static constexpr size_t kVerificationMaxBytes = 5;

    // Outlets, set by the layout "RegisterViewController".
    std::shared_ptr<NBTextField> usernameTF, passwordFirstTF, verificationTF;
    std::shared_ptr<ui::Button> verificationnBtn;
    std::weak_ptr<ui::ActivityIndicatorView> verificationActivityView;
    std::shared_ptr<ui::ScrollView> scrollView;
    ui::ViewPtr coverView;
    ui::ImageViewPtr backImg, authcodeImg;
    bool bShowPassword = false;

  private:
    RegisterViewController();
    void observe();
    void rspGetValidateCode(const fnd::Notification &notification);
    void rspRegister(const fnd::Notification &notification);
    void resignAll();
    bool usernameLegal();
    bool passwordFirstLegal();
    bool verificationLegal();
    void startSpinner();
};
