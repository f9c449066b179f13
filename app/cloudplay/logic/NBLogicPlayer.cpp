/*
 * Drives a play from load to close: it passes requests to the player bridge and turns the bridge's
 * results into notifications, delegate calls and statistics. A load comes back in rspLoadResult,
 * which starts the timers, asks for subtitles and then seeks or plays. A close comes back in
 * rspCloseResult, which ends the statistics and drops the bridge. A definition switch takes the
 * same road with switchFlag set, so that its close loads again instead of ending the play. The
 * bridge and the play data may be absent and are looked up afresh for each step.
 */
#include "NBLogicPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "NBLogicPlayerStatistics.h"
#include "NBLogicVod.h"
#include "NBModularManager.h"
#include "NBReply.h"
#include "NBSubtitleDownload.h"
#include "NBSupportCore.h"
#include "fnd_dispatch.h"
#include "fnd_file_manager.h"
#include "fnd_notification.h"
#include "fnd_url.h"
#include "ui_application.h"
#include "zeb_ffdec.h"

namespace
{

// A borrowed pointer: the data manager owns the record. Code that runs later looks it up again
// rather than keeping it.
NBPlayData *playData()
{
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    return data ? data->playData.get() : nullptr;
}

bool isSet(const NBText &text)
{
    return text && !text->empty();
}

// A float position as the bridge takes it: whole seconds toward zero.
int64_t wholeSeconds(float seconds)
{
    // NaN passes through clamp unchanged, and its cast to an integer would be undefined.
    if (std::isnan(seconds))
        return 0;
    // The bounds lie just inside the 64-bit range, so the cast is defined for infinities too. 12.9
    // gives 12 and -0.5 gives 0.
    return int64_t(std::clamp(double(seconds), -9.0e18, 9.0e18));
}

fnd::Value errorOf(const char *domain, long code)
{
    // Code 0 becomes a null value, which observers read as success.
    return code == 0 ? fnd::Value() : NBError::errorWithDomain(domain, code, "");
}

// The transport notifications carry their error as the object.
void postWithObjectError(const char *name, const char *domain, long code)
{
    fnd::Error error{domain, code, ""};
    // The posted object points at this local variable, so an observer that needs the error later
    // must copy it.
    fnd::NotificationCenter::defaultCenter().postNotification(name, fnd::Value(),
                                                              code == 0 ? nullptr : &error);
}

void postSubtitleResult(const NBLogicPlayer *self, const fnd::Value &error)
{
    NBNotificationCenter::postNotificationName("rspDownloadSubTileFile:", error, self);
}

// The item's subtitle records; none for an absent list.
const std::vector<std::shared_ptr<NBPlayDataSubTitle>> &subtitlesOf(const NBPlayData &play)
{
    // Static, because a reference is returned and has to outlive the call.
    static const std::vector<std::shared_ptr<NBPlayDataSubTitle>> none;
    return play.marSubTitles ? *play.marSubTitles : none;
}

fnd::Value missingSubtitleError()
{
    return NBError::logicError(-3, "没有找到该文件。");
}

} // namespace

NBLogicPlayer::NBLogicPlayer()
{
    // The callbacks hold a bare this, so each is registered under this object and the destructor
    // removes them all by the same key.
    auto &centre = fnd::NotificationCenter::defaultCenter();
    centre.addObserver(this, ui::kScreenDidConnectNotification,
                       [this](const fnd::Notification &) { bScreenConnect = true; });
    centre.addObserver(this, ui::kScreenDidDisconnectNotification,
                       [this](const fnd::Notification &) { bScreenConnect = false; });
    // The three timers are created and dropped together, so currentPosTimer stands for all of
    // them. Without a loaded play there is nothing to pause or resume.
    centre.addObserver(this, ui::kApplicationWillEnterForegroundNotification,
                       [this](const fnd::Notification &) {
                           if (currentPosTimer)
                               reclokAllTimer();
                       });
    centre.addObserver(this, ui::kApplicationDidEnterBackgroundNotification,
                       [this](const fnd::Notification &) {
                           if (currentPosTimer)
                               pauseAllTimer();
                       });
}

