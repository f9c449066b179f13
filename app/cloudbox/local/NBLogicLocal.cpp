/*
 * Keeps the shared list of local download tasks in step with the engine and carries out pause,
 * resume, remove and screenshot requests on it. Requests name a task by its position in
 * marTaskList; the engine call then runs on a background queue and its outcome returns to the main
 * thread as a notification. A successful pause or resume is answered later, by pauseFinished or
 * resumeFinished, while a removal is answered as soon as the call returns. Reading the list can
 * meet a busy engine, in which case a timer repeats the read until it succeeds, fails otherwise or
 * runs out of tries.
 */
#include "NBLogicLocal.h"

#include <algorithm>
#include <cstring>

#include "NBExtensions.h"
#include "NBLogicCenter.h"
#include "NBModularDownload.h"
#include "NBModularManager.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "QZFoundation.h"
#include "fnd_dispatch.h"
#include "fnd_notification.h"
#include "gqm_api.h"

namespace
{

constexpr const char *kFinishedName = "downloadFinishedNotification:";

// Null before the launch has set the modules up.
NBModularManager *modules()
{
    return NBSupportCore::shareSupportCore()->modularManager.get();
}

// Does nothing while the manager or its download module is missing, so callers need no check of
// their own.
void start_query_timer()
{
    if (NBModularManager *m = modules(); m && m->downloadModular())
        m->downloadModular()->startQueryTimer();
}

// The thumbnail module, while the manager holds one.
NBModularThumbnail *thumbnails()
{
    NBModularManager *m = modules();
    return m ? m->thumbnailModular().get() : nullptr;
}

void post(const char *name, const fnd::Value &parameter, const void *sender)
{
    NBNotificationCenter::postNotificationName(name, parameter, sender);
}

// The ids of the engine's tasks in state (every task when state is none):
// a counting call, then the fetch. 0 or the engine's status (GQM_ERR_BUSY
// while it reads its task store: the caller decides when to ask again).
int task_ids(std::optional<uint32_t> state, std::vector<uint32_t> *ids)
{
    auto call = [&](uint32_t *buffer, uint32_t *count) {
        return state ? gqm_get_task_id_by_state(*state, buffer, count)
                     : gqm_get_all_task_ids(buffer, count);
    };
    ids->clear();
    uint32_t count = 0;
    int status = call(nullptr, &count);
    // GQM_ERR_BUFFER_SMALL is expected here, as the counting call passes no buffer; the count is
    // then used as usual.
    if (status != 0 && status != GQM_ERR_BUFFER_SMALL)
        return status;
    if (count == 0)
        return 0;
    ids->resize(count);
    // A failure here leaves ids filled with zeros or partial data, so callers must look at the
    // status before the list.
    if ((status = call(ids->data(), &count)))
        return status;
    // The number of tasks can change between the two calls. If 5 were counted and 3 fetched, the
    // two unused zeros are cut off; the minimum keeps a larger count from adding entries that were
    // never written.
    ids->resize(std::min<size_t>(count, ids->size()));
    return 0;
}

// Engine thread: the hub's answer to a GCID lookup goes to the main thread.
void getGcid_callback(const GQ_SHUB_ANSWER *answer)
{
    if (!answer || answer->result != 0)
        return;
    uint32_t taskId = static_cast<uint32_t>(answer->user_data);
    std::string gcid = QZCommonKitsNB::hexStringFromBytes(answer->gcid, sizeof answer->gcid);
    // The lambda holds its own copies of the id and the string, so nothing in it points into
    // answer once this callback has returned.
    fnd::dispatchMainAsync([taskId, gcid] { NBLocalGcids::store(taskId, gcid); });
}

} // namespace

NBLogicLocal::NBLogicLocal()
{
    // The observer captures a bare this, which is why the destructor has to remove it.
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, kFinishedName, [this](const fnd::Notification &n) {
            downloadFinishedNotification(NBNotification::parameter(n));
        });
}

