// Events of the offline download and of the in-app browser's detection.
#include <cstring>

#include "NBDetectRecords.h"
#include "NBExtensions.h"
#include "NBLogicReport.h"
#include "NBReply.h"
#include "NBReportFields.h"
#include "em_detect.h"
#include "gqm_api.h"

using namespace NBReportFields;
using NBReportText::extension;

using VaveriItem = std::shared_ptr<NBVaveriCellData>;

// Builds and finishes the report records for offline tasks and the in-app browser, events 15 to 26
// and 44. A builder reads the scratch record and the data lists, clears most of the scratch fields
// it used, and either sends the record at once or parks it: per event number in slots_, per action
// id in create_map_, or per page in detect_map_. The matching rsp or complete method later adds
// the result, network and elapsed time and sends it. Callers must therefore fill the scratch
// fields before they call a builder; in the position and promoter fields, -1 stands for nothing
// set.
static std::optional<VaveriItem> vaveri_item(bool in_bt, int32_t index)
{
    const NBVaveriData &vaveri = *data().vaveriData;
    return SafeArray::objAtIndex(in_bt ? vaveri.marSubFileList : vaveri.marVaveriList,
                                 static_cast<size_t>(index));
}

static bool is_bt(const NBVaveriCellData &task)
{
    return task.uTaskType == kVaveriBtTaskType;
}

// A missing list counts as 0 and null entries are skipped. The bool adds 0 or 1, so a list of one
// null, one BT task and one plain task gives 1.
static size_t bt_count(const NBList<VaveriItem> &list)
{
    size_t n = 0;
    if (list)
        for (const auto &task : *list)
            n += task && is_bt(*task);
    return n;
}

// Counts null entries too, unlike bt_count, so the two numbers differ by more than the plain tasks
// if the list has gaps.
static size_t count(const NBList<VaveriItem> &list)
{
    return list ? list->size() : 0;
}

// ---- event 15: the offline list, completed on request --------------------------------------

void NBLogicReport::vaveriGetListReport()
{
    // The record goes straight into its slot with no reply handler named, so it waits there until
    // sendReportNow(15) finishes it. A second request before that overwrites the first.
    NBReportMaker maker = make(15, User::UserId, false);
    maker.add(7, d(scratch().iActionPromoter)).begin(now());
    scratch().iActionPromoter = -1;
    slots_[15] = maker.take();
}

// Stores the time from the request to the first response in field 17, ahead of completion. With a
// begin time of 100.0 and a call at 100.25 the field becomes "0.2500".
void NBLogicReport::recordFirstResponseTimeForVaveriGetList()
{
    NBReportRecord *record = slots_[15] ? &*slots_[15] : nullptr;
    // A field 17 that is already there is kept, so later responses of the same request don't
    // change it. Without a begin time there is nothing to subtract from.
    if (!record || record->has("u17") || !record->actionBeginTime)
        return;
    record->set(17, NBReportText::format("%.4lf", now() - *record->actionBeginTime));
}

// Expects lResult to hold the outcome of the list request and the lists and space figures to be
// updated already.
void NBLogicReport::completeVaveriGetList()
{
    if (!slots_[15])
        return;
    // The record leaves the slot before it is filled, so a repeated call finds the slot empty and
    // can't send it twice.
    NBReportRecord r = std::move(*slots_[15]);
    slots_[15].reset();
    NBReportData &s = scratch();
    const NBVaveriData &vaveri = *data().vaveriData;
    // Taken before lResult is cleared below; the counts and sizes further down depend on the
    // outcome, not on the reset value.
    bool ok = s.lResult == 0;
    r.set(6, QZCommonKitsNB::getTimeStamp());
    r.set(8, d(s.lResult));
    s.lResult = 0;
    // On failure the counts and sizes go out as "0", whatever the lists still hold.
    r.set(9, ok ? d(static_cast<int64_t>(count(vaveri.marNormalVaveriList))) : "0");
    r.set(10, ok ? d(static_cast<int64_t>(bt_count(vaveri.marNormalVaveriList))) : "0");
    r.set(11, ok ? d(static_cast<int64_t>(count(vaveri.marOverdueVaveriList))) : "0");
    r.set(12, ok ? d(static_cast<int64_t>(bt_count(vaveri.marOverdueVaveriList))) : "0");
    r.set(13, ok ? llu(vaveri.ullVaveriTotalSpace) : "0");
    r.set(14, ok ? llu(vaveri.ullVaveriUsedSpace) : "0");
    r.set(15, networkStatus());
    // Kept as an optional because its two uses differ: field 16 turns a missing time into "0",
    // field 17 takes it as it is.
    NBText total = elapsed(r);
    r.set(16, total.value_or("0"));
    // If no first response was recorded, the total time stands in for it.
    if (!r.has("u17"))
        r.set(17, total);
    send(std::move(r));
}

