/*
 * Builds the account panel in code and keeps its labels in step with the account records. Creation
 * registers the layout builder and then subscribes to notifications; the builder makes the views
 * and hands them to the controller's outlets. Login, space changes and each appearance lead to the
 * same refresh, while a logout notification blanks the labels instead. Logging out takes two
 * steps: the button only asks, and the work is done once the confirmation box has been dismissed.
 */
#include "UserInfoViewController.h"

#include "NBAccountLabels.h"
#include "NBAccountScreenKit.h"
#include "NBAccountScreens.h"
#include "NBReply.h"
#include "NBScreens.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "ui_application.h"
#include "ui_builder.h"

using namespace NBAccountScreens;

namespace
{

constexpr double kWidth = 600;
constexpr double kHeight = 420;

ui::LayoutBuilders::Objects build(const std::shared_ptr<fnd::Object> &owner)
{
    // Null when the owner is another type; the views are still built then, but no outlets are set.
    auto s = std::dynamic_pointer_cast<UserInfoViewController>(owner);
    using U = UserInfoViewController;
    auto view = std::make_shared<NBAppearingView>(ui::Rect(0, 0, kWidth, kHeight), s);
    auto background = std::make_shared<ui::ImageView>(view->bounds());
    background->setBackgroundColor(ui::Color::rgba(44 / 255.0, 49 / 255.0, 56 / 255.0));
    view->addSubview(background);
    auto title = label({0, 0, kWidth, 60}, "帐号信息", 22, ui::Color::whiteColor());
    title->setTextAlignment(ui::TextAlignment::Center);
    auto complete = button({kWidth - 100, 10, 84, 40}, "完成", action(s, &U::completeAction));
    auto face = std::make_shared<ui::ImageView>(ui::Rect(40, 90, 80, 80));
    face->setImage(qz_imageNamed("root_face_default"));
    auto username = label({140, 96, 360, 36}, "", 24, ui::Color::whiteColor());
    auto vip = std::make_shared<ui::ImageView>(ui::Rect(140, 138, 60, 24));
    vip->setImage(qz_imageNamed("userinfo_vip"));
    vip->setHidden(true);
    // Adds a caption and its value on one row and returns only the value label, which the refresh
    // fills. Values end at x = 200 + 360 = 560, the right edge of the logout button (40 + 520).
    auto caption = [&](double y, const char *text) {
        view->addSubview(label({40, y, 160, 40}, text, 18, ui::Color::white(0.7)));
        auto value = label({200, y, 360, 40}, "", 18, ui::Color::whiteColor());
        value->setTextAlignment(ui::TextAlignment::Right);
        view->addSubview(value);
        return value;
    };
    auto userSpace = caption(200, "云盒空间");
    auto vaveriSpace = caption(250, "离线空间");
    auto logout = button({40, 330, kWidth - 80, 52}, "注销登录", action(s, &U::logoutAction));
    logout->setBackgroundColor(ui::Color::rgba(0.75, 0.2, 0.2));
    for (const ui::ViewPtr &v :
         std::initializer_list<ui::ViewPtr>{title, complete, face, username, vip, logout})
        view->addSubview(v);
    if (s) {
        s->usernameL = username;
        s->userSpaceL = userSpace;
        s->vaveriSpaceL = vaveriSpace;
        // This outlet is weak, so after the builder returns the badge lives only as long as the
        // view tree holds it.
        s->vipMarkImage = vip;
        s->backgroundImageView = background;
        s->logoutButton = logout;
        s->completeButton = complete;
    }
    return {view};
}

} // namespace

std::shared_ptr<UserInfoViewController> UserInfoViewController::create()
{
    std::shared_ptr<UserInfoViewController> info(new UserInfoViewController());
    // Kept out of the constructor because shared_from_this() works only once a shared_ptr owns the
    // object.
    info->observe();
    return info;
}

UserInfoViewController::UserInfoViewController() : ui::ViewController(kNBUserInfoLayout)
{
    // The builder is registered by name for the whole process, so later instances skip this.
    if (!ui::LayoutBuilders::hasBuilder(kNBUserInfoLayout))
        ui::LayoutBuilders::registerBuilder(kNBUserInfoLayout, build);
}

UserInfoViewController::~UserInfoViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void UserInfoViewController::observe()
{
    // The handlers hold the panel weakly; a strong capture would keep it alive and its destructor,
    // which removes them, would never run.
    std::weak_ptr<UserInfoViewController> weak =
        std::static_pointer_cast<UserInfoViewController>(shared_from_this());
    auto &center = fnd::NotificationCenter::defaultCenter();
    // With needsSuccess, a notification carrying a parameter (the error of a failed login) is
    // ignored. With load, the view is loaded first so that the labels exist to be filled.
    auto on = [&](const char *name, bool needsSuccess, bool load) {
        center.addObserver(this, name, [weak, needsSuccess, load](const fnd::Notification &n) {
            auto self = weak.lock();
            if (!self || (needsSuccess && !NBNotification::parameter(n).isNull()))
                return;
            if (load)
                qz_preloadView(*self);
            self->updateUsernameAndUserSpaceLabel();
        });
    };
    on("rspLogin:", true, true);
    on("rspGetWalkboxFileList:", false, false);
    on("rspWalkboxUsedSpaceChange:", false, false);
    on("vaveriSpaceChangedNotification", false, true);
    center.addObserver(this, "notificationLogoutSuccess", [weak](const fnd::Notification &) {
        if (auto self = weak.lock())
            NBAccountLabels::clear(self->usernameL.get(), self->userSpaceL.get(),
                                   self->vaveriSpaceL.get());
    });
}

void UserInfoViewController::viewDidLoad()
{
    // Without an image the plain colour set by the builder stays.
    if (auto image = settingBackground())
        backgroundImageView->setImage(image);
}

void UserInfoViewController::viewWillAppear(bool)
{
    updateUsernameAndUserSpaceLabel();
}

void UserInfoViewController::updateUsernameAndUserSpaceLabel()
{
    NBAccountLabels::update(usernameL.get(), userSpaceL.get(), vaveriSpaceL.get());
    if (auto vip = vipMarkImage.lock())
        vip->setHidden(!data().userData->bVip);
}

void UserInfoViewController::logoutAction(ui::View *)
{
    NBAccountLabels::askLogout(std::static_pointer_cast<UserInfoViewController>(shared_from_this()));
}

void UserInfoViewController::didDismissWithButtonIndex(ui::AlertView &alert, int index)
{
    // Only button 1 of the logout box goes on; any other box or button changes nothing.
    if (alert.tag() != NBAccountLabels::kLogoutTag || index != 1)
        return;
    // When the logout is not carried out, the panel and the other screens stay as they are.
    if (!NBAccountLabels::logout())
        return;
    // Type 0 asks for no remote notifications. It comes before the layer check, so it happens even
    // without a UI layer.
    ui::Application::shared().registerForRemoteNotifications(0);
    auto layer = uiLayer();
    if (!layer)
        return;
    // The panel is sent down and the account's screens are reset before the login screen takes
    // over.
    if (layer->rootVC)
        layer->rootVC->hideViewFromBottom();
    NBReleaseController(layer->wirelessShareVC);
    NBScreens::send(layer->vaveriVC, "clearAllFilters");
    layer->switchToLoginViewController();
}

void UserInfoViewController::completeAction(ui::View *)
{
    if (auto layer = uiLayer(); layer && layer->rootVC)
        layer->rootVC->hideViewFromBottom();
}
