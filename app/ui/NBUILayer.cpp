/*
 * Runs the application's window: it picks the first screen, swaps the root between guide, login
 * and main screen, lays the passcode window over them, and prompts for updates and lost sessions.
 * A layer has to come from create, because its screens and observers need a shared pointer to it.
 * Notifications arrive through the handlers that observe registers, and alert answers return
 * through clickedButtonAtIndex, sorted by tag. Application, account and download state is read
 * from the shared support core. Blocks queued for the end of the passcode run when its window
 * goes.
 */
#include "NBUILayer.h"

#include <cstdio>

#include "JQUIAdaptation.h"
#include "NBAssistLayer.h"
#include "NBCoreServices.h"
#include "NBGuideViewController.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBSupportCore.h"
#include "QZFramework.h"
#include "QZMessageBox.h"
#include "RootViewController.h"
#include "UIView+QZUI.h"
#include "media_audio_player.h"
#include "media_audio_session.h"
#include "media_system_sound.h"
#include "ui_application.h"
#include "ui_bundle.h"
#include "ui_navigation_controller.h"

namespace
{

// The guide reaches the UI layer through this while the layer lives.
class GuideAppCore : public NBGuideAppCore
{
  public:
    // Weak, because a strong pointer would keep the layer alive for as long as this object stays
    // installed.
    explicit GuideAppCore(std::weak_ptr<NBUILayer> layer) : layer_(std::move(layer)) {}
    bool bUpgradeInstall() override { return NBSupportCore::data().appData->bUpgradeInstall; }
    void handleLogicAboutAutomaticLogin() override
    {
        if (auto layer = layer_.lock())
            layer->handleLogicAboutAutomaticLogin();
    }
    void setGuideVC(std::shared_ptr<GuideViewController> guide) override
    {
        auto layer = layer_.lock();
        if (!layer)
            return;
        // A null guide means the guide is over and the layer gives up its own pointer.
        if (guide)
            layer->guideVC = std::move(guide);
        else
            NBReleaseController(layer->guideVC);
    }

  private:
    std::weak_ptr<NBUILayer> layer_;
};

// "%@" of the update texts, in order.
std::string fillIn(std::string format, const std::vector<std::string> &values)
{
    // The search goes on behind each inserted value, so a "%@" inside a value is never filled:
    // "v%@ %@" with "%@" and "x" gives "v%@ x". Spare values are dropped, and spare placeholders
    // stay in the text.
    size_t at = 0;
    for (const std::string &value : values) {
        at = format.find("%@", at);
        if (at == std::string::npos)
            break;
        format.replace(at, 2, value);
        at += value.size();
    }
    return format;
}

} // namespace

std::shared_ptr<NBUILayer> NBUILayer::create(ui::WindowPtr window)
{
    // creatUIObjects and observe call shared_from_this, which works only once a shared pointer
    // owns the layer, so neither can move into the constructor.
    std::shared_ptr<NBUILayer> layer(new NBUILayer(std::move(window)));
    layer->creatUIObjects();
    layer->observe();
    NBGuideAppCore::install(std::make_shared<GuideAppCore>(layer));
    return layer;
}

NBUILayer::NBUILayer(ui::WindowPtr window) : window_(std::move(window)) {}

NBUILayer::~NBUILayer()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    // Null if observe never ran.
    if (localData_)
        localData_->iDownloadUnfinishedTaskCount.removeObserver(badgeObserver_);
}

void NBUILayer::creatUIObjects()
{
    rootVC = RootViewController::create(std::static_pointer_cast<NBUILayer>(shared_from_this()));
    // Makers must be registered by now: a name without one leaves its pointer null. The login and
    // passcode screens are made at first need instead.
    vaveriVC = NBScreens::make("VaveriViewController");
    walkboxVC = NBScreens::make("WalkboxViewController");
    localVC = NBScreens::make("LocalViewController");
    fileOpenVC = NBScreens::make("FileOpenViewController");
    vodVC = NBScreens::make("VodViewController");
}

