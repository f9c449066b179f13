// Events of the application, the account, the cloud box, the local
// downloads, the settings and the LAN share.
#include "NBExtensions.h"
#include "NBLogicReport.h"
#include "NBReply.h"
#include "NBReportFields.h"

using namespace NBReportFields;
using NBReportText::extension;
using NBReportText::format;

// The scratch position, reset to -1 when it named something; -1 stays.
static int32_t take_position()
{
    // The position is read out before the reset and goes back to -1 whatever it was. The caller
    // then owns the value, and a second call gets -1 until a raiser sets a new position.
    int32_t index = scratch().iActionFileIndex;
    scratch().iActionFileIndex = -1;
    return index;
}

// The item of list at the scratch position. The position goes back to -1
// once it names an item; naming none (or an item the list no longer
// holds), it stays.
template <typename List> static auto take_item(const List &list)
{
    // Item is the list's element type, a pointer-like handle, so a default-made Item stands for
    // "nothing to report" and callers test the result before using it.
    NBReportData &s = scratch();
    using Item = typename List::element_type::value_type;
    // The check has to come before the cast: -1 as a size_t is the largest index there is, not an
    // unset position.
    if (s.iActionFileIndex == -1)
        return Item();
    auto item = SafeArray::objAtIndex(list, static_cast<size_t>(s.iActionFileIndex));
    if (!item)
        return Item();
    // Reset only after the lookup succeeded. This differs from take_position, which spends the
    // position before the caller knows whether an item is there.
    s.iActionFileIndex = -1;
    return *item;
}

// The file's cid, size and type: fields 7 to 9 of the file events.
static NBReportMaker &add_file(NBReportMaker &maker, const NBText &cid, uint64_t size,
                               const NBText &name)
{
    // Returns the maker it was given, so callers can chain further fields or wrap the call in
    // add_disk. Field 10 is left to the caller or to the reply handler.
    return maker.add(7, orZero(cid)).add(8, llu(size)).add(9, typeOf(name));
}

// The device's total and free space: fields 11 and 12 of the download and
// remove events.
static NBReportMaker &add_disk(NBReportMaker &maker)
{
    return maker.add(11, llu(NBDevice::getTotalDiskSpace()))
        .add(12, llu(NBDevice::getFreeDiskSpace()));
}

void NBLogicReport::setupReport()
{
    // Nothing is awaited here, so the record goes out in the same call and no notification is
    // observed.
    sendNow(0, make(0, User::LastForReport).take());
}

void NBLogicReport::checkUpdateReport()
{
    NBReportData &s = scratch();
    const NBAppData &app = *data().appData;
    // The outcome is kept in ok because lResult goes back to 0 below, before fields 8 to 10 are
    // chosen. With lResult 5 the record gets "5" in field 7 and "0" in fields 8, 9 and 10; with
    // lResult 0 it gets the version and both flags.
    bool ok = s.lResult == 0;
    NBReportMaker maker = make(1, User::LastForReport);
    maker.add(7, d(s.lResult));
    s.lResult = 0;
    maker.add(8, ok ? app.strUpdateVersion : NBText("0"))
        .add(9, ok ? d(app.bAppUpdate) : "0")
        .add(10, ok ? d(app.bMandatoryUpdate) : "0")
        .add(11, networkStatus())
        .add(12, d(s.iUserChoice));
    // The scratch inputs are put back to their idle values once read, so that a later event does
    // not report this one's choice.
    s.iUserChoice = -1;
    sendNow(1, maker.take());
}

void NBLogicReport::registerReport()
{
    hold(3, make(3, User::Username).take(), {{"rspRegister:", &NBLogicReport::rspRegister}});
}

void NBLogicReport::rspRegister(const fnd::Value &p)
{
    // The lambda captures by reference, which holds because complete() runs it before returning.
    // The string must equal the one given to hold(), as it names the observation to end.
    complete(3, "rspRegister:", [&](NBReportRecord &r) {
        r.set(7, resultCode(p));
        r.set(8, succeeded(p) ? data().userData->strUserNewNo : NBText("0"));
        replacePeerIdIfNeeded(r);
    });
}

void NBLogicReport::loginReport()
{
    // The user id is not known until the login succeeds, so field 5 is left to rspLogin. The name
    // in field 7 is escaped and taken as it stands at the request.
    NBReportMaker maker = make(4, User::OnCompletion);
    maker.add(7, escaped(data().userData->strUsername)).add(15, d(scratch().iActionPromoter));
    scratch().iActionPromoter = -1;
    hold(4, maker.begin(now()).take(), {{"rspLogin:", &NBLogicReport::rspLogin}});
}

