/*
 * Answers the cloud-box screen's requests to list, upload, remove, download and open files. The
 * req methods look up the record, send the request and return; results go out as rsp
 * notifications, where a null value means success. The response methods take the server's reply,
 * update the shared walkboxData and uploadData, and post. An upload runs in steps: a tagged list
 * fetch, a space and name check, registering the file, then sending the bytes, with
 * bWalkboxUploadCanceled stopping the chain between steps. The last fetched list is saved per user
 * and loaded again when there is no network.
 */
#include "NBLogicWalkbox.h"

#include "NBArchive.h"
#include "NBAssistLayer.h"
#include "NBExtensions.h"
#include "NBLogicCenter.h"
#include "NBLogicLocal.h"
#include "NBModularManager.h"
#include "NBModularUpload.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "NBWalkboxInterface.h"
#include "fnd_clock.h"
#include "fnd_dispatch.h"
#include "fnd_user_defaults.h"

namespace
{

// Travels with a list request and comes back in its reply, which tells a fetch made for an upload
// from a plain refresh.
constexpr const char *kUploadTag = "addfile";

fnd::Value notFound()
{
    return NBError::logicError(-3, "没有找到该文件。");
}

// A row argument: none for a missing or negative one.
std::optional<size_t> rowOf(const fnd::Value &params)
{
    const fnd::Value &row = params[0];
    // The sign is tested before the cast, because -1 as size_t would become a huge row.
    if (!row.isNumber() || row.asInt() < 0)
        return std::nullopt;
    return static_cast<size_t>(row.asInt());
}

using Cell = std::shared_ptr<NBWalkboxCellData>;

// The record at row; none past the end: a list that changed since the
// screen drew it must never hand over another file than the one chosen.
std::optional<Cell> at(const NBList<Cell> &list, size_t row)
{
    // Covers a list that was never set, a row past the end and an empty slot, so callers that get
    // a value can dereference it.
    if (!list || row >= list->size() || !(*list)[row])
        return std::nullopt;
    return (*list)[row];
}

// Looks in the stored list only, unlike combinedAt, so download and open report a failed-list row
// as not found.
std::optional<Cell> storedAt(const fnd::Value &params)
{
    std::optional<size_t> row = rowOf(params);
    if (!row)
        return std::nullopt;
    return at(NBSupportCore::data().walkboxData->marWalkboxList, *row);
}

// The stored list followed by the failed list.
std::optional<Cell> combinedAt(size_t row)
{
    const NBWalkboxData &box = *NBSupportCore::data().walkboxData;
    // With 3 stored and 2 failed records, row 4 is failed record 1, and row 5 becomes index 2
    // there, which at() rejects. An unset stored list counts as 0 rows.
    size_t stored = box.marWalkboxList ? box.marWalkboxList->size() : 0;
    return row < stored ? at(box.marWalkboxList, row) : at(box.marFailedList, row - stored);
}

// name_SECONDS.ext; a name without extension keeps a trailing point.
std::string stampedName(const std::string &name)
{
    // The last point splits the name, so "a.tar.gz" at second 1000 becomes "a.tar_1000.gz".
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto seconds = static_cast<unsigned long>(fnd::wallTimeSeconds());
    return stem + "_" + std::to_string(seconds) + "." + ext;
}

// Takes the record with that node id out of list: its size, or none.
std::optional<uint64_t> takeNode(const NBList<Cell> &list, const std::string &nodeId)
{
    if (!list)
        return std::nullopt;
    for (auto it = list->begin(); it != list->end(); ++it)
        if (*it && (*it)->strNodeId && *(*it)->strNodeId == nodeId) {
            // The size is copied before the erase, which may free the record. Returning right
            // after it also avoids using the invalidated iterator. Empty slots and records without
            // a node id are passed over.
            uint64_t size = (*it)->ullFileSize;
            list->erase(it);
            return size;
        }
    return std::nullopt;
}

} // namespace