NBLogicLocal::~NBLogicLocal()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    if (listRetryTimer_)
        listRetryTimer_->invalidate();
}

// ---- the list -------------------------------------------------------------------------------

fnd::Value NBLogicLocal::getLocalFileList(const fnd::Value &)
{
    // With a busy engine the caller gets the busy error at once and the real outcome later as
    // rspGetLocalFileList:. When an earlier wait is still running and this read gets through, the
    // wait ends here and its listeners receive this result.
    fnd::Value result = loadList();
    if (isEngineBusy(result))
        waitForList();
    else
        endWaitForList(result);
    return result;
}

bool NBLogicLocal::isEngineBusy(const fnd::Value &error)
{
    // The list's ids and its tasks' records alike.
    return NBError::isError(error) && error.asError().code == GQM_ERR_BUSY;
}

void NBLogicLocal::waitForList()
{
    // One timer serves every caller that meets a busy engine; a further call neither restarts it
    // nor resets the retry count.
    if (listRetryTimer_)
        return;
    listRetries_ = 0;
    // The timer holds only a weak reference, so a pending wait does not keep this object alive. It
    // also means the object must be owned by a shared_ptr, or the lock would fail and no retry
    // would run.
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    listRetryTimer_ = fnd::RunLoop::main().addTimer(kListRetryInterval, true, [weak](fnd::Timer &) {
        if (auto self = std::static_pointer_cast<NBLogicLocal>(weak.lock()))
            self->retryList();
    });
}

void NBLogicLocal::retryList()
{
    fnd::Value result = loadList();
    // Only busy results count as tries. With a limit of 3, the first two busy retries return to
    // wait on and the third falls through, so the busy error itself becomes the answer.
    if (isEngineBusy(result) && ++listRetries_ < kListRetryLimit)
        return;
    endWaitForList(result);
}

void NBLogicLocal::endWaitForList(const fnd::Value &result)
{
    if (!listRetryTimer_)
        return;
    listRetryTimer_->invalidate();
    // Cleared before the post, so a listener that asks for the list again can start a fresh wait.
    listRetryTimer_ = nullptr;
    post("rspGetLocalFileList:", result, this);
}

// Rebuilds marTaskList from the engine, returning null on success or an error. Every record is
// created anew, so a record kept from before the reload is no longer the one in the list.
fnd::Value NBLogicLocal::loadList()
{
    std::vector<uint32_t> ids;
    // Returning before the clear below leaves the previous list and count in place when the ids
    // can't be read.
    if (int status = task_ids(std::nullopt, &ids))
        return NBError::gqmError(status, "获取本地任务失败");
    NBDataManager &d = NBSupportCore::data();
    NBLocalData &local = *d.localData;
    if (!local.marTaskList)
        local.marTaskList = nb_newList<std::shared_ptr<NBLocalCellData>>(0);
    local.marTaskList->clear();
    local.iDownloadUnfinishedTaskCount.set(0);
    if (ids.empty())
        return fnd::Value();
    int32_t unfinished = 0;
    fnd::Value error;
    // Newest first: the engine lists its tasks oldest first.
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        GQM_TASK_INFO info{};
        if (int status = gqm_get_task_info(*id, &info)) {
            // The loop stops at the first unreadable task, but the records already added stay, and
            // the unfinished count covers just those.
            error = NBError::logicError(status, "获取本地任务失败");
            break;
        }
        auto record = std::make_shared<NBLocalCellData>();
        NBLocalTaskFill::fromTaskInfo(*record, info);
        NBLocalTaskFill::thumbnailPath(*record);
        // The answer arrives later, through getGcid_callback, and is stored under the task id; the
        // load doesn't wait for it.
        if (!record->strGcid)
            getGcidByCid(record->strCID, record->ullTaskFileSize, record->uTaskID);
        if (record->uTaskState == NBLocalTaskDownloading)
            NBLocalTaskFill::vaveriSpeed(*record);
        // Paused and waiting tasks count as unfinished too, not just those downloading.
        if (record->uTaskState != NBLocalTaskFinished)
            ++unfinished;
        local.marTaskList->push_back(record);
    }
    local.iDownloadUnfinishedTaskCount.set(unfinished);
    if (!error.isNull())
        return error;
    return getLocalDownloadSize();
}

