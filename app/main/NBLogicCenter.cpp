#include "NBLogicCenter.h"

#include "NBAssistLayer.h"
#include "NBLogicAPNS.h"
#include "NBLogicApp.h"
#include "NBLogicAuthority.h"
#include "NBLogicDetect.h"
#include "NBLogicLocal.h"
#include "NBLogicLogin.h"
#include "NBLogicPlayer.h"
#include "NBLogicPlayerHideBarsTimer.h"
#include "NBLogicPlayerStatistics.h"
#include "NBLogicPrivPassword.h"
#include "NBLogicQuicklink.h"
#include "NBLogicRegister.h"
#include "NBLogicReport.h"
#include "NBLogicTimer.h"
#include "NBLogicVaveri.h"
#include "NBLogicVod.h"
#include "NBLogicVodReport.h"
#include "NBLogicVodSpeedTest.h"
#include "NBLogicVolumeControl.h"
#include "NBLogicWalkbox.h"
#include "NBLogicWirelessShare.h"
#include "NBModularManager.h"
#include "NBModularThumbnail.h"
#include "NBSupportCore.h"
#include "fnd_run_loop.h"

namespace
{

// The usage events go to the running centre's statistics logic (or its
// test recorder), once the support core holds a centre and a data manager.
void sendUsageEvent(int32_t event)
{
    const auto &core = NBSupportCore::shareSupportCore();
    if (!core->logicLayer || !core->dataManager)
        return;
    if (core->logicLayer->usageEventRecorder)
        core->logicLayer->usageEventRecorder(event);
    else
        core->logicLayer->reportLogic->report(event);
}

NBLogicCenter &running()
{
    return *NBSupportCore::shareSupportCore()->logicLayer;
}

NBLogicLocal *runningLocalLogic()
{
    const auto &centre = NBSupportCore::shareSupportCore()->logicLayer;
    return centre ? centre->localLogic.get() : nullptr;
}

} // namespace

NBLogicCenter::NBLogicCenter()
    : appLogic(std::make_shared<NBLogicApp>()), loginLogic(std::make_shared<NBLogicLogin>()),
      registerLogic(std::make_shared<NBLogicRegister>()),
      walkboxLogic(std::make_shared<NBLogicWalkbox>()),
      localLogic(std::make_shared<NBLogicLocal>()), vaveriLogic(std::make_shared<NBLogicVaveri>()),
      reportLogic(std::make_shared<NBLogicReport>()),
      detectLogic(std::make_shared<NBLogicDetect>()), vodLogic(std::make_shared<NBLogicVod>()),
      authorityLogic(std::make_shared<NBLogicAuthority>()),
      quicklinkLogic(std::make_shared<NBLogicQuicklink>(NBSendUsageEvent)),
      playerLogic(std::make_shared<NBLogicPlayer>()),
      playerVolumeControl(std::make_shared<NBLogicVolumeControl>()),
      privPasswordLogic(std::make_shared<NBLogicPrivPassword>()),
      playerStatisticsLogic(std::make_shared<NBLogicPlayerStatistics>()),
      vodReportLogic(std::make_shared<NBLogicVodReport>()),
      playerHideBarsTimer(std::make_shared<NBLogicPlayerHideBarsTimer>()),
      wirelessShareLogic(std::make_shared<NBLogicWirelessShare>(NBSendUsageEvent)),
      vodSpeedTestLogic(std::make_shared<NBLogicVodSpeedTest>()),
      apnsLogic(std::make_shared<NBLogicAPNS>())
{
    // The services many features ask reach the running centre's logic.
    NBCoreServices::setUsageEventSink(sendUsageEvent);
    NBCoreServices::setLogout([] {
        if (const auto &centre = NBSupportCore::shareSupportCore()->logicLayer)
            centre->loginLogic->reqLogout();
    });
    NBCoreServices::setLocalDownloadGate({
        .giveWay =
            [](int32_t limit) {
                if (NBLogicLocal *local = runningLocalLogic())
                    local->stopLocalDownload(limit);
            },
        .goOn =
            [] {
                if (NBLogicLocal *local = runningLocalLogic())
                    local->resumeLocalDownload();
            },
    });
    // The player's logic objects reach each other and their neighbours here.
    NBCloudPlayLinks links;
    links.networkStatus = NBAssistLayer::sharedNetworkStatus;
    links.usageEvent = NBSendUsageEvent;
    links.findSubTitlesForPlayer =
        [share = std::weak_ptr(wirelessShareLogic)](const std::string &name) {
            if (auto logic = share.lock())
                logic->findSubTitlesForPlayer(name);
        };
    links.gcidByCid = [](const std::string &cid, uint64_t size,
                         std::function<void(const std::string &)> found) {
        const auto &modules = NBSupportCore::shareSupportCore()->modularManager;
        if (!modules)
            return;
        // The hub answers on an engine thread.
        modules->thumbnailModular()->reqGetGcidByCid(
            cid, size, [found = std::move(found)](uint32_t result, const NBText &gcid) {
                if (result == 0 && gcid)
                    fnd::RunLoop::main().post([found, gcid = *gcid] { found(gcid); });
            });
    };
    links.statistics = playerStatisticsLogic;
    links.vodReport = vodReportLogic;
    links.speedTest = vodSpeedTestLogic;
    links.vod = vodLogic;
    playerLogic->links = playerStatisticsLogic->links = vodReportLogic->links = links;
    // Cloud play: its history ages on the application clock, and the
    // offline logic's video opens go on through its play steps.
    vodLogic->setNow(NBLogicNowSeconds);
    linkFeatures();
}