// Finishes records that wait for an explicit call and not for a reply: the list (15) and a create
// (20). Other event numbers do nothing.
void NBLogicReport::sendReportNow(int32_t event)
{
    // Both branches read the data records, so without a data manager there is nothing to complete.
    if (!NBSupportCore::shareSupportCore()->dataManager)
        return;
    if (event == 15) {
        completeVaveriGetList();
    } else if (event == 20) {
        // The key is the id in decimal, the same form vaveriCreateReport files it under. It has to
        // be built before the id is cleared on the next line.
        std::string key = llu(scratch().uActionId);
        scratch().uActionId = 0;
        if (create_map_.count(key))
            completeCreatVaveriTaskReport(key);
    }
}

// ---- events 16 to 19: one task of the list --------------------------------------------------

// The fields u7 to u10 that the task events share.
static void add_task_head(NBReportMaker &maker, const NBVaveriCellData &task, std::string second)
{
    // Field 8 differs by event: 16, 17 and 19 pass whether the task is a BT, while 18 passes the
    // scratch bInBT number.
    maker.add(7, llu(task.ullTaskId))
        .add(8, std::move(second))
        .add(9, orZero(task.strCidHex))
        .add(10, llu(task.ullTaskSize));
}

// Starts event 16. Fields 12, 14 and 15 stay open for whichever of the three reply handlers gets
// the record.
void NBLogicReport::vaveriOpenReport()
{
    NBReportData &s = scratch();
    if (s.iActionFileIndex == -1)
        return;
    // Taken before the lookup so that the elapsed time covers the whole action.
    double begin = now();
    auto item = vaveri_item(s.bInBT != 0, s.iActionFileIndex);
    // Cleared even if the lookup fails, unlike in take_task, which keeps a position that named no
    // task.
    s.iActionFileIndex = -1;
    if (!item)
        return;
    const NBVaveriCellData &task = **item;
    NBReportMaker maker = make(16, User::UserId);
    add_task_head(maker, task, is_bt(task) ? "1" : "0");
    maker.add(11, typeOf(task.strTaskName)).add(13, extension(task.strTaskName)).begin(begin);
    // The kind of task decides which reply ends the open: a BT waits for its file list, file types
    // 7 and 8 for the video URL, and the rest for the plain open reply.
    if (is_bt(task))
        hold(16, maker.take(), {{"rspOpenBt:", &NBLogicReport::rspOpenBt}});
    else if (task.iFileType == 7 || task.iFileType == 8)
        hold(16, maker.take(),
             {{"rspVodOpenVideo:", &NBLogicReport::rspGetVodUrl, "rspVodOpenVideo:vaveri"}});
    else
        hold(16, maker.take(), {{"rspOpenVaveriTask:", &NBLogicReport::rspOpenVaveriTask}});
}

// Leaves fields 11 and 13 alone: they come from the builder, or from rspOpenBt when a BT opened
// successfully.
static void fill_open(NBReportRecord &r, const std::string &result, const std::string &network,
                      std::string elapsed)
{
    r.set(12, result);
    r.set(14, network);
    r.set(15, std::move(elapsed));
}

// A successful reply replaces the type and extension of the BT task with those of its largest
// file; a failed one keeps the builder's values.
void NBLogicReport::rspOpenBt(const fnd::Value &p)
{
    complete(16, "rspOpenBt:", [&](NBReportRecord &r) {
        if (succeeded(p)) {
            // The largest file; the first of equal sizes wins.
            auto largest = std::make_shared<NBVaveriCellData>();
            // The search starts from a blank cell. If there is no list or no entry beats the blank
            // cell's size, the blank cell's own type and name are reported. Sizes 5, 9, 9 pick the
            // second entry.
            if (const auto &files = data().vaveriData->marSubFileList)
                for (const auto &file : *files)
                    if (file && file->ullTaskSize > largest->ullTaskSize)
                        largest = file;
            r.set(11, d(largest->iFileType));
            r.set(13, largest->strTaskName ? NBText(extension(largest->strTaskName)) : NBText());
        }
        fill_open(r, resultCode(p), networkStatus(), elapsedOrZero(r));
    });
}