void NBLogicReport::rspLogin(const fnd::Value &p)
{
    complete(4, "rspLogin:", [&](NBReportRecord &r) {
        const NBUserData &user = *data().userData;
        bool ok = succeeded(p);
        // User data is read only after a success. A failed login sends "0" as the id and in the
        // three member flags, whatever the data manager still holds.
        r.set(5, ok ? llu(user.ullUserId) : "0");
        r.set(8, resultCode(p));
        // A failure gives "-1" and not "0" here, which keeps it apart from a successful login with
        // rank 0.
        r.set(9, ok ? format("%hd", static_cast<short>(user.usVipRank)) : "-1");
        r.set(10, ok ? d(user.bPlatinumVip) : "0");
        r.set(11, ok ? d(user.bYearVip) : "0");
        r.set(12, ok ? d(user.bVip) : "0");
        r.set(13, networkStatus());
        // Measures from the begin time that loginReport put into the record. Reading it also
        // removes it from the record, so it can be asked for once.
        r.set(14, elapsedOrZero(r));
        replacePeerIdIfNeeded(r);
    });
}

// ---- cloud box ------------------------------------------------------------------------------

void NBLogicReport::walkboxGetListReport()
{
    NBReportMaker maker = make(5, User::UserId);
    maker.add(7, d(scratch().iActionPromoter));
    scratch().iActionPromoter = -1;
    hold(5, maker.begin(now()).take(),
         {{"rspGetWalkboxFileList:", &NBLogicReport::rspGetWalkboxFileList}});
}

void NBLogicReport::rspGetWalkboxFileList(const fnd::Value &p)
{
    complete(5, "rspGetWalkboxFileList:", [&](NBReportRecord &r) {
        const NBWalkboxData &box = *data().walkboxData;
        bool ok = succeeded(p);
        r.set(8, resultCode(p));
        // A list that was never created counts as "0", the same as an empty one. After a failed
        // reply the counts and sizes are "0" too, so contents left from an earlier listing are not
        // reported as this reply's.
        r.set(9,
              ok && box.marWalkboxList ? d(static_cast<int64_t>(box.marWalkboxList->size())) : "0");
        r.set(10,
              ok && box.marFailedList ? d(static_cast<int64_t>(box.marFailedList->size())) : "0");
        r.set(11, ok ? llu(box.ullCloudTotalSpace) : "0");
        r.set(12, ok ? llu(box.ullCloudUsedSpace) : "0");
        r.set(13, networkStatus());
        r.set(14, elapsedOrZero(r));
    });
}

void NBLogicReport::walkboxOpenReport()
{
    // Without a position there is nothing to describe, and the event ends with no record and no
    // observation.
    if (scratch().iActionFileIndex == -1)
        return;
    // take_position has already reset the scratch when the lookup runs, so the position is spent
    // even if the list has no such item.
    auto item = SafeArray::objAtIndex(data().walkboxData->marWalkboxList,
                                      static_cast<size_t>(take_position()));
    if (!item)
        return;
    const NBWalkboxCellData &file = **item;
    NBReportMaker maker = make(6, User::UserId);
    maker.begin(now());
    add_file(maker, file.strCid, file.ullFileSize, file.strFileName)
        .add(11, extension(file.strFileName));
    hold(6, maker.take(), {{"rspOpenWalkboxFile:", &NBLogicReport::rspOpenWalkboxFile}});
}

void NBLogicReport::rspOpenWalkboxFile(const fnd::Value &p)
{
    complete(6, "rspOpenWalkboxFile:", [&](NBReportRecord &r) {
        r.set(10, resultCode(p));
        r.set(12, networkStatus());
        // elapsed gives no value when the record has no begin time, where elapsedOrZero would give
        // a text in its place.
        r.set(13, elapsed(r));
    });
}