fnd::Value NBLogicLocal::getLocalDownloadSize(const fnd::Value &)
{
    // For example, a total of 1000 bytes with 300 still needed stores 700.
    NBSupportCore::data().localData->ullDownloadedTaskSize =
        gqm_get_all_task_total_file_size() - gqm_get_all_task_need_space();
    return fnd::Value();
}

// ---- one task ---------------------------------------------------------------------------------

std::shared_ptr<NBLocalCellData>
NBLogicLocal::requestedRecord(const fnd::Value &request, const char *reply, const char *missingText)
{
    // Finds the record for a request of the form [position, task id], where the id is optional. If
    // the screen sends [2, 17] and position 2 now holds task 18, the record is dropped. The error
    // reply is posted here, so a caller that gets null has only to return.
    const auto &list = NBSupportCore::data().localData->marTaskList;
    uint64_t position = request[0].asUInt();
    std::shared_ptr<NBLocalCellData> record;
    if (list && position < list->size())
        record = (*list)[position];
    // The list may have changed since the screen showed it: the position
    // must still hold the task the user chose.
    if (record && request.size() > 1 && record->uTaskID != request[1].asUInt())
        record = nullptr;
    if (!record)
        post(reply, NBError::logicError(-3, missingText), this);
    return record;
}

void NBLogicLocal::reqPauseLocalFile(const fnd::Value &request)
{
    if (!request.isArray() || request.size() == 0)
        return post("rspPauseLocalFile:", NBError::logicError(-1, "参数太少"), this);
    if (auto record = requestedRecord(request, "rspPauseLocalFile:", "没有找到该节点"))
        runInBackground(Action::Pause, record->uTaskID);
}

void NBLogicLocal::reqResumeLocalFile(const fnd::Value &request)
{
    if (!request.isArray() || request.size() == 0)
        return post("rspResumeLocalFile:", NBError::logicError(-1, "参数太少"), this);
    if (auto record = requestedRecord(request, "rspResumeLocalFile:", "没有找到该节点"))
        runInBackground(Action::Resume, record->uTaskID);
}

void NBLogicLocal::reqRemoveLocalFile(const fnd::Value &request)
{
    if (!request.isArray() || request.size() == 0)
        return post("rspRemoveLocalFile:", NBError::logicError(-1, "参数太少"), this);
    // Set before the event is sent and before the lookup, so a request for a task that is no
    // longer there is reported as well.
    NBSupportCore::data().reportData->iActionFileIndex = static_cast<int32_t>(request[0].asInt());
    NBSendUsageEvent(11);
    auto record = requestedRecord(request, "rspRemoveLocalFile:", "没有找到该文件。");
    if (!record)
        return;
    runInBackground(Action::Remove, record->uTaskID);
    if (NBModularThumbnail *module = thumbnails())
        module->reqRemoveThumbnail(fnd::Value(fnd::Array{fnd::Value(uint64_t{record->uTaskID})}));
}

// Takes the task id rather than the record, so the background code never touches the list, which
// the main thread may be rebuilding.
void NBLogicLocal::runInBackground(Action action, uint32_t taskId)
{
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    fnd::dispatchGlobalAsync([weak, action, taskId] {
        fnd::Value error;
        switch (action) {
        case Action::Pause:
            if (int status = gqm_pause_task(taskId))
                error = NBError::gqmError(status, "暂停失败");
            else
                return; // the engine's confirmation answers
            break;
        case Action::Resume:
            if (int status = gqm_resume_task(taskId))
                error = NBError::gqmError(status, "继续任务失败");
            else
                return;
            break;
        case Action::Remove:
            // Unlike the other two, a removal goes on to the main thread on success as well, with
            // a null error, because no later confirmation answers it.
            if (int status = gqm_destroy_task(taskId, 1))
                error = NBError::gqmError(status, "删除失败");
            break;
        }
        // The weak reference is locked only on the main thread, so the background queue never
        // holds the last owner of this object.
        fnd::dispatchMainAsync([weak, action, error] {
            if (auto self = std::static_pointer_cast<NBLogicLocal>(weak.lock()))
                self->responseOnMainThread(action, error);
        });
    });
}

