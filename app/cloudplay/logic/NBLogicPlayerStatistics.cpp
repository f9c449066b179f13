/*
 * Measures one play: how long it loads, plays, buffers and spends on each kind of network. start()
 * clears the records and begins observing; the load, buffer, seek, switch and speed calls add to
 * them until end() closes what is still open, stops observing and passes the totals on through the
 * shared report data and a notification. eBufferType ties the calls together: a seek, a definition
 * switch or a return to the foreground sets the cause, and bufferEnd() charges the finished
 * buffering to it. For loads and buffering, a start time of zero means that none is running.
 */
#include "NBLogicPlayerStatistics.h"

#include <cmath>

#include "NBLogicTimer.h"
#include "NBLogicVodReport.h"
#include "NBLogicVodSpeedTest.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "fnd_notification.h"
#include "gqm_api.h"
#include "ui_application.h"

NBLogicPlayerStatistics::NBLogicPlayerStatistics()
{
    resetAllRecords();
}

NBLogicPlayerStatistics::~NBLogicPlayerStatistics()
{
    // The observers capture a bare this, so they must be gone before the object is; after end()
    // this call finds nothing to remove.
    observe(false);
}

void NBLogicPlayerStatistics::observe(bool on)
{
    auto &centre = fnd::NotificationCenter::defaultCenter();
    // Repeated calls with the same value return here, so a second start() doesn't register the
    // observers twice and count each event double.
    if (on == observing_)
        return;
    observing_ = on;
    if (!on) {
        centre.removeObserver(this);
        return;
    }
    centre.addObserver(this, "networkStatusChanged:", [this](const fnd::Notification &n) {
        networkStatusChanged(int32_t(NBNotification::parameter(n).asInt()));
    });
    centre.addObserver(this, ui::kApplicationWillEnterForegroundNotification,
                       [this](const fnd::Notification &) { applicationWillEnterForeground(); });
    centre.addObserver(this, ui::kApplicationDidEnterBackgroundNotification,
                       [this](const fnd::Notification &) { applicationDidEnterBackground(); });
}

int32_t NBLogicPlayerStatistics::networkStatus() const
{
    // Without a link the status is 0, and the time is booked as spent without network.
    return links.networkStatus ? links.networkStatus() : 0;
}

void NBLogicPlayerStatistics::resetAllRecords()
{
    playStartTime = playEndTime = totalPlayTime = 0;
    loadStartTime = loadEndTime = totalLoadTime = 0;
    bufferStartTime = bufferEndTime = 0;
    interruptBufferCount = dragBufferCount = enterForegroundBufferCount =
        switchMovieLevelBufferCount = 0;
    totalInterruptBufferTime = totalDragBufferTime = totalEnterForegroundBufferTime =
        totalSwitchMovieLevelBufferTime = 0;
    firstBufferTime = 0;
    ullTotalDownloadSpeedRecord = 0;
    iDownloadSpeedRecordCount = 0;
    currentNetwork = 0;
    noNetworkStartTime = noNetworkEndTime = totalNoNetworkTime = 0;
    wifiNetworkStartTime = wifiNetworkEndTime = totalWifiNetworkTime = 0;
    _3GNetworkStartTime = _3GNetworkEndTime = total3GNetworkTime = 0;
    lPlayResult = 0;
    llMovieTotalTime = 0;
    eBufferType = NBBufferFirst;
}

void NBLogicPlayerStatistics::openNetworkInterval(int32_t status, double now)
{
    switch (status) {
    case 0:
        noNetworkStartTime = now;
        break;
    case 1:
        wifiNetworkStartTime = now;
        break;
    case 2:
        _3GNetworkStartTime = now;
        break;
    default:
        break; // no interval for an unknown status
    }
}