NBLogicWalkbox::~NBLogicWalkbox()
{
    // The notification center must not call into this object once it is gone.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void NBLogicWalkbox::post(const char *name, const fnd::Value &outcome)
{
    // Passes this object as the sender of the notification.
    NBNotificationCenter::postNotificationName(name, outcome, this);
}

// ---- the file list -----------------------------------------------------------------------

void NBLogicWalkbox::reqGetWalkboxFileList(const fnd::Value &params)
{
    NBSendUsageEvent(5);
    // Without a network the saved list is loaded and reported as a success, so the screen handles
    // both cases alike. If nothing was saved for this user, the lists in memory stay as they are.
    if (NBAssistLayer::sharedNetworkStatus() == 0) {
        getWalkboxDataFromLocalStorage();
        return post("rspGetWalkboxFileList:", fnd::Value());
    }
    // A single argument is passed on as the tag and returned with the reply; any other count sends
    // a null tag.
    fnd::Value tag = params.isArray() && params.size() == 1 ? params[0] : fnd::Value();
    int32_t sent =
        NBWalkboxActionInterface::defaultWalkboxActionInterface()->requestGetUserFileList(
            fnd::Value(fnd::Array{fnd::Value(NBSupportCore::data().userData->ullUserId),
                                  fnd::Value("/"), tag}));
    // A nonzero result means the request was not sent, so the error is posted here to give the
    // screen its answer.
    if (sent != 0)
        post("rspGetWalkboxFileList:", NBError::errorWithDomain(kNBInterfaceErrorDomain, sent, ""));
}

void NBLogicWalkbox::responseGetUserFileList(const fnd::Value &error, const fnd::Value &tag)
{
    // The total is a fixed constant set on each reply, failed ones included, and it must be in
    // place before continueUpload checks the space.
    NBSupportCore::data().walkboxData->ullCloudTotalSpace = kNBWalkboxTotalSpace;
    post("rspGetWalkboxFileList:", error);
    post("rspWalkboxUsedSpaceChange:", fnd::Value());
    // A failed fetch leaves the previously saved list untouched.
    if (error.isNull())
        saveWalkboxDataToLocalStorage();
    // The upload goes on only if it was not cancelled while the list was being fetched.
    if (tag.isString() && tag.asString() == kUploadTag && !bWalkboxUploadCanceled) {
        if (!error.isNull()) {
            // Drops the picture bytes and marks the upload as ended, so that a later add reply is
            // ignored.
            NBSupportCore::data().uploadData->dData = nullptr;
            bWalkboxUploadCanceled = true;
            return post("rspAddWalkboxFile:", error);
        }
        continueUpload();
    }
}

// ---- the photo upload --------------------------------------------------------------------

void NBLogicWalkbox::reqAddWalkboxFile(const fnd::Value &params)
{
    // params[0] holds the bytes and params[2] the file name; params[1] is not read here, but it
    // must be present to keep the positions.
    if (!params.isArray() || params.size() < 3)
        return post("rspAddWalkboxFile:", NBError::logicError(-1, "参数太少"));
    // Clears the mark left by an earlier cancel or failure; otherwise the list reply would not
    // continue this upload.
    bWalkboxUploadCanceled = false;
    NBUploadData &upload = *NBSupportCore::data().uploadData;
    const std::string name = params[2].asString();
    auto bytes = std::make_shared<const fnd::Data>(params[0].asData());
    upload.strPath = "/" + name;
    // The size comes from the bytes themselves; the space check and the add request both use it.
    upload.ullFileSize = bytes->size();
    upload.dData = bytes;
    upload.strPicName = name;
    NBSendUsageEvent(8);
    NBSupportCore::data().reportData->iActionPromoter = 2;
    NBSendUsageEvent(5);
    // The list is fetched anew before anything is registered, because the space and name checks in
    // continueUpload rely on it. The tag leads the reply there.
    int32_t sent =
        NBWalkboxActionInterface::defaultWalkboxActionInterface()->requestGetUserFileList(
            fnd::Value(fnd::Array{fnd::Value(NBSupportCore::data().userData->ullUserId),
                                  fnd::Value("/"), fnd::Value(kUploadTag)}));
    if (sent != 0)
        post("rspAddWalkboxFile:", NBError::errorWithDomain(kNBInterfaceErrorDomain, -1,
                                                            "requestGetUserFileList failed!"));
}

// The fresh list is in: check the space, pick a free name, register the file.
void NBLogicWalkbox::continueUpload()
{
    NBUploadData &upload = *NBSupportCore::data().uploadData;
    const NBWalkboxData &box = *NBSupportCore::data().walkboxData;
    uint64_t size = upload.ullFileSize;
    // The sizes are unsigned, so the first test keeps the subtraction from wrapping. With a total
    // of 100 and 70 used, a size of 40 is refused (70 > 60), while 30 fits exactly (70 > 70 is
    // false). A size of 120 stops at the first test.
    if (size > box.ullCloudTotalSpace || box.ullCloudUsedSpace > box.ullCloudTotalSpace - size)
        return post("rspAddWalkboxFile:", NBError::logicError(-10, "网盘空间不足"));
    const std::string name = upload.strPicName.value_or("");
    if (box.marWalkboxList)
        for (const Cell &cell : *box.marWalkboxList)
            if (cell && cell->strFileName == name) {
                // Only the upload path gets the stamp; strPicName keeps the name the caller gave.
                // If "/a.jpg" is taken, the path becomes "/a_1000.jpg" at second 1000.
                upload.strPath = "/" + stampedName(name);
                break;
            }
    int32_t sent = NBFileActionInterface::defaultFileActionInterface()->requestAddFile(
        fnd::Value(fnd::Array{fnd::Value(NBSupportCore::data().userData->ullUserId),
                              fnd::Value(size), fnd::Value(upload.strPath.value_or(""))}));
    if (sent != 0)
        post("rspAddWalkboxFile:", NBError::errorWithDomain(kNBInterfaceErrorDomain, -1, ""));
}

void NBLogicWalkbox::responseAddFile(const fnd::Value &error, const fnd::Value &)
{
    // A reply that arrives after a cancel is dropped without a post, since the cancel has already
    // given the screen its answer.
    if (bWalkboxUploadCanceled)
        return;
    NBUploadData &upload = *NBSupportCore::data().uploadData;
    // A null error here means the file is registered, not that its bytes have been sent.
    post("rspAddWalkboxFile:", error);
    if (!error.isNull()) {
        upload.dData = nullptr;
        bWalkboxUploadCanceled = true;
        return;
    }
    // Without the bytes there is nothing to send, so a failure follows the success just posted.
    if (!upload.dData)
        return post("rspAddWalkboxFile:", NBError::logicError(-1, "上传失败"));
    NBSupportCore::modules().uploadModular()->startUpload(fnd::Value(fnd::Array{fnd::Value()}));
    // The query names the upload by its path and transaction id, and goes out after the upload has
    // been started.
    NBFileActionInterface::defaultFileActionInterface()->requestQuery(
        fnd::Value(fnd::Array{fnd::Value(upload.strPath.value_or("")),
                              fnd::Value(upload.strTransactionId.value_or(""))}));
}

void NBLogicWalkbox::reqCancelAddFile(const fnd::Value &)
{
    // The flag is set first, so a list or add reply that comes in later stops at its check instead
    // of carrying the upload on.
    bWalkboxUploadCanceled = true;
    NBSupportCore::modules().uploadModular()->cancelUpload(fnd::Value());
    // A cancel is reported as an error with its own code, -11, which listeners can tell from a
    // failure such as -10 for lack of space.
    post("rspAddWalkboxFile:", NBError::logicError(-11, "用户取消该操作"));
}

// ---- remove ------------------------------------------------------------------------------

void NBLogicWalkbox::reqRemoveWalkboxFile(const fnd::Value &params)
{
    std::optional<size_t> row = rowOf(params);
    // The row counts through the stored list and then the failed one, so records of both kinds can
    // be removed.
    std::optional<Cell> cell = row ? combinedAt(*row) : std::nullopt;
    if (!cell)
        return post("rspRemoveWalkboxFile:", notFound());
    // The index has to be stored before the usage event is sent. It is the combined row, not an
    // index within the failed list.
    NBSupportCore::data().reportData->iActionFileIndex = static_cast<int32_t>(*row);
    NBSendUsageEvent(7);
    // The reply names the file by its node: the lists may be replaced
    // while the request runs, and a row would then name another file.
    fnd::Value tag(fnd::Dictionary{{"row", fnd::Value(*row)},
                                   {"nodeid", fnd::Value((*cell)->strNodeId.value_or(""))}});
    // The request addresses the file by its path in the root folder, while the tag carries the
    // node id for the reply.
    int32_t sent = NBFileActionInterface::defaultFileActionInterface()->requestDeleteFile(
        fnd::Value(fnd::Array{fnd::Value("/" + (*cell)->strFileName.value_or("")), tag}));
    if (sent != 0)
        post("rspRemoveWalkboxFile:",
             NBError::errorWithDomain(kNBInterfaceErrorDomain, -1, "参数错误"));
}

void NBLogicWalkbox::responseDeleteFile(const fnd::Value &error, const fnd::Value &tag)
{
    // On an error both lists stay as they are, and only the reply is posted.
    if (error.isNull()) {
        NBWalkboxData &box = *NBSupportCore::data().walkboxData;
        const std::string nodeId = tag["nodeid"].asString();
        // The failed list is searched only when the stored one has no such node, so at most one
        // record is removed.
        std::optional<uint64_t> size = takeNode(box.marWalkboxList, nodeId);
        if (!size)
            size = takeNode(box.marFailedList, nodeId);
        if (size) {
            // Subtracts no more than is counted as used: with 50 used and a size of 80 the result
            // is 0, where a plain unsigned subtraction would wrap to a huge number.
            box.ullCloudUsedSpace -= std::min(*size, box.ullCloudUsedSpace);
            post("rspWalkboxUsedSpaceChange:", fnd::Value());
        }
    }
    // Posted last, when the list and the used space already reflect the removal.
    post("rspRemoveWalkboxFile:", error);
}

// ---- download to the device --------------------------------------------------------------

fnd::Value NBLogicWalkbox::reqDownloadWalkboxFile(const fnd::Value &params)
{
    std::optional<size_t> row = rowOf(params);
    // Runs before the lookup, so an attempt with a bad row is reported too, with index -1.
    NBSupportCore::data().reportData->iActionFileIndex = row ? static_cast<int32_t>(*row) : -1;
    NBSendUsageEvent(9);
    std::optional<Cell> found = storedAt(params);
    if (!found) {
        post("rspDownloadWalkboxFile:", notFound());
        return notFound();
    }
    const NBWalkboxCellData &cell = **found;
    // The name check below looks at the engine's tasks as they are now.
    // While the engine still reads its task store they are not known: the
    // download is refused at once (the user tries again a moment later)
    // rather than made under a name that may be taken.
    if (fnd::Value listed = NBLocalLogic().getLocalFileList(); NBLogicLocal::isEngineBusy(listed)) {
        post("rspDownloadWalkboxFile:", listed);
        return listed;
    }
    std::string name = cell.strFileName.value_or("");
    // Two tasks should not share a name, so a match with an existing one gets the time stamp. An
    // unset list means no comparison.
    if (const auto &tasks = NBSupportCore::data().localData->marTaskList)
        for (const auto &task : *tasks)
            if (task && task->strTaskName == name) {
                name = stampedName(name);
                break;
            }
    const NBUserData &user = *NBSupportCore::data().userData;
    using NBWalkboxRequest::cookieValue;
    // A complete header line, with the "Cookie: " prefix and the closing line break. The open
    // request below passes the bare pairs instead, so the two strings are not interchangeable.
    std::string cookie = "Cookie: userid=" + std::to_string(user.ullUserId) +
                         "; xdriveid=" + cookieValue(user.strXdriveId.value_or("")) +
                         "; sessionid=" + cookieValue(user.strSessionid.value_or("")) +
                         "; jumpkey=" + cookieValue(user.strJunmkey.value_or("")) + "\r\n";
    fnd::Value error = NBSupportCore::modules().downloadModular()->startDownload(
        name, cell.ullFileSize, cell.strCid, cell.strGcid, cell.strURL, cookie, false);
    if (NBError::isError(error)) {
        post("rspDownloadWalkboxFile:", error);
        return error;
    }
    post("rspDownloadWalkboxFile:", fnd::Value());
    // The task id is read from downloadData after startDownload has succeeded. The reply is posted
    // before the task is appended to the local list.
    addNewTaskToLocalData(NBSupportCore::data().downloadData->uTaskId);
    return fnd::Value();
}

void NBLogicWalkbox::addNewTaskToLocalData(uint32_t taskId)
{
    NBLocalTaskFill::appendNewTask(taskId);
}

// ---- open through the buffer -------------------------------------------------------------

void NBLogicWalkbox::reqOpenWalkboxFile(const fnd::Value &params)
{
    if (!params.isArray() || params.size() == 0)
        return post("rspOpenWalkboxFile:", NBError::logicError(-1, "参数太少"));
    // Clears the mark of an earlier cancel, so that this open is not taken for a cancelled one.
    bufferOpen_.bOpenCanceled = false;
    std::optional<Cell> found = storedAt(params);
    if (!found)
        return post("rspOpenWalkboxFile:", notFound());
    const NBWalkboxCellData &cell = **found;
    NBDataManager &d = NBSupportCore::data();
    // The play data is filled before the copy is tried, so it describes this file whether the copy
    // or a fetch answers. The reset comes first, to leave nothing of the file played before.
    if (cell.iType == 7) {
        NBPlayData &play = *d.playData;
        play.resetProperties();
        play.strVideoName = cell.strFileName;
        play.ullFileSize = cell.ullFileSize;
        play.strCid = cell.strCid;
        play.strGcid = cell.strGcid;
        play.iPlayType = PlayTypeLocal;
    }
    const std::string key = cell.strCid.value_or("");
    // A copy that can answer under the record's strCid makes the fetch unnecessary; the same key
    // is handed to fetch.
    if (bufferOpen_.answerFromCopy(key))
        return;
    const NBUserData &user = *d.userData;
    using NBWalkboxRequest::cookieValue;
    std::string cookie = "userid=" + std::to_string(user.ullUserId) +
                         ";sessionid=" + cookieValue(user.strSessionid.value_or("")) +
                         ";jumpkey=" + cookieValue(user.strJunmkey.value_or("")) + ";";
    bufferOpen_.fetch(
        fnd::Value(fnd::Array{fnd::Value(cell.strURL.value_or("")), fnd::Value(key),
                              fnd::Value(cell.strFileName.value_or("")), fnd::Value(cookie)}));
}

void NBLogicWalkbox::reqCancelOpen(const fnd::Value &)
{
    bufferOpen_.cancel();
}

// ---- the saved list ----------------------------------------------------------------------

void NBLogicWalkbox::saveWalkboxDataToLocalStorage()
{
    NBText name = NBSupportCore::data().userData->strUsername;
    // The list is saved under its owner's name, and without one it could not be matched on
    // loading, so nothing is written.
    if (NBString::nullForString(name))
        return;
    // The archives are the main thread's consistent copy; only the write
    // goes to the background.
    const NBWalkboxData &box = *NBSupportCore::data().walkboxData;
    fnd::Value files = NBArchive::encodeList(box.marWalkboxList);
    fnd::Value failed = NBArchive::encodeList(box.marFailedList);
    fnd::Value total(box.ullCloudTotalSpace), used(box.ullCloudUsedSpace);
    // Everything is captured by value, so the task neither touches this object nor sees later
    // changes to the lists. The name was checked above, so it can be dereferenced.
    fnd::dispatchGlobalAsync([files, failed, total, used, name] {
        fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
        defaults.setObject(kNBWalkboxListKey, files);
        defaults.setObject(kNBWalkboxFailedListKey, failed);
        defaults.setObject(kNBWalkboxTotalSpaceKey, total);
        defaults.setObject(kNBWalkboxUsedSpaceKey, used);
        defaults.setObject(kNBWalkboxUserNameKey, fnd::Value(*name));
    });
}

void NBLogicWalkbox::getWalkboxDataFromLocalStorage()
{
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    std::string owner = defaults.stringForKey(kNBWalkboxUserNameKey);
    NBText user = NBSupportCore::data().userData->strUsername;
    // The list of another user is never shown.
    if (owner.empty() || !user || owner != *user)
        return;
    NBWalkboxData &box = *NBSupportCore::data().walkboxData;
    auto files = NBArchive::decodeList<NBWalkboxCellData>(defaults.objectForKey(kNBWalkboxListKey));
    auto failed =
        NBArchive::decodeList<NBWalkboxCellData>(defaults.objectForKey(kNBWalkboxFailedListKey));
    // A missing or undecodable archive yields an empty list instead of a null one, and replaces
    // what was in memory.
    box.marWalkboxList = files ? files : nb_newList<Cell>(0);
    box.marFailedList = failed ? failed : nb_newList<Cell>(0);
    box.ullCloudTotalSpace = defaults.objectForKey(kNBWalkboxTotalSpaceKey).asUInt();
    box.ullCloudUsedSpace = defaults.objectForKey(kNBWalkboxUsedSpaceKey).asUInt();
}