void NBLogicLocal::responseOnMainThread(Action action, const fnd::Value &error)
{
    switch (action) {
    case Action::Pause:
        return post("rspPauseLocalFile:", error, this);
    case Action::Resume:
        return post("rspResumeLocalFile:", error, this);
    case Action::Remove:
        // The list is reloaded before the reply goes out, so that listeners to rspRemoveLocalFile:
        // read the new positions. This happens after a failed removal too.
        getLocalFileList();
        return post("rspRemoveLocalFile:", error, this);
    }
}

// Takes the task id as the first element of list. The reply is posted even when no record has that
// id, since the pause itself has gone through.
void NBLogicLocal::pauseFinished(const fnd::Value &list)
{
    uint32_t id = static_cast<uint32_t>(list[0].asUInt());
    const auto &tasks = NBSupportCore::data().localData->marTaskList;
    if (tasks)
        for (const auto &record : *tasks)
            if (record->uTaskID == id) {
                // Changed in place without a reload; the unfinished count stays right because a
                // paused task is still unfinished.
                record->uTaskState = NBLocalTaskPaused;
                break;
            }
    start_query_timer();
    post("rspPauseLocalFile:", fnd::Value(), this);
}

void NBLogicLocal::resumeFinished(const fnd::Value &list)
{
    uint32_t id = static_cast<uint32_t>(list[0].asUInt());
    const NBLocalData &local = *NBSupportCore::data().localData;
    if (!local.marTaskList)
        return;
    for (const auto &record : *local.marTaskList)
        if (record->uTaskID == id) {
            size_t running =
                local.marRunningTaskIndexList ? local.marRunningTaskIndexList->size() : 0;
            // The state is worked out from the local running list, not asked of the engine. With 3
            // slots, 2 running tasks give Downloading and 3 give Waiting; a missing list counts as
            // none running.
            record->uTaskState =
                running < getDownloadEngineTaskNum() ? NBLocalTaskDownloading : NBLocalTaskWaiting;
            start_query_timer();
            return post("rspResumeLocalFile:", fnd::Value(), this);
        }
}

// Only a position outside the list is answered from here; a record of another type or without a
// GCID is passed over silently.
void NBLogicLocal::reqGetScreenShot(uint32_t position)
{
    const auto &list = NBSupportCore::data().localData->marTaskList;
    if (!list || position >= list->size())
        return post("rspVodGetScreenShot:", NBError::logicError(-3, "没有找到该文件。"), this);
    NBLocalCellData &record = *(*list)[position];
    if (record.uTaskType == 7 && !QZString::qz_isEmptyString(record.strGcid))
        record.strThumPath(); // fills the address on first read
}

// ---- all tasks ---------------------------------------------------------------------------------

fnd::Value NBLogicLocal::pasueAllRunningTask()
{
    // The ids are remembered so that resumeAllRunningTask restarts just these tasks and leaves
    // alone those already paused. The two calls must alternate: a second pause replaces the lists,
    // and would find nothing running or waiting to remember.
    runningTaskIds.clear();
    waittingTaskIds.clear();
    int status = task_ids(GQM_TASK_RUNNING, &runningTaskIds);
    if (status == 0)
        status = task_ids(GQM_TASK_WAITING, &waittingTaskIds);
    if (status)
        return NBError::gqmError(status, "获取任务失败");
    // Waiting tasks are paused first, so none is left to move into a slot that pausing a running
    // task frees.
    for (const auto *ids : {&waittingTaskIds, &runningTaskIds})
        for (uint32_t id : *ids)
            if (int status = gqm_pause_task(id))
                return NBError::gqmError(status, "暂停失败");
    return fnd::Value();
}