NBLogicPlayer::~NBLogicPlayer()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

// The caller gets a share in the bridge, which therefore lives to the end of the calling method
// even if unLoadPlayerModular drops it from the manager meanwhile.
std::shared_ptr<NBModularPlayer> NBLogicPlayer::bridge() const
{
    const auto &modules = NBSupportCore::shareSupportCore()->modularManager;
    return modules ? modules->playerModular() : nullptr;
}

std::shared_ptr<NBLogicPlayerStatistics> NBLogicPlayer::statistics() const
{
    return links.statistics.lock();
}

void NBLogicPlayer::setDisableDolby(bool disable)
{
    zeb_disable_dolby.store(disable ? 1 : 0);
}

// ---- requests -------------------------------------------------------------------------

void NBLogicPlayer::loadPlayerModular()
{
    // An existing bridge is kept, so a second call doesn't replace the player of a running play.
    const auto &modules = NBSupportCore::shareSupportCore()->modularManager;
    if (modules && !modules->playerModular())
        modules->setPlayerModular(NBModularPlayer::init());
    if (auto stats = statistics())
        stats->start();
}

void NBLogicPlayer::setVideoRender(const std::shared_ptr<videoView> &view)
{
    auto player = bridge();
    if (!player)
        return;
    // Needs loadPlayerModular first; without a bridge the view is not passed on.
    player->setVideoRenderObject(view);
    std::shared_ptr<fnd::Object> self = shared_from_this();
    // The pointer shares ownership with this object but points at its delegate part, so the bridge
    // can watch its lifetime. shared_from_this requires that a shared_ptr already owns the object.
    player->playerSetObservation(std::shared_ptr<ZebModularPostToUIDelegate>(
        self, static_cast<ZebModularPostToUIDelegate *>(this)));
}

void NBLogicPlayer::setVideoAlignmode(int mode)
{
    if (auto player = bridge())
        player->setPlayerMovieMode(mode);
}

int NBLogicPlayer::videoAlignmode()
{
    int mode = 0;
    if (auto player = bridge())
        player->getPlayerMovieMode(&mode);
    return mode;
}

void NBLogicPlayer::loadStream(const std::string &url, uint64_t size)
{
    NBPlayData *play = playData();
    if (auto player = bridge())
        player->loadAttachCookie(url, play && play->strCookie ? *play->strCookie : "", size);
}

void NBLogicPlayer::loadCurrentUrl()
{
    NBPlayData *play = playData();
    if (!play)
        return;
    // An address already chosen marks a reload, which skips the statistics' loadStart. A new play
    // must therefore arrive with strCurrentUrl absent.
    if (play->strCurrentUrl) {
        // The reload of a definition switch.
        loadStream(*play->strCurrentUrl, play->ullCurrentSize);
        return;
    }
    if (auto stats = statistics())
        stats->loadStart();
    // The normal stream is preferred; the high one serves only when the normal address is absent
    // or empty. The choice is stored, so a later load takes the branch above.
    if (isSet(play->strNormalUrl)) {
        loadStream(*play->strNormalUrl, play->ullNormalSize);
        play->strCurrentUrl = play->strNormalUrl;
        play->ullCurrentSize = play->ullNormalSize;
    } else if (isSet(play->strHighUrl)) {
        loadStream(*play->strHighUrl, play->ullHighSize);
        play->strCurrentUrl = play->strHighUrl;
        play->ullCurrentSize = play->ullHighSize;
    }
}

void NBLogicPlayer::loadLocalUrl()
{
    NBPlayData *play = playData();
    if (!play)
        return;
    if (auto stats = statistics())
        stats->loadStart();
    if (auto player = bridge())
        player->load(play->strLocalUrl.value_or(""));
    play->strCurrentUrl = play->strLocalUrl;
}

void NBLogicPlayer::play()
{
    if (auto player = bridge())
        player->play();
}

void NBLogicPlayer::pause()
{
    if (auto player = bridge())
        player->pause();
}