void NBLogicReport::rspGetVodUrl(const fnd::Value &p)
{
    // Drops the task id when the open failed, as vaveriPlayReport would otherwise report it with
    // the next playback. This applies only while event 16 is held, since the same notification
    // also serves event 33.
    if (slots_[16] && !succeeded(p))
        scratch().ullVaveriTaskId = 0;
    complete(16, "rspVodOpenVideo:vaveri", [&](NBReportRecord &r) {
        fill_open(r, resultCode(p), networkStatus(), elapsedOrZero(r));
    });
}

void NBLogicReport::rspOpenVaveriTask(const fnd::Value &p)
{
    complete(16, "rspOpenVaveriTask:", [&](NBReportRecord &r) {
        fill_open(r, resultCode(p), networkStatus(), elapsedOrZero(r));
    });
}

// The position's task of the main list (or, with in_bt, of the BT file
// list); the position goes back to -1 only when it named one.
static std::optional<VaveriItem> take_task(bool in_bt)
{
    NBReportData &s = scratch();
    if (s.iActionFileIndex == -1)
        return std::nullopt;
    auto item = vaveri_item(in_bt, s.iActionFileIndex);
    if (item)
        s.iActionFileIndex = -1;
    return item;
}

// A BT reports "0" in place of an extension. Event 18 doesn't go through here and takes the
// extension of a BT's name as well.
static std::string extension_unless_bt(const NBVaveriCellData &task)
{
    return is_bt(task) ? "0" : extension(task.strTaskName);
}

void NBLogicReport::vaveriRemoveReport()
{
    double begin = now();
    // Looks in the main list whatever bInBT says; removal concerns whole tasks.
    auto item = take_task(false);
    if (!item)
        return;
    const NBVaveriCellData &task = **item;
    const NBVaveriData &vaveri = *data().vaveriData;
    NBReportMaker maker = make(17, User::UserId);
    add_task_head(maker, task, is_bt(task) ? "1" : "0");
    // Field 14 is the space left, total minus used: 100 and 30 give 70. The subtraction relies on
    // used not exceeding total. Fields 12, 17 and 18 are left for the reply.
    maker.add(11, d(task.iFileType))
        .add(13, llu(vaveri.ullVaveriTotalSpace))
        .add(14, llu(vaveri.ullVaveriTotalSpace - vaveri.ullVaveriUsedSpace))
        .add(15, d(task.uTaskState))
        .add(16, extension_unless_bt(task))
        .begin(begin);
    hold(17, maker.take(), {{"rspDeleteVaveriTask:", &NBLogicReport::rspDeleteVaveriTask}});
}

void NBLogicReport::rspDeleteVaveriTask(const fnd::Value &p)
{
    complete(17, "rspDeleteVaveriTask:", [&](NBReportRecord &r) {
        r.set(12, resultCode(p));
        r.set(17, networkStatus());
        r.set(18, elapsedOrZero(r));
    });
}

void NBLogicReport::vaveriDownloadReport()
{
    double begin = now();
    // Read once, because the same value picks the list and goes out as field 8. It isn't cleared
    // here.
    int32_t in_bt = scratch().bInBT;
    auto item = take_task(in_bt != 0);
    if (!item)
        return;
    const NBVaveriCellData &task = **item;
    NBReportMaker maker = make(18, User::UserId);
    add_task_head(maker, task, d(in_bt));
    // These are the sizes of the device's disk, whereas event 17 reports the offline space. Fields
    // 12, 15, 17 and 18 follow with the reply.
    maker.add(11, d(task.iFileType))
        .add(13, llu(NBDevice::getTotalDiskSpace()))
        .add(14, llu(NBDevice::getFreeDiskSpace()))
        .add(16, extension(task.strTaskName))
        .add(19, d(data().appData->bVaveriSpeedUp))
        .begin(begin);
    hold(18, maker.take(), {{"rspDownloadTask:", &NBLogicReport::rspDownloadTask}});
}

