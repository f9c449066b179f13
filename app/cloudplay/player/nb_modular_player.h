// The player bridge: the application's only door to the player library.
// One bridge exists while a video is loaded; through it the player logic
// creates a player object, loads a path, a URL with cookie and size, or an
// engine VOD task, drives play, pause, seek and close, reads positions and
// buffering figures and switches rendering on and off. The bridge
// registers its own handlers in the player object's callback tables: they
// draw pictures into the video view, feed sound to the audio service, show
// subtitles and report command results to the observer on the main run
// loop, in the order they were posted.
//
// Threads: the public calls run on the main thread. The library calls the
// handlers on its own threads; they reach the bridge through an anchor
// that the bridge clears when it goes (under the anchor's lock), so no
// handler reaches a released bridge. Work on views, the subtitle timer and
// the subtitle record is done on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio_service.h"
#include "fnd_run_loop.h"
#include "video_geometry.h"
#include "zeb_obj_api.h"

class videoView;
struct subtitle_match_context_tag;

// The bridge's observer; every method is optional (the default ignores
// the report). Each gets the library's result code.
class ZebModularPostToUIDelegate
{
  public:
    virtual ~ZebModularPostToUIDelegate() = default;
    virtual void rspLoadResult(long) {}
    virtual void rspPlayResult(long) {}
    virtual void rspPauseResult(long) {}
    virtual void rspSeekResult(long) {}
    virtual void rspStopResult(long) {}
    virtual void rspEOFResult(long) {}
    virtual void rspCloseResult(long) {}
    virtual void rspPlayerBufferringState(long) {}
};

struct BridgeAnchor;

class NBModularPlayer : public std::enable_shared_from_this<NBModularPlayer>
{
  public:
    // A bridge with the library initialised and rendering switched on.
    static std::shared_ptr<NBModularPlayer> init();
    ~NBModularPlayer();
    NBModularPlayer(const NBModularPlayer &) = delete;
    NBModularPlayer &operator=(const NBModularPlayer &) = delete;

    // Lifecycle and wiring.
    int zebInit();
    int zebUnInit();
    static std::string getTemporaryPath();
    void playerSetObservation(std::shared_ptr<ZebModularPostToUIDelegate> observer);
    // The view is not retained: the player screen keeps it.
    void setVideoRenderObject(const std::shared_ptr<videoView> &view);

    // Loading: 0 when queued, 1 otherwise.
    int load(const std::string &path);
    int loadAttachCookie(const std::string &url, const std::string &cookie, uint64_t size);
    int loadUseTaskId(uint32_t task_id);

    // Transport: -1 while closing.
    int play();
    int pause();
    int close();
    // Closes the play (unless a close is under way already) and waits, at
    // most limit, until the library has closed it: its threads joined, only
    // its control thread still ending. The close's result code (whose
    // report to the observer still comes on the main run loop, while the
    // bridge lives); nothing when the library did not close it in time.
    std::optional<long> closeAndWait(std::chrono::milliseconds limit);
    int setSeek(int64_t seconds);
    void setRenderEnable(bool enable);

    // Queries.
    // From the close asked of this play until the next load.
    bool isClosing() const { return playerClosing.load(); }
    int getCurrentPos(int64_t *seconds);
    int getTotalTime(int64_t *seconds);
    int getBufferedTime(int64_t *seconds);
    int getBufferedSize(uint64_t *size);
    int getBufferedPersent(int *percent);
    int getDownloadRate(int *rate);
    int getMovieWidth(int *width);
    int getMovieHeight(int *height);
    int getCurPlayState(int *state);
    int getOldPlayState(int *state);
    bool getMovieIsDownloaded();
    int getCurrentZebHandle();
    bool checkResponseAvailable(int handle) const { return handle == zebObjHandle.load(); }
    uint32_t vodTaskId();
    uint32_t startVodTask(bool);
    // The host that finally serves the VOD task; empty when unknown.
    std::string GetVodServerHost();
    void getFLVKeyFramesAndSize(const double **frames, uint32_t *count) const;
    int getCurSelSubtitle(int *index, const char *path) const;