fnd::Value NBLogicLocal::resumeAllRunningTask()
{
    // The tasks that were running get their running slots back first.
    for (const auto *ids : {&runningTaskIds, &waittingTaskIds})
        for (uint32_t id : *ids)
            if (int status = gqm_resume_task(id))
                return NBError::gqmError(status, "继续失败");
    // Reached only when every task was resumed; after a failure the ids are kept and the next call
    // starts again from the first.
    runningTaskIds.clear();
    waittingTaskIds.clear();
    return fnd::Value();
}

// ---- engine settings
// -----------------------------------------------------------------------------

void NBLogicLocal::stopLocalDownload(int32_t limit)
{
    // Only the engine's speed limit changes; the tasks keep their states, so the list needs no
    // update.
    gqm_set_download_limit_speed(limit);
}

void NBLogicLocal::resumeLocalDownload()
{
    gqm_set_download_limit_speed(-1);
}

uint32_t NBLogicLocal::getDownloadEngineTaskNum()
{
    return gqm_get_max_tasks();
}

void NBLogicLocal::setDownloadEngineTaskNum(uint32_t count)
{
    if (gqm_get_max_tasks() != count)
        gqm_set_max_tasks(count);
}

// ---- GCIDs and thumbnails
// ---------------------------------------------------------------------------

void NBLogicLocal::getGcidByCid(const NBText &cid, uint64_t fileSize, uint32_t taskId)
{
    // Without a content id, a size and a task id there is nothing to look up or no key to store
    // the answer under.
    if (!cid || fileSize == 0 || taskId == 0)
        return;
    GQ_SHUB_REQUEST request{};
    // The engine takes an empty URL for a lookup by content id, never none.
    request.url = "";
    QZCommonKitsNB::bytesFromHesString(cid->c_str(), request.cid);
    uint64_t size = fileSize;
    request.file_size = &size;
    request.callback = getGcid_callback;
    // Carries the task id through the engine to getGcid_callback, which has no other link to the
    // task.
    request.user_data = taskId;
    gqm_query_shub_by_url(&request, getGcid_callback);
}

void NBLogicLocal::downloadFinishedNotification(const fnd::Value &position)
{
    NBDataManager &d = NBSupportCore::data();
    NBLocalData &local = *d.localData;
    if (!position.isNumber() || !local.marTaskList ||
        position.asUInt() >= local.marTaskList->size())
        return;
    const NBLocalCellData &record = *(*local.marTaskList)[position.asUInt()];
    // Held at 0, because a reload may already have counted this task as finished, and lowering the
    // count again could take it to -1.
    local.iDownloadUnfinishedTaskCount.set(
        std::max(0, local.iDownloadUnfinishedTaskCount.get() - 1));
    bool picture = record.uTaskType == 3 || record.uTaskType == 4;
    // The two null checks also guard the dereferences of strTaskPath and strCID below.
    if (picture &&
        QZCommonKitsNB::openEnabledForFileSize(record.ullTaskFileSize,
                                               d.deviceData->strModel.value_or("")) &&
        !NBString::nullForString(record.strTaskPath) && !NBString::nullForString(record.strCID))
        if (NBModularThumbnail *module = thumbnails())
            module->reqCreateThumbnail(fnd::Value(fnd::Array{
                // Path, task id as text, and image name: task 17 with content id AB gives its
                // path, "17" and "AB.png".
                fnd::Value(*record.strTaskPath), fnd::Value(std::to_string(record.uTaskID)),
                fnd::Value(*record.strCID + ".png")}));
}

// Dereferences logicLayer and localLogic unchecked, so it may be called only once both are set.
NBLogicLocal &NBLocalLogic()
{
    return *NBSupportCore::shareSupportCore()->logicLayer->localLogic;
}