// What one feature asks of another. The offline list's play steps go to
// this centre's cloud-play logic; the other links ask the running centre's
// logic at each call (a test may put its own object in a member).
void NBLogicCenter::linkFeatures()
{
    // A step of this centre's cloud-play logic, nothing once it is gone.
    std::weak_ptr<NBLogicVod> vod = vodLogic;
    auto vodStep = [vod](void (NBLogicVod::*step)()) {
        return [vod, step] {
            if (auto logic = vod.lock())
                (logic.get()->*step)();
        };
    };
    vaveriLogic->links = {
        .queryPlayPos = vodStep(&NBLogicVod::reqQueryPlayPos),
        .getVodUrl = vodStep(&NBLogicVod::reqGetVodUrl),
        .recordPlayPos = vodStep(&NBLogicVod::reqRecordePlayPos),
        .cancelVideoOpen = vodStep(&NBLogicVod::cancelActon),
    };
    vodLogic->links.offlineTaskByOriginUrl = [](const std::string &url) {
        const auto &offline = running().vaveriLogic;
        return offline ? offline->getVaveriInfoByOrignUrl(url) : nullptr;
    };
    detectLogic->links = {
        .createOfflineTask =
            [](const fnd::Value &params) {
                running().vaveriLogic->reqCreateVaveriTaskByParam(params);
            },
        .createOfflineTasks =
            [](const fnd::Value &list) {
                running().vaveriLogic->reqCreateMutiVaveriTaskByParam(list);
            },
        .torrentInOffline =
            [](const std::string &url) {
                return running().vaveriLogic->isBtTorrentUrlInVaveri(url);
            },
    };
    loginLogic->links = {
        .offlineRefreshEnded = [] { running().vaveriLogic->setNoRefreshing(); },
        .downloadTaskNum = [] { return running().localLogic->getDownloadEngineTaskNum(); },
        .downloadTaskNumSetter =
            [] {
                return [local = running().localLogic](uint32_t count) {
                    local->setDownloadEngineTaskNum(count);
                };
            },
    };
}

void NBLogicCenter::appLogicPreset()
{
    appLogic->getAppInfo();
    appLogic->initializeDownloadEngine();
    // After the engine start, so that the device facts hold its peer id.
    appLogic->getDeviceInfo();
    appLogic->getChannelId();
    // The four fetches only start requests; launch never waits for a reply.
    appLogic->reqCheckUpdate();
    appLogic->reqGetRecommendUrl();
    appLogic->reqGetBlacklistUrl();
    appLogic->reqGetFilterStrings();
    appLogic->getBufferDictionary();
    appLogic->getThumbnailDictionary();
    appLogic->getUserInfo();
    NBSupportCore::data().reportData->bJustStart = true;
    reportLogic->report(2);
}
