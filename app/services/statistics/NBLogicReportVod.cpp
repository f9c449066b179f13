// Events of the cloud play, and the playback completion of events 12 and 22.
#include "NBExtensions.h"
#include "NBLogicReport.h"
#include "NBReply.h"
#include "NBReportFields.h"

using namespace NBReportFields;
using NBReportText::format;

using VodItem = std::shared_ptr<NBVodCellData>;

// Builds the cloud play events 27 to 35 and completes the playback events 12 and 22. A builder
// takes a snapshot of the play data, the cloud list or the scratch record and holds it under its
// event number together with the notification that will answer it. The handler for that
// notification adds the result, network, elapsed time and whatever only the reply can know.
// Handlers read such values from the shared data records, so those must be updated before the
// notification arrives.
static std::string flag(bool value)
{
    return value ? "1" : "0";
}

// A missing list counts as 0, so a result above 0 also proves that marSubTitles can be
// dereferenced.
static size_t subtitle_count(const NBPlayData &play)
{
    return play.marSubTitles ? play.marSubTitles->size() : 0;
}

void NBLogicReport::vodTransWaitReport()
{
    const NBPlayData &play = *data().playData;
    NBReportMaker maker = make(27, User::UserId);
    // The texts are escaped before they are cut, so the limit applies to the escaped form. A
    // missing text stays missing and doesn't become "0".
    maker.add(7, cut(escaped(play.strOrignUrl)))
        .add(8, cut(escaped(play.strVideoName)))
        .add(9, flag(play.bIsBt))
        .begin(now());
    hold(27, maker.take(), {{"rspGetVodTransWait:", &NBLogicReport::rspGetVodTransWait}});
}

void NBLogicReport::rspGetVodTransWait(const fnd::Value &p)
{
    complete(27, "rspGetVodTransWait:", [&](NBReportRecord &r) {
        r.set(10, resultCode(p));
        r.set(11, networkStatus());
        r.set(12, elapsedOrZero(r));
        // Read at the reply because the wait time isn't known when the request starts.
        r.set(13, d(data().playData->iTransWaitTime));
    });
}

void NBLogicReport::vodAddRecordReport()
{
    const NBPlayData &play = *data().playData;
    NBReportMaker maker = make(28, User::UserId);
    maker.add(7, cut(escaped(play.strOrignUrl)))
        .add(8, cut(escaped(play.strVideoName)))
        .begin(now());
    hold(28, maker.take(), {{"rspAddVodFile:", &NBLogicReport::rspAddVodFile}});
}

void NBLogicReport::rspAddVodFile(const fnd::Value &p)
{
    complete(28, "rspAddVodFile:", [&](NBReportRecord &r) {
        r.set(9, resultCode(p));
        r.set(10, networkStatus());
        r.set(11, elapsedOrZero(r));
    });
}

// Serves both the query (29) and the saving (30) of a play position, which share their opening
// fields. Any number other than 29 is held as 30, so callers should pass only these two.
void NBLogicReport::vodPlayPosReport(int32_t event)
{
    const NBPlayData &play = *data().playData;
    NBReportMaker maker = make(event, User::UserId);
    // Fields 9 to 12 are left for the reply, hence the jump to 13. A video outside a BT has no
    // file index and reports "-1".
    maker.add(7, llu(play.ullUrlHash))
        .add(8, flag(play.bIsBt))
        .add(13, play.bIsBt ? llu(play.uBtIndex) : "-1")
        .begin(now());
    if (event == 29)
        hold(29, maker.take(), {{"rspQueryPlayPos:", &NBLogicReport::rspQueryPlayPos}});
    else
        hold(30, maker.take(), {{"rspRecordePlayPos:", &NBLogicReport::rspRecordePlayPos}});
}

void NBLogicReport::rspQueryPlayPos(const fnd::Value &p)
{
    complete(29, "rspQueryPlayPos:", [&](NBReportRecord &r) {
        r.set(9, resultCode(p));
        r.set(10, networkStatus());
        r.set(11, elapsedOrZero(r));
        // The start position is the answer to the query, so it can't be read before the reply.
        r.set(12, d(data().playData->iVideoStartTime));
    });
}

