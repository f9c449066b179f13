/*
 * Turns a request for a file into an engine task, and turns the engine's answers about its tasks
 * into record fields and notifications. startDownload checks the arguments and the disk, puts the
 * arguments in members, and runs one of two creators; both go through createTask, which leaves the
 * new id in uTaskId. reqQueryDownloadStatus copies the running figures into the records of
 * marTaskList, and starts or stops the timer that calls it again. The finished and failed events
 * find their record by task id and post its position in that list.
 */
#include "NBModularDownload.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "NBExtensions.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "fnd_user_defaults.h"

namespace
{

// The format must take exactly one integer, the status. snprintf cuts the text at 127 bytes and
// terminates it, so a longer message is shortened.
fnd::Value gqm_error(int status, const char *format)
{
    char text[128];
    std::snprintf(text, sizeof text, format, status);
    return NBError::gqmError(status, text);
}

bool present(const NBText &text)
{
    return !NBString::nullForString(text);
}

// The task's id out of the engine event's one-element list; 0 for none.
uint32_t task_id_of(const fnd::Value &list)
{
    if (!list.isArray() || list.size() == 0)
        return 0;
    return static_cast<uint32_t>(list[0].asUInt());
}

// The first record of the task, with its position; null when none.
std::shared_ptr<NBLocalCellData> record_of(uint32_t taskId, size_t *position)
{
    // position is written only on a match, so a caller may use it only after a non-null result. A
    // null list counts as an empty one.
    const auto &list = NBSupportCore::data().localData->marTaskList;
    for (size_t i = 0; list && i < list->size(); ++i)
        if ((*list)[i]->uTaskID == taskId) {
            *position = i;
            return (*list)[i];
        }
    return nullptr;
}

// The cookie as the engine keeps it with a task: its own header line.
std::string cookie_user_data(const std::string &cookie)
{
    // A cookie that already starts with the prefix is kept, so the prefix is not doubled: "a=1"
    // becomes "Cookie:a=1", and "Cookie:a=1" stays as it is.
    static const char kPrefix[] = "Cookie:";
    return cookie.rfind(kPrefix, 0) == 0 ? cookie : kPrefix + cookie;
}

// The engine's failure code of a task stopped by a full disk.
constexpr uint32_t kDiskFullFailure = 112;

uint32_t length_of(const std::string &text)
{
    return static_cast<uint32_t>(text.size());
}

} // namespace

namespace NBLocalGcids
{

void store(uint32_t taskId, const std::string &gcid)
{
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    fnd::Value map = defaults.objectForKey(kKey);
    // A missing value, or one of another type, is replaced by an empty map. The whole map is read,
    // changed and written back, so two calls must not overlap.
    if (!map.isDictionary())
        map = fnd::Value(fnd::Dictionary());
    map.set(std::to_string(taskId), fnd::Value(gcid));
    defaults.setObject(kKey, map);
}

NBText lookup(uint32_t taskId)
{
    fnd::Value map = fnd::UserDefaults::standard().objectForKey(kKey);
    const fnd::Value &entry = map[std::to_string(taskId)];
    // None stands both for a task without an entry and for an entry that is no text.
    if (!entry.isString())
        return std::nullopt;
    return entry.asString();
}

} // namespace NBLocalGcids