void NBLogicReport::rspDownloadTask(const fnd::Value &p)
{
    complete(18, "rspDownloadTask:", [&](NBReportRecord &r) {
        r.set(12, resultCode(p));
        // The level is read when the reply arrives, so it has to be in the scratch record by then.
        // It is cleared after use, on failure too, so that the next download doesn't inherit it.
        r.set(15, d(scratch().iUrlLevel));
        scratch().iUrlLevel = -1;
        r.set(17, networkStatus());
        r.set(18, elapsedOrZero(r));
    });
}

void NBLogicReport::vaveriRenewReport()
{
    double begin = now();
    auto item = take_task(false);
    if (!item)
        return;
    const NBVaveriCellData &task = **item;
    NBReportMaker maker = make(19, User::UserId);
    add_task_head(maker, task, is_bt(task) ? "1" : "0");
    // Fields 12, 15 and 16 are skipped because rspDelayVaveriTask fills them.
    maker.add(11, d(task.iFileType))
        .add(13, llu(task.uLeftDays))
        .add(14, extension_unless_bt(task))
        .begin(begin);
    hold(19, maker.take(), {{"rspDelayVaveriTask:", &NBLogicReport::rspDelayVaveriTask}});
}

void NBLogicReport::rspDelayVaveriTask(const fnd::Value &p)
{
    complete(19, "rspDelayVaveriTask:", [&](NBReportRecord &r) {
        r.set(12, resultCode(p));
        r.set(15, networkStatus());
        r.set(16, elapsedOrZero(r));
    });
}

// ---- event 20: creates, by action id -------------------------------------------------------

void NBLogicReport::vaveriCreateReport()
{
    NBReportData &s = scratch();
    // A create counts only with both a promoter and a URL. Returning here leaves the scratch
    // fields and the action id untouched.
    if (s.iActionPromoter == -1 || isEmpty(s.strURL))
        return;
    double begin = now();
    // A copy, since strURL is cleared below.
    std::string url = *s.strURL;
    int32_t type = gqm_vaveri_get_url_type(url.c_str());
    NBReportMaker maker = make(20, User::UserId);
    // Field 10 depends on the URL type: types above 4 send an empty text, types up to 4 the value
    // derived from the URL, escaped first and then cut.
    maker.add(8, d(s.iActionPromoter))
        .add(9, d(type))
        .add(10, type > 4 ? ""
                          : NBReportText::cut(NBReportText::escaped(
                                QZCommonKitsNB::getEigenvalueByUrlOrPath(url))))
        .add(11, escapedOrEmpty(s.strName))
        .add(12, typeOf(s.strName))
        .add(13, extension(s.strName))
        .begin(begin);
    s.iActionPromoter = -1;
    s.strURL.reset();
    s.strName.reset();
    // An id that isn't known yet is 0, which files the record under "0" until
    // changeReportKeyForVaveriCreate moves it.
    std::string key = llu(s.uActionId);
    s.uActionId = 0;
    // A record already waiting under the same key is replaced.
    create_map_[key] = maker.take();
    if (s.lResult != 0)
        completeCreatVaveriTaskReport(key); // the engine refused the request
}

// Gives a create that was filed before its action id was known its real key, for example from "0"
// to "42". sendReportNow can then find it by that id.
void NBLogicReport::changeReportKeyForVaveriCreate()
{
    auto held = create_map_.find("0");
    if (held == create_map_.end())
        return;
    NBReportData &s = scratch();
    // The record must be moved out before the erase, which destroys the map entry and makes held
    // unusable.
    NBReportRecord record = std::move(held->second);
    create_map_.erase(held);
    std::string key = llu(s.uActionId);
    s.uActionId = 0;
    create_map_[key] = std::move(record);
    // As in vaveriCreateReport, an error already in lResult ends the event at once and no later
    // call has to.
    if (s.lResult != 0)
        completeCreatVaveriTaskReport(key);
}