void NBLogicPlayer::seek(float seconds)
{
    // Paused so that no position from before the seek is shown while it is under way;
    // rspSeekResult fires the timer again on success.
    if (currentPosTimer)
        currentPosTimer->pause();
    if (auto player = bridge())
        player->setSeek(wholeSeconds(seconds));
    if (auto stats = statistics())
        stats->seekRecord();
}

void NBLogicPlayer::setPanSeek(float seconds)
{
    NBPlayData *play = playData();
    float total = play ? play->fVideoTotalTime : 0;
    // Keeps the target within the video: with a length of 100, 130 becomes 100 and -5 becomes 0.
    // The max is there because clamp needs an upper bound that is not below the lower one.
    float clamped = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0f, std::max(total, 0.0f));
    if (auto player = bridge())
        player->setSeek(wholeSeconds(clamped));
    if (auto stats = statistics())
        stats->seekRecord();
}

bool NBLogicPlayer::setMovieDefinition(int32_t definition)
{
    NBPlayData *play = playData();
    auto player = bridge();
    // Once the play is closing (its end reached, the user's close, another
    // switch), a switch would turn that close into a reload of a play that
    // has ended, which nothing ends again.
    if (!play || !player || player->isClosing())
        return false;
    // Any other value leaves the address as it is, and the same stream is loaded again.
    if (definition == NBDefinitionHigh) {
        play->strCurrentUrl = play->strHighUrl;
        play->ullCurrentSize = play->ullHighSize;
    } else if (definition == NBDefinitionNormal) {
        play->strCurrentUrl = play->strNormalUrl;
        play->ullCurrentSize = play->ullNormalSize;
    }
    // Paused rather than closed, because the play goes on: rspLoadResult restarts them when the
    // new stream is loaded.
    pauseAllTimer();
    // Must be set before the close below, since rspCloseResult decides by it between loading again
    // and ending.
    switchFlag = true;
    int64_t position = 0;
    player->getCurrentPos(&position);
    // The place to resume at, read before the close. rspLoadResult seeks to it once the new stream
    // is there. The clamp keeps it within 32 bits and turns a negative position into 0.
    play->iVideoStartTime = int32_t(std::clamp<int64_t>(position, 0, INT32_MAX));
    player->close();
    if (auto stats = statistics())
        stats->playerSwitchMovieDefinition(definition);
    return true;
}

void NBLogicPlayer::close()
{
    // This close ends the play: it must not be taken for the close of a
    // definition switch still under way (its seek not answered yet), which
    // would load the stream again and leave the play at its end for ever.
    switchFlag = false;
    // The timers go before the bridge closes, so none of them asks a closing player for its
    // position.
    closeAllTimer();
    if (auto player = bridge())
        player->close();
}

void NBLogicPlayer::closeForTermination()
{
    auto player = bridge();
    if (!player)
        return;
    // Cleared so that rspCloseResult below takes its ending branch instead of loading a stream.
    switchFlag = false;
    closeAllTimer();
    // The main run loop does not turn again to hand the close's report
    // over: it is taken here.
    std::optional<long> code = player->closeAndWait(kTerminationCloseLimit);
    // No value means the limit ran out before the player reported. The play's end is then not
    // reported and zebUnInit is not called.
    if (!code) {
        std::fprintf(stderr, "nimbra: the player did not close within %lld ms\n",
                     static_cast<long long>(kTerminationCloseLimit.count()));
        return;
    }
    // This takes the bridge out of the manager; the local player pointer keeps it alive for the
    // zebUnInit that follows.
    rspCloseResult(*code);
    player->zebUnInit();
}

void NBLogicPlayer::setRenderEnabled(bool enabled)
{
    if (auto player = bridge())
        player->setRenderEnable(enabled);
}

void NBLogicPlayer::setSubtitleFontSize(int size)
{
    if (auto player = bridge())
        player->setSubtitleFontSize(size);
}

NBText NBLogicPlayer::currentSubtitlePath() const
{
    NBPlayData *play = playData();
    if (!play)
        return std::nullopt;
    // At most one record counts as loaded, because subtitleDownloaded resets the others before it
    // marks its own.
    for (const auto &subtitle : subtitlesOf(*play))
        if (subtitle && subtitle->uSubTitleState == SubtitleLoaded)
            return subtitle->strPath;
    return std::nullopt;
}