namespace NBLocalTaskFill
{

void fromTaskInfo(NBLocalCellData &record, const GQM_TASK_INFO &info)
{
    // The engine's name and folder are fixed arrays. strnlen stops at the end of the array, so a
    // text that fills it without a terminator is still read within bounds.
    std::string name(info.file_name, strnlen(info.file_name, sizeof info.file_name));
    std::string folder(info.folder_path, strnlen(info.folder_path, sizeof info.folder_path));
    record.strTaskName = name;
    record.uTaskID = info.task_id;
    record.strTaskPath = folder + "/" + name;
    record.uTaskState = static_cast<int32_t>(info.state);
    record.ullTaskFileSize = info.file_size;
    record.ullTaskDownloadedSize = info.downloaded_size;
    record.uTaskType = QZCommonKitsNB::getFileTypeFromName(name);
    // A null answer leaves the record's earlier strCID in place; the other fields set here are
    // overwritten on each call.
    if (const char *cid = gqm_get_task_tcid(info.task_id))
        record.strCID = std::string(cid);
    record.strGcid = NBLocalGcids::lookup(info.task_id);
    // A code without words of its own sets none, so the reason of an earlier failure goes away
    // when the record is filled again.
    record.strTaskFailedReason = failureReason(info.failure_code);
}

NBText failureReason(uint32_t failureCode)
{
    switch (failureCode) {
    case kDiskFullFailure:
        return std::string("空间不足");
    case GQ_ERR_SERVICE_REFUSED:
        // Asking again with the task's cookie brings the same refusal: only
        // a task made under the present login can fetch the file.
        return std::string("服务拒绝访问，请重新登录后重新下载");
    default:
        return std::nullopt;
    }
}

void vaveriSpeed(NBLocalCellData &record)
{
    // uTaskDownloadSpeed must be current before this runs, because it is the ceiling: with a task
    // speed of 200, a reported 300 gives 200 and a reported 120 stays 120. When the engine has no
    // figures, the whole task speed is taken. Without the flag uVaveriDownloadSpeed keeps its old
    // value, so it means something only while the flag is set.
    record.bIsVaveriTask = gqm_is_vaveri_task(record.uTaskID) != 0;
    if (!record.bIsVaveriTask)
        return;
    GQ_VAVERI_INFO info{};
    if (gqm_get_vaveri_info(record.uTaskID, 0, &info) == 0)
        record.uVaveriDownloadSpeed = std::min(info.speed, record.uTaskDownloadSpeed);
    else
        record.uVaveriDownloadSpeed = record.uTaskDownloadSpeed;
}

void thumbnailPath(NBLocalCellData &record)
{
    NBDataManager &d = NBSupportCore::data();
    const NBTextMap &thumbs = d.thumbnailData->dicThumbnailName;
    if (!thumbs)
        return;
    // The map holds bare file names, so the path is put together here from the present folder. A
    // task without an entry keeps the path it has.
    if (auto at = thumbs->find(std::to_string(record.uTaskID)); at != thumbs->end())
        record.setStrThumPath(d.appData->strThumbnailPath.value_or("") + "/" + at->second);
}

void appendNewTask(uint32_t taskId)
{
    GQM_TASK_INFO info{};
    if (gqm_get_task_info(taskId, &info) != 0)
        return;
    auto record = std::make_shared<NBLocalCellData>();
    // The record is filled completely before it enters the list, and the unfinished count is
    // raised last.
    fromTaskInfo(*record, info);
    thumbnailPath(*record);
    NBLocalData &local = *NBSupportCore::data().localData;
    if (!local.marTaskList)
        local.marTaskList = nb_newList<std::shared_ptr<NBLocalCellData>>(1);
    local.marTaskList->push_back(record);
    local.iDownloadUnfinishedTaskCount.set(local.iDownloadUnfinishedTaskCount.get() + 1);
}

} // namespace NBLocalTaskFill

NBModularDownload::~NBModularDownload()
{
    // The timer's block holds the module only weakly, so the timer can outlast it unless it is
    // ended here.
    killQueryTimer();
}

// ---- creating a task ---------------------------------------------------------------------

fnd::Value NBModularDownload::startDownload(const NBText &name, uint64_t fileSize,
                                            const NBText &cid, const NBText &gcid,
                                            const NBText &url, const NBText &cookie,
                                            bool vaveriMode)
{
    // Arguments and space are checked before any member is set, so a refusal here leaves the
    // module as it was.
    bool hasCid = present(cid), hasUrl = present(url);
    if (!present(name) || fileSize == 0 || (!hasCid && !hasUrl))
        return NBError::logicError(-1, "参数太少");
    uint64_t need = gqm_get_all_task_need_space();
    uint64_t free = freeSpace_ ? freeSpace_() : NBDevice::getFreeDiskSpace();
    // The first test keeps the unsigned subtraction from wrapping below zero. With 1000 bytes free
    // and 400 needed by the engine's tasks, 600 are left: a file of 600 passes and one of 601 is
    // refused.
    if (need >= free || free - need < fileSize)
        return NBError::logicError(3173, "本地磁盘空间不足");

    // The creators read their input from these members and not from parameters, so they must be
    // set before either is called.
    strFileName = name;
    ullFileSize = fileSize;
    strCID = cid;
    strURL = url;
    strCookie = cookie;
    bVaveriMode = vaveriMode;
    fnd::Value error;
    // With both sources known, a file of 16383 bytes goes by URL and one of 16384 by CID. With
    // only one source the size does not matter.
    if (hasCid && (!hasUrl || fileSize >= kSmallFileLimit))
        error = createTaskByCID();
    else
        error = createTaskByURL();
    // Cleared before the error is looked at, so success and failure alike leave no old URL or
    // cookie for the next creation. uTaskId stays, as the steps below need it.
    strFileName = strCID = strURL = strCookie = std::nullopt;
    ullFileSize = 0;
    if (!error.isNull())
        return error;

    // The notification carries no value, so the id is put in the download record first, where an
    // observer can read it.
    NBSupportCore::data().downloadData->uTaskId = uTaskId;
    NBNotificationCenter::postNotificationName("createDownloadTaskSuccess", fnd::Value(), this);
    if (gcid)
        NBLocalGcids::store(uTaskId, *gcid);
    return fnd::Value();
}

