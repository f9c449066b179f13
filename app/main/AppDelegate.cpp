/*
 * Turns launch, push, URL and termination events into calls on the shared support core. Launch
 * fills the core's slots step by step, links the logic classes to the modules and sources they
 * use, and ends with the preset step. The later handlers read those same slots, so launch has to
 * come first. Notifications and URLs that arrive outside the active state share one helper, which
 * stores the launch reason and then reports it.
 */
#include "AppDelegate.h"

#include "NBAssistLayer.h"
#include "NBCoreServices.h"
#include "NBLogicAPNS.h"
#include "NBLogicApp.h"
#include "NBLogicCenter.h"
#include "NBLogicLocal.h"
#include "NBLogicPlayer.h"
#include "NBLogicPrivPassword.h"
#include "NBLogicReport.h"
#include "NBLogicVaveri.h"
#include "NBModularManager.h"
#include "NBReportInterface.h"
#include "NBSupportCore.h"

const std::shared_ptr<AppDelegate> &AppDelegate::sharedAppDelegate()
{
    static const std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
    return delegate;
}

static NBLaunchReason launch_reason(const fnd::Dictionary &options)
{
    // Tested in this order: a remote notification wins over a URL.
    if (options.count(kNBLaunchOptionsRemoteNotificationKey))
        return NBLaunchReasonRemoteNotification;
    // The URL is likewise tested before a local notification, so options holding both give
    // NBLaunchReasonURL.
    if (options.count(kNBLaunchOptionsURLKey))
        return NBLaunchReasonURL;
    if (options.count(kNBLaunchOptionsLocalNotificationKey))
        return NBLaunchReasonLocalNotification;
    return NBLaunchReasonNormal;
}

bool AppDelegate::didFinishLaunchingWithOptions(const fnd::Dictionary &options)
{
    const auto &core = NBSupportCore::shareSupportCore();
    core->logicLayer = std::make_shared<NBLogicCenter>();
    if (window_steps_.configureFramework)
        window_steps_.configureFramework();
    core->dataManager = std::make_shared<NBDataManager>();
    // Watching starts here, before the engine start reads the status.
    core->assistLayer = NBAssistLayer::create(reachability_);
    if (window_steps_.createUILayer)
        window_steps_.createUILayer();
    // Made only after createUILayer has run, so that step cannot count on finding the modules yet.
    core->modularManager = std::make_shared<NBModularManager>();

    const NBLogicCenter &center = *core->logicLayer;
    NBCoreServices::setPasscodeStore(center.privPasswordLogic);
    NBCoreServices::setThumbnailUrlSource(core->modularManager->thumbnailModular());
    // The engine's state callback looks these two up, so they are set before the preset step
    // below. They are held weakly and stay owned by the centre and the manager.
    NBSetTaskStateReceivers(center.localLogic, core->modularManager->downloadModular());
    // Looks the assist layer up on each call instead of capturing it, and answers 0 while there is
    // none.
    center.reportLogic->setNetworkStatusSource([] {
        const auto &assist = NBSupportCore::shareSupportCore()->assistLayer;
        return assist ? assist->networkStatus() : 0;
    });
    // The weak capture keeps this source from prolonging the life of vaveriLogic; once that is
    // gone, every URL counts as not offline.
    center.reportLogic->setTorrentOfflineSource(
        [offline = std::weak_ptr(center.vaveriLogic)](const std::string &url) {
            auto logic = offline.lock();
            return logic && logic->isBtTorrentUrlInVaveri(url);
        });

    // Stored before the preset step, so whatever that step reads from the record already sees this
    // launch's reason.
    core->dataManager->reportData->iActionPromoter = launch_reason(options);
    core->logicLayer->appLogicPreset();
    return true;
}

fnd::Value AppDelegate::engineStartError() const
{
    // Before launch the result is null, the same as for a running engine, so it tells something
    // only after launch.
    const auto &center = NBSupportCore::shareSupportCore()->logicLayer;
    return center ? center->appLogic->engineStartError() : fnd::Value();
}

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const std::string &token)
{
    std::string hex;
    for (char c : token)
        if (c != '<' && c != '>' && c != ' ')
            hex += c;
    const auto &core = NBSupportCore::shareSupportCore();
    // "<1a2b 3c4d>" arrives here as "1a2b3c4d". It must be stored before the upload call, which
    // takes the token from this record and not as an argument.
    core->dataManager->deviceData->strDeviceToken = hex;
    core->logicLayer->apnsLogic->reqDeviceTokenUpload();
}

void AppDelegate::restartedFor(NBLaunchReason reason)
{
    const auto &core = NBSupportCore::shareSupportCore();
    // The reason goes into the shared record first, because report(2) is given only the event
    // number.
    core->dataManager->reportData->iActionPromoter = reason;
    core->logicLayer->reportLogic->report(2);
}

void AppDelegate::didReceiveRemoteNotification(const fnd::Dictionary &, bool active)
{
    if (!active)
        restartedFor(NBLaunchReasonRemoteNotification);
}

void AppDelegate::didReceiveLocalNotification(bool active)
{
    if (!active)
        restartedFor(NBLaunchReasonLocalNotification);
}

bool AppDelegate::openURL(const std::string &, bool active)
{
    if (!active)
        restartedFor(NBLaunchReasonURL);
    return true;
}

void AppDelegate::closePlayback()
{
    if (const auto &center = NBSupportCore::shareSupportCore()->logicLayer)
        center->playerLogic->closeForTermination();
}

void AppDelegate::applicationWillTerminate()
{
    const auto &core = NBSupportCore::shareSupportCore();
    // Without a logic centre there is nothing to report and no app logic to ask, so an end before
    // launch does nothing.
    if (!core->logicLayer)
        return;
    core->logicLayer->reportLogic->applicationWillTerminate();
    NBReportInterface::defaultReportInterface().waitUntilSent();
    core->logicLayer->appLogic->uninitializeDownloadEngine();
}