// Adds the span since the last open but leaves the start time as it was, so each close needs a new
// open after it, or the same span would be counted again.
void NBLogicPlayerStatistics::closeNetworkInterval(int32_t status, double now)
{
    auto close = [now](double &start, double &end, double &total) {
        end = now;
        total += now - start;
    };
    switch (status) {
    case 0:
        close(noNetworkStartTime, noNetworkEndTime, totalNoNetworkTime);
        break;
    case 1:
        close(wifiNetworkStartTime, wifiNetworkEndTime, totalWifiNetworkTime);
        break;
    case 2:
        close(_3GNetworkStartTime, _3GNetworkEndTime, total3GNetworkTime);
        break;
    default:
        break;
    }
}

void NBLogicPlayerStatistics::start()
{
    resetAllRecords();
    // Must follow the reset, which sets currentNetwork to 0 and would book the first interval to
    // the wrong network.
    currentNetwork = networkStatus();
    openNetworkInterval(currentNetwork, NBLogicNowSeconds());
    observe(true);
}

void NBLogicPlayerStatistics::loadStart()
{
    loadStartTime = NBLogicNowSeconds();
    if (auto report = links.vodReport.lock())
        report->resetVodReportProperties();
}

void NBLogicPlayerStatistics::loadEnd()
{
    if (loadStartTime == 0)
        return; // no load was started (the reload of a definition switch)
    loadEndTime = NBLogicNowSeconds();
    totalLoadTime = loadEndTime - loadStartTime;
    playStartTime = loadEndTime;
    // Cleared before the failure check, so that end() doesn't take the load as still running and
    // compute totalLoadTime again.
    loadStartTime = loadEndTime = 0;
    // A failed load ends the play at once; playStartTime was set just above, so the reported play
    // time is close to zero.
    if (lPlayResult != 0) {
        end();
        return;
    }
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    if (data && data->playData)
        llMovieTotalTime = int64_t(data->playData->fVideoTotalTime);
}

void NBLogicPlayerStatistics::bufferStart()
{
    bufferStartTime = NBLogicNowSeconds();
}

void NBLogicPlayerStatistics::reportBuffer(int32_t buffType)
{
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    auto report = links.vodReport.lock();
    if (!report || !data || !data->playData)
        return;
    report->reqBufferReport(data->playData->fVideoCurrentTime, data->playData->strCurrentUrl,
                            buffType);
}

void NBLogicPlayerStatistics::notifyEngineStartPlay()
{
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    if (data && data->playData)
        gqm_vod_ui_notify_start_play(data->playData->uVodTaskId);
}

void NBLogicPlayerStatistics::bufferEnd()
{
    double now = NBLogicNowSeconds();
    bufferEndTime = now;
    // An end without a start adds nothing, yet still resets the cause below. Otherwise a start at
    // 100.0 and an end at 102.5 give d = 2.5, and the first-buffer report receives it cut to 2.
    if (bufferStartTime != 0) {
        double d = now - bufferStartTime;
        bufferStartTime = bufferEndTime = 0;
        switch (eBufferType) {
        case NBBufferFirst:
            firstBufferTime = d;
            if (auto report = links.vodReport.lock())
                report->reqFirstBufferReport(uint32_t(d));
            reportBuffer(0);
            notifyEngineStartPlay();
            break;
        case NBBufferDrag:
            totalDragBufferTime += d;
            dragBufferCount++;
            reportBuffer(2);
            break;
        case NBBufferForeground:
            totalEnterForegroundBufferTime += d;
            enterForegroundBufferCount++;
            reportBuffer(1);
            break;
        // A switch is counted and the engine told of the new start, but no buffer report is sent.
        case NBBufferSwitchLevel:
            totalSwitchMovieLevelBufferTime += d;
            switchMovieLevelBufferCount++;
            notifyEngineStartPlay();
            break;
        default:
            totalInterruptBufferTime += d;
            interruptBufferCount++;
            reportBuffer(1);
            if (auto speedTest = links.speedTest.lock())
                speedTest->reqVodSpeedTestRegist();
            break;
        }
    }
    // A cause holds for one buffering only; whatever follows counts as an interruption unless a
    // new cause is set first.
    eBufferType = NBBufferInterrupt;
}

void NBLogicPlayerStatistics::seekRecord()
{
    eBufferType = NBBufferDrag;
}

