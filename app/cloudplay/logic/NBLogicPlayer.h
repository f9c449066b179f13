// The application's single control point of the in-house player. Screens
// ask it to load the item the shared play record describes, to play,
// pause, seek, switch definition, close and pick or drop a subtitle; it
// drives the player bridge, which the module manager holds while a video
// is loaded, turns every result of the bridge into a player notification,
// feeds the screen through three timers and drives the playback
// statistics at each step. Main thread, except the subtitle download.
//
// Notifications: "rspPlayerLoad:" (parameter: the error or nothing) and
// "rspDownloadSubTileFile:" (object: the player logic, parameter: the
// error or nothing) follow the reply convention; "rspPlayerPlay",
// "rspPlayerPause:", "rspPlayerSeek:", "rspPlayerSwitch:" and
// "rspPlayerClose:" carry their error as the notification's object, a
// const fnd::Error * (null on success) valid while the post runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "NBCloudPlayLinks.h"
#include "NBLogicTimer.h"
#include "NBRecord.h"
#include "fnd_object.h"
#include "fnd_value.h"
#include "nb_modular_player.h"

class videoView;
class NBPlayData;
class NBPlayDataSubTitle;

// Every delegate method is optional.
class PlayerShowCurrentPosDelegate
{
  public:
    virtual ~PlayerShowCurrentPosDelegate() = default;
    virtual void showCurrentPos(float /*position*/, float /*buffered*/) {}
};

class PlayerShowDownLoadRateDelegate
{
  public:
    virtual ~PlayerShowDownLoadRateDelegate() = default;
    virtual void showDownLoadRate(float /*kilobytesPerSecond*/) {}
};

class PlayerBufferPercentDelegate
{
  public:
    virtual ~PlayerBufferPercentDelegate() = default;
    virtual void showBufferPercent(int32_t) {}
    virtual void bufferStart() {}
    virtual void bufferFinsih() {}
};

// Definition numbers of setMovieDefinition.
enum NBMovieDefinition : int32_t {
    NBDefinitionNormal = 1,
    NBDefinitionHigh = 2,
};

class NBLogicPlayer : public fnd::Object, public ZebModularPostToUIDelegate
{
  public:
    static constexpr double kPositionInterval = 1.0;
    static constexpr double kRateInterval = 0.5;
    static constexpr double kBufferPercentInterval = 1.0;
    static constexpr double kSubtitleReloadDelay = 2.0;

    NBLogicPlayer();
    ~NBLogicPlayer() override;

    void loadPlayerModular();
    void setVideoRender(const std::shared_ptr<videoView> &view);
    void setVideoAlignmode(int mode);
    int videoAlignmode();
    void loadCurrentUrl();
    void loadLocalUrl();
    void play();
    void pause();
    void seek(float seconds);
    void setPanSeek(float seconds);
    // False, changing nothing, once the play is closing.
    bool setMovieDefinition(int32_t definition);
    void close();
    // The end of the process: a play still loaded closes now, with the
    // results of any close (the statistics' end, "rspPlayerClose:", the
    // bridge unloaded), and the player library stops, so that none of its
    // threads outlives the process. It waits for the library at most
    // kTerminationCloseLimit; a play that did not close by then is left to
    // the process's end.
    void closeForTermination();
    static constexpr std::chrono::milliseconds kTerminationCloseLimit{2000};
    void setRenderEnabled(bool enabled);
    void downloadSubTitleFileAtIndex(uint32_t index);
    void UnLoadSubtitle();
    void setSubtitleFontSize(int size);
    NBText currentSubtitlePath() const;
    uint32_t getIScreenSnptIndexBySliberValue(float seconds) const;
    // The player library's switch: while set, players opened afterwards
    // refuse AC-3, E-AC-3 and MLP audio.
    void setDisableDolby(bool disable);

    // The bridge's results (main thread).
    void rspLoadResult(long code) override;
    void rspPlayResult(long code) override;
    void rspPauseResult(long code) override;
    void rspSeekResult(long code) override;
    void rspCloseResult(long code) override;
    void rspPlayerBufferringState(long state) override;

    // Whether the timers exist (a play is loaded) and run.
    bool hasTimers() const { return currentPosTimer != nullptr; }
    bool positionTimerRuns() const { return currentPosTimer && !currentPosTimer->isPaused(); }
    bool bufferPercentTimerRuns() const
    {
        return bufferPercentTimer && !bufferPercentTimer->isPaused();
    }

    std::weak_ptr<PlayerShowCurrentPosDelegate> showCurrentPosDelegate;
    std::weak_ptr<PlayerShowDownLoadRateDelegate> showDownLoadRateDelegate;
    std::weak_ptr<PlayerBufferPercentDelegate> bufferPercentDelegate;
    bool switchFlag = false;
    bool bScreenConnect = false;
    NBCloudPlayLinks links;

  private:
    std::shared_ptr<NBModularPlayer> bridge() const;
    std::shared_ptr<NBLogicPlayerStatistics> statistics() const;
    void loadStream(const std::string &url, uint64_t size);
    void startAllTimer();
    void pauseAllTimer();
    void reclokAllTimer();
    void closeAllTimer();
    void currentPosTimerProc();
    void downLoadRateTimerProc();
    void bufferPercentTimerProc();
    void unLoadPlayerModular();
    void requestSubtitles(NBPlayData &play);
    void requestLanShareSubtitles(const NBPlayData &play);
    void subtitleDownloaded(std::shared_ptr<NBPlayDataSubTitle> record, const std::string &dest,
                            bool ok, const fnd::Error &error);

    std::unique_ptr<NBLogicTimer> currentPosTimer;
    std::unique_ptr<NBLogicTimer> downLoadRateTimer;
    std::unique_ptr<NBLogicTimer> bufferPercentTimer;
};
