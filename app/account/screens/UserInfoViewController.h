// The user information panel that the main screen slides up from the
// bottom: who is logged in, the cloud-box and offline space used, the
// member badge, and logout. It keeps no data: everything is read from the
// records each time. Main thread only.
#pragma once

#include <memory>

#include "ui_alert_view.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_view_controller.h"

class UserInfoViewController : public ui::ViewController, public ui::AlertViewDelegate
{
  public:
    static std::shared_ptr<UserInfoViewController> create();
    ~UserInfoViewController() override;
    const char *className() const override { return "UserInfoViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void updateUsernameAndUserSpaceLabel();
    void logoutAction(ui::View *sender);
    void completeAction(ui::View *sender);
    // Acts once the box has gone away.
    void didDismissWithButtonIndex(ui::AlertView &alert, int index) override;

    // Outlets, set by the layout "UserInfoViewController".
    ui::LabelPtr usernameL, userSpaceL, vaveriSpaceL;
    std::weak_ptr<ui::ImageView> vipMarkImage;
    ui::ImageViewPtr backgroundImageView;
    std::shared_ptr<ui::Button> logoutButton, completeButton;

  private:
    UserInfoViewController();
    void observe();
};