void NBLogicPlayerStatistics::playerSwitchMovieDefinition(int32_t)
{
    eBufferType = NBBufferSwitchLevel;
}

void NBLogicPlayerStatistics::downloadSpeedRecord(int32_t rate)
{
    // Samples count only while buffering, so the average describes the speed during stalls, not
    // over the whole play.
    if (bufferStartTime == 0)
        return;
    // A negative rate adds 0 but still counts as a sample, which lowers the average.
    ullTotalDownloadSpeedRecord += uint64_t(rate > 0 ? rate : 0);
    iDownloadSpeedRecordCount++;
}

void NBLogicPlayerStatistics::networkStatusChanged(int32_t status)
{
    // A repeated status leaves the interval running. With status 1 opened at 10 and status 2
    // arriving at 25, the Wi-Fi total grows by 15 and the 3G interval starts at 25.
    if (status == currentNetwork)
        return;
    double now = NBLogicNowSeconds();
    closeNetworkInterval(currentNetwork, now);
    currentNetwork = status;
    openNetworkInterval(status, now);
}

void NBLogicPlayerStatistics::applicationWillEnterForeground()
{
    eBufferType = NBBufferForeground;
    bufferStart();
}

void NBLogicPlayerStatistics::applicationDidEnterBackground()
{
    // Ends a buffering in progress, so that time in the background isn't added to it.
    bufferEnd();
}

void NBLogicPlayerStatistics::end()
{
    playEndTime = NBLogicNowSeconds();
    totalPlayTime = playStartTime == 0 ? 0 : playEndTime - playStartTime;
    // The play ended while still loading, so the load time runs up to now.
    if (loadStartTime != 0)
        totalLoadTime = playEndTime - loadStartTime;
    // The interval of the network the play ends on closes now.
    int32_t status = networkStatus();
    if (status != currentNetwork) {
        networkStatusChanged(status);
    }
    closeNetworkInterval(currentNetwork, playEndTime);
    // Moves the start to the end time, so that another close adds only what came after it.
    openNetworkInterval(currentNetwork, playEndTime);
    observe(false);
    reportStatistics();
}

void NBLogicPlayerStatistics::reportStatistics()
{
    // Plain mean, 0 when nothing was sampled: 300, 0 and 600 give 300.
    float rate = iDownloadSpeedRecordCount == 0
                     ? 0.0f
                     : float(ullTotalDownloadSpeedRecord) / float(iDownloadSpeedRecordCount);
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    if (data && data->playData && data->playData->iPlayType == PlayTypeCloud)
        if (auto report = links.vodReport.lock())
            report->reqPlaySpeedReport(rate);
    if (data && data->reportData) {
        NBReportData &r = *data->reportData;
        r.fTotalLoadTime = float(totalLoadTime);
        r.llTotalMovieTime = llMovieTotalTime;
        r.fTotalPlayTime = float(totalPlayTime);
        r.fFirstBufferTime = float(firstBufferTime);
        r.iInterruptBufferCount = interruptBufferCount;
        r.fTotalInterruptBufferTime = float(totalInterruptBufferTime);
        r.iDragBufferCount = dragBufferCount;
        r.fTotalDragBufferTime = float(totalDragBufferTime);
        r.iForegroundBufferCount = enterForegroundBufferCount;
        r.fTotalForegroundBufferTime = float(totalEnterForegroundBufferTime);
        r.iLevelSwitchBufferCount = switchMovieLevelBufferCount;
        r.fTotalLevelSwitchBufferTime = float(totalSwitchMovieLevelBufferTime);
        r.fTotalWifiTime = float(totalWifiNetworkTime);
        r.fTotalWWANTime = float(total3GNetworkTime);
        r.fDownloadSpeedAtBuffering = rate;
    }
    // Stays empty when the result is 0; -11 gets a text of its own, any other code the general
    // player error.
    fnd::Value error;
    if (lPlayResult != 0)
        error =
            NBError::logicError(lPlayResult, lPlayResult == -11 ? "用户点击返回" : "播放器错误");
    NBNotificationCenter::postNotificationName("playerStatisticsFinished:", error, this);
}