// Fills the fields that both kinds of task share and creates the task; the caller has already set
// create_type and the CID or URL. The engine writes the id to uTaskId, which belongs to the new
// task only when the result is nil.
fnd::Value NBModularDownload::createTask(GQM_CREATE_TASK &create, const char *failureFormat)
{
    // Both strings are declared out here, not inside the branches, because create keeps bare
    // pointers into them until the engine call. Those pointers are dead once this method returns.
    std::string name = strFileName.value_or(""), cookie;
    if (strFileName) {
        create.file_name = name.c_str();
        create.file_name_length = length_of(name);
    }
    create.file_size = ullFileSize;
    // The engine sends a URL task's cookie from its user data.
    if (present(strCookie)) {
        cookie = cookie_user_data(*strCookie);
        create.user_data = cookie.data();
        create.user_data_length = length_of(cookie);
    }
    if (int status = gqm_create_task(&create, &uTaskId))
        return gqm_error(status, failureFormat);
    return fnd::Value();
}

// The order matters: createTask sets uTaskId, and both the extra source and the mode call work on
// that id. A failure to add the source is dropped.
fnd::Value NBModularDownload::createTaskByCID()
{
    if (!present(strCID))
        return NBError::logicError(-1, "缺少关键参数：CID");
    GQM_CREATE_TASK create{};
    create.create_type = GQM_CREATE_CID;
    create.cid = strCID->c_str();
    if (fnd::Value error = createTask(create, "创建下载任务失败！错误码：%u"); !error.isNull())
        return error;
    // The URL is one more source; the task goes on by its CID without it.
    if (present(strURL))
        addResourceForTask();
    gqm_set_task_vaveri_mode(uTaskId, bVaveriMode ? 1 : 0);
    return fnd::Value();
}

fnd::Value NBModularDownload::createTaskByURL()
{
    if (!present(strURL))
        return NBError::logicError(-1, "缺少关键参数：URL");
    GQM_CREATE_TASK create{};
    create.create_type = GQM_CREATE_URL;
    create.url = strURL->c_str();
    create.url_length = length_of(*strURL);
    // A known CID goes along with the URL, as for a small file that came with both.
    if (present(strCID))
        create.cid = strCID->c_str();
    if (fnd::Value error = createTask(create, "创建下载任务失败！错误码：%d"); !error.isNull())
        return error;
    gqm_set_task_vaveri_mode(uTaskId, bVaveriMode ? 1 : 0);
    return fnd::Value();
}

fnd::Value NBModularDownload::addResourceForTask()
{
    if (!present(strURL))
        return NBError::logicError(-1, "缺少关键参数：URL");
    // createTaskByCID calls this after a successful creation; the test catches a call made before
    // there is any task.
    if (uTaskId == 0)
        return NBError::logicError(-1, "缺少关键参数：TaskId");
    GQM_SERVER_RESOURCE resource{};
    resource.url = strURL->c_str();
    resource.url_length = length_of(*strURL);
    if (present(strCookie)) {
        resource.cookie = strCookie->c_str();
        resource.cookie_length = length_of(*strCookie);
    }
    if (int status = gqm_add_server_resource(uTaskId, &resource))
        return gqm_error(status, "添加资源失败！错误码：%d");
    return fnd::Value();
}

// ---- the status poll ------------------------------------------------------------------------