void NBLogicReport::rspRecordePlayPos(const fnd::Value &p)
{
    complete(30, "rspRecordePlayPos:", [&](NBReportRecord &r) {
        r.set(9, resultCode(p));
        r.set(10, networkStatus());
        r.set(11, elapsedOrZero(r));
        r.set(12, d(data().playData->iVideoEndTime));
    });
}

void NBLogicReport::vodGetListReport()
{
    NBReportData &s = scratch();
    NBReportMaker maker = make(31, User::UserId, false);
    // Field 8 is more than a report value: rspVodPlayList reads it back as the offset of the
    // request.
    maker.add(7, d(s.iActionPromoter))
        .add(8, d(s.iActionFileIndex))
        .add(9, d(s.iNumber))
        .begin(now());
    // Safe to clear now, as the record holds the three values as text. -1 marks them as unset for
    // the next action.
    s.iActionPromoter = s.iActionFileIndex = s.iNumber = -1;
    hold(31, maker.take(), {{"rspVodPlayList:", &NBLogicReport::rspVodPlayList}});
}

void NBLogicReport::rspVodPlayList(const fnd::Value &p)
{
    complete(31, "rspVodPlayList:", [&](NBReportRecord &r) {
        const auto &list = data().vodData->marVodList;
        // The offset comes from the record, because the scratch position was cleared when the
        // request was made. A missing field counts as 0.
        int64_t offset = std::atoll(r.get(8).value_or("0").c_str());
        r.set(6, QZCommonKitsNB::getTimeStamp());
        // The list holds earlier pages too, so the offset is subtracted to get what this request
        // added: 35 entries after a request at offset 20 report "15".
        r.set(10, d(static_cast<int64_t>(list ? list->size() : 0) - offset));
        r.set(11, resultCode(p));
        r.set(12, networkStatus());
        r.set(13, elapsedOrZero(r));
    });
}

void NBLogicReport::vodRemoveReport()
{
    NBReportData &s = scratch();
    auto item =
        SafeArray::objAtIndex(data().vodData->marVodList, static_cast<size_t>(s.iActionFileIndex));
    // Cleared before the check, so a position that names no entry isn't kept for the next action.
    s.iActionFileIndex = -1;
    if (!item)
        return;
    const NBVodCellData &vod = **item;
    NBReportMaker maker = make(32, User::UserId, false);
    // Only a BT has an info hash to report; others send "0". A BT whose hash is missing keeps the
    // field without a value.
    maker.add(7, llu(vod.ullUrlHash))
        .add(8, vod.bIsBt ? vod.strInfoHash : NBText("0"))
        .add(9, d(vod.bIsBt))
        .add(10, escaped(vod.strCreateTime))
        .add(11, escaped(vod.strPlayTime))
        .begin(now());
    hold(32, maker.take(), {{"rspVodDeleteTask:", &NBLogicReport::rspVodDeleteTask}});
}

void NBLogicReport::rspVodDeleteTask(const fnd::Value &p)
{
    complete(32, "rspVodDeleteTask:", [&](NBReportRecord &r) {
        r.set(6, QZCommonKitsNB::getTimeStamp());
        r.set(12, resultCode(p));
        r.set(13, networkStatus());
        r.set(14, elapsedOrZero(r));
    });
}

// Event 16 watches the same notification under another name. Both hold and complete use this
// constant, which keeps the two ends in step.
static constexpr const char *kVodOpenVideoWatch = "rspVodOpenVideo:vod";

