// The settings panel that the main screen slides up from the bottom: the
// account (nickname, cloud-box and offline space), the version, the buffer
// size with its clearing, the number of simultaneous downloads, and the
// switches of the passcode, the offline acceleration and the hiding of
// page-title strings, which take effect at once; rows for feedback, the
// download number, rating and logout. A new instance for each opening.
// Main thread only.
#pragma once

#include <memory>

#include "PrivPasswordViewController.h"
#include "fnd_notification.h"
#include "ui_alert_view.h"
#include "ui_button.h"
#include "ui_color.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_scroll_view.h"
#include "ui_simple_controls.h"
#include "ui_view_controller.h"

// User-defaults keys of ours: the deployment values of the rating link
// (empty: the rating link is not opened).
inline constexpr const char *kNBAppStoreHostKey = "NBServiceAppStoreHost";
inline constexpr const char *kNBAppStoreIdKey = "NBServiceAppStoreId";

class SettingViewController : public ui::ViewController, public ui::AlertViewDelegate
{
  public:
    static std::shared_ptr<SettingViewController> create();
    ~SettingViewController() override;
    const char *className() const override { return "SettingViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override;

    // Refreshes.
    void updateTextColor();
    void updatePasswordSwitch();
    void updateBufferSizelabel();
    void updateUsernameAndUserSpaceLabel();
    void updateVaveriSwitch();
    void updateOptimizeSwitch();
    void updateDownloadTaskNum();
    void updateAppVersionLabel();
    void updateTipsImageView();

    // User actions.
    void passwordSwitchAction(ui::View *sender);
    void vaveriSpeedUpSwitch(ui::View *sender);
    void optimizeSwitchAction(ui::View *sender);
    void feedbackAction(ui::View *sender);
    void downloadNumAction(ui::View *sender);
    void scoreAction(ui::View *sender);
    void clearCasheAction(ui::View *sender);
    void logoutAction(ui::View *sender);
    void completeAction(ui::View *sender);

    void clickedButtonAtIndex(ui::AlertView &alert, int index) override;

    // Outlets, set by the layout "SettingViewController".
    std::shared_ptr<ui::Switch> passwordSwitch, vaveriSwitch, optimizeSwitch;
    ui::LabelPtr usernameL, userSpaceL, vaveriSpaceL, appVersionL, taskNumL, bufferSizeL;
    std::weak_ptr<ui::Button> cleanCacheBtn;
    ui::ImageViewPtr tipsImageView;
    std::shared_ptr<ui::ScrollView> scrollBack;
    ui::ImageViewPtr backgroundImageView;
    std::shared_ptr<ui::Button> completeButton;

    std::shared_ptr<PrivPasswordViewController> privateVC;
    ui::Color textColor;

  private:
    SettingViewController();
    void observe();
    void rspClearBuffer(const fnd::Notification &notification);
    // Opens a screen over this panel, kept as the UI layer's reference.
    void openOver(const char *layout, ui::ViewControllerPtr &reference);
};
