#include "NBAppWindowDelegate.h"

#include "AppDelegate.h"
#include "NBFrameworkSetup.h"
#include "NBLogicCenter.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "RootViewController.h"
#include "fnd_user_defaults.h"
#include "ui_alert_view.h"

namespace
{

bool active(const ui::Application &application)
{
    return application.applicationState() == ui::ApplicationState::Active;
}

} // namespace

const std::shared_ptr<NBAppWindowDelegate> &NBAppWindowDelegate::sharedAppDelegate()
{
    // Never destroyed: it lives to the end of the process, and the statics
    // its screens use at their end (the notification centre, the support
    // core) may be gone by the time static destructors run.
    static const auto *delegate =
        new std::shared_ptr<NBAppWindowDelegate>(std::make_shared<NBAppWindowDelegate>());
    return *delegate;
}

void NBAppWindowDelegate::setReachability(std::shared_ptr<NBReachability> reachability)
{
    AppDelegate::sharedAppDelegate()->setReachability(std::move(reachability));
}

bool NBAppWindowDelegate::didFinishLaunchingWithOptions(ui::Application &application,
                                                        const fnd::Value &options)
{
    window = std::make_shared<ui::Window>(ui::Screen::mainScreen()->bounds());
    window->setBackgroundColor(ui::Color::black());
    const auto &logic = AppDelegate::sharedAppDelegate();
    logic->setWindowSteps({
        [this] { configQZFramework(window, NBSupportCore::shareSupportCore()->logicLayer); },
        [this] { objUILayer = NBUILayer::create(window); },
    });
    logic->didFinishLaunchingWithOptions(options.asDictionary());
    objUILayer->appUIBegin();
    application.setStatusBarHidden(false);
    window->makeKeyAndVisible();
    if (fnd::Value error = logic->engineStartError(); !error.isNull())
        showEngineStartFailure(error.asError());
    return true;
}

void NBAppWindowDelegate::showEngineStartFailure(const fnd::Error &error)
{
    // Nothing downloads, plays or logs in without the engine: said at once,
    // not at each feature's first failure.
    auto alert =
        std::make_shared<ui::AlertView>(error.message,
                                        "下载、播放和登录暂不可用，请关闭应用后重新启动（错误码 " +
                                            std::to_string(error.code) + "）",
                                        std::weak_ptr<ui::AlertViewDelegate>(), "确定");
    alert->show();
}

void NBAppWindowDelegate::applicationDidEnterBackground(ui::Application &)
{
    // The defaults' changes reach storage here and at the end, not one by
    // one: an application in the background may be ended without a word.
    fnd::UserDefaults::standard().synchronize();
    const auto &core = NBSupportCore::shareSupportCore();
    const auto &running = core->dataManager->localData->marRunningTaskIndexList;
    if (objUILayer && running && !running->empty())
        objUILayer->setDownloadInBackgroundEnable(true);
}

void NBAppWindowDelegate::applicationWillEnterForeground(ui::Application &)
{
    if (objUILayer)
        objUILayer->setDownloadInBackgroundEnable(false);
}

void NBAppWindowDelegate::applicationWillTerminate(ui::Application &application)
{
    // The player ends before its screens go, so that the screen that
    // opened the film hears of its end as after any close.
    AppDelegate::sharedAppDelegate()->closePlayback();
    if (objUILayer) {
        objUILayer->setDownloadInBackgroundEnable(false);
        application.cancelAllLocalNotifications();
        if (window)
            window->setRootViewController(nullptr);
        NBUILayer &layer = *objUILayer;
        NBReleaseController(layer.rootVC);
        NBReleaseController(layer.walkboxVC);
        NBReleaseController(layer.vaveriVC);
        NBReleaseController(layer.vodVC);
        NBReleaseController(layer.localVC);
        NBReleaseController(layer.settingVC);
        NBReleaseController(layer.detectVC);
    }
    // The defaults reach storage while the engine still runs: once it has
    // stopped, this process writes nothing more to the home.
    fnd::UserDefaults::standard().synchronize();
    AppDelegate::sharedAppDelegate()->applicationWillTerminate();
}

void NBAppWindowDelegate::didReceiveLocalNotification(ui::Application &application,
                                                      const ui::LocalNotification &)
{
    AppDelegate::sharedAppDelegate()->didReceiveLocalNotification(active(application));
}

bool NBAppWindowDelegate::handleOpenURL(ui::Application &application, const std::string &url)
{
    return AppDelegate::sharedAppDelegate()->openURL(url, active(application));
}

void NBAppWindowDelegate::didReceiveRemoteNotification(const fnd::Dictionary &payload)
{
    bool isActive = active(ui::Application::shared());
    AppDelegate::sharedAppDelegate()->didReceiveRemoteNotification(payload, isActive);
    auto aps = payload.find("aps");
    if (!isActive || aps == payload.end() || !aps->second.isDictionary())
        return;
    std::string title = aps->second["title"].asString();
    auto alert = std::make_shared<ui::AlertView>(title.empty() ? "温馨提示" : title,
                                                 aps->second["alert"].asString(),
                                                 std::weak_ptr<ui::AlertViewDelegate>(), "确定");
    alert->show();
}