void NBUILayer::observe()
{
    auto &center = fnd::NotificationCenter::defaultCenter();
    // The handlers hold the layer weakly, so being registered doesn't keep it alive; the lock
    // keeps it for the length of one call.
    std::weak_ptr<NBUILayer> weak = std::static_pointer_cast<NBUILayer>(shared_from_this());
    auto call = [weak](void (NBUILayer::*handler)(const fnd::Notification &)) {
        return [weak, handler](const fnd::Notification &n) {
            if (auto self = weak.lock())
                ((*self).*handler)(n);
        };
    };
    center.addObserver(this, "rspCheckUpdate:", call(&NBUILayer::rspCheckUpdate));
    center.addObserver(this, "NBloginStateChange:", call(&NBUILayer::loginStateChange));
    center.addObserver(this, ui::kApplicationDidEnterBackgroundNotification,
                       [weak](const fnd::Notification &) {
                           // The passcode window goes up on the way into the background, so it
                           // already covers the screens on return.
                           auto self = weak.lock();
                           if (self && NBCoreServices::existPassWord())
                               self->displayPrivatePasswordWindow();
                       });
    // Keys go to the key window, and the launch makes the main window key
    // after the first screen put the passcode window over it: the passcode
    // window, while shown, takes the keyboard back as the application
    // becomes active.
    center.addObserver(this, ui::kApplicationDidBecomeActiveNotification,
                       [weak](const fnd::Notification &) {
                           auto self = weak.lock();
                           if (self && self->isDisplayingPrivatePasswordWindow())
                               self->privatePasswordWindow->makeKeyWindow();
                       });
    center.addObserver(this, ui::kApplicationWillResignActiveNotification,
                       [weak](const fnd::Notification &) {
                           auto self = weak.lock();
                           // Without a passcode, popovers, message box and keyboard stay as they
                           // are.
                           if (self && NBCoreServices::existPassWord()) {
                               self->dismissAllPopoversAndMessageBox();
                               self->viewsResignFirstResponder();
                           }
                       });
    // Kept so that the destructor unregisters from the same object that was observed here.
    localData_ = NBSupportCore::data().localData;
    badgeObserver_ = localData_->iDownloadUnfinishedTaskCount.addObserver(
        [](const int32_t &, const int32_t &count) {
            ui::Application::shared().setApplicationIconBadgeNumber(count);
        });
}

// The first screen.

void NBUILayer::appUIBegin()
{
    if (NBSupportCore::data().deviceData->bSystemVersionBeyond7) {
        ui::Application::shared().setStatusBarStyle(ui::StatusBarStyle::LightContent, true);
        JQUIAdaptation::uiAdaptationForiOS7();
    }
    // On first use the guide comes up and nothing logs in yet; that waits for
    // handleLogicAboutAutomaticLogin to be called through GuideAppCore.
    if (NBSupportCore::data().appData->bFirstUsed) {
        switchToGuideViewController();
        NBSendUsageEvent(0);
        return;
    }
    handleLogicAboutAutomaticLogin();
}

void NBUILayer::handleLogicAboutAutomaticLogin()
{
    // The login screen goes in first, so it is already in place beneath the passcode window.
    switchToLoginViewController();
    if (NBCoreServices::existPassWord()) {
        // The login screen logs in itself once the passcode was right.
        displayPrivatePasswordWindow();
        return;
    }
    // A null or empty stored password leaves the login screen waiting for the user. The view is
    // loaded before the operation is sent to it.
    if (!NBSupportCore::data().userData->strPassword.value_or("").empty() && loginVC) {
        qz_preloadView(*loginVC);
        NBScreens::send(loginVC, "loginViewAutomaticLogin");
    }
}

void NBUILayer::switchToGuideViewController()
{
    if (!guideVC)
        guideVC = std::make_shared<GuideViewController>();
    window_->setRootViewController(guideVC);
}

void NBUILayer::switchToLoginViewController()
{
    // A login screen still held is used again, but under a new navigation controller each time.
    if (!loginVC)
        loginVC = NBScreens::make("LoginViewController");
    auto navigation = std::make_shared<ui::NavigationController>(loginVC);
    if (loginVC)
        qz_preloadView(*loginVC);
    window_->setRootViewController(navigation);
}

void NBUILayer::switchToRootViewController()
{
    // The layer gives up the login and guide screens here, while rootVC is made once and used
    // again after each login.
    NBReleaseController(loginVC);
    NBReleaseController(guideVC);
    window_->setRootViewController(rootVC);
    qz_preloadView(*rootVC);
}

// Services to screens.

bool NBUILayer::checkNetworkEnable()
{
    // Status 0 counts as no network. The message is shown here, so a caller only has to stop on
    // false.
    if (NBAssistLayer::sharedNetworkStatus() != 0)
        return true;
    NBMessageDescription::showDescriptionByCode(104);
    return false;
}

bool NBUILayer::checkLoginStateOnline()
{
    return NBSupportCore::data().userData->enumLoginState == NBLoginStateOnline;
}

void NBUILayer::nb_playSounds(int kind)
{
    // Removing a local file and a finished download stay silent.
    if (kind != NBSoundResourcesFound)
        return;
    // Kept for the whole process after the first success. A missing file or failed creation leaves
    // it 0, so the next call tries again.
    static media::SystemSoundID found = 0;
    if (!found) {
        std::string path = ui::Bundle::main().pathForResource("found_complete", "wav");
        if (path.empty())
            return;
        found = media::SystemSounds::create(path);
    }
    if (found)
        media::SystemSounds::play(found);
}

// The passcode window.