    // Video view.
    bool setVideoRect();
    void clearVideoView();
    void setVideoLogo();
    int setPlayerMovieMode(int mode);
    int getPlayerMovieMode(int *mode);
    void setVideoRenderState(bool state) { videoRenderState.store(state); }
    bool getVideoRenderState() const { return videoRenderState.load(); }
    bool detectHmdi();
    int openHMDI();
    int closeHMDI();
    static bool externalScreenConnected();

    // Audio.
    int setVolume(float volume);
    int getVolume(float *volume);
    // Audio render thread.
    bool setAudioCodec();

    // Subtitles.
    int foundSubtitleFiles(int value);
    int loadSubtitleWithPath(const std::string &path);
    int unloadSubtitle();
    int setSubtitleAttribute(const zeb_subtitle_attribute *attribute);
    int getSubtitleInfo(subtitle_info_tag *info);
    int getSubtitleExistType();
    void setSubtitleFontSize(int size);
    int getSubtitleFontSize();
    void setSubtitleTextAttribute(int handle, subtitle_info_tag *info);
    void rspSubtitleLoadStartTimer();
    void handleSubtitleTimerProc();
    void subtitleTimerPause();
    void subtitleTimerStart();
    bool hasSubtitleTimer() const { return subTitleTimer != nullptr; }

    // Media information worker and picture effect.
    int gmtInit();
    int gmtUninit();
    int setPlayEffect(const tagPlayEffect *effect);

    // Handlers' side (library threads), through the anchor.
    friend struct BridgeHandlers;

  private:
    NBModularPlayer();
    int createAndRegister();
    int loadMovieInfo(const zeb_movie_info &info);
    std::shared_ptr<videoView> view() const;
    std::shared_ptr<ZebModularPostToUIDelegate> observer() const;
    // Runs fn on the main run loop while this bridge still lives.
    void onMain(std::function<void(NBModularPlayer &)> fn);
    void report(void (ZebModularPostToUIDelegate::*method)(long), long code);
    // Main thread: what a close or an unload of the subtitle leaves to do.
    void stopSubtitleTick();
    void freeSubtitleBuffer();
    // Library thread: the player handle was closed with code.
    void noteClosed(int handle, long code);

    BridgeAnchor *anchor_; // outlives the bridge (see the source)
    std::atomic<int> zebObjHandle{-1};
    std::atomic<bool> playerClosing{false};
    std::atomic<bool> firstOpenSubtitleMark{false};
    std::atomic<bool> haveGetVideoFrame{false};
    AUDIO_SERVICE *audioService = nullptr; // audio render thread
    subtitle_info_tag subtitle_info = {};  // main thread
    std::atomic<subtitle_match_context_tag *> subtitleContext{nullptr};
    std::atomic<int> curSelSubtitle{0};
    mutable std::mutex wiring_mutex_; // guards playerObserver and videoRenderObjHandle
    std::shared_ptr<ZebModularPostToUIDelegate> playerObserver;
    std::weak_ptr<videoView> videoRenderObjHandle;
    int audioVolume = 100;
    std::atomic<bool> videoRenderState{false};
    // Written by the audio render thread, read on the main thread.
    std::atomic<const double *> flv_key_frames{nullptr};
    std::atomic<uint32_t> flv_key_frame_cnt{0};
    std::shared_ptr<fnd::Timer> subTitleTimer; // main thread
    bool subtitleTimerPaused_ = false;         // main thread
    // The last player the library closed, and its result: written by the
    // library's control thread, awaited by closeAndWait.
    std::mutex closed_mutex_;
    std::condition_variable closed_changed_;
    int closed_handle_ = -1; // under closed_mutex_
    long closed_code_ = 0;   // under closed_mutex_
};

// Registers (with a bridge) or clears (with null) every handler of the
// bridge for the player handle.
int SetZebCallBackHandle(NBModularPlayer *bridge, zeb_obj_handle handle);