void NBLogicReport::walkboxRemoveReport()
{
    NBReportData &s = scratch();
    if (s.iActionFileIndex == -1)
        return;
    // The clock is read before the lookups, so the elapsed time counts from the moment the event
    // was raised.
    double begin = now();
    const NBWalkboxData &box = *data().walkboxData;
    size_t index = static_cast<size_t>(s.iActionFileIndex);
    size_t files = box.marWalkboxList ? box.marWalkboxList->size() : 0;
    // The position runs over both lists as if they were one: first the stored files, then the
    // failed ones. With 5 stored files, position 3 is stored file 3 and position 7 is entry 2 of
    // the failed list. A missing stored list counts as 0 files, so position 0 is then the first
    // failed entry.
    bool failed = index >= files;
    auto item = failed ? SafeArray::objAtIndex(box.marFailedList, index - files)
                       : SafeArray::objAtIndex(box.marWalkboxList, index);
    if (!item)
        return;
    s.iActionFileIndex = -1;
    const NBWalkboxCellData &file = **item;
    NBReportMaker maker = make(7, User::UserId);
    add_file(maker, file.strCid, file.ullFileSize, file.strFileName)
        .add(11, llu(box.ullCloudTotalSpace))
        .add(12, llu(box.ullCloudTotalSpace - box.ullCloudUsedSpace))
        .add(13, failed ? "1" : "0")
        .add(14, extension(file.strFileName))
        .begin(begin);
    hold(7, maker.take(), {{"rspRemoveWalkboxFile:", &NBLogicReport::rspRemoveWalkboxFile}});
}

void NBLogicReport::rspRemoveWalkboxFile(const fnd::Value &p)
{
    complete(7, "rspRemoveWalkboxFile:", [&](NBReportRecord &r) {
        r.set(10, resultCode(p));
        r.set(15, networkStatus());
        r.set(16, elapsed(r));
    });
}

void NBLogicReport::walkboxUploadReport()
{
    const NBUploadData &upload = *data().uploadData;
    const NBWalkboxData &box = *data().walkboxData;
    NBReportMaker maker = make(8, User::UserId);
    maker.add(8, llu(upload.ullFileSize))
        .add(9, typeOf(upload.strPicName))
        .add(11, llu(box.ullCloudTotalSpace))
        .add(12, llu(box.ullCloudTotalSpace - box.ullCloudUsedSpace))
        .add(13, extension(upload.strPicName))
        .begin(now());
    // An upload is answered in two stages, so the record waits on two notifications: the add reply
    // ends it on a refusal, the status replies end it otherwise. Whichever handler finishes must
    // leave the other's observation harmless or removed.
    hold(8, maker.take(),
         {{"rspAddWalkboxFile:", &NBLogicReport::rspAddWalkboxFile},
          {"rspQueryUploadStatus:", &NBLogicReport::rspQueryUploadStatus}});
}

// Sets the four fields that walkboxUploadReport left open, so both endings of an upload fill the
// same places.
static void fill_upload(NBReportRecord &r, const std::string &cid, const std::string &result,
                        const std::string &network, NBText elapsed)
{
    r.set(7, cid);
    r.set(10, result);
    r.set(14, network);
    r.set(15, std::move(elapsed));
}

void NBLogicReport::rspAddWalkboxFile(const fnd::Value &p)
{
    // Reached when the record has already gone, for instance when a status reply completed it
    // before the add reply came: that completion ends only its own observation, and the remaining
    // one is dropped here.
    if (!slots_[8]) {
        unwatch("rspAddWalkboxFile:");
        unwatch("rspQueryUploadStatus:");
        return;
    }
    if (succeeded(p)) {
        unwatch("rspAddWalkboxFile:"); // accepted: the status replies finish it
        return;
    }
    // A refused upload has no cid to report, hence the "0" in field 7.
    complete(8, "rspAddWalkboxFile:", [&](NBReportRecord &r) {
        fill_upload(r, "0", resultCode(p), networkStatus(), elapsed(r));
    });
    // complete() ends just the observation it was given. Without this line the status observation
    // would outlive the record.
    unwatch("rspQueryUploadStatus:");
}

void NBLogicReport::rspQueryUploadStatus(const fnd::Value &p)
{
    // A successful reply with a status other than 4 leaves the record held for the next one; a
    // failed reply finishes it whatever the status. The slot is tested first so that with no
    // record the call falls through to complete(), which then just ends the observation.
    if (slots_[8] && succeeded(p) && data().uploadData->iStatus != 4)
        return; // still uploading
    complete(8, "rspQueryUploadStatus:", [&](NBReportRecord &r) {
        std::string cid = succeeded(p) ? orZero(data().uploadData->strCid) : "0";
        fill_upload(r, cid, resultCode(p), networkStatus(), elapsed(r));
    });
}