uint32_t NBLogicPlayer::getIScreenSnptIndexBySliberValue(float seconds) const
{
    auto player = bridge();
    const double *frames = nullptr;
    uint32_t count = 0;
    if (player)
        player->getFLVKeyFramesAndSize(&frames, &count);
    // Without a bridge or key frames the answer is 0, the same as for the first frame.
    if (!frames || count == 0)
        return 0;
    int64_t wanted = wholeSeconds(seconds);
    // The first key frame not earlier than the position.
    uint32_t low = 0, high = count;
    // Frames before low are earlier than the position, those from high on are not; the times must
    // be ascending. With 0, 5, 10 and a wanted 7, 5 is too early and low becomes 2, then 10 fits
    // and the answer is 2.
    while (low < high) {
        uint32_t mid = low + (high - low) / 2;
        // The frame time is cut to whole seconds like the position, so a frame at 7.9 serves a
        // wanted 7.
        if (int64_t(frames[mid]) < wanted)
            low = mid + 1;
        else
            high = mid;
    }
    // Equals count when the position lies after the last key frame, so a caller has to check it
    // before using it as an index.
    return low;
}

// ---- subtitles ------------------------------------------------------------------------

void NBLogicPlayer::UnLoadSubtitle()
{
    NBPlayData *play = playData();
    if (play)
        for (const auto &subtitle : subtitlesOf(*play))
            if (subtitle) {
                // With state and path cleared, currentSubtitlePath finds nothing, and a later
                // definition switch doesn't bring the subtitle back.
                subtitle->uSubTitleState = SubtitleNotLoaded;
                subtitle->strPath.reset();
            }
    if (auto player = bridge())
        player->unloadSubtitle();
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    // 1 for unloading, 0 for choosing a subtitle; both send usage event 35. Set before the event,
    // which expects its fields already in the record.
    if (data && data->reportData)
        data->reportData->iActionPromoter = 1;
    if (links.usageEvent)
        links.usageEvent(35);
}

void NBLogicPlayer::downloadSubTitleFileAtIndex(uint32_t index)
{
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    NBPlayData *play = playData();
    if (!data || !play)
        return;
    // Clears the earlier choice first, so that a failure below leaves no record marked as loaded.
    for (const auto &subtitle : subtitlesOf(*play))
        if (subtitle)
            subtitle->uSubTitleState = SubtitleNotLoaded;
    if (data->reportData)
        data->reportData->iActionPromoter = 0;
    play->uSelectedSubtileIndex = index;
    if (links.usageEvent)
        links.usageEvent(35);

    // An index past the end takes the first record.
    std::shared_ptr<NBPlayDataSubTitle> record;
    const auto &list = subtitlesOf(*play);
    if (!list.empty())
        record = list[index < list.size() ? index : 0];
    // Reached for an empty list as well as for an empty entry in it.
    if (!record) {
        postSubtitleResult(this, missingSubtitleError());
        return;
    }
    record->uSubTitleState = SubtitleDownloading;
    std::string url = record->strUrl.value_or("");
    // Only web addresses are fetched. Any other text, an absent address included, takes back the
    // downloading state and reports the file as missing.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        record->uSubTitleState = SubtitleNotLoaded;
        postSubtitleResult(this, missingSubtitleError());
        return;
    }
    std::string folder = data->appData ? data->appData->strBufferPath.value_or("") : "";
    // Always a plain name inside the buffer folder, whatever the server named it.
    std::string dest = fnd::appendPathComponent(
        folder, NBSubtitleFileName(record->strSubTitleName, record->strScid));
    // The folders are worked out here, so the worker gets plain copies and doesn't touch the
    // shared data.
    std::string cache = NBSubtitleCacheFolder();
    // Weak, so a slow download doesn't keep this object alive. The record is held strongly and
    // stays valid even if the list is cleared meanwhile.
    std::weak_ptr<NBLogicPlayer> weak = std::static_pointer_cast<NBLogicPlayer>(shared_from_this());
    fnd::dispatchGlobalAsync([weak, record, url, dest, cache, folder] {
        fnd::Error error;
        // The download is tried only when the folder exists or could be made.
        bool ok = fnd::createDirectories(folder) && NBSubtitleDownload(url, dest, cache, &error);
        // A failed folder leaves the error untouched, so its empty domain tells this case from a
        // download that filled in its own error.
        if (!ok && error.domain.empty())
            error = fnd::Error{fnd::kUrlErrorDomain, fnd::URL_ERR_CANNOT_WRITE_FILE,
                               "cannot create " + folder};
        // Back to the main thread before the records, the bridge or the observers are touched.
        fnd::dispatchMainAsync([weak, record, dest, ok, error] {
            if (auto self = weak.lock())
                self->subtitleDownloaded(record, dest, ok, error);
        });
    });
}

