/*
 * Builds the feature logic objects and wires those that need each other, so that they meet through
 * a set of callbacks and pointers instead of looking one another up. The callbacks consult the
 * support core at the time of each call, which lets the centre be built before the core is
 * complete. Usage events take one common route that stays silent until the core is ready. The
 * preset step then runs the start-up requests and ends with the first usage event.
 */
#include "NBLogicCenter.h"

#include "NBAssistLayer.h"
#include "NBLogicTimer.h"
#include "NBSupportCore.h"
#include "fnd_run_loop.h"

// Two of the objects receive NBSendUsageEvent here, before the core can hold this centre. That
// works because the function looks up the centre only when an event is sent.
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
    // The player's logic objects reach each other and their neighbours here.
    NBCloudPlayLinks links;
    // Without an assist layer the answer is 0, the same value as for no network.
    links.networkStatus = [] {
        const auto &assist = NBSupportCore::shareSupportCore()->assistLayer;
        return assist ? assist->networkStatus() : 0;
    };
    links.usageEvent = NBSendUsageEvent;
    // The weak pointer keeps the callback from holding the share logic alive; once that is gone, a
    // subtitle search does nothing.
    links.findSubTitlesForPlayer =
        [share = std::weak_ptr(wirelessShareLogic)](const std::string &name) {
            if (auto logic = share.lock())
                logic->findSubTitlesForPlayer(name);
        };
    links.gcidByCid = [](const std::string &cid, uint64_t size,
                         std::function<void(const std::string &)> found) {
        // With no module manager, the search ends without calling found. The same holds for a
        // failed or empty answer below, so a caller must not wait for a reply.
        const auto &modules = NBSupportCore::shareSupportCore()->modularManager;
        if (!modules)
            return;
        // The hub answers on an engine thread.
        modules->thumbnailModular()->reqGetGcidByCid(
            cid, size, [found = std::move(found)](uint32_t result, const NBText &gcid) {
                // The text is copied into the posted task, because the task runs on the main
                // thread after this callback may have returned.
                if (result == 0 && gcid)
                    fnd::RunLoop::main().post([found, gcid = *gcid] { found(gcid); });
            });
    };
    links.statistics = playerStatisticsLogic;
    links.vodReport = vodReportLogic;
    links.speedTest = vodSpeedTestLogic;
    links.vod = vodLogic;
    // The links are handed over only when fully filled in, and all three objects get the same set.
    playerLogic->links = playerStatisticsLogic->links = vodReportLogic->links = links;
    // Cloud play: its history ages on the application clock, and the
    // offline logic's video opens go on through its play steps.
    vodLogic->setNow(NBLogicNowSeconds);
    vaveriLogic->setPlayer(vodLogic);
}

void NBSendUsageEvent(int32_t event)
{
    const auto &core = NBSupportCore::shareSupportCore();
    // Events sent before the core has both parts are dropped, not queued.
    if (!core->logicLayer || !core->dataManager)
        return;
    if (core->logicLayer->usageEventRecorder)
        core->logicLayer->usageEventRecorder(event);
    else
        core->logicLayer->reportLogic->report(event);
}

void NBLogicCenter::appLogicPreset()
{
    appLogic->getAppInfo();
    // A failed engine start does not stop the sequence: the error is discarded and the later steps
    // still run.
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
    // The flag is set before the event is reported, so that the report can read it. The data
    // manager is used unchecked here, so it must exist before the preset step runs.
    NBSupportCore::shareSupportCore()->dataManager->reportData->bJustStart = true;
    // This event goes straight to the statistics logic, so a recorder set in usageEventRecorder
    // does not see it.
    reportLogic->report(2);
}
