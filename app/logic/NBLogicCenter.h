// The logic centre: the message bus's centre, holding one logic object per
// feature, each created by its plain initialiser in the order below (none
// of them may need the data manager, which comes after the centre). Its
// preset step runs the start-up requests before the first screen. Main
// thread.
#pragma once

#include <functional>
#include <memory>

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
#include "NBLogicVaveri.h"
#include "NBLogicVod.h"
#include "NBLogicVodReport.h"
#include "NBLogicVodSpeedTest.h"
#include "NBLogicVolumeControl.h"
#include "NBLogicWirelessShare.h"
#include "NBModularManager.h"
#include "QZProtoCenter.h"
#include "NBLogicWalkbox.h"

// Usage event n through the centre's statistics logic, once the support core
// holds a centre and a data manager; the caller has set the report record's
// fields that the event reads.
void NBSendUsageEvent(int32_t event);

class NBLogicCenter : public QZProtoCenter
{
  public:
    NBLogicCenter();

    // The start-up requests, in order; each result is dropped, so no step
    // stops the sequence.
    void appLogicPreset();

    std::shared_ptr<NBLogicApp> appLogic;
    std::shared_ptr<NBLogicLogin> loginLogic;
    std::shared_ptr<NBLogicRegister> registerLogic;
    std::shared_ptr<NBLogicWalkbox> walkboxLogic;
    std::shared_ptr<NBLogicLocal> localLogic;
    std::shared_ptr<NBLogicVaveri> vaveriLogic;
    std::shared_ptr<NBLogicReport> reportLogic;
    std::shared_ptr<NBLogicDetect> detectLogic;
    std::shared_ptr<NBLogicVod> vodLogic;
    std::shared_ptr<NBLogicAuthority> authorityLogic;
    std::shared_ptr<NBLogicQuicklink> quicklinkLogic;
    std::shared_ptr<NBLogicPlayer> playerLogic;
    std::shared_ptr<NBLogicVolumeControl> playerVolumeControl;
    std::shared_ptr<NBLogicPrivPassword> privPasswordLogic;
    std::shared_ptr<NBLogicPlayerStatistics> playerStatisticsLogic;
    std::shared_ptr<NBLogicVodReport> vodReportLogic;
    std::shared_ptr<NBLogicPlayerHideBarsTimer> playerHideBarsTimer;
    std::shared_ptr<NBLogicWirelessShare> wirelessShareLogic;
    std::shared_ptr<NBLogicVodSpeedTest> vodSpeedTestLogic;
    std::shared_ptr<NBLogicAPNS> apnsLogic;

    // While set, the usage events sent through NBSendUsageEvent go here
    // instead of to the statistics logic (a test's recording report logic).
    std::function<void(int32_t event)> usageEventRecorder;
};