void NBLogicPlayer::subtitleDownloaded(std::shared_ptr<NBPlayDataSubTitle> record,
                                       const std::string &dest, bool ok, const fnd::Error &error)
{
    if (ok && fnd::fileExists(dest)) {
        record->strPath = dest;
        // The list may have changed since the download began, so it is read again here and its
        // records are reset before this one is marked.
        if (NBPlayData *play = playData())
            for (const auto &other : subtitlesOf(*play))
                if (other)
                    other->uSubTitleState = SubtitleNotLoaded;
        record->uSubTitleState = SubtitleLoaded;
        if (auto player = bridge()) {
            // The old subtitle goes before the new one is loaded.
            player->unloadSubtitle();
            player->loadSubtitleWithPath(dest);
        }
        postSubtitleResult(this, fnd::Value());
        return;
    }
    record->uSubTitleState = SubtitleNotLoaded;
    // A download that succeeded but left no file gets the logic error -1; otherwise the download's
    // own error is passed on.
    postSubtitleResult(this, ok ? NBError::logicError(-1, "") : fnd::Value(error));
}

// ---- timers ---------------------------------------------------------------------------

void NBLogicPlayer::startAllTimer()
{
    // Timers that already run are kept, so a repeated call doesn't create a second set.
    if (!currentPosTimer)
        currentPosTimer =
            std::make_unique<NBLogicTimer>(kPositionInterval, [this] { currentPosTimerProc(); });
    if (!downLoadRateTimer)
        downLoadRateTimer =
            std::make_unique<NBLogicTimer>(kRateInterval, [this] { downLoadRateTimerProc(); });
    if (!bufferPercentTimer)
        bufferPercentTimer = std::make_unique<NBLogicTimer>(kBufferPercentInterval,
                                                            [this] { bufferPercentTimerProc(); });
}

void NBLogicPlayer::pauseAllTimer()
{
    for (auto *timer : {&currentPosTimer, &downLoadRateTimer, &bufferPercentTimer})
        if (*timer)
            (*timer)->pause();
}

void NBLogicPlayer::reclokAllTimer()
{
    for (auto *timer : {&currentPosTimer, &downLoadRateTimer, &bufferPercentTimer})
        if (*timer)
            (*timer)->reclock();
}

void NBLogicPlayer::closeAllTimer()
{
    // A null timer also tells the foreground and background observers that no play is loaded.
    currentPosTimer.reset();
    downLoadRateTimer.reset();
    bufferPercentTimer.reset();
}

void NBLogicPlayer::currentPosTimerProc()
{
    auto player = bridge();
    NBPlayData *play = playData();
    if (!player || !play)
        return;
    int64_t buffered = 0, position = 0;
    player->getBufferedTime(&buffered);
    player->getCurrentPos(&position);
    // Position and length are both whole seconds turned into float the same way, so the exact
    // comparison below holds when, say, 90 meets 90.
    play->fVideoCurrentTime = float(position);
    if (auto target = showCurrentPosDelegate.lock())
        target->showCurrentPos(float(position), float(buffered));
    // The end of the video closes the play.
    if (play->fVideoTotalTime == float(position))
        close();
}