void NBLogicReport::walkboxDownloadReport()
{
    auto item = take_item(data().walkboxData->marWalkboxList);
    if (!item)
        return;
    const NBWalkboxCellData &file = *item;
    NBReportMaker maker = make(9, User::UserId);
    // The helpers fill 7 to 9 and 11 to 12. Field 10 is the gap left for the result code. No begin
    // time is set, so this event reports no duration.
    add_disk(add_file(maker, file.strCid, file.ullFileSize, file.strFileName))
        .add(13, extension(file.strFileName));
    hold(9, maker.take(), {{"rspDownloadWalkboxFile:", &NBLogicReport::rspCreateDownloadTask}});
}

void NBLogicReport::rspCreateDownloadTask(const fnd::Value &p)
{
    // The id is the notification's name, which differs from the handler's name. Using the
    // handler's name here would leave the observation running.
    complete(9, "rspDownloadWalkboxFile:", [&](NBReportRecord &r) {
        r.set(10, resultCode(p));
        r.set(14, networkStatus());
    });
}

// ---- local downloads and the buffer -----------------------------------------------------------

void NBLogicReport::localOpenReport(int32_t event)
{
    NBReportData &s = scratch();
    if (s.iActionFileIndex == -1)
        return;
    auto item =
        SafeArray::objAtIndex(data().localData->marTaskList, static_cast<size_t>(take_position()));
    if (!item)
        return;
    const NBLocalCellData &task = **item;
    // The result is already in the scratch when this event is raised, so the record is finished at
    // once with no reply to wait for.
    NBReportMaker maker = make(event, User::UserId);
    add_file(maker, task.strCID, task.ullTaskFileSize, task.strTaskName);
    // The two layouts swap fields 10 and 11: event 10 puts the result first and the extension
    // second, the other events the reverse, with a fixed "0" in field 12.
    if (event == 10)
        maker.add(10, d(s.lResult)).add(11, extension(task.strTaskName));
    else
        maker.add(10, extension(task.strTaskName)).add(11, d(s.lResult)).add(12, "0");
    s.lResult = 0;
    if (event == 10)
        sendNow(event, maker.take());
    else
        send(maker.take()); // no slot
}

void NBLogicReport::localRemoveReport()
{
    auto item = take_item(data().localData->marTaskList);
    if (!item)
        return;
    const NBLocalCellData &task = *item;
    NBReportMaker maker = make(11, User::UserId);
    // The task's details, with its state in field 14, are recorded at the request, so the reply
    // handler needs nothing from the task list and adds just the result code.
    add_disk(add_file(maker, task.strCID, task.ullTaskFileSize, task.strTaskName))
        .add(13, extension(task.strTaskName))
        .add(14, d(task.uTaskState));
    hold(11, maker.take(), {{"rspRemoveLocalFile:", &NBLogicReport::rspRemoveLocalFile}});
}

void NBLogicReport::rspRemoveLocalFile(const fnd::Value &p)
{
    complete(11, "rspRemoveLocalFile:", [&](NBReportRecord &r) { r.set(10, resultCode(p)); });
}

void NBLogicReport::localPlayReport()
{
    const NBPlayData &play = *data().playData;
    NBReportMaker maker = make(12, User::UserId, false);
    add_file(maker, play.strCid, play.ullFileSize, play.strVideoName)
        .add(10, extension(play.strVideoName));
    hold(12, maker.take(),
         {{"playerStatisticsFinished:", &NBLogicReport::playerStatisticsFinished}});
}

void NBLogicReport::clearBufferReport()
{
    NBReportMaker maker = make(13, User::UserId);
    // The used size is read when the record is made, before the reply. Reading it in
    // rspClearBuffer would give the size after the clearing instead.
    maker.add(8, llu(data().bufferData->ullUsedBufferSize));
    hold(13, maker.take(), {{"rspClearBuffer:", &NBLogicReport::rspClearBuffer}});
}

void NBLogicReport::rspClearBuffer(const fnd::Value &p)
{
    complete(13, "rspClearBuffer:", [&](NBReportRecord &r) { r.set(7, resultCode(p)); });
}

// ---- settings ----------------------------------------------------------------------------------

void NBLogicReport::settingPrivacyPasswordReport()
{
    int32_t promoter = scratch().iActionPromoter;
    scratch().iActionPromoter = -1;
    // Promoters 3 and 4 are the two outcomes of one action, folded into field 7 "0" with field 8
    // telling them apart. Promoter 4 gives "0" and "1", 3 gives "0" and "0", and 2 gives "2" and
    // "0".
    bool check = promoter == 3 || promoter == 4;
    NBReportMaker maker = make(36, User::UserId);
    maker.add(7, check ? "0" : d(promoter)).add(8, promoter == 4 ? "1" : "0");
    sendNow(36, maker.take());
}

