/*
 * Connects one player object of the zeb library to a view, a sound service and an observer.
 * Library threads enter through static handlers, which find the bridge through its anchor.
 * Pictures and sound are handled at once on the calling thread, while results for the observer and
 * subtitle work are posted to the main thread. A load creates a player, registers the handlers and
 * only then opens the source; closing sets a flag that makes play, pause and seek return -1.
 * Loaded subtitles are polled by a timer on the main run loop. The library's start-up state is
 * shared by the bridges of the process.
 */
#include "nb_modular_player.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "fnd_dispatch.h"
#include "fnd_file_manager.h"
#include "fnd_user_defaults.h"
#include "fnd_value.h"
#include "gqm_api.h"
#include "sub_match.h" // the match list the files-found handler hands on
#include "ui_application.h"
#include "ui_window.h"
#include "video_output.h"
#include "video_view.h"
#include "zeb_decoder.h" // the picture geometry record of zeb_obj_get_video_linesize
#include "zeb_platform.h"
#include "zeb_port.h" // zeb_free for the subtitle picture buffer

// What the library's handlers hold as their user pointer. The library
// keeps a closed player object's registrations, and a handler may have
// read the pointer just before a bridge goes, so an anchor outlives its
// bridge: the bridge clears it under the exclusive lock when it goes (which
// waits for a handler in progress), and every handler works under the
// shared lock only while the bridge is set. One anchor of a few bytes per
// bridge stays allocated (and listed) for the process's life.
struct BridgeAnchor {
    // Handlers take it shared, so a picture and a sound callback can run side by side; the
    // bridge's destructor takes it exclusively.
    std::shared_mutex mutex;
    NBModularPlayer *bridge = nullptr; // under mutex
};

namespace
{

constexpr const char *kSubtitleFontSizeKey = "playerSubtitleFontSize";
// Five polls a second: a subtitle change reaches the screen up to 0.2 seconds after the library
// has it.
constexpr double kSubtitleTickSeconds = 0.2;
// Used by setSubtitleTextAttribute while no size is stored in the user defaults.
constexpr int kDefaultSubtitleFontSize = 32;

// Every anchor ever made, under g_anchors_mutex. Never destroyed: a
// library thread may still call a handler while the process exits.
std::mutex g_anchors_mutex;
auto *g_anchors = new std::vector<std::unique_ptr<BridgeAnchor>>;

BridgeAnchor *newAnchor()
{
    std::lock_guard<std::mutex> lock(g_anchors_mutex);
    // The vector holds pointers, so when it grows only the pointers move. An anchor's address
    // stays valid for the library, which keeps it as a plain void pointer.
    g_anchors->push_back(std::make_unique<BridgeAnchor>());
    return g_anchors->back().get();
}

// The library initialisation runs once until the bridge shuts it down.
std::mutex g_init_mutex;
bool g_zeb_initialised = false; // under g_init_mutex

void printLine(const char *text)
{
    std::fprintf(stderr, "%s\n", text);
}

} // namespace

// The handlers the library calls, on its threads.
struct BridgeHandlers {
    // Runs fn with the bridge while it lives; false when it is gone.
    template <typename Fn> static bool with(void *user, Fn &&fn)
    {
        // Gives fn a reference, not an owning pointer. If the last owner were released on this
        // thread inside fn, the destructor would ask for the exclusive lock while this thread
        // still holds the shared one.
        auto *anchor = static_cast<BridgeAnchor *>(user);
        if (!anchor)
            return false;
        std::shared_lock<std::shared_mutex> lock(anchor->mutex);
        if (!anchor->bridge)
            return false;
        fn(*anchor->bridge);
        return true;
    }

    // The library takes plain function pointers, which can carry no captured state. Making the
    // observer's method a template argument yields a separate static function for each event, and
    // the int code widens to the long the observer expects.
    template <void (ZebModularPostToUIDelegate::*Method)(long)>
    static void reportCmd(void *user, zeb_obj_handle, int code)
    {
        with(user, [code](NBModularPlayer &b) { b.report(Method, code); });
    }

    // Fills a slot whose event needs no action here, without looking at the user pointer.
    static void ignoreCmd(void *, zeb_obj_handle, int) {}

