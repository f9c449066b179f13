// The privacy passcode screen: a four-digit keypad over the whole
// application, in one of four modes (0 set, 1 check, 2 launch, 3 close).
// It never stores anything itself: it asks the logic centre's passcode
// store, and reports its outcome by two notifications. The passcode is
// handed to the store as the text of the list of its four digits, the same
// text for storing and checking. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_simple_controls.h"
#include "ui_view_controller.h"

// Posted once a passcode was stored or removed, or the screen was
// cancelled in the set or close mode; the object is the screen.
inline constexpr const char *kNBPrivatePasswordRemoved = "VESKOPrivatePasswordView_Removed";

enum NBPrivPasswordStyle : int32_t {
    NBPrivPasswordSet = 0,
    NBPrivPasswordCheck = 1,
    NBPrivPasswordLaunch = 2,
    NBPrivPasswordClose = 3,
};

class PrivPasswordViewController : public ui::ViewController
{
  public:
    static std::shared_ptr<PrivPasswordViewController> create();
    const char *className() const override { return "PrivPasswordViewController"; }
    void viewDidLoad() override;

    // Stores the mode and shows what it needs: the lock modes hide the
    // cancel button and show the backdrop, the others the reverse.
    void setPassWordViewStyle(int32_t style);
    int32_t passWordViewStyle() const { return passWordViewStyle_; }
    bool checkingAlert() const { return checkingAlert_; }
    void setCheckingAlert(bool checking) { checkingAlert_ = checking; }
    const std::shared_ptr<ui::Switch> &passwordSwitch() const { return passwordSwitch_; }
    void setPasswordSwitch(std::shared_ptr<ui::Switch> control)
    {
        passwordSwitch_ = std::move(control);
    }

    // The user's actions (digit buttons carry the tags 100 to 109).
    void keyButtonAction(ui::View *sender);
    void deleteButtonAction(ui::View *sender);
    void cancelButtonAction(ui::View *sender);

    void showInputPointPic(int32_t count);
    void showInputState();
    // Takes the view away and releases it; the next display loads afresh.
    void killMessageBox();

    // The text of a list of digits: "(\n    1,\n    2\n)".
    static std::string passcodeText(const std::vector<int> &digits);

    static constexpr int kFirstKeyTag = 100;
    static constexpr double kDotsResetDelay = 0.2;
    static constexpr double kCloseDelay = 0.7;

    // Outlets, set by the layout "PrivPasswordViewController".
    ui::ImageViewPtr firstPoint, secondPoint, thirdPoint, fourthPoint;
    ui::ImageViewPtr inputPic, inputAgainPic, inputWrongPic, passwordBackground;
    std::shared_ptr<ui::Button> cancelBtn;

    std::vector<ui::ImageViewPtr> pointPicArr;
    std::vector<int> passWordArr;

  private:
    PrivPasswordViewController();
    void handlePasswordSettings(const std::string &passcode);
    void handlePasswordChecking(const std::string &passcode);
    void handlePasswordLauching(const std::string &passcode);
    void handlePasswordClose(const std::string &passcode);
    void showWrongEntry();
    void showPrompt(const ui::ImageViewPtr &shown);
    void after(double seconds, void (PrivPasswordViewController::*step)());
    void hideAllPoints() { showInputPointPic(0); }
    void postRemoved();
    void updateSwitch();

    int32_t passWordViewStyle_ = NBPrivPasswordSet;
    bool checkingAlert_ = false;
    std::shared_ptr<ui::Switch> passwordSwitch_;
};