void NBLogicReport::settingDownloadAccelerateReport()
{
    NBReportData &s = scratch();
    NBReportMaker maker = make(37, User::UserId);
    maker.add(7, d(s.iUserChoice)).add(8, d(data().userData->bPlatinumVip)).add(9, d(s.lResult));
    s.iUserChoice = -1;
    s.lResult = 0;
    sendNow(37, maker.take());
}

void NBLogicReport::setting3GProtectionReport()
{
    NBReportMaker maker = make(38, User::UserId);
    maker.add(7, d(scratch().iActionPromoter)).add(8, networkStatus());
    scratch().iActionPromoter = -1;
    sendNow(38, maker.take());
}

void NBLogicReport::settingFileNameFilterSwitchReport()
{
    NBReportData &s = scratch();
    NBReportMaker maker = make(45, User::UserId);
    maker.add(7, d(s.iActionPromoter)).add(8, d(s.iActionParam1));
    s.iActionPromoter = -1;
    s.iActionParam1 = -1;
    sendNow(45, maker.take());
}

void NBLogicReport::settingDownloadTaskNum()
{
    NBReportData &s = scratch();
    NBReportMaker maker = make(46, User::UserId);
    // The parameters do not go in numeric order: 2, 3, 1 become fields 7, 8, 9. With parameters 1,
    // 2 and 3 set to 5, 3 and 4, the record reads "3", "4", "5".
    maker.add(7, d(s.iActionParam2)).add(8, d(s.iActionParam3)).add(9, d(s.iActionParam1));
    s.iActionParam1 = s.iActionParam2 = s.iActionParam3 = -1;
    sendNow(46, maker.take());
}

void NBLogicReport::resultOnlyReport(int32_t event)
{
    NBReportMaker maker = make(event, User::UserId);
    maker.add(7, d(scratch().lResult));
    // Goes through send() with no slot involved, so a single method can serve several event
    // numbers.
    send(maker.take());
    scratch().lResult = 0;
}

// ---- LAN share
// -----------------------------------------------------------------------------------

void NBLogicReport::wirelessHowToUseReport()
{
    NBReportMaker maker = make(39, User::UserId);
    maker.add(7, d(scratch().iActionPromoter));
    scratch().iActionPromoter = -1;
    sendNow(39, maker.take());
}

void NBLogicReport::wirelessSearchHostReport()
{
    // The false argument turns off the stamp at creation; the reply handler writes field 6 itself,
    // so the record carries the time the search ended.
    NBReportMaker maker = make(40, User::UserId, false);
    maker.add(7, d(scratch().iActionPromoter)).begin(now());
    scratch().iActionPromoter = -1;
    hold(40, maker.take(),
         {{"rspRefreshWirelessShareHostFinish:",
           &NBLogicReport::rspRefreshWirelessShareHostFinish}});
}

void NBLogicReport::rspRefreshWirelessShareHostFinish(const fnd::Value &p)
{
    complete(40, "rspRefreshWirelessShareHostFinish:", [&](NBReportRecord &r) {
        const auto &hosts = data().wirelessShareData->marWirelessShareHostList;
        r.set(6, QZCommonKitsNB::getTimeStamp());
        r.set(8, resultCode(p));
        // The host count is reported whatever the result code says, and a list not yet created
        // counts as 0.
        r.set(9, llu(hosts ? hosts->size() : 0));
        r.set(10, elapsedOrZero(r));
    });
}

void NBLogicReport::wirelessConnectHostReport()
{
    // This observes the same notification as opening a shared folder in event 42, but under the
    // plain name as its id.
    hold(41, make(41, User::UserId, false).begin(now()).take(),
         {{"rspRefreshWirelessShareTask:", &NBLogicReport::rspRefreshWirelessShareTask}});
}

void NBLogicReport::rspRefreshWirelessShareTask(const fnd::Value &p)
{
    complete(41, "rspRefreshWirelessShareTask:", [&](NBReportRecord &r) {
        const auto &files = data().wirelessShareData->marWirelessShareFileList;
        r.set(6, QZCommonKitsNB::getTimeStamp());
        r.set(7, llu(files ? files->size() : 0));
        const NBText &password = data().wirelessShareData->strPassWord;
        // Tells merely whether a password is set, as "1" or "0"; the password itself stays out of
        // the record.
        r.set(8, password && !password->empty() ? "1" : "0");
        r.set(9, resultCode(p));
        r.set(10, elapsedOrZero(r));
    });
}