// Sends the create held under the key, with the outcome taken from the scratch record. An unknown
// key returns before any scratch field is cleared.
void NBLogicReport::completeCreatVaveriTaskReport(const std::string &key)
{
    auto held = create_map_.find(key);
    if (held == create_map_.end())
        return;
    NBReportRecord r = std::move(held->second);
    create_map_.erase(held);
    NBReportData &s = scratch();
    bool ok = s.lResult == 0;
    r.set(7, ok ? llu(s.ullVaveriTaskId) : "0");
    // A path, when there is one, replaces the value that the builder derived from the URL.
    if (!isEmpty(s.strPath)) {
        r.set(10, QZCommonKitsNB::getEigenvalueByUrlOrPath(*s.strPath));
        s.strPath.reset();
    }
    r.set(14, d(s.lResult));
    r.set(15, ok ? (s.iTaskState == 3 ? "1" : "0") : "0");
    r.set(16, ok ? llu(s.ullFileSize) : "0");
    // The task id, state and size are cleared only when they were used; after a failure they stay
    // in the scratch record.
    if (ok) {
        s.ullVaveriTaskId = 0;
        s.iTaskState = -1;
        s.ullFileSize = 0;
    }
    // Cleared last, because ok and field 14 depend on it; a leftover error would make the next
    // create complete as failed right away.
    s.lResult = 0;
    r.set(17, networkStatus());
    r.set(18, elapsedOrZero(r));
    send(std::move(r));
}

// ---- events 21 and 22 ------------------------------------------------------------------------

void NBLogicReport::vaveriRecreateReport()
{
    double begin = now();
    auto item = take_task(false);
    if (!item)
        return;
    NBReportData &s = scratch();
    // Wipes leftovers of an earlier action so that rspReCreateVaveriTask reads only what this
    // re-create puts there. It happens after the lookup, so a call without a valid task changes
    // nothing.
    s.ullVaveriTaskId = 0;
    s.ullFileSize = 0;
    s.iTaskState = -1;
    const NBVaveriCellData &task = **item;
    NBReportMaker maker = make(21, User::UserId, false);
    maker.add(7, llu(task.ullTaskId))
        .add(8, cut(escaped(task.strTaskName)))
        .add(9, orZero(task.strCidHex))
        .add(10, llu(task.ullTaskSize))
        .add(11, d(task.iFileType))
        .add(12, extension_unless_bt(task))
        .begin(begin);
    hold(21, maker.take(), {{"rspReCreateVaveriTask:", &NBLogicReport::rspReCreateVaveriTask}});
}

void NBLogicReport::rspReCreateVaveriTask(const fnd::Value &p)
{
    complete(21, "rspReCreateVaveriTask:", [&](NBReportRecord &r) {
        NBReportData &s = scratch();
        bool ok = succeeded(p);
        r.set(6, QZCommonKitsNB::getTimeStamp());
        // Overwrites the old task's size from the builder with the new size, or with "0" on
        // failure. Field 7 keeps the old task id while field 14 gets the new one.
        r.set(10, ok ? llu(s.ullFileSize) : "0");
        r.set(13, resultCode(p));
        r.set(14, ok ? llu(s.ullVaveriTaskId) : "0");
        r.set(15, ok ? (s.iTaskState == VaveriTaskStateFinished ? "1" : "0") : "0");
        // The three values are consumed only on success; after a failure the next
        // vaveriRecreateReport clears them.
        if (ok) {
            s.ullFileSize = 0;
            s.ullVaveriTaskId = 0;
            s.iTaskState = -1;
        }
        r.set(16, networkStatus());
        r.set(17, elapsedOrZero(r));
    });
}

void NBLogicReport::vaveriPlayReport()
{
    NBReportData &s = scratch();
    const NBPlayData &play = *data().playData;
    // Copied and cleared in one go, so that a playback started later without a task doesn't report
    // this id.
    uint64_t task_id = s.ullVaveriTaskId;
    s.ullVaveriTaskId = 0;
    // The normal URL is tested first, so "1" goes out even when both are present; "0" means
    // neither.
    std::string definition = !isEmpty(play.strNormalUrl) ? "1"
                             : !isEmpty(play.strHighUrl) ? "2"
                                                         : "0";
    // A LAN share wins over the task id. Otherwise a task id gives "0" and none gives "1".
    std::string source = play.iPlayType == PlayTypeLanShare ? "2" : task_id != 0 ? "0" : "1";
    NBReportMaker maker = make(22, User::UserId, false);
    maker.add(7, llu(task_id))
        .add(8, orZero(play.strCid))
        .add(9, llu(play.ullFileSize))
        .add(10, extension(play.strVideoName))
        .add(23, definition)
        .add(27, source);
    // No begin time is set, and playerStatisticsFinished adds no elapsed time. Its durations come
    // from the scratch record.
    hold(22, maker.take(),
         {{"playerStatisticsFinished:", &NBLogicReport::playerStatisticsFinished}});
}