fnd::Value NBModularDownload::reqQueryDownloadStatus(const fnd::Value &parameter)
{
    // The ids are fetched in two steps: a call without a buffer gives only the count, so the
    // "buffer small" status is an expected answer here. A second call then fills a vector of that
    // size.
    uint32_t count = 0;
    int status = gqm_get_task_id_by_state(GQM_TASK_RUNNING, nullptr, &count);
    if (status != 0 && status != GQM_ERR_BUFFER_SMALL)
        return NBError::logicError(status, "获取本地任务失败");
    NBLocalData &local = *NBSupportCore::data().localData;
    if (!local.marRunningTaskIndexList)
        local.marRunningTaskIndexList = nb_newList<uint32_t>(0);
    local.marRunningTaskIndexList->clear();
    // With nothing running the poll ends, and nil is returned without a notification; the index
    // list has just been emptied.
    if (count == 0) {
        killQueryTimer();
        return fnd::Value();
    }
    // Started before the steps that can still fail, so an error below does not end the poll and
    // the next tick tries again.
    startQueryTimer();
    std::vector<uint32_t> ids(count);
    if ((status = gqm_get_task_id_by_state(GQM_TASK_RUNNING, ids.data(), &count)))
        return NBError::logicError(status, "获取本地任务失败");
    // count goes in as the capacity and comes back as the number of ids. If three tasks were
    // counted and one ended in between, the vector shrinks to two; it never grows past what was
    // allocated.
    ids.resize(std::min<size_t>(count, ids.size()));

    const auto &list = local.marTaskList;
    // The index list holds positions in marTaskList, not task ids, so it is good only until rows
    // are added, moved or removed.
    for (size_t i = 0; list && i < list->size(); ++i)
        if (std::find(ids.begin(), ids.end(), (*list)[i]->uTaskID) != ids.end())
            local.marRunningTaskIndexList->push_back(static_cast<uint32_t>(i));
    if (local.marRunningTaskIndexList->empty())
        return NBError::logicError(-3, "有任务正在下载但不在列表中");

    for (uint32_t position : *local.marRunningTaskIndexList) {
        NBLocalCellData &record = *(*list)[position];
        GQM_RUNNING_STATUS running{};
        // An error ends the round at this record: the ones before it are already updated, and no
        // notification goes out.
        if ((status = gqm_get_task_running_status(record.uTaskID, &running)))
            return NBError::errorWithDomain(kNBGqmErrorDomain, status, "获取下载状态失败");
        record.uTaskState = static_cast<int32_t>(running.state);
        record.ullTaskFileSize = running.file_size;
        record.ullTaskDownloadedSize = running.downloaded_size;
        record.uTaskDownloadSpeed = running.download_speed;
        // Must follow the speed set just above, which caps the result.
        NBLocalTaskFill::vaveriSpeed(record);
    }
    NBNotificationCenter::postNotificationName("rspQueryDownloadStatus:", parameter, this);
    return fnd::Value();
}

void NBModularDownload::startQueryTimer()
{
    // A second call while a timer is set does nothing, so each status query can call this freely
    // without doubling the poll.
    if (downloadQueryTimer)
        return;
    // A strong reference in the repeating block would keep the module alive for as long as the
    // timer runs.
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    downloadQueryTimer =
        fnd::RunLoop::main().addTimer(kQueryInterval, true, [weak](fnd::Timer &timer) {
            if (auto self = std::static_pointer_cast<NBModularDownload>(weak.lock()))
                self->timeoutToQuery(timer);
        });
}

void NBModularDownload::killQueryTimer()
{
    if (!downloadQueryTimer)
        return;
    downloadQueryTimer->invalidate();
    // startQueryTimer tests this pointer, so it must be cleared for the poll to start again later.
    downloadQueryTimer = nullptr;
}

void NBModularDownload::timeoutToQuery(fnd::Timer &timer)
{
    // A tick from a timer that was since killed or replaced is ignored. The query's result is
    // dropped, as a tick has no caller to tell.
    if (downloadQueryTimer.get() == &timer)
        reqQueryDownloadStatus(fnd::Value());
}

// ---- the engine's events ----------------------------------------------------------------------

void NBModularDownload::downloadFinished(const fnd::Value &list)
{
    size_t position = 0;
    auto record = record_of(task_id_of(list), &position);
    if (!record)
        return;
    GQM_TASK_INFO info{};
    // If the engine cannot describe the task, the record stays as it was and nothing is posted.
    if (gqm_get_task_info(record->uTaskID, &info) != 0)
        return;
    NBLocalTaskFill::fromTaskInfo(*record, info);
    NBNotificationCenter::postNotificationName(
        "downloadFinishedNotification:", fnd::Value(static_cast<uint64_t>(position)), this);
}

void NBModularDownload::downloadingTaskFailed(const fnd::Value &list)
{
    size_t position = 0;
    auto record = record_of(task_id_of(list), &position);
    if (!record)
        return;
    // The row says why at once, not only after the next list load: a
    // refusal by the service needs the user to act.
    GQM_TASK_INFO info{};
    // Unlike the finished event, a failed lookup does not stop this one: the old reason stays, and
    // the state and the notification follow anyway.
    if (gqm_get_task_info(record->uTaskID, &info) == 0)
        record->strTaskFailedReason = NBLocalTaskFill::failureReason(info.failure_code);
    record->uTaskState = NBLocalTaskFailed;
    NBNotificationCenter::postNotificationName(
        "downloadFailedNotification:", fnd::Value(static_cast<uint64_t>(position)), this);
}