// The shared entry acted on: the scratch's list is taken whatever it names;
// the position goes back to -1 once it names an entry.
static std::optional<NBReportShareEntry> take_share_entry(NBReportShareSource *source)
{
    NBReportData &s = scratch();
    // The list is moved into a local, which keeps it alive during entryAt while the scratch lets
    // go of it. A list left behind would be picked up by the next share event.
    std::shared_ptr<fnd::Object> list = std::move(s.user_data);
    s.user_data.reset();
    std::optional<NBReportShareEntry> entry;
    // The index goes to the source unchecked, since handling positions beyond the end is part of
    // entryAt's contract.
    if (source && list)
        entry = source->entryAt(list, s.iActionFileIndex);
    if (entry)
        s.iActionFileIndex = -1;
    return entry;
}

// Observations are stored by id, and event 41 already uses the bare notification name. With its
// own id, this one can run beside it, and ending either leaves the other in place.
static constexpr const char *kShareOpenFolderWatch = "rspRefreshWirelessShareTask:open";
static constexpr int32_t kVideoFileType = 7;

void NBLogicReport::wirelessOpenFileReport()
{
    std::optional<NBReportShareEntry> entry = take_share_entry(share_source_.get());
    if (!entry)
        return;
    bool folder = entry->uFileProperty == 2 || entry->uFileProperty == 3;
    // A video is sent at once, with "0" for result and elapsed time, and keeps the stamp made at
    // creation. Folders and other files are held without a stamp until their reply.
    if (!folder && entry->iFileType == kVideoFileType) {
        NBReportMaker maker = make(42, User::UserId);
        maker.add(7, orZero(entry->strCid))
            .add(8, llu(entry->ullTaskSize))
            .add(9, "0")
            .add(10, d(entry->iFileType))
            .add(11, "0")
            .add(12, "0");
        sendNow(42, maker.take());
        return;
    }
    NBReportMaker maker = make(42, User::UserId, false);
    maker.add(7, orZero(entry->strCid))
        .add(8, folder ? "0" : llu(entry->ullTaskSize))
        .add(9, folder ? "1" : "0")
        .add(10, folder ? "999" : d(entry->iFileType))
        .begin(now());
    // Opening a folder is answered by a refreshed file list, opening a file by its own reply, so
    // the two wait for different notifications in the same slot.
    if (folder)
        hold(42, maker.take(),
             {{"rspRefreshWirelessShareTask:", &NBLogicReport::rspRefreshWirelessShareTaskForOpen,
               kShareOpenFolderWatch}});
    else
        hold(42, maker.take(),
             {{"rspOpenWirelessShareTask:", &NBLogicReport::rspOpenWirelessSharetask}});
}

// The common ending of both held kinds of opening. Field 6 is written here because those records
// were made without a stamp.
static void fill_share_open(NBReportRecord &r, const std::string &result, std::string elapsed)
{
    r.set(6, QZCommonKitsNB::getTimeStamp());
    r.set(11, result);
    r.set(12, std::move(elapsed));
}

void NBLogicReport::rspRefreshWirelessShareTaskForOpen(const fnd::Value &p)
{
    complete(42, kShareOpenFolderWatch,
             [&](NBReportRecord &r) { fill_share_open(r, resultCode(p), elapsedOrZero(r)); });
}

void NBLogicReport::rspOpenWirelessSharetask(const fnd::Value &p)
{
    complete(42, "rspOpenWirelessShareTask:", [&](NBReportRecord &r) {
        fill_share_open(r, resultCode(p), elapsedOrZero(r));
    });
}

void NBLogicReport::wirelessDownloadFileReport()
{
    std::optional<NBReportShareEntry> entry = take_share_entry(share_source_.get());
    if (!entry)
        return;
    // Made without a stamp and without a begin time: the reply supplies field 6 and the result in
    // field 10, and no duration is reported.
    NBReportMaker maker = make(43, User::UserId, false);
    maker.add(7, orZero(entry->strCid)).add(8, llu(entry->ullTaskSize)).add(9, d(entry->iFileType));
    add_disk(maker);
    hold(43, maker.take(),
         {{"rspCreateWirelessShareTask:", &NBLogicReport::rspCreateWirelessShareTask}});
}

void NBLogicReport::rspCreateWirelessShareTask(const fnd::Value &p)
{
    complete(43, "rspCreateWirelessShareTask:", [&](NBReportRecord &r) {
        r.set(6, QZCommonKitsNB::getTimeStamp());
        r.set(10, resultCode(p));
    });
}