void NBUILayer::displayPrivatePasswordWindow()
{
    // Used again while it exists: a right passcode discards the window, a forced hide only hides
    // it. Its level is one above alerts, so an open alert can't cover it.
    if (!privatePasswordWindow) {
        privatePasswordWindow = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
        privatePasswordWindow->setWindowLevel(ui::Window::kLevelAlert + 1);
        privatePasswordWindow->setBackgroundColor(ui::Color::clear());
    }
    std::weak_ptr<NBUILayer> weak = std::static_pointer_cast<NBUILayer>(shared_from_this());
    auto &center = fnd::NotificationCenter::defaultCenter();
    // This method can run repeatedly, as on each move to the background. Without the removal the
    // registrations would pile up and one right passcode would be handled several times.
    center.removeObserver(this, kNBPrivatePasswordInputRight);
    center.addObserver(this, kNBPrivatePasswordInputRight, [weak](const fnd::Notification &) {
        if (auto self = weak.lock())
            self->privPasswordInputRight();
    });
    if (!privPasswordVC)
        privPasswordVC = NBScreens::make("PrivPasswordViewController");
    privatePasswordWindow->setRootViewController(privPasswordVC);
    // A hidden window is only unhidden; one already on screen is made key again.
    if (privatePasswordWindow->isHidden())
        privatePasswordWindow->setHidden(false);
    else
        privatePasswordWindow->makeKeyAndVisible();
    // Asked for, without a cancel button.
    NBScreens::send(privPasswordVC, "setPassWordViewStyle:", fnd::Value(1));
}

void NBUILayer::privPasswordInputRight()
{
    // The observer goes first, so one right passcode is handled once. The controller leaves the
    // window before it is released, and the main window is key again before the queued blocks run,
    // so a block that opens a screen finds it in charge.
    fnd::NotificationCenter::defaultCenter().removeObserver(this, kNBPrivatePasswordInputRight);
    if (privatePasswordWindow)
        privatePasswordWindow->setRootViewController(nullptr);
    NBReleaseController(privPasswordVC);
    if (privatePasswordWindow) {
        privatePasswordWindow->setHidden(true);
        privatePasswordWindow.reset();
    }
    window_->makeKeyWindow();
    runRemovedBlocks();
}

void NBUILayer::forceHidePrivatePasswordWindow()
{
    // Takes the passcode away without a right answer, as after a lost session. The view is touched
    // only if loaded, since asking for it could load it. The hidden window is kept for the next
    // display, and the queued blocks run here too.
    if (privPasswordVC && privPasswordVC->isViewLoaded())
        privPasswordVC->view()->removeFromSuperview();
    NBReleaseController(privPasswordVC);
    if (privatePasswordWindow)
        privatePasswordWindow->setHidden(true);
    runRemovedBlocks();
}

bool NBUILayer::isDisplayingPrivatePasswordWindow() const
{
    return privatePasswordWindow && !privatePasswordWindow->isHidden();
}

void NBUILayer::privatePasswordWindowRemoveBlock(std::function<void()> block)
{
    // Blocks run once, in the order queued, when the passcode window goes either way. One queued
    // while no window is up is not run at once but waits for the next such time.
    if (arRemovedBlocks_.empty())
        arRemovedBlocks_.reserve(10);
    arRemovedBlocks_.push_back(std::move(block));
}

void NBUILayer::runRemovedBlocks()
{
    // A block may queue another; that one waits for the next time.
    std::vector<std::function<void()>> blocks;
    // The swap empties the member first, so a block that queues another can't disturb the vector
    // being walked.
    blocks.swap(arRemovedBlocks_);
    for (const auto &block : blocks)
        if (block)
            block();
}

// The keep-alive.

void NBUILayer::setDownloadInBackgroundEnable(bool enable)
{
    media::AudioSession &session = media::AudioSession::shared();
    // Switching off stops the player before the session it plays in is deactivated.
    if (!enable) {
        if (player) {
            player->stop();
            player.reset();
        }
        session.setActive(false);
        return;
    }
    // The playback category lets sound go on in the background, and mixing keeps it from silencing
    // other applications.
    session.setCategory(media::kAudioSessionCategoryPlayback);
    session.setProperty(media::kAudioSessionPropertyMixWithOthers, 1);
    session.setActive(true);
    std::string path = ui::Bundle::main().pathForResource("download_slience", "aac");
    // Enabling twice replaces the player, so the old one is stopped first.
    if (player)
        player->stop();
    player = path.empty() ? nullptr : media::AudioPlayer::create(path);
    if (!player)
        return;
    // Volume 0 with -1 loops plays unheard and without end, until the keep-alive is switched off.
    player->setVolume(0);
    player->setNumberOfLoops(-1);
    player->prepareToPlay();
    player->play();
}

std::vector<std::string> NBUILayer::buttonsForAlertView()
{
    // The order carries meaning: answerUpdate takes index 1, the second button, as consent to
    // update.
    return {"以后再说", "立即更新"};
}

