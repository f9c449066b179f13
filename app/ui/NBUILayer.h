// The UI layer: the one object that owns the top-level screen controllers
// and decides what the application window shows. It chooses the first
// screen (the first-use guide, else the login screen, under the passcode
// window when a passcode is stored, with the automatic login when a
// password is kept), switches the window between guide, login and main
// screen, covers everything with the passcode window, keeps local downloads
// alive in the background with a silent looping sound, offers updates,
// answers a lost session, plays the short notice sounds and keeps the
// application badge equal to the unfinished local downloads. Screens of
// features not built yet are made through NBScreens and stay absent until
// registered. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd_notification.h"
#include "fnd_object.h"
#include "ui_alert_view.h"
#include "ui_window.h"

class GuideViewController;
class NBLocalData;
class RootViewController;

namespace media
{
class AudioPlayer;
}

// The alert and message-box tags the UI layer answers.
enum NBUILayerAlertTag : int {
    NBUILayerAlertOptionalUpdate = 11,
    NBUILayerAlertMandatoryUpdate = 12,
    NBUILayerAlertKickedOut = 13,
    NBUILayerAlertExpired = 14,
};

// nb_playSounds: kinds.
enum NBSoundKind : int {
    NBSoundResourcesFound = 0,
    NBSoundLocalDelete = 1,
    NBSoundDownloadComplete = 2,
};

// Posted by the passcode screen once the passcode was entered correctly.
inline constexpr const char *kNBPrivatePasswordInputRight = "VESKOPrivatePasswordView_InputRight";

class NBUILayer : public fnd::Object, public ui::AlertViewDelegate
{
  public:
    // Builds the start-up controllers (main, offline, cloud box, local,
    // file opening, cloud play) and starts observing. window: the
    // application's main window, whose root the layer switches. Needs the
    // support core's data manager and network watch.
    static std::shared_ptr<NBUILayer> create(ui::WindowPtr window);
    ~NBUILayer() override;

    // The first screen, after the look of a system of version 7 or later
    // when the device is one (light status-bar text, clear table cells).
    void appUIBegin();
    void switchToGuideViewController();
    void switchToLoginViewController();
    void switchToRootViewController();
    // The login branch of the first screen; also the guide's end.
    void handleLogicAboutAutomaticLogin();

    // True with a network; otherwise shows "无网络连接" and answers false.
    bool checkNetworkEnable();
    // True only while the login state is online.
    bool checkLoginStateOnline();
    void nb_playSounds(int kind);

    void displayPrivatePasswordWindow();
    void forceHidePrivatePasswordWindow();
    bool isDisplayingPrivatePasswordWindow() const;
    // Runs block once when the passcode window goes away.
    void privatePasswordWindowRemoveBlock(std::function<void()> block);

    // The silent keep-alive sound on or off.
    void setDownloadInBackgroundEnable(bool enable);
    // The optional update prompt's buttons.
    static std::vector<std::string> buttonsForAlertView();
    void dismissAllPopoversAndMessageBox();
    void viewsResignFirstResponder();

    // Alert and message box answers, by tag.
    void clickedButtonAtIndex(ui::AlertView &alert, int index) override;

    const ui::WindowPtr &window() const { return window_; }

    // The keep-alive sound's player while it is on.
    std::shared_ptr<media::AudioPlayer> player;
    ui::WindowPtr privatePasswordWindow;

    // The top-level screen controllers.
    std::shared_ptr<RootViewController> rootVC;
    ui::ViewControllerPtr vaveriVC;
    ui::ViewControllerPtr walkboxVC;
    ui::ViewControllerPtr localVC;
    ui::ViewControllerPtr fileOpenVC;
    ui::ViewControllerPtr vodVC;
    std::shared_ptr<GuideViewController> guideVC;
    ui::ViewControllerPtr loginVC;
    ui::ViewControllerPtr privPasswordVC;
    ui::ViewControllerPtr settingVC;
    ui::ViewControllerPtr userInfoVC;
    ui::ViewControllerPtr detectVC;
    ui::ViewControllerPtr wirelessShareVC;
    ui::ViewControllerPtr vaveriBTVC;
    ui::ViewControllerPtr photoLibraryVC;
    ui::ViewControllerPtr feedbackVC;
    ui::ViewControllerPtr settingTaskNumVC;

  private:
    explicit NBUILayer(ui::WindowPtr window);
    void creatUIObjects();
    void observe();

    void rspCheckUpdate(const fnd::Notification &notification);
    void loginStateChange(const fnd::Notification &notification);
    void privPasswordInputRight();
    void answerUpdate(int tag, int index);
    void answerSessionLoss();
    void runRemovedBlocks();

    ui::WindowPtr window_;
    std::vector<std::function<void()>> arRemovedBlocks_;
    std::shared_ptr<ui::AlertView> sessionAlert_;
    // The record whose count the badge follows, kept for the removal.
    std::shared_ptr<NBLocalData> localData_;
    uint64_t badgeObserver_ = 0;
};

// Releases a screen the UI layer owns: its view goes, then the property.
template <typename T> void NBReleaseController(std::shared_ptr<T> &controller)
{
    if (controller)
        controller->setView(nullptr);
    controller.reset();
}
