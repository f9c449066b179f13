/*
 * Shows the account, the switches and the maintenance rows of the settings panel and carries out
 * what they ask. Values are copied from the shared app data and logic into the outlets on each
 * appearance, and again when a notification from observe() reports a change. Switch handlers go
 * the other way: they write the app data, store the preference and send a usage event. Feedback
 * and the task count open as screens over this one, held in slots of the UI layer. Logging out
 * asks first, and the answer returns through clickedButtonAtIndex.
 */
#include "SettingViewController.h"

#include "NBAccountLabels.h"
#include "NBAccountScreenKit.h"
#include "NBAccountScreens.h"
#include "NBExtensions.h"
#include "NBLogicAuthority.h"
#include "NBLogicLogin.h"
#include "NBLogicPrivPassword.h"
#include "NBMessageDescription.h"
#include "NBModularManager.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "QZActivityIndicatorView.h"
#include "QZCommonKits+QZUI.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+NB.h"
#include "UIView+QZUI.h"
#include "fnd_user_defaults.h"
#include "ui_application.h"
#include "ui_builder.h"

using namespace NBAccountScreens;

namespace
{

constexpr double kWidth = 600;
constexpr double kHeight = 708;
// Every row, the logout button last, fits the panel without scrolling.
constexpr double kRow = 48;

fnd::UserDefaults &defaults()
{
    return fnd::UserDefaults::standard();
}

// A row of the list: its caption on the left, a tappable body when tap is
// given.
ui::ViewPtr row(ui::View &content, double y, const char *caption,
                std::function<void(ui::Control &)> tap = nullptr)
{
    // The body is 2 points shorter than the row step, which leaves a thin gap between neighbours.
    // It is returned so that the caller can add a value label or a switch to it.
    ui::ViewPtr body;
    if (tap) {
        auto b = button({20, y, kWidth - 40, kRow - 2}, "", std::move(tap));
        b->setBackgroundColor(ui::Color::white(1, 0.06));
        body = b;
    } else {
        body = std::make_shared<ui::View>(ui::Rect(20, y, kWidth - 40, kRow - 2));
        body->setBackgroundColor(ui::Color::white(1, 0.06));
    }
    body->addSubview(label({16, 0, 240, kRow - 2}, caption, 18, ui::Color::white(0.9)));
    content.addSubview(body);
    return body;
}

// Spans 200 to 544 in a row 560 wide, leaving 16 points on the right; right alignment keeps values
// of different lengths on that edge.
ui::LabelPtr valueLabel(ui::View &rowView)
{
    auto l = label({200, 0, kWidth - 40 - 216, kRow - 2}, "", 17, ui::Color::whiteColor());
    l->setTextAlignment(ui::TextAlignment::Right);
    rowView.addSubview(l);
    return l;
}

// The switch ends at 465 + 79 = 544, level with the value labels. The handler runs on a change of
// value, so it finds the new position already set.
std::shared_ptr<ui::Switch> switchIn(ui::View &rowView, std::function<void(ui::Control &)> changed)
{
    auto s = std::make_shared<ui::Switch>(ui::Rect(kWidth - 40 - 95, 10, 79, 27));
    s->addHandler(std::move(changed), ui::ControlEventValueChanged);
    rowView.addSubview(s);
    return s;
}

// Lays the rows out from top to bottom, and their order in the code is their order on the screen.
// The outlets are set last, and only for an owner of the right class.
ui::LayoutBuilders::Objects build(const std::shared_ptr<fnd::Object> &owner)
{
    auto s = std::dynamic_pointer_cast<SettingViewController>(owner);
    using S = SettingViewController;
    auto view = std::make_shared<NBAppearingView>(ui::Rect(0, 0, kWidth, kHeight), s);
    auto background = std::make_shared<ui::ImageView>(view->bounds());
    background->setBackgroundColor(ui::Color::rgba(44 / 255.0, 49 / 255.0, 56 / 255.0));
    view->addSubview(background);
    auto title = label({0, 0, kWidth, 60}, "设置", 22, ui::Color::whiteColor());
    title->setTextAlignment(ui::TextAlignment::Center);
    view->addSubview(title);
    auto complete = button({kWidth - 100, 10, 84, 40}, "完成", action(s, &S::completeAction));
    view->addSubview(complete);

    auto scroll = std::make_shared<ui::ScrollView>(ui::Rect(0, 60, kWidth, kHeight - 60));
    view->addSubview(scroll);
    ui::View &c = *scroll;
    double y = 8;
    // Returns the top of the next row and moves y past it; the gap goes below the row. From 8,
    // next() gives 8 and leaves 56, the second gives 56 and leaves 104, then next(12) gives 104
    // and leaves 164. Each call moves y, so call it once per row.
    auto next = [&y](double gap = 0) { return (y += kRow + gap) - kRow - gap; };
    auto username = valueLabel(*row(c, next(), "帐号"));
    auto userSpace = valueLabel(*row(c, next(), "云盒空间"));
    auto vaveriSpace = valueLabel(*row(c, next(12), "离线空间"));
    auto password = switchIn(*row(c, next(), "隐私密码"), action(s, &S::passwordSwitchAction));
    auto vaveri = switchIn(*row(c, next(), "离线加速"), action(s, &S::vaveriSpeedUpSwitch));
    auto optimize = switchIn(*row(c, next(12), "文件名优化"), action(s, &S::optimizeSwitchAction));
    auto taskNum = valueLabel(*row(c, next(), "同时下载任务数", action(s, &S::downloadNumAction)));
    row(c, next(), "意见反馈", action(s, &S::feedbackAction));
    auto rate = row(c, next(12), "给我们评分", action(s, &S::scoreAction));
    auto tips = std::make_shared<ui::ImageView>(ui::Rect(130, 20, 10, 10));
    tips->setImage(qz_imageNamed("root_tips"));
    // Starts hidden; updateTipsImageView decides after loading whether the badge shows.
    tips->setHidden(true);
    rate->addSubview(tips);
    // Made without row() because its caption changes: the label is kept as bufferSizeL and shows
    // the size or the clearing state.
    auto clean = button({20, next(), kWidth - 40, kRow - 2}, "", action(s, &S::clearCasheAction));
    clean->setBackgroundColor(ui::Color::white(1, 0.06));
    auto bufferSize = label({16, 0, kWidth - 72, kRow - 2}, "", 18, ui::Color::white(0.9));
    clean->addSubview(bufferSize);
    c.addSubview(clean);
    auto version = valueLabel(*row(c, next(12), "版本"));
    auto logout =
        button({20, next(), kWidth - 40, kRow - 2}, "注销登录", action(s, &S::logoutAction));
    logout->setBackgroundColor(ui::Color::rgba(0.75, 0.2, 0.2));
    c.addSubview(logout);
    // Twelve rows of 48, four gaps of 12 and the starting 8 make y 632, so the content is 640 high
    // and fits the scroll view's 648. A further row would make it scroll.
    scroll->setContentSize({kWidth, y + 8});

    if (s) {
        s->passwordSwitch = password;
        s->vaveriSwitch = vaveri;
        s->optimizeSwitch = optimize;
        s->usernameL = username;
        s->userSpaceL = userSpace;
        s->vaveriSpaceL = vaveriSpace;
        s->appVersionL = version;
        s->taskNumL = taskNum;
        s->bufferSizeL = bufferSize;
        s->cleanCacheBtn = clean;
        s->tipsImageView = tips;
        s->scrollBack = scroll;
        s->backgroundImageView = background;
        s->completeButton = complete;
    }
    return {view};
}

} // namespace