void NBLogicReport::vodOpenReport()
{
    NBReportData &s = scratch();
    bool in_bt = s.bInBT != 0;
    const NBVodData &vod_data = *data().vodData;
    // The position refers to the files of the open BT or to the cloud list, depending on bInBT,
    // which stays set.
    auto item = SafeArray::objAtIndex(in_bt ? vod_data.marSubFileList : vod_data.marVodList,
                                      static_cast<size_t>(s.iActionFileIndex));
    s.iActionFileIndex = -1;
    if (!item)
        return;
    const NBVodCellData &vod = **item;
    NBReportMaker maker = make(33, User::UserId, false);
    // A file inside a BT is reported by the hash of the BT it belongs to plus its index there; an
    // entry of the main list by its own hash and "-1".
    maker.add(7, llu(in_bt ? vod.ullMainUrlHash : vod.ullUrlHash))
        .add(8, d(vod.bIsBt))
        .add(9, flag(in_bt))
        .add(10, vod.bIsBt || in_bt ? vod.strInfoHash : NBText("0"))
        .add(11, in_bt ? llu(vod.uBtIndex) : "-1")
        .add(12, escaped(vod.strCreateTime))
        .add(13, escaped(vod.strPlayTime))
        .begin(now());
    // Opening a BT is answered with its file list, opening anything else with a playable video, so
    // each needs its own handler. Both finish the same event.
    if (vod.bIsBt)
        hold(33, maker.take(), {{"rspVodOpenBT:", &NBLogicReport::rspVodOpenBT}});
    else
        hold(33, maker.take(),
             {{"rspVodOpenVideo:", &NBLogicReport::rspVodOpenVideo, kVodOpenVideoWatch}});
}

// Both answers to event 33 end here, so the fields that don't apply need fillers: a BT passes "0"
// for cid and size, a video "-1" for the file count.
static void fill_vod_open(NBReportRecord &r, std::string cid, std::string size, std::string files,
                          const std::string &result, const std::string &network,
                          std::string elapsed)
{
    r.set(6, QZCommonKitsNB::getTimeStamp());
    r.set(14, std::move(cid));
    r.set(15, std::move(size));
    r.set(16, std::move(files));
    r.set(17, result);
    r.set(18, network);
    r.set(19, std::move(elapsed));
}

void NBLogicReport::rspVodOpenBT(const fnd::Value &p)
{
    complete(33, "rspVodOpenBT:", [&](NBReportRecord &r) {
        const auto &files = data().vodData->marSubFileList;
        // "-1" means that the open failed, which keeps it apart from a BT that opened with no
        // files ("0").
        std::string count = succeeded(p) ? llu(files ? files->size() : 0) : "-1";
        fill_vod_open(r, "0", "0", count, resultCode(p), networkStatus(), elapsedOrZero(r));
    });
}

void NBLogicReport::rspVodOpenVideo(const fnd::Value &p)
{
    complete(33, kVodOpenVideoWatch, [&](NBReportRecord &r) {
        const NBPlayData &play = *data().playData;
        bool ok = succeeded(p);
        // On failure the play data may describe another video, so its cid and size aren't used.
        fill_vod_open(r, ok ? orZero(play.strCid) : "0", ok ? llu(play.ullFileSize) : "0", "-1",
                      resultCode(p), networkStatus(), elapsedOrZero(r));
    });
}

void NBLogicReport::vodGetSubTitlesReport()
{
    const NBPlayData &play = *data().playData;
    NBReportMaker maker = make(34, User::UserId, false);
    maker.add(7, orZero(play.strGcid)).add(8, orZero(play.strCid)).begin(now());
    hold(34, maker.take(), {{"rspVodGetSubTitle:", &NBLogicReport::rspVodGetSubTitle}});
}

void NBLogicReport::rspVodGetSubTitle(const fnd::Value &p)
{
    complete(34, "rspVodGetSubTitle:", [&](NBReportRecord &r) {
        const NBPlayData &play = *data().playData;
        bool ok = succeeded(p);
        size_t n = subtitle_count(play);
        r.set(6, QZCommonKitsNB::getTimeStamp());
        r.set(9, resultCode(p));
        r.set(10, ok ? llu(n) : "0");
        // Reports the first subtitle only. The test of n must come before the access, as the list
        // can be missing or empty.
        r.set(11, ok && n > 0 ? orZero((*play.marSubTitles)[0]->strScid) : "0");
        r.set(12, networkStatus());
        r.set(13, elapsedOrZero(r));
    });
}