void NBLogicPlayer::downLoadRateTimerProc()
{
    auto player = bridge();
    if (!player)
        return;
    int kilobits = 0;
    player->getDownloadRate(&kilobits);
    // Eight bits to the byte, with the remainder dropped: 1007 gives 125.
    int rate = kilobits / 8;
    if (auto target = showDownLoadRateDelegate.lock())
        target->showDownLoadRate(float(rate));
    if (auto stats = statistics())
        stats->downloadSpeedRecord(rate);
}

void NBLogicPlayer::bufferPercentTimerProc()
{
    auto player = bridge();
    if (!player)
        return;
    int percent = 0;
    player->getBufferedPersent(&percent);
    if (auto target = bufferPercentDelegate.lock())
        target->showBufferPercent(percent);
}

// ---- the bridge's results -----------------------------------------------------------

// A shared file has no cloud record: its online subtitles are asked by the
// gcid the hub gives for its content id, once the hub has answered, and
// only while the same file is still the one loaded.
void NBLogicPlayer::requestLanShareSubtitles(const NBPlayData &play)
{
    if (!links.gcidByCid || !isSet(play.strCid))
        return;
    std::weak_ptr<NBLogicPlayer> weak = std::static_pointer_cast<NBLogicPlayer>(shared_from_this());
    // Copied, because the answer comes later, when the record may describe another file.
    std::string cid = *play.strCid;
    links.gcidByCid(cid, play.ullFileSize, [weak, cid](const std::string &gcid) {
        auto self = weak.lock();
        NBPlayData *now = playData();
        // An absent content id differs from cid too, so a record that was reset in the meantime
        // also drops the answer.
        if (!self || !now || now->iPlayType != PlayTypeLanShare || now->strCid != cid)
            return;
        now->strGcid = gcid;
        if (auto vod = self->links.vod.lock())
            vod->reqGetSubTitle();
    });
}

void NBLogicPlayer::requestSubtitles(NBPlayData &play)
{
    // Emptied before the requests below, so subtitles of an earlier video don't mix with the new
    // ones.
    if (play.marSubTitles)
        play.marSubTitles->clear();
    else
        play.marSubTitles = nb_newList<std::shared_ptr<NBPlayDataSubTitle>>(0);
    switch (play.iPlayType) {
    case PlayTypeCloud:
    case PlayTypeLocal:
        if (auto vod = links.vod.lock())
            vod->reqGetSubTitle();
        break;
    case PlayTypeLanShare:
        // A shared file has two sources: the files beside the video, and the online subtitles
        // asked for through its gcid.
        if (links.findSubTitlesForPlayer)
            links.findSubTitlesForPlayer(play.strVideoName.value_or(""));
        requestLanShareSubtitles(play);
        break;
    default:
        break;
    }
    if (play.iPlayType == PlayTypeCloud)
        if (auto vod = links.vod.lock())
            vod->reqGetScreenSnpt();
}