// ---- events 23 to 26: the browser -------------------------------------------------------------

void NBLogicReport::webOpenReport()
{
    NBReportData &s = scratch();
    if (isEmpty(s.strURL))
        return;
    NBReportMaker maker = make(23, User::UserId);
    maker.add(7, NBReportText::cut(*s.strURL))
        .add(8, d(s.iActionPromoter))
        .add(9, networkStatus())
        .add(10, escapedOrEmpty(s.strKey))
        .add(11, d(s.iSearhEngine))
        .add(12, d(s.lResult))
        .add(13, "0");
    // The record already holds these values as text, so the fields can be cleared before sending.
    // No reply is awaited.
    s.strURL.reset();
    s.strKey.reset();
    s.iActionPromoter = -1;
    s.iSearhEngine = -1;
    s.lResult = 0;
    sendNow(23, maker.take());
}

void NBLogicReport::webSaveReport()
{
    NBReportData &s = scratch();
    if (isEmpty(s.strURL))
        return;
    // The links are counted as they stand at the time of the call; a missing list counts as 0.
    const auto &links = data().detectData->marDetectQuicklinkList;
    NBReportMaker maker = make(24, User::UserId);
    maker.add(7, NBReportText::cut(*s.strURL))
        .add(8, d(s.iActionPromoter))
        .add(9, NBReportText::cut(escapedOrEmpty(s.strName)))
        .add(10, llu(links ? links->size() : 0))
        .add(11, d(s.lResult));
    s.strURL.reset();
    s.strName.reset();
    s.iActionPromoter = -1;
    s.lResult = 0;
    sendNow(24, maker.take());
}

// Must run while the link is still in the list, since its URL and name are read from there.
void NBLogicReport::webRemoveReport()
{
    NBReportData &s = scratch();
    const auto &links = data().detectData->marDetectQuicklinkList;
    size_t n = links ? links->size() : 0;
    // The sign is tested before the cast, which would turn a negative position into a huge one. A
    // position outside the list leaves the scratch record as it is.
    if (s.iActionFileIndex < 0 || static_cast<size_t>(s.iActionFileIndex) >= n)
        return;
    const NBDetectQuicklinkData &link = *(*links)[static_cast<size_t>(s.iActionFileIndex)];
    s.iActionFileIndex = -1;
    NBReportMaker maker = make(25, User::UserId);
    // Field 9 is the count after the removal, hence one less: 5 links report "4". The range check
    // guarantees that n is at least 1.
    maker.add(7, cut(link.strQuicklinkURL))
        .add(8, NBReportText::cut(escapedOrEmpty(link.strQuicklinkName)))
        .add(9, llu(n - 1));
    sendNow(25, maker.take());
}

void NBLogicReport::webDetectReport()
{
    NBReportData &s = scratch();
    if (isEmpty(s.strURL))
        return;
    // The copy outlives the reset and is the map key. The key is the full URL, while the report
    // carries the cut one, so the reply must name the page in full.
    std::string page = *s.strURL;
    s.strURL.reset();
    NBReportMaker maker = make(26, User::UserId, false);
    maker.add(7, NBReportText::cut(page)).begin(now());
    // Detecting the same page again before its reply replaces the waiting record and its begin
    // time.
    detect_map_[page] = maker.take();
    watch("rspDetectResource:", "rspDetectResource:", &NBLogicReport::rspDetectResource);
}

// Whether a detected link already has an offline task: a torrent-file link
// when the offline logic holds a task for its URL, any other when the
// engine marks it (status 2). A link the engine no longer has counts not.
static bool link_is_offline(uint32_t id, const std::function<bool(const std::string &)> &torrent)
{
    EM_DOWNLOADABLE_URL link = {};
    if (gqm_vaveri_get_downloadable_url_info(id, &link) != 0)
        return false;
    // The length is bounded by the array, so a URL that fills it without a terminator isn't read
    // past its end. Without a torrent callback the link counts as not offline.
    if (link.url_type == DetectLinkTorrent)
        return torrent && torrent(std::string(link.url, strnlen(link.url, sizeof link.url)));
    return link.status == 2;
}