void NBLogicReport::vodSelectOrCloseSutbtitleReport()
{
    NBReportData &s = scratch();
    const NBPlayData &play = *data().playData;
    int32_t promoter = s.iActionPromoter;
    s.iActionPromoter = -1;
    // Two things can be missing: the position may lie outside the list, and the entry itself may
    // be null. Either gives "0".
    auto chosen = SafeArray::objAtIndex(play.marSubTitles, play.uSelectedSubtileIndex);
    std::string scid = chosen && *chosen ? orZero((*chosen)->strScid) : "0";
    // Promoter 0 is the case that waits for a subtitle download; with any other value the record
    // is complete now and goes out at once.
    bool held = promoter == 0;
    // The last argument is false for a held record, whose field 6 is set by
    // rspDownloadSubTileFile.
    NBReportMaker maker = make(35, User::UserId, !held);
    maker.add(7, orZero(play.strGcid)).add(8, orZero(play.strCid));
    // Fields 9, 13 and 14 belong to the reply. Without one they get their final values here, "0"
    // for the result and the elapsed time.
    if (!held)
        maker.add(9, "0");
    maker.add(10, llu(subtitle_count(play))).add(11, d(promoter)).add(12, scid);
    if (!held) {
        maker.add(13, networkStatus()).add(14, "0");
        // Shares the slot: a close drops a chosen subtitle's waiting record.
        sendNow(35, maker.take());
        return;
    }
    hold(35, maker.begin(now()).take(),
         {{"rspDownloadSubTileFile:", &NBLogicReport::rspDownloadSubTileFile}});
}

void NBLogicReport::rspDownloadSubTileFile(const fnd::Value &p)
{
    complete(35, "rspDownloadSubTileFile:", [&](NBReportRecord &r) {
        r.set(6, QZCommonKitsNB::getTimeStamp());
        r.set(9, resultCode(p));
        r.set(13, networkStatus());
        r.set(14, elapsedOrZero(r));
    });
}

// One notification completes both playback records when both are held.
void NBLogicReport::playerStatisticsFinished(const fnd::Value &p)
{
    // The shared values are prepared once, so both records carry the same stamp and totals. The
    // scratch totals must be final by now, and they aren't cleared here.
    const NBReportData &s = scratch();
    std::string stamp = QZCommonKitsNB::getTimeStamp();
    std::string result = resultCode(p);
    std::string movie = format("%lld", static_cast<long long>(s.llTotalMovieTime));
    std::string played = format("%.4f", s.fTotalPlayTime);
    std::string loaded = format("%.4f", s.fTotalLoadTime);
    // Each record is moved out and its slot emptied before sending, so a repeated notification
    // doesn't send it again.
    if (slots_[12]) {
        NBReportRecord r = std::move(*slots_[12]);
        slots_[12].reset();
        r.set(6, stamp);
        r.set(11, result);
        r.set(12, movie);
        r.set(13, played);
        r.set(14, loaded);
        send(std::move(r));
    }
    if (slots_[22]) {
        NBReportRecord r = std::move(*slots_[22]);
        slots_[22].reset();
        r.set(6, stamp);
        r.set(10, result);
        r.set(11, movie);
        r.set(12, played);
        r.set(13, loaded);
        r.set(14, format("%.4f", s.fFirstBufferTime));
        r.set(15, d(s.iInterruptBufferCount));
        r.set(16, format("%.4f", s.fTotalInterruptBufferTime));
        r.set(17, d(s.iDragBufferCount));
        r.set(18, format("%.4f", s.fTotalDragBufferTime));
        r.set(19, d(s.iForegroundBufferCount));
        r.set(20, format("%.4f", s.fTotalForegroundBufferTime));
        r.set(21, d(s.iLevelSwitchBufferCount));
        r.set(22, format("%.4f", s.fTotalLevelSwitchBufferTime));
        // Field 23 is passed over next, as vaveriPlayReport already put the definition there; 27,
        // the source, is kept the same way.
        r.set(24, format("%.4f", s.fTotalWifiTime));
        r.set(25, format("%.4f", s.fTotalWWANTime));
        r.set(26, format("%.2f", s.fDownloadSpeedAtBuffering));
        send(std::move(r));
    }
    // Both slots are empty at this point, so no playback record needs the notification any more.
    unwatch("playerStatisticsFinished:");
}