void NBUILayer::dismissAllPopoversAndMessageBox()
{
    if (auto box = QZFramework::getObj().messageBox())
        box->killCurrentMessageBox();
    NBScreens::send(photoLibraryVC, "closePhotoLibrary");
    NBScreens::send(fileOpenVC, "dismissQuickLookOptionsPopover");
}

void NBUILayer::viewsResignFirstResponder()
{
    NBScreens::send(loginVC, "textfieldResignFirstResponder");
    NBScreens::send(feedbackVC, "textViewResignFirstResponder");
}

// Update prompts.

void NBUILayer::rspCheckUpdate(const fnd::Notification &notification)
{
    // A parameter that isn't null ends the matter without a prompt.
    if (!NBNotification::parameter(notification).isNull())
        return;
    auto box = QZFramework::getObj().messageBox();
    if (!box)
        return;
    const NBAppData &app = *NBSupportCore::data().appData;
    // Version first, then the news, in the order the placeholders stand in both texts.
    std::vector<std::string> texts{app.strUpdateVersion.value_or(""),
                                   app.strWhatIsNew.value_or("")};
    auto self = std::static_pointer_cast<NBUILayer>(shared_from_this());
    // The mandatory box has a single button, so its only index is 0; the tag tells answerUpdate
    // which box was answered.
    if (app.bMandatoryUpdate)
        box->MessageBox(fillIn("NimbraHD已经更新为%@\n建议立即更新\n\n版本特性：\n%@", texts),
                        std::string("更新提示"), NBUILayerAlertMandatoryUpdate, self, {"确定"}, 0);
    else
        box->MessageBox(fillIn("NimbraHD已经更新为%@\n是否立即更新?\n\n版本特性：\n%@", texts),
                        std::string("更新提示"), NBUILayerAlertOptionalUpdate, self,
                        buttonsForAlertView(), 0);
}

void NBUILayer::answerUpdate(int tag, int index)
{
    NBReportData &report = *NBSupportCore::data().reportData;
    report.lResult = 0;
    // A choice of 1 means update in both boxes: the mandatory one's only button has index 0 but is
    // recorded as 1, while the optional one records its index. The record must be filled before
    // the event is sent, because the event reads it.
    report.iUserChoice = tag == NBUILayerAlertMandatoryUpdate ? 1 : index;
    NBSendUsageEvent(1);
    bool open = tag == NBUILayerAlertMandatoryUpdate ? index == 0 : index == 1;
    // A missing store link becomes an empty string, which ends in the message box.
    if (open)
        NBOpenURLOrTell(NBSupportCore::data().appData->strAppstoreURL.value_or(""));
}

// Session loss.

void NBUILayer::loginStateChange(const fnd::Notification &notification)
{
    const fnd::Value &error = NBNotification::parameter(notification);
    // A parameter that is no error counts as -1. Only the kicked-out and expired codes have a
    // title; for others the method returns and the session is left alone.
    int64_t code = error.type() == fnd::Value::Type::Error ? error.asError().code : -1;
    const char *title = code == NBLoginStateKickedOut ? "您的帐号在其他地方登录"
                        : code == NBLoginStateExpired ? "您的登录已超时，请重新登录！"
                                                      : nullptr;
    if (!title)
        return;
    // Held by the layer until answered; a further loss puts its own alert in this place.
    sessionAlert_ = std::make_shared<ui::AlertView>(
        title, "", std::static_pointer_cast<NBUILayer>(shared_from_this()), "确认");
    sessionAlert_->setTag(code == NBLoginStateKickedOut ? NBUILayerAlertKickedOut
                                                        : NBUILayerAlertExpired);
    sessionAlert_->show();
}

void NBUILayer::answerSessionLoss()
{
    NBCoreServices::logout();
    // The passcode window would cover the login screen, and a screen presented over rootVC is
    // closed before rootVC leaves the window.
    forceHidePrivatePasswordWindow();
    if (rootVC->presentedViewController())
        rootVC->dismissViewController(false);
    switchToLoginViewController();
}

void NBUILayer::clickedButtonAtIndex(ui::AlertView &alert, int index)
{
    switch (alert.tag()) {
    case NBUILayerAlertOptionalUpdate:
    case NBUILayerAlertMandatoryUpdate:
        answerUpdate(alert.tag(), index);
        break;
    case NBUILayerAlertKickedOut:
    case NBUILayerAlertExpired:
        // Compared by address, so a late answer to an older alert doesn't drop the newer one. The
        // reset may release the alert's last owner, so alert must not be used after it; only index
        // is.
        if (&alert == sessionAlert_.get())
            sessionAlert_.reset();
        if (index == 0)
            answerSessionLoss();
        break;
    default:
        break;
    }
}