// observe() needs shared_from_this(), so it runs after the shared_ptr has taken the object over
// and not in the constructor.
std::shared_ptr<SettingViewController> SettingViewController::create()
{
    std::shared_ptr<SettingViewController> setting(new SettingViewController());
    setting->observe();
    return setting;
}

SettingViewController::SettingViewController() : ui::ViewController(kNBSettingLayout)
{
    if (!ui::LayoutBuilders::hasBuilder(kNBSettingLayout))
        ui::LayoutBuilders::registerBuilder(kNBSettingLayout, build);
}

SettingViewController::~SettingViewController()
{
    // Removes every registration made under this pointer in observe().
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void SettingViewController::observe()
{
    std::weak_ptr<SettingViewController> weak =
        std::static_pointer_cast<SettingViewController>(shared_from_this());
    auto &center = fnd::NotificationCenter::defaultCenter();
    // Wraps each handler in the same weak check, so the notification center doesn't keep the panel
    // alive. The stored handler copies weak and fn; it must not refer to locals of observe(),
    // which are gone when a notification arrives.
    auto on = [&](const char *name,
                  std::function<void(SettingViewController &, const fnd::Notification &)> fn) {
        center.addObserver(this, name, [weak, fn](const fnd::Notification &n) {
            if (auto self = weak.lock())
                fn(*self, n);
        });
    };
    auto refresh = [](SettingViewController &self, const fnd::Notification &) {
        self.updateUsernameAndUserSpaceLabel();
    };
    // Loads the view first, so that the labels exist when the panel hasn't been opened yet. The
    // plain refresh above doesn't load it.
    auto loadThenRefresh = [](SettingViewController &self, const fnd::Notification &) {
        qz_preloadView(self);
        self.updateUsernameAndUserSpaceLabel();
    };
    // A null parameter is what counts as a successful login here; with anything else the labels
    // stay as they are.
    on("rspLogin:", [loadThenRefresh](SettingViewController &self, const fnd::Notification &n) {
        if (NBNotification::parameter(n).isNull())
            loadThenRefresh(self, n);
    });
    // Empties the account labels so the next user doesn't find the last one's name and space.
    on("notificationLogoutSuccess", [](SettingViewController &self, const fnd::Notification &) {
        NBAccountLabels::clear(self.usernameL.get(), self.userSpaceL.get(),
                               self.vaveriSpaceL.get());
    });
    on("rspGetWalkboxFileList:", refresh);
    on("rspWalkboxUsedSpaceChange:", refresh);
    on("vaveriSpaceChangedNotification", loadThenRefresh);
    on("rspClearBuffer:",
       [](SettingViewController &self, const fnd::Notification &n) { self.rspClearBuffer(n); });
}

// Life cycle.

void SettingViewController::viewDidLoad()
{
    scrollBack->setScrollEnabled(true);
    if (auto image = settingBackground())
        backgroundImageView->setImage(image);
    // The version and the badge are set once per load; what can change while the panel is away is
    // refreshed in viewWillAppear.
    updateAppVersionLabel();
    updateTipsImageView();
}

// Other screens and logic can change these values while the panel is hidden, so each appearance
// reads them all again.
void SettingViewController::viewWillAppear(bool)
{
    updateTextColor();
    updatePasswordSwitch();
    updateBufferSizelabel();
    updateUsernameAndUserSpaceLabel();
    updateVaveriSwitch();
    updateOptimizeSwitch();
    updateDownloadTaskNum();
}

void SettingViewController::viewDidUnload()
{
    vaveriSwitch.reset();
    cleanCacheBtn.reset();
}

// Refreshes.

void SettingViewController::updateTextColor()
{
    // The colour is kept in a member and put on the value labels, skipping those that aren't set.
    textColor = data().deviceData->bSystemVersionBeyond7
                    ? ui::Color::rgba(72 / 255.0, 214 / 255.0, 98 / 255.0)
                    : ui::Color::rgba(0, 127 / 255.0, 234 / 255.0);
    for (const auto &l : {usernameL, userSpaceL, appVersionL, vaveriSpaceL, taskNumL})
        if (l)
            l->setTextColor(textColor);
}

void SettingViewController::updatePasswordSwitch()
{
    // The switch shows whether a passcode exists, not a stored setting of its own, so a cancelled
    // passcode change is put right on the next appearance.
    if (passwordSwitch)
        passwordSwitch->setOn(logic().privPasswordLogic->existPassWord());
}

void SettingViewController::updateUsernameAndUserSpaceLabel()
{
    NBAccountLabels::update(usernameL.get(), userSpaceL.get(), vaveriSpaceL.get());
}

void SettingViewController::updateVaveriSwitch()
{
    if (vaveriSwitch)
        vaveriSwitch->setOn(data().appData->bVaveriSpeedUp);
}

void SettingViewController::updateOptimizeSwitch()
{
    if (optimizeSwitch)
        optimizeSwitch->setOn(data().appData->bWebStringFilterEnable);
}

void SettingViewController::updateDownloadTaskNum()
{
    const auto &taskNum = logic().loginLogic->links.downloadTaskNum;
    // An unset link counts as 0, and 0 is shown as "3".
    uint32_t count = taskNum ? taskNum() : 0;
    if (taskNumL)
        taskNumL->setText(count ? std::to_string(count) : "3");
}

void SettingViewController::updateAppVersionLabel()
{
    if (appVersionL)
        appVersionL->setText(data().appData->strAppVersion.value_or("为空！"));
}

void SettingViewController::updateTipsImageView()
{
    if (tipsImageView)
        tipsImageView->setHidden(!RootViewController::tipsImageWanted());
}

// The passcode: the passcode screen over the main screen does the rest and
// sets the switch back when it closes without a change.
void SettingViewController::passwordSwitchAction(ui::View *)
{
    // Made on first use and kept, so later changes of the switch use the same passcode screen.
    if (!privateVC)
        privateVC = PrivPasswordViewController::create();
    // The view has to be loaded before the screen is given its switch and style.
    qz_preloadView(*privateVC);
    auto layer = uiLayer();
    auto self =
        layer ? std::dynamic_pointer_cast<SettingViewController>(layer->settingVC) : nullptr;
    // Prefers the switch of the panel the UI layer holds, and falls back to this panel's own when
    // the layer has none.
    privateVC->setPasswordSwitch(self ? self->passwordSwitch : passwordSwitch);
    privateVC->setPassWordViewStyle(NBPrivPasswordCheck);
    // The switch has already moved: on means a passcode is to be set, off that it is to be closed.
    privateVC->setPassWordViewStyle(passwordSwitch->isOn() ? NBPrivPasswordSet
                                                           : NBPrivPasswordClose);
    if (layer && layer->rootVC)
        layer->rootVC->view()->addSubview(privateVC->view());
}

void SettingViewController::vaveriSpeedUpSwitch(ui::View *)
{
    NBReportData &report = *data().reportData;
    const bool on = vaveriSwitch->isOn();
    // Reversed from what one might expect: 0 stands for on and 1 for off.
    report.iUserChoice = on ? 0 : 1;
    // The limit is asked about only when turning on, so turning off always goes through. On
    // refusal the switch goes back and neither the app data nor the preference changes.
    if (on && logic().authorityLogic->vaveriSpeedUpLimit()) {
        QZCommonKits::MessageBox(std::string("离线加速仅支持Tavimo会员使用，请登录") +
                                     NBServiceAddress(kNBMembershipSiteKey) + "开通",
                                 std::nullopt, 0, nullptr, {"知道了"});
        vaveriSwitch->setOn(false);
        report.lResult = 1;
    } else {
        data().appData->bVaveriSpeedUp = on;
        // The preference is a dictionary keyed by user ID, so accounts on one device keep separate
        // choices: user 1001 turning it on sets "1001" to true and leaves the other entries. It
        // must be read, changed and written back whole; a missing or wrongly typed value starts as
        // an empty one.
        fnd::Value stored = defaults().objectForKey("vaverispeedup");
        fnd::Dictionary accounts =
            stored.isDictionary() ? stored.asDictionary() : fnd::Dictionary{};
        accounts[std::to_string(data().userData->ullUserId)] = fnd::Value(on);
        defaults().setObject("vaverispeedup", fnd::Value(std::move(accounts)));
        report.lResult = 0;
    }
    // Sent last, once both the choice and the result, 1 for refused and 0 for done, are in the
    // shared report.
    NBSendUsageEvent(37);
}

void SettingViewController::optimizeSwitchAction(ui::View *)
{
    const bool on = optimizeSwitch->isOn();
    // Unlike the speed-up, this setting is one value for all accounts. The app data is changed
    // before the notification goes out, so listeners that read it get the new value.
    data().appData->bWebStringFilterEnable = on;
    defaults().setObject("WebStringFilter", fnd::Value(on));
    NBNotificationCenter::postNotificationName("reloadDataByFilterWebName", fnd::Value(), this);
    NBReportData &report = *data().reportData;
    report.iActionPromoter = on ? 0 : 1;
    report.iActionParam1 = 1;
    NBSendUsageEvent(45);
}

// The reference is a slot in the UI layer, which keeps the controller alive after this function
// returns; adding the view alone wouldn't show who owns the controller. A screen already in the
// slot is replaced, and when none can be made the slot is left null.
void SettingViewController::openOver(const char *layout, ui::ViewControllerPtr &reference)
{
    reference = NBScreens::make(layout);
    if (!reference)
        return;
    qz_preloadView(*reference);
    view()->addSubview(reference->view());
    // The view must be in the panel before it can slide in.
    NBView::veskoAnimationPushDirection(*reference->view(), 2);
}

void SettingViewController::feedbackAction(ui::View *)
{
    if (auto layer = uiLayer())
        openOver(kNBFeedbackLayout, layer->feedbackVC);
}

void SettingViewController::downloadNumAction(ui::View *)
{
    // The task count screen later releases itself through this same slot, so the two must name the
    // same member.
    if (auto layer = uiLayer())
        openOver(kNBSettingTaskNumLayout, layer->settingTaskNumVC);
}

void SettingViewController::scoreAction(ui::View *)
{
    // The badge goes in three places: on this row, in the stored preference for later runs, and on
    // the main screen, which is told after the preference is written.
    tipsImageView->setHidden(true);
    defaults().setObject("TipsImageShow", fnd::Value(false));
    if (auto layer = uiLayer(); layer && layer->rootVC)
        layer->rootVC->refreshTipsImageView();
    const std::string host = NBServiceAddress(kNBAppStoreHostKey);
    // With no store host the whole address is left empty, so no half-built link is passed on.
    NBOpenURLOrTell(host.empty() ? ""
                                 : "itms-apps://" + host +
                                       "/WebObjects/MZStore.woa/wa/"
                                       "viewContentsUserReviews?type=Purple+Software&id=" +
                                       NBServiceAddress(kNBAppStoreIdKey));
}

// The buffer.

void SettingViewController::updateBufferSizelabel()
{
    auto clean = cleanCacheBtn.lock();
    // A reference into the shared data, so a size that the request below writes before it returns
    // is the one shown.
    NBBufferData &buffer = *data().bufferData;
    // Set while a clearing runs. The button is disabled for that time, which keeps a second
    // clearing from being started, and the size isn't asked for.
    if (buffer.bIsNoClean) {
        if (clean)
            clean->setEnabled(false);
        bufferSizeL->setText("正在清除");
        return;
    }
    if (clean)
        clean->setEnabled(true);
    if (const auto &modules = NBSupportCore::shareSupportCore()->modularManager)
        modules->bufferModular()->reqGetUsedBufferSize();
    bufferSizeL->setText("清除缓存（" + NBString::nb_stringWithFileSize(buffer.ullUsedBufferSize) +
                         "）");
}

void SettingViewController::clearCasheAction(ui::View *)
{
    if (const auto &modules = NBSupportCore::shareSupportCore()->modularManager)
        modules->bufferModular()->reqClearBuffer();
    // Must be set before the refresh, which reads it to choose the clearing text and to disable
    // the button.
    data().bufferData->bIsNoClean = true;
    updateBufferSizelabel();
}

void SettingViewController::rspClearBuffer(const fnd::Notification &notification)
{
    // Checks that the main view is loaded, because asking for it would otherwise load it just to
    // hide something.
    if (auto layer = uiLayer(); layer && layer->rootVC && layer->rootVC->isViewLoaded())
        qz_hideLoadingView(*layer->rootVC->view());
    // A failure is told even if this panel was never opened; the label is touched only when the
    // layout has made it.
    if (NBError::isError(NBNotification::parameter(notification)))
        NBMessageDescription::showDescriptionByCode(602);
    else if (isViewLoaded())
        updateBufferSizelabel();
}

// Logout and done.

void SettingViewController::logoutAction(ui::View *)
{
    // Only asks. This object is passed as the delegate, and the logout itself happens in
    // clickedButtonAtIndex.
    NBAccountLabels::askLogout(std::static_pointer_cast<SettingViewController>(shared_from_this()));
}

void SettingViewController::clickedButtonAtIndex(ui::AlertView &alert, int index)
{
    // Button 1 of the logout box confirms; other buttons and other boxes change nothing.
    if (alert.tag() != NBAccountLabels::kLogoutTag || index != 1)
        return;
    // When the logout isn't carried out, the user stays on the panel and none of the steps below
    // run.
    if (!NBAccountLabels::logout())
        return;
    ui::Application::shared().registerForRemoteNotifications(0);
    if (auto layer = uiLayer()) {
        // Else the panel is still up over the main screen at the next login.
        if (layer->rootVC)
            layer->rootVC->hideViewFromBottom();
        // Released before the switch, so the sharing screen of the old session isn't carried over
        // to the login screen.
        NBReleaseController(layer->wirelessShareVC);
        layer->switchToLoginViewController();
    }
}

void SettingViewController::completeAction(ui::View *)
{
    // The main screen put the panel up, so the panel asks it to slide the view away and doesn't
    // remove itself.
    if (auto layer = uiLayer(); layer && layer->rootVC)
        layer->rootVC->hideViewFromBottom();
}
