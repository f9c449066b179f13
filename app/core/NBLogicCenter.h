// The logic centre: the message bus's centre, holding one logic object per
// feature, each created by its plain initialiser in the order below (none
// of them may need the data manager, which comes after the centre); the
// composition root defines the constructor. Its preset step runs the
// start-up requests before the first screen. Main thread.
#pragma once

#include <functional>
#include <memory>

#include "NBCoreServices.h"
#include "QZProtoCenter.h"

// The members' classes belong to the features and the services above; the
// composition root (app/main) makes them, and a caller includes the header
// of the one member it uses.
class NBLogicAPNS;
class NBLogicApp;
class NBLogicAuthority;
class NBLogicDetect;
class NBLogicLocal;
class NBLogicLogin;
class NBLogicPlayer;
class NBLogicPlayerHideBarsTimer;
class NBLogicPlayerStatistics;
class NBLogicPrivPassword;
class NBLogicQuicklink;
class NBLogicRegister;
class NBLogicReport;
class NBLogicVaveri;
class NBLogicVod;
class NBLogicVodReport;
class NBLogicVodSpeedTest;
class NBLogicVolumeControl;
class NBLogicWalkbox;
class NBLogicWirelessShare;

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

  private:
    void linkFeatures();
};
