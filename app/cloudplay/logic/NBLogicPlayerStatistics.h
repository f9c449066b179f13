// Measures one play of the in-house player on the application clock: load
// time, play time, the first buffering, bufferings by cause, time on Wi-Fi
// and on the cellular network and the average download rate while
// buffering. During the play it sends the cloud-play reports and the
// speed-test registration; at the end it copies its figures into the
// report record and posts "playerStatisticsFinished:". Main thread.
#pragma once

#include <cstdint>

#include "NBCloudPlayLinks.h"
#include "fnd_object.h"
#include "fnd_value.h"

// The cause of the next buffering.
enum NBBufferType : int32_t {
    NBBufferInterrupt = 0,
    NBBufferFirst = 1,
    NBBufferDrag = 2,
    NBBufferForeground = 3,
    NBBufferSwitchLevel = 4,
};

class NBLogicPlayerStatistics : public fnd::Object
{
  public:
    NBLogicPlayerStatistics();
    ~NBLogicPlayerStatistics() override;

    void start();
    void loadStart();
    void loadEnd();
    void bufferStart();
    void bufferEnd();
    void seekRecord();
    void playerSwitchMovieDefinition(int32_t definition);
    void downloadSpeedRecord(int32_t rate);
    void setLPlayResult(int32_t result) { lPlayResult = result; }
    void end();
    void networkStatusChanged(int32_t status);
    void applicationWillEnterForeground();
    void applicationDidEnterBackground();
    void resetAllRecords();

    NBCloudPlayLinks links;
    int32_t lPlayResult = 0;
    int64_t llMovieTotalTime = 0;

    // The figures, seconds as doubles (0: not set).
    double playStartTime = 0, playEndTime = 0, totalPlayTime = 0;
    double loadStartTime = 0, loadEndTime = 0, totalLoadTime = 0;
    double bufferStartTime = 0, bufferEndTime = 0;
    int32_t interruptBufferCount = 0, dragBufferCount = 0, enterForegroundBufferCount = 0,
            switchMovieLevelBufferCount = 0;
    double totalInterruptBufferTime = 0, totalDragBufferTime = 0,
           totalEnterForegroundBufferTime = 0, totalSwitchMovieLevelBufferTime = 0;
    double firstBufferTime = 0;
    int32_t eBufferType = NBBufferFirst;
    uint64_t ullTotalDownloadSpeedRecord = 0;
    int32_t iDownloadSpeedRecordCount = 0;
    int32_t currentNetwork = 0;
    double noNetworkStartTime = 0, noNetworkEndTime = 0, totalNoNetworkTime = 0;
    double wifiNetworkStartTime = 0, wifiNetworkEndTime = 0, totalWifiNetworkTime = 0;
    double _3GNetworkStartTime = 0, _3GNetworkEndTime = 0, total3GNetworkTime = 0;

  private:
    void reportStatistics();
    void openNetworkInterval(int32_t status, double now);
    void closeNetworkInterval(int32_t status, double now);
    void reportBuffer(int32_t buffType);
    void notifyEngineStartPlay();
    int32_t networkStatus() const;
    void observe(bool on);

    bool observing_ = false;
};