    static void opened(void *user, zeb_obj_handle handle, int code)
    {
        // While rendering is off (the application is in the background) the
        // result waits; the lock is not held while waiting, so the bridge
        // may go meanwhile.
        bool said = false;
        while (!zeb_is_global_video_refresh_enabled()) {
            // Starts as true in each round: when the bridge is gone, the lambda does not run, and
            // the loop must end rather than poll for ever.
            bool stop = true;
            with(user, [&](NBModularPlayer &b) {
                stop = b.playerClosing.load() || !b.observer();
                if (!said && !stop)
                    std::fprintf(stderr,
                                 "CMediaPlayer::MediaPlayerPerformOpenCmdHandler() excute refresh "
                                 "function, address:%p\n\n",
                                 static_cast<void *>(&b));
            });
            if (stop)
                return;
            said = true;
            // Sleeps outside the anchor's lock, at most about 2000 checks a second. The library
            // thread that delivered the event stays here until rendering is on again or the bridge
            // stops caring.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        // Checks again under a fresh lock, since closing may have begun after the last round, and
        // the loop does not run at all when rendering is already on.
        with(user, [&](NBModularPlayer &b) {
            if (b.playerClosing.load() || !b.observer())
                return;
            std::fprintf(
                stderr,
                "CMediaPlayer::MediaPlayerPerformOpenCmdHandler() begin, address:%p zeb:%d\n\n",
                static_cast<void *>(&b), handle);
            b.report(&ZebModularPostToUIDelegate::rspLoadResult, code);
            // Posted after the load result, so the observer hears of the load first. The subtitle
            // picture kept from before is released on the main thread, where the tick uses the
            // same record.
            b.onMain([](NBModularPlayer &m) { m.freeSubtitleBuffer(); });
            zeb_obj_found_subtitle_files(handle, 0);
        });
    }

    static void closed(void *user, zeb_obj_handle handle, int code)
    {
        with(user, [handle, code](NBModularPlayer &b) {
            // Recorded on the library's thread rather than posted: closeAndWait may be blocking
            // the main thread, and a posted note would then never wake it.
            b.noteClosed(handle, code);
            b.onMain([code](NBModularPlayer &m) {
                auto observer = m.observer();
                if (!observer)
                    return;
                // The subtitle buffer and tick go before the observer is told, so code run from
                // rspCloseResult finds no timer left.
                m.freeSubtitleBuffer();
                m.stopSubtitleTick();
                observer->rspCloseResult(code);
            });
        });
    }

    static void buffering(void *user, zeb_obj_handle, int value)
    {
        with(user, [value](NBModularPlayer &b) {
            b.report(&ZebModularPostToUIDelegate::rspPlayerBufferringState, value);
        });
    }

    static void picture(void *user, void *record)
    {
        with(user, [record](NBModularPlayer &b) {
            // The strong pointer keeps the view alive for the whole drawing call, even if the
            // screen lets go of it meanwhile.
            auto view = b.view();
            if (!zeb_is_global_video_refresh_enabled() || !view || b.videoRenderState.load())
                return;
            auto *frame = static_cast<zeb_video_frame *>(record);
            if (frame && frame->data && frame->length > 0) {
                zeb_video_geometry g = {};
                // The height and plane strides come from the library for this player; the frame
                // record supplies only the data and its length. The strides can be wider than the
                // visible picture.
                zeb_obj_get_video_linesize(b.zebObjHandle.load(), &g);
                render_video(view.get(), frame->data, frame->length, g.height, g.y_stride,
                             g.u_stride, g.v_stride);
                // Marks that the view has had a picture. Until then a record without data is
                // ignored, because there is nothing to show again; afterwards it asks for a
                // refresh of the last one.
                b.haveGetVideoFrame.store(true);
            } else if (b.haveGetVideoFrame.load()) {
                refresh_video(view.get());
            }
            // The view is the screen's: it goes on the main thread.
            if (view.use_count() == 1)
                fnd::dispatchMainAsync([view = std::move(view)] {});
        });
    }

    static void audioOpened(void *user, void *record)
    {
        with(user, [record](NBModularPlayer &b) {
            // Another bridge holding the sound leaves this one silent.
            if (!b.audioService && !is_init_audio_service()) {
                init_audio_service();
                int local = 0;
                // The creation flag goes into the library's record so that the library sees it
                // too; without a record a local variable takes it.
                int *created = record ? static_cast<int *>(record) : &local;
                b.audioService = create_audio_service(0, 0, 16, created);
                if (!b.audioService || !*created) {
                    printLine("create the audio service failed");
                    audioClosedLocked(b);
                    return;
                }
                // Needed only for a service just created: it starts with placeholder figures, and
                // the stream's real rate and channel count are set here.
                b.setAudioCodec();
            }
            const double *times = nullptr;
            int count = 0;
            // Runs also when another bridge holds the sound, so a silent player still gets its key
            // frame table.
            zeb_get_flv_keyframe_info(b.zebObjHandle.load(), &times, &count);
            b.flv_key_frames.store(times);
            // A negative count is stored as 0, since the field is unsigned and -1 would otherwise
            // read as 4294967295.
            b.flv_key_frame_cnt.store(count > 0 ? uint32_t(count) : 0);
        });
    }

    // The caller must hold the anchor's lock: shared in a handler, exclusive in the destructor.
    static void audioClosedLocked(NBModularPlayer &b)
    {
        // Owning a service is the sign that this bridge started the sound output. Without the
        // test, a silent bridge that goes away would shut down the output another bridge is using.
        if (!b.audioService)
            return;
        destroy_audio_service(&b.audioService);
        uninit_audio_service();
    }

    static void audioClosed(void *user, void *)
    {
        with(user, [](NBModularPlayer &b) { audioClosedLocked(b); });
    }

    static void audioRender(void *user, void *record)
    {
        with(user, [record](NBModularPlayer &b) {
            auto *info = static_cast<zeb_audio_render_info *>(record);
            // An empty buffer or a bridge without sound leaves the record's result as the library
            // set it.
            if (!b.audioService || !info || !info->data || info->length == 0)
                return;
            // The answer goes back in the library's own record, so this must finish before the
            // handler returns and cannot be posted to the main thread.
            info->result =
                play_audio_buffer(b.audioService, info->data, info->length, info->timestamp);
            if (info->result != 0)
                printLine("Error in render audio");
        });
    }

    static void audioFlush(void *user, void *)
    {
        with(user, [](NBModularPlayer &b) { empty_audio_buffer(b.audioService); });
    }

    static void audioReplay(void *user, void *)
    {
        with(user, [](NBModularPlayer &b) { replay_audio_service(b.audioService); });
    }

    static void audioPause(void *user, void *)
    {
        with(user, [](NBModularPlayer &b) { pause_audio_service(b.audioService); });
    }

    static void audioTimestamp(void *user, void *record)
    {
        with(user, [record](NBModularPlayer &b) {
            // Without a service the clock is unknown (-1), which the library
            // reads as "keep the previous clock"; a 0 would hold it at the
            // start.
            if (auto *info = static_cast<zeb_audio_render_info *>(record))
                info->timestamp = get_audio_service_ts(b.audioService);
        });
    }

    static void audioFrameCount(void *user, void *record)
    {
        with(user, [record](NBModularPlayer &b) {
            if (auto *info = static_cast<zeb_audio_render_info *>(record))
                info->queued = b.audioService ? get_audio_service_frame_count(b.audioService) : 0;
        });
    }

    static void audioPlayState(void *user, void *record)
    {
        with(user, [record](NBModularPlayer &b) {
            if (auto *info = static_cast<zeb_audio_render_info *>(record))
                info->play_state =
                    b.audioService ? get_audio_service_play_state(b.audioService) : 0;
        });
    }

    static void subtitlesFound(void *user, zeb_obj_handle, void *value)
    {
        with(user, [value](NBModularPlayer &b) {
            // Only the pointer is kept; the list itself stays the library's. getCurSelSubtitle
            // reads it later from other threads, hence the atomic store.
            b.subtitleContext.store(static_cast<subtitle_match_context_tag *>(value));
        });
    }

    static void subtitleLoaded(void *user, zeb_obj_handle, void *)
    {
        with(user, [](NBModularPlayer &b) {
            // Set before the timer is requested, so the first tick already finds it. If a timer is
            // running from an earlier subtitle, its next tick picks the mark up and rebuilds the
            // overlay.
            b.firstOpenSubtitleMark.store(true);
            b.onMain([](NBModularPlayer &m) { m.rspSubtitleLoadStartTimer(); });
        });
    }

    static void subtitleUnloaded(void *user, zeb_obj_handle, void *)
    {
        with(user, [](NBModularPlayer &b) {
            b.onMain([](NBModularPlayer &m) { m.stopSubtitleTick(); });
        });
    }

    static BridgeAnchor *anchorOf(NBModularPlayer *bridge)
    {
        return bridge ? bridge->anchor_ : nullptr;
    }
};

// Registers the handlers with the anchor as their user pointer. A null bridge does the reverse:
// the anchor is null, so each slot is given a null function and a null user pointer.
int SetZebCallBackHandle(NBModularPlayer *bridge, zeb_obj_handle handle)
{
    using H = BridgeHandlers;
    void *user = H::anchorOf(bridge);
    auto cmd = [&](int slot, zeb_cmd_callback fn) {
        zeb_obj_set_perform_cmd_callback_function(handle, slot, user ? fn : nullptr, user);
    };
    cmd(ZEB_CMD_SLOT_OPENED, H::opened);
    cmd(ZEB_CMD_SLOT_CLOSED, H::closed);
    cmd(ZEB_CMD_SLOT_CLOSING, H::ignoreCmd);
    cmd(ZEB_CMD_SLOT_PLAY, H::reportCmd<&ZebModularPostToUIDelegate::rspPlayResult>);
    cmd(ZEB_CMD_SLOT_PAUSE, H::reportCmd<&ZebModularPostToUIDelegate::rspPauseResult>);
    cmd(ZEB_CMD_SLOT_SEEK, H::reportCmd<&ZebModularPostToUIDelegate::rspSeekResult>);
    cmd(ZEB_CMD_SLOT_STOP, H::reportCmd<&ZebModularPostToUIDelegate::rspStopResult>);
    cmd(ZEB_CMD_SLOT_EFFECT, H::ignoreCmd);
    cmd(ZEB_CMD_SLOT_END, H::reportCmd<&ZebModularPostToUIDelegate::rspEOFResult>);
    cmd(ZEB_CMD_SLOT_FILE_ERROR, H::ignoreCmd);
    cmd(ZEB_CMD_SLOT_DOWNLOAD_FAILED, H::ignoreCmd);
    zeb_obj_set_notify_bufferring_state_callback_function(handle, user ? H::buffering : nullptr,
                                                          user);
    auto render = [&](int slot, zeb_render_callback fn) {
        zeb_obj_set_render_callback_function(handle, slot, user ? fn : nullptr, user);
    };
    render(ZEB_RDR_VIDEO_FRAME, H::picture);
    render(ZEB_RDR_AUDIO_OPEN, H::audioOpened);
    render(ZEB_RDR_AUDIO_CLOSE, H::audioClosed);
    render(ZEB_RDR_AUDIO_RENDER, H::audioRender);
    render(ZEB_RDR_AUDIO_FLUSH, H::audioFlush);
    render(ZEB_RDR_AUDIO_REPLAY, H::audioReplay);
    render(ZEB_RDR_AUDIO_PAUSE, H::audioPause);
    render(ZEB_RDR_AUDIO_TIMESTAMP, H::audioTimestamp);
    render(ZEB_RDR_AUDIO_QUEUED, H::audioFrameCount);
    render(ZEB_RDR_AUDIO_PLAY_STATE, H::audioPlayState);
    auto subtitle = [&](int slot, zeb_subtitle_callback fn) {
        zeb_obj_set_perform_subtitle_callback_function(handle, slot, user ? fn : nullptr, user);
    };
    subtitle(0, H::subtitlesFound);
    subtitle(1, H::subtitleLoaded);
    subtitle(2, H::subtitleUnloaded);
    return 0;
}

NBModularPlayer::NBModularPlayer() : anchor_(newAnchor())
{
    // Needs no lock: the anchor is new and no handler can know it before createAndRegister hands
    // it to the library.
    anchor_->bridge = this;
}

std::shared_ptr<NBModularPlayer> NBModularPlayer::init()
{
    // The bridge must be owned by a shared pointer, because onMain and the subtitle timer use
    // weak_from_this; on an object owned in another way their work would silently be dropped.
    std::shared_ptr<NBModularPlayer> bridge(new NBModularPlayer());
    bridge->zebInit();
    return bridge;
}

NBModularPlayer::~NBModularPlayer()
{
    // Waits for a handler in progress; later ones find the anchor empty.
    std::unique_lock<std::shared_mutex> lock(anchor_->mutex);
    anchor_->bridge = nullptr;
    // A player dropped before its close finished never hears the audio
    // close: the sound output goes here, or every later bridge would be
    // silent. No handler runs now, so the audio thread is not in it.
    BridgeHandlers::audioClosedLocked(*this);
    // The timer's callback holds just a weak pointer, which can no longer be locked here, so a
    // late tick does nothing; invalidating ends the repeats.
    if (subTitleTimer)
        subTitleTimer->invalidate();
}

int NBModularPlayer::zebInit()
{
    {
        std::lock_guard<std::mutex> lock(g_init_mutex);
        // The flag and the start-up are under one lock, so two bridges made at the same time
        // cannot both start the library.
        if (!g_zeb_initialised) {
            // The library's own folders (the hardware path's section files,
            // its settings) belong under the application's home, not in
            // whatever folder the program was started from.
            zeb_set_app_home(fnd::homeDirectory().c_str());
            // The path's text outlives the library: a non-null argument
            // tells it the application runs the engine.
            static std::string path;
            // Assigned rather than initialised, so a start after zebUnInit refreshes the text
            // while the string object stays the same.
            path = getTemporaryPath();
            zeb_obj_init(path.data());
            g_zeb_initialised = true;
        }
    }
    // Outside the first-time block: each new bridge switches rendering on for the whole process,
    // even if it had been switched off.
    zeb_global_video_refresh_enabled(1);
    return 0;
}

int NBModularPlayer::zebUnInit()
{
    std::lock_guard<std::mutex> lock(g_init_mutex);
    // Clearing the flag lets the next zebInit start the library again. The shutdown affects every
    // bridge, not just this one.
    g_zeb_initialised = false;
    return zeb_obj_uninit();
}

std::string NBModularPlayer::getTemporaryPath()
{
    std::string path = fnd::libraryDirectory() + "/Caches/tmp/";
    std::error_code ignored;
    // A failure is ignored and the path is returned all the same; an existing folder is not an
    // error.
    std::filesystem::create_directories(path, ignored);
    return path;
}

void NBModularPlayer::playerSetObservation(std::shared_ptr<ZebModularPostToUIDelegate> observer)
{
    // Null is ignored, so an observer can be replaced but not removed this way. The bridge shares
    // ownership of it.
    if (!observer)
        return;
    std::lock_guard<std::mutex> lock(wiring_mutex_);
    playerObserver = std::move(observer);
}

void NBModularPlayer::setVideoRenderObject(const std::shared_ptr<videoView> &view)
{
    std::lock_guard<std::mutex> lock(wiring_mutex_);
    // Held weakly: the bridge does not keep the view alive, and view() returns null once the
    // screen has dropped it. Passing null detaches the view.
    videoRenderObjHandle = view;
}

std::shared_ptr<videoView> NBModularPlayer::view() const
{
    std::lock_guard<std::mutex> lock(wiring_mutex_);
    return videoRenderObjHandle.lock();
}

std::shared_ptr<ZebModularPostToUIDelegate> NBModularPlayer::observer() const
{
    std::lock_guard<std::mutex> lock(wiring_mutex_);
    return playerObserver;
}

void NBModularPlayer::onMain(std::function<void(NBModularPlayer &)> fn)
{
    // Captures a weak pointer, so queued work does not prolong the bridge's life and is skipped if
    // the bridge goes first. While fn runs, the locked pointer keeps the bridge alive.
    fnd::dispatchMainAsync([weak = weak_from_this(), fn = std::move(fn)] {
        if (auto bridge = weak.lock())
            fn(*bridge);
    });
}

void NBModularPlayer::report(void (ZebModularPostToUIDelegate::*method)(long), long code)
{
    onMain([method, code](NBModularPlayer &b) {
        // The observer is looked up when the work runs, not when it was posted, so one set in
        // between receives the event.
        if (auto observer = b.observer())
            ((*observer).*method)(code);
    });
}

// Readies the bridge for a new player: playback calls are accepted again and no refresh happens
// before the first picture. An earlier handle is overwritten without being closed, so close that
// player first.
int NBModularPlayer::createAndRegister()
{
    playerClosing.store(false);
    haveGetVideoFrame.store(false);
    int handle = 0;
    if (zeb_obj_creat(&handle) != 0)
        return 1;
    zebObjHandle.store(handle);
    // Must come before the load that follows, or the opened event could arrive with no handler to
    // receive it.
    SetZebCallBackHandle(this, handle);
    return 0;
}

int NBModularPlayer::load(const std::string &path)
{
    if (createAndRegister() != 0)
        return 1;
    return zeb_obj_load(zebObjHandle.load(), path.c_str());
}

int NBModularPlayer::loadMovieInfo(const zeb_movie_info &info)
{
    if (createAndRegister() != 0)
        return 1;
    return zeb_obj_load_by_movie_info(zebObjHandle.load(), &info);
}

int NBModularPlayer::loadAttachCookie(const std::string &url, const std::string &cookie,
                                      uint64_t size)
{
    auto info = std::make_unique<zeb_movie_info>();
    // Zeroes the fields not set below, so no stray task id goes along with the address.
    memset(info.get(), 0, sizeof *info);
    // snprintf cuts a text that is too long and still ends it with a null.
    snprintf(info->url, sizeof info->url, "%s", url.c_str());
    snprintf(info->cookie, sizeof info->cookie, "%s", cookie.c_str());
    info->file_size = size;
    return loadMovieInfo(*info);
}

int NBModularPlayer::loadUseTaskId(uint32_t task_id)
{
    auto info = std::make_unique<zeb_movie_info>();
    memset(info.get(), 0, sizeof *info);
    info->task_id = task_id;
    return loadMovieInfo(*info);
}

int NBModularPlayer::play()
{
    if (playerClosing.load())
        return -1;
    int result = zeb_obj_play(zebObjHandle.load());
    // subTitleTimer has no lock. The tick functions run on the main thread, so play, pause and
    // unloadSubtitle, which also touch it, belong there too.
    if (subTitleTimer)
        subtitleTimerStart();
    return result;
}

int NBModularPlayer::pause()
{
    if (playerClosing.load())
        return -1;
    int result = zeb_obj_pause(zebObjHandle.load());
    if (subTitleTimer)
        subtitleTimerPause();
    return result;
}

int NBModularPlayer::close()
{
    // The exchange lets just one caller through: a second close returns -1 without reaching the
    // library. The flag stays set until the next load.
    if (playerClosing.exchange(true))
        return -1;
    return zeb_obj_close(zebObjHandle.load());
}

std::optional<long> NBModularPlayer::closeAndWait(std::chrono::milliseconds limit)
{
    const int handle = zebObjHandle.load();
    if (handle <= 0)
        return 0; // no player was ever made
    // If close has already been called, the request is not repeated and only the wait below
    // remains.
    if (!playerClosing.exchange(true))
        if (int status = zeb_obj_close(handle); status != 0)
            return status; // the library holds no such player: nothing runs
    std::unique_lock<std::mutex> lock(closed_mutex_);
    // Comparing handles covers two cases: a close that finished before the wait began returns at
    // once, and one noted for an earlier player does not count. On a timeout the result is empty,
    // though the library may still finish closing later.
    if (!closed_changed_.wait_for(lock, limit, [&] { return closed_handle_ == handle; }))
        return std::nullopt;
    return closed_code_;
}

void NBModularPlayer::noteClosed(int handle, long code)
{
    {
        std::lock_guard<std::mutex> lock(closed_mutex_);
        closed_handle_ = handle;
        closed_code_ = code;
    }
    closed_changed_.notify_all();
}

int NBModularPlayer::setSeek(int64_t seconds)
{
    if (playerClosing.load())
        return -1;
    // The 0 returned means the request was passed on; how the seek ended reaches the observer
    // through rspSeekResult.
    zeb_obj_seek(zebObjHandle.load(), static_cast<int>(static_cast<uint32_t>(seconds)));
    return 0;
}

void NBModularPlayer::setRenderEnable(bool enable)
{
    zeb_enable_video_refresh(enable ? 1 : 0);
    zeb_enable_audio_refresh(enable ? 1 : 0);
}

int NBModularPlayer::getCurrentPos(int64_t *seconds)
{
    if (playerClosing.load())
        return -1;
    return zeb_obj_get_play_pos_by_second(zebObjHandle.load(), seconds);
}

int NBModularPlayer::getTotalTime(int64_t *seconds)
{
    if (playerClosing.load())
        return -1;
    int state = 0;
    // States 0 to 2 give -1, as does a failed state query; the length is asked for only from state
    // 3 on.
    if (zeb_obj_get_state(zebObjHandle.load(), &state) != 0 || state <= 2)
        return -1;
    return zeb_obj_get_file_len_by_second(zebObjHandle.load(), seconds);
}

int NBModularPlayer::getBufferedTime(int64_t *seconds)
{
    if (playerClosing.load())
        return -1;
    int state = 0;
    if (zeb_obj_get_state(zebObjHandle.load(), &state) != 0 || state <= 2)
        return -1;
    return zeb_obj_get_downloaded_keytimes_by_sec(zebObjHandle.load(), seconds);
}

int NBModularPlayer::getBufferedSize(uint64_t *size)
{
    if (playerClosing.load())
        return -1;
    int64_t value = 0;
    // The same figure as getBufferedTime, in seconds rather than bytes, and asked for without the
    // state check.
    int result = zeb_obj_get_downloaded_keytimes_by_sec(zebObjHandle.load(), &value);
    if (size)
        *size = static_cast<uint64_t>(value);
    return result;
}

int NBModularPlayer::getBufferedPersent(int *percent)
{
    return playerClosing.load() ? -1 : zeb_obj_get_buffered_percents(zebObjHandle.load(), percent);
}

int NBModularPlayer::getDownloadRate(int *rate)
{
    return playerClosing.load()
               ? -1
               : zeb_obj_get_download_rate_by_kbits_per_sec(zebObjHandle.load(), rate);
}

int NBModularPlayer::getMovieWidth(int *width)
{
    return playerClosing.load() ? -1 : zeb_obj_get_video_width(zebObjHandle.load(), width);
}

int NBModularPlayer::getMovieHeight(int *height)
{
    return playerClosing.load() ? -1 : zeb_obj_get_video_height(zebObjHandle.load(), height);
}

int NBModularPlayer::getCurPlayState(int *state)
{
    return zeb_obj_get_state(zebObjHandle.load(), state);
}

int NBModularPlayer::getOldPlayState(int *state)
{
    return zeb_obj_get_old_state(zebObjHandle.load(), state);
}

bool NBModularPlayer::getMovieIsDownloaded()
{
    if (playerClosing.load())
        return false;
    int finished = 0;
    zeb_obj_is_download_finished(zebObjHandle.load(), &finished);
    return finished != 0;
}

int NBModularPlayer::getCurrentZebHandle()
{
    // Gives -1 once closing has begun, although the stored handle remains for closeAndWait and the
    // state queries.
    return playerClosing.load() ? -1 : zebObjHandle.load();
}

uint32_t NBModularPlayer::vodTaskId()
{
    uint32_t id = 0;
    // 0 stands for no task, so a failed lookup and a missing task look the same to callers.
    return zeb_get_vod_task_id(zebObjHandle.load(), &id) == 0 ? id : 0;
}

uint32_t NBModularPlayer::startVodTask(bool)
{
    return vodTaskId();
}

std::string NBModularPlayer::GetVodServerHost()
{
    uint32_t id = vodTaskId();
    char host[1024] = {};
    // With no task the host is not asked for. The last byte is then forced to null, so even a
    // completely filled buffer ends as a string.
    if (id == 0 || gqm_vod_get_final_server_host(id, host) != 0)
        return "";
    host[sizeof host - 1] = '\0';
    return host;
}

void NBModularPlayer::getFLVKeyFramesAndSize(const double **frames, uint32_t *count) const
{
    // Hands out the library's own table, not a copy; the caller must not free it. Either argument
    // may be null.
    if (frames)
        *frames = flv_key_frames.load();
    if (count)
        *count = flv_key_frame_cnt.load();
}

int NBModularPlayer::getCurSelSubtitle(int *index, const char *path) const
{
    if (!index || !path)
        return 0;
    const subtitle_match_context_tag *list = subtitleContext.load();
    int selected = curSelSubtitle.load();
    *index = list && selected >= 0 && selected <= list->file_count ? selected : -1;
    return 0;
}

// Returns true only when the rectangles were set at once; with rendering off they go through
// update_video_rect and the result is false. In a window of 844 by 390 with a 1920 by 1080 movie,
// the target is 0, 0, 844, 390 and the source 0, 0, 1920, 1080.
bool NBModularPlayer::setVideoRect()
{
    auto v = view();
    if (!v)
        return false;
    // The player fills the window its view is in (landscape), whichever
    // window is key (a message box may be); the main screen while the view
    // is in none.
    ui::Rect area = ui::Screen::mainScreen()->bounds();
    ui::ViewPtr top = v;
    while (ui::ViewPtr up = top->superview())
        top = up;
    if (std::dynamic_pointer_cast<ui::Window>(top))
        area = top->bounds();
    OV_RECT rect = {};
    rect.right = static_cast<int32_t>(area.size.width);
    rect.bottom = static_cast<int32_t>(area.size.height);
    // Start at 0 because both getters return -1 without writing while the player is closing; the
    // source rectangle is then empty.
    int width = 0, height = 0;
    getMovieWidth(&width);
    getMovieHeight(&height);
    OV_RECT src = {0, 0, width, height};
    if (zeb_is_global_video_refresh_enabled()) {
        set_video_rect(v.get(), &rect, &src, 0);
        return true;
    }
    update_video_rect(v.get(), &rect, &src);
    return false;
}

void NBModularPlayer::clearVideoView()
{
    if (zeb_is_global_video_refresh_enabled())
        clear_video_view(view().get());
}

void NBModularPlayer::setVideoLogo()
{
    set_video_logo_auto(view().get());
}

int NBModularPlayer::setPlayerMovieMode(int mode)
{
    auto v = view();
    return v ? set_video_size_mode(v.get(), mode) : -1;
}

int NBModularPlayer::getPlayerMovieMode(int *mode)
{
    auto v = view();
    if (!v)
        return -1;
    if (mode)
        *mode = get_video_size_mode(v.get());
    return 0;
}

bool NBModularPlayer::detectHmdi()
{
    return detect_hdmi(view().get()) == 1;
}

int NBModularPlayer::openHMDI()
{
    auto v = view();
    int result = v ? setup_hdmi(v.get(), 1) : -1;
    // Done whether or not there is a view, and its outcome does not change the result, which is
    // that of the screen set-up alone.
    zeb_obj_restart_audio_service(zebObjHandle.load());
    return result;
}

int NBModularPlayer::closeHMDI()
{
    auto v = view();
    return v ? setup_hdmi(v.get(), 0) : -1;
}

bool NBModularPlayer::externalScreenConnected()
{
    return ui::Screen::screens().size() > 1;
}

int NBModularPlayer::setVolume(float volume)
{
    // The volume is the application's, not the service's (which belongs to
    // the audio render thread).
    set_audio_volume(nullptr, volume);
    return 0;
}

int NBModularPlayer::getVolume(float *volume)
{
    if (volume)
        *volume = get_audio_volume();
    return 0;
}

bool NBModularPlayer::setAudioCodec()
{
    int rate = 0, channels = 0;
    zeb_obj_get_audio_sample_rate(zebObjHandle.load(), &rate);
    zeb_obj_get_audio_num_of_channels(zebObjHandle.load(), &channels);
    set_audio_service_samplerate(audioService, rate);
    set_audio_service_channels(audioService, channels);
    set_audio_service_volume(audioService, audioVolume);
    return true;
}

int NBModularPlayer::foundSubtitleFiles(int value)
{
    return zeb_obj_found_subtitle_files(zebObjHandle.load(), value);
}

int NBModularPlayer::loadSubtitleWithPath(const std::string &path)
{
    // An empty path is refused before the library is asked. After a successful request nothing
    // shows yet: the tick starts when subtitleLoaded is called.
    if (path.empty())
        return -1;
    zeb_subtitle_load_info info = {};
    info.by_path = 1;
    snprintf(info.path, sizeof info.path, "%s", path.c_str());
    return zeb_obj_load_subtitle(zebObjHandle.load(), &info);
}

int NBModularPlayer::unloadSubtitle()
{
    int result = zeb_obj_unload_subtitle(zebObjHandle.load());
    // The library does not call back on an unload: stop the tick here.
    stopSubtitleTick();
    return result;
}

int NBModularPlayer::setSubtitleAttribute(const zeb_subtitle_attribute *attribute)
{
    return zeb_obj_set_subtitle_attribute(zebObjHandle.load(), attribute);
}

int NBModularPlayer::getSubtitleInfo(subtitle_info_tag *info)
{
    return zeb_obj_get_subtitle_info(zebObjHandle.load(), info);
}

int NBModularPlayer::getSubtitleExistType()
{
    return zeb_obj_get_subtitle_exist_type(zebObjHandle.load());
}

void NBModularPlayer::setSubtitleFontSize(int size)
{
    // Limits the size to 1 to 100, so 0 is stored as 1 and 250 as 100. It takes effect when
    // setSubtitleTextAttribute next runs, at the first tick after a subtitle loads.
    fnd::UserDefaults::standard().setObject(kSubtitleFontSizeKey,
                                            fnd::Value(int64_t(std::clamp(size, 1, 100))));
}

int NBModularPlayer::getSubtitleFontSize()
{
    fnd::Value stored = fnd::UserDefaults::standard().objectForKey(kSubtitleFontSizeKey);
    // -1 means nothing is stored; it cannot be mistaken for a size, since setSubtitleFontSize
    // stores at least 1.
    return stored.isNull() ? -1 : static_cast<int>(stored.asInt());
}

void NBModularPlayer::setSubtitleTextAttribute(int handle, subtitle_info_tag *info)
{
    int size = getSubtitleFontSize();
    if (size < 0)
        size = kDefaultSubtitleFontSize;
    int32_t width = 0, height = 0;
    pu_get_screen_size(&width, &height);
    // Sorting the sides gives landscape figures even when the screen is reported as portrait.
    int32_t longer = std::max(width, height), shorter = std::min(width, height);
    zeb_subtitle_attribute attribute = {};
    // On an 844 by 390 screen with size 32, the width is 844 * 480 = 405120, the height 390 * 100
    // = 39000 and the font size 844 * 32 / 2 = 13504.
    attribute.width = longer * 480;
    attribute.height = shorter * 100;
    attribute.color = EnumType2RGBA(1);
    FontType2KeyType(1, attribute.font_name, sizeof attribute.font_name);
    attribute.font_size = longer * size / 2;
    zeb_obj_set_subtitle_attribute(handle, &attribute);
    info->subtitle_width = longer * 480;
    info->subtitle_height = shorter * 100;
    info->left = 0;
    // The text area is the lowest 200 units across the full width: on an 844 by 390 screen it runs
    // from 190 to 390.
    info->top = shorter - 200;
    info->right = longer;
    info->bottom = shorter;
    info->screen_width = longer;
    info->screen_height = shorter;
    info->font_effect = 1;
    info->font_size = uint32_t(size);
    info->font_color = 0xFFFFFFFF;
}

void NBModularPlayer::rspSubtitleLoadStartTimer()
{
    // Keeps a single timer when several subtitles load in a row; stopSubtitleTick clears it so
    // that a later load can start a new one.
    if (subTitleTimer)
        return;
    subtitleTimerPaused_ = false;
    subTitleTimer = fnd::RunLoop::main().addTimer(kSubtitleTickSeconds, true,
                                                  [weak = weak_from_this()](fnd::Timer &) {
                                                      if (auto bridge = weak.lock())
                                                          bridge->handleSubtitleTimerProc();
                                                  });
}

void NBModularPlayer::subtitleTimerPause()
{
    // The timer goes on firing, but each tick returns at once, so resuming needs no new timer.
    subtitleTimerPaused_ = true;
}

void NBModularPlayer::subtitleTimerStart()
{
    // A fire date in the past: the next tick is now.
    subtitleTimerPaused_ = false;
    if (subTitleTimer)
        handleSubtitleTimerProc();
}

void NBModularPlayer::handleSubtitleTimerProc()
{
    // Returns before the mark below is consumed, so a subtitle loaded during a pause is still set
    // up at the first tick after it.
    if (subtitleTimerPaused_)
        return;
    videoView *v = view().get();
    // Reads and clears the mark in one step, so each load is set up once and a load arriving
    // during this tick is left for the next.
    if (firstOpenSubtitleMark.exchange(false)) {
        // One subtitle may replace another without an unload, so the old overlay goes first. With
        // a type outside 1 to 4 no new one is made.
        destory_video_subtitle(v);
        int type = getSubtitleExistType();
        bool made = false;
        if (type == 1 || type == 3) {
            create_video_subtitle(v, 0);
            setSubtitleTextAttribute(zebObjHandle.load(), &subtitle_info);
            made = true;
        } else if (type == 2 || type == 4) {
            // For types 2 and 4 the attributes are set before the overlay is created; for 1 and 3
            // the overlay comes first.
            setSubtitleTextAttribute(zebObjHandle.load(), &subtitle_info);
            create_video_subtitle(v, 1);
            made = true;
        }
        if (made) {
            OV_RECT rect = {subtitle_info.left, subtitle_info.top, subtitle_info.right,
                            subtitle_info.bottom};
            set_video_subtitle_attribute(v, &rect, int(subtitle_info.font_effect),
                                         int(subtitle_info.font_size), subtitle_info.font_color);
        }
    }
    int shown = getSubtitleInfo(&subtitle_info);
    // Nothing new leaves the screen as it is, but a clear is carried out even when the call
    // returned 0, or an expired line would stay visible.
    if (shown == 0 && subtitle_info.update_flag != ZEB_SUBTITLE_UPDATE_CLEAR)
        return;
    // Read after getSubtitleInfo, which was given this record to fill, so the rectangle is the
    // current one.
    OV_RECT rect = {subtitle_info.left, subtitle_info.top, subtitle_info.right,
                    subtitle_info.bottom};
    bool picture = subtitle_info.subtitle_type == ZEB_SUBTITLE_TYPE_PICTURE;
    bool text = subtitle_info.subtitle_type == ZEB_SUBTITLE_TYPE_TEXT;
    if (subtitle_info.update_flag == ZEB_SUBTITLE_UPDATE_CLEAR) {
        // A null buffer and a null rectangle ask the view to remove what it shows, by the path
        // that matches the subtitle's kind.
        if (picture)
            render_video_subtitle_image(v, nullptr, subtitle_info.subtitle_width,
                                        subtitle_info.subtitle_height, nullptr);
        else if (text)
            render_video_subtitle_text(v, nullptr, nullptr);
    } else if (subtitle_info.update_flag == ZEB_SUBTITLE_UPDATE_SHOW) {
        if (picture)
            render_video_subtitle_image(
                v, reinterpret_cast<const uint8_t *>(subtitle_info.subtitle_buf),
                subtitle_info.subtitle_width, subtitle_info.subtitle_height, &rect);
        else if (text)
            render_video_subtitle_text(v, subtitle_info.subtitle_buf, &rect);
    }
}

void NBModularPlayer::stopSubtitleTick()
{
    // Without a timer there is nothing to undo, so an unload followed by the closed event does the
    // work once.
    if (!subTitleTimer)
        return;
    subTitleTimer->invalidate();
    subTitleTimer.reset();
    destory_video_subtitle(view().get());
}

void NBModularPlayer::freeSubtitleBuffer()
{
    if (subtitle_info.subtitle_buf_bak) {
        zeb_free(subtitle_info.subtitle_buf_bak);
        // Cleared after the release, because both the opened and the closed event come here and a
        // second call must not free the buffer again.
        subtitle_info.subtitle_buf_bak = nullptr;
    }
}

int NBModularPlayer::gmtInit()
{
    return zeb_obj_gmt_init();
}

int NBModularPlayer::gmtUninit()
{
    return zeb_obj_gmt_uninit();
}

int NBModularPlayer::setPlayEffect(const tagPlayEffect *effect)
{
    return zeb_set_play_effect(effect);
}