void NBLogicReport::rspDetectResource(const fnd::Value &p)
{
    // The reply is an array with the page first and, optionally, an error second. Any other shape
    // is ignored and the record stays held.
    if (!p.isArray() || p.asArray().empty() || !p.asArray()[0].isString())
        return;
    const std::string &page = p.asArray()[0].asString();
    auto held = detect_map_.find(page);
    if (page.empty() || held == detect_map_.end())
        return;
    // Erasing the entry doesn't affect page, which refers to the reply and not to the map's key.
    NBReportRecord r = std::move(held->second);
    detect_map_.erase(held);
    fnd::Value error = p.asArray().size() > 1 ? p.asArray()[1] : fnd::Value();
    bool ok = !NBError::isError(error);
    const auto &ids = data().detectData->marDetectResourceIDList;
    int64_t offline = 0;
    // Entries that aren't numbers add 0 here but still count in field 9, which is the size of the
    // whole list.
    if (ok && ids)
        for (const fnd::Value &id : *ids)
            offline += id.isNumber() &&
                       link_is_offline(static_cast<uint32_t>(id.asUInt()), torrent_offline_);
    r.set(6, QZCommonKitsNB::getTimeStamp());
    r.set(8, resultCode(error));
    r.set(9, ok && ids ? d(static_cast<int64_t>(ids->size())) : "0");
    r.set(10, ok ? d(offline) : "0");
    r.set(11, networkStatus());
    r.set(12, elapsedOrZero(r));
    send(std::move(r));
    unwatch("rspDetectResource:");
}

// ---- event 44: the download URLs of an offline video
// ---------------------------------------------

void NBLogicReport::vaveriQueryDownloadTransReport()
{
    NBReportData &s = scratch();
    int32_t index = s.iActionFileIndex;
    // iActionPromoter serves as the list switch in this event: 0 picks the main list, anything
    // else the BT's files.
    bool in_bt = s.iActionPromoter != 0;
    s.iActionFileIndex = -1;
    s.iActionPromoter = -1;
    double begin = now();
    // The position isn't tested for -1 first; the cast in vaveri_item makes that the largest
    // size_t, beyond the end of any list.
    auto item = vaveri_item(in_bt, index);
    if (!item)
        return;
    const NBVaveriCellData &task = **item;
    NBReportMaker maker = make(44, User::UserId, false);
    maker.add(7, llu(task.ullTaskId))
        .add(8, in_bt ? "1" : "0")
        .add(9, orZero(task.strCidHex))
        .add(10, llu(task.ullTaskSize))
        .add(11, extension(task.strTaskName))
        .begin(begin);
    NBReportRecord record = maker.take();
    // The position and list are kept with the record because the URLs are read from the task only
    // when the reply arrives, long after the scratch fields were cleared.
    record.vaveriIndex = static_cast<uint32_t>(index);
    record.vaveriIsInBt = in_bt;
    hold(44, std::move(record),
         {{"rspGetVodUrlForDownload:", &NBLogicReport::rspGetVodUrlForDownload}});
}

void NBLogicReport::rspGetVodUrlForDownload(const fnd::Value &p)
{
    if (!slots_[44]) {
        unwatch("rspGetVodUrlForDownload:");
        return;
    }
    NBReportRecord &held = *slots_[44];
    // Reads the working keys and clears them in the same step, so the record no longer carries
    // them when it is completed.
    std::optional<uint32_t> index = std::exchange(held.vaveriIndex, std::nullopt);
    std::optional<bool> in_bt = std::exchange(held.vaveriIsInBt, std::nullopt);
    auto item = vaveri_item(in_bt.value_or(false), static_cast<int32_t>(index.value_or(0)));
    if (!item)
        return; // stays held, without its working keys
    // item shares ownership of the task, so this reference stays valid through complete even if
    // the list changes.
    const NBVaveriCellData &task = **item;
    complete(44, "rspGetVodUrlForDownload:", [&](NBReportRecord &r) {
        bool high = !isEmpty(task.strHighURLForDownload);
        bool normal = !isEmpty(task.strNormalURLForDownload);
        r.set(6, QZCommonKitsNB::getTimeStamp());
        r.set(12, resultCode(p));
        // Field 13 counts the URLs and field 14 names the better one. Both present give "2" and
        // "2", only high "1" and "2", only normal "1" and "1", none "0" and "0".
        r.set(13, d(int64_t{high} + int64_t{normal}));
        r.set(14, d(high ? 2 : normal ? 1 : 0));
        r.set(15, networkStatus());
        r.set(16, elapsedOrZero(r));
    });
}