void NBLogicPlayer::rspLoadResult(long code)
{
    auto player = bridge();
    NBPlayData *play = playData();
    fnd::Value error = errorOf("playerLoadError", code);
    if (code != 0) {
        if (auto stats = statistics())
            stats->setLPlayResult(int32_t(code));
    } else if (player && play) {
        // A length already known means this play has been loaded before. A new play must start
        // with 0, or it gets neither timers nor subtitle requests.
        if (play->fVideoTotalTime != 0) {
            // The reload of a definition switch: the subtitle comes back
            // once the new stream has settled. The length is the new
            // stream's, which may differ by a second from the old one's:
            // the end of the play is where this stream ends.
            int64_t total = 0;
            if (player->getTotalTime(&total) == 0 && total > 0)
                play->fVideoTotalTime = float(total);
            reclokAllTimer();
            NBText path = currentSubtitlePath();
            if (isSet(path)) {
                std::weak_ptr<NBLogicPlayer> weak =
                    std::static_pointer_cast<NBLogicPlayer>(shared_from_this());
                // The play may end during the delay, so both this object and the bridge are looked
                // up again when it is over.
                fnd::dispatchMainAfter(kSubtitleReloadDelay, [weak, path] {
                    if (auto self = weak.lock())
                        if (auto again = self->bridge())
                            again->loadSubtitleWithPath(*path);
                });
            }
        } else {
            int64_t total = 0;
            // The first load of this play. The length stored here is what later marks a reload and
            // what currentPosTimerProc compares with for the end.
            player->getTotalTime(&total);
            play->fVideoTotalTime = float(total);
            startAllTimer();
            requestSubtitles(*play);
        }
        player->setVideoRect();
        if (play->iVideoStartTime != 0) {
            // A start at or past the end goes back to the beginning: 95 in a video of 90 seconds
            // gives 0.
            player->setSeek(play->iVideoStartTime < play->fVideoTotalTime ? play->iVideoStartTime
                                                                          : 0);
        } else {
            // A switch made at 0 s ends here: no seek result follows to
            // end it, and the next seek of the play is a plain seek.
            switchFlag = false;
            player->play();
        }
        if (play->iPlayType == PlayTypeCloud)
            play->strVodServerHost = player->GetVodServerHost();
        if (play->iPlayType == PlayTypeCloud || play->iPlayType == PlayTypeLanShare)
            play->uVodTaskId = player->vodTaskId();
    }
    // Posted for failures as well; a null error means the stream is loaded.
    NBNotificationCenter::postNotificationName("rspPlayerLoad:", error, nullptr);
    if (auto stats = statistics())
        stats->loadEnd();
}

void NBLogicPlayer::rspPlayResult(long code)
{
    if (code == 0)
        if (auto player = bridge())
            if (player->getVideoRenderState())
                player->setVideoRenderState(false);
    postWithObjectError("rspPlayerPlay", "playerPlayError", code);
}

void NBLogicPlayer::rspPauseResult(long code)
{
    postWithObjectError("rspPlayerPause:", "playerPlayError", code);
}

void NBLogicPlayer::rspSeekResult(long code)
{
    // Shows the new position at once instead of at the timer's next turn.
    if (code == 0 && currentPosTimer)
        currentPosTimer->fireNow();
    // The seek that rspLoadResult makes after a switch is reported as the switch's end. The flag
    // is cleared first, so the next seek counts as a plain one.
    if (switchFlag) {
        switchFlag = false;
        postWithObjectError("rspPlayerSwitch:", "playerSeekError", code);
    } else {
        postWithObjectError("rspPlayerSeek:", "playerSeekError", code);
    }
}

void NBLogicPlayer::rspCloseResult(long code)
{
    // Only a close that worked leads to the reload; a failed one ends the play even during a
    // switch. The flag stays set here, since the load and seek that follow still belong to the
    // switch.
    if (code == 0 && switchFlag) {
        loadCurrentUrl();
        return;
    }
    if (auto stats = statistics())
        stats->end();
    // Posted before the bridge is dropped, so observers can still reach it.
    postWithObjectError("rspPlayerClose:", "playerCloseError", code);
    unLoadPlayerModular();
}

void NBLogicPlayer::unLoadPlayerModular()
{
    switchFlag = false; // the play is over, whatever was under way
    const auto &modules = NBSupportCore::shareSupportCore()->modularManager;
    if (!modules || !modules->playerModular())
        return;
    // The external screen is let go while the manager still holds the bridge.
    if (bScreenConnect)
        modules->playerModular()->closeHMDI();
    modules->setPlayerModular(nullptr);
}

void NBLogicPlayer::rspPlayerBufferringState(long state)
{
    // 1 starts a buffering phase and 0 ends it; other values are ignored. The percentage is polled
    // only in between.
    if (state == 1) {
        if (bufferPercentTimer)
            bufferPercentTimer->fireNow();
        if (auto target = bufferPercentDelegate.lock())
            target->bufferStart();
        if (auto stats = statistics())
            stats->bufferStart();
    } else if (state == 0) {
        if (bufferPercentTimer)
            bufferPercentTimer->pause();
        if (auto target = bufferPercentDelegate.lock())
            target->bufferFinsih();
        if (auto stats = statistics())
            stats->bufferEnd();
    }
}
