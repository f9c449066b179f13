// Changing single tasks on the service (delete, renew, re-create) and the
// files of BT tasks with the single-task query.
#include <vector>

#include "NBLogicCenter.h"
#include "NBLogicVaveri.h"
#include "NBLogicVaveriShared.h"
#include "QZCommonKitsNB.h"
#include "fnd_text.h"

// Sends requests about tasks already in the offline space (delete, renew, re-create, open a BT
// folder, query one task) and turns the engine's replies into posted answers. A request keeps a
// Block under a token and gives the token to the engine; the reply brings it back as userData, and
// take returns the block to the matching response method. When the engine refuses a call at once,
// the request takes its own token back. Successful replies reload the shared lists before the
// answer is posted, so a screen that hears it reads fresh rows.
static void record_action(uint32_t index, bool inBt, int32_t event)
{
    NBReportData &report = *vaveri_data().reportData;
    report.iActionFileIndex = static_cast<int32_t>(index);
    report.bInBT = inBt ? 1 : 0;
    NBSendUsageEvent(event);
}

// Reads state and size from the cell now, because the reply carries neither and the list is
// reloaded once it arrives.
void NBLogicVaveri::reqDeleteVaveriTask(uint32_t index, bool inBt)
{
    auto cell = recordAt(index, inBt);
    if (!cell)
        return vaveri_post("rspDeleteVaveriTask:", vaveri_not_found(), this);
    record_action(index, inBt, 17);
    bool expired = cell->uTaskState == VaveriTaskStateExpired;
    Block block;
    // An expired task is kept with size 0, so the reply's subtraction leaves the used space as it
    // was.
    block.size = expired ? 0 : cell->ullTaskSize;
    uintptr_t token = keep(block);
    uint32_t action = 0;
    if (int status = NBVaveriEngine::deleteTask(cell->ullTaskId, expired, token, &action)) {
        take(token);
        return vaveri_post("rspDeleteVaveriTask:", vaveri_gqm_error(status, "删除离线任务失败"),
                           this);
    }
    storeAction(action, token);
}

// Reloads the list first and corrects the used space after it; if the reload fails, the error is
// posted and the space figure stays untouched.
void NBLogicVaveri::responseDeleteVaveriTask(const NBVaveriReply &reply)
{
    uVaveriActionId_ = 0;
    std::optional<Block> block = take(reply.userData);
    // Without a block there is no request to answer, so nothing is changed or posted.
    if (!block)
        return;
    if (reply.result != 0)
        return vaveri_post("rspDeleteVaveriTask:", vaveri_gqm_error(reply.result, kVaveriListFailed),
                           this);
    NBVaveriData &v = *vaveri_data().vaveriData;
    // Every task but the deleted ones, current and expired, in the
    // engine's order.
    fnd::Value error = reloadVaveriTask(kVaveriCurrentMask | kVaveriExpiredMask, v.marVaveriList);
    if (NBError::isError(error))
        return vaveri_post("rspDeleteVaveriTask:", error, this);
    // Stops at 0 because the figures are unsigned: with 500 used and 200 deleted 300 remain, while
    // 100 used and 200 deleted gives 0 instead of wrapping round.
    v.ullVaveriUsedSpace = v.ullVaveriUsedSpace >= block->size ? v.ullVaveriUsedSpace - block->size
                                                               : 0;
    fnd::NotificationCenter::defaultCenter().postNotification("vaveriSpaceChangedNotification",
                                                              fnd::Value(), this);
    vaveri_post("rspDeleteVaveriTask:", fnd::Value(), this);
}

void NBLogicVaveri::reqDelayVaveriTask(uint32_t index, bool inBt)
{
    auto cell = recordAt(index, inBt);
    if (!cell)
        return vaveri_post("rspDelayVaveriTask:", vaveri_not_found(), this);
    // The report names the main list whatever the flag.
    record_action(index, false, 19);
    // The flag travels with the id so that the reply knows which list holds the renewed row.
    uintptr_t token = keep({cell->ullTaskId, 0, inBt});
    uint32_t action = 0;
    if (int status = NBVaveriEngine::delayTask(cell->ullTaskId, token, &action)) {
        take(token);
        return vaveri_post("rspDelayVaveriTask:", vaveri_gqm_error(status, "续期离线任务失败"),
                           this);
    }
    storeAction(action, token);
}

void NBLogicVaveri::responseDelayVaveriTask(const NBVaveriReply &reply)
{
    uVaveriActionId_ = 0;
    std::optional<Block> block = take(reply.userData);
    if (!block)
        return;
    if (reply.result != 0)
        return vaveri_post("rspDelayVaveriTask:", vaveri_gqm_error(reply.result, "续期离线任务失败"),
                           this);
    // The reload's own result is the answer: an error from it reaches the screen as the error of
    // the renewal.
    vaveri_post("rspDelayVaveriTask:", reloadOneVaveriTask(block->taskId, block->inBt), this);
}

// Runs in two steps: the engine creates the task again, then the reply handler has the old one
// removed. The kept id is that of the old task.
void NBLogicVaveri::reqReCreateVaveriTask(uint32_t index, bool inBt)
{
    auto cell = recordAt(index, inBt);
    if (!cell)
        return vaveri_post("rspReCreateVaveriTask:", vaveri_not_found(), this);
    record_action(index, inBt, 21);
    uintptr_t token = keep({cell->ullTaskId, 0, inBt});
    uint32_t action = 0;
    if (int status = NBVaveriEngine::createTaskAgain(cell->ullTaskId, token, &action)) {
        take(token);
        return vaveri_post("rspReCreateVaveriTask:", vaveri_gqm_error(status, "创建离线任务失败"),
                           this);
    }
    storeAction(action, token);
}

// On success the screen gets a single answer: from responseDeleteVaveriOverdueForReCreate if the
// removal request was accepted, or from here if it was refused.
void NBLogicVaveri::responseCreateVaveriTaskAgain(const NBVaveriCreateReply &reply)
{
    std::optional<Block> block = take(reply.userData);
    if (!block)
        return;
    if (reply.result != 0)
        return vaveri_post("rspReCreateVaveriTask:", vaveri_gqm_error(reply.result, "创建任务失败"),
                           this);
    NBReportData &report = *vaveri_data().reportData;
    report.ullVaveriTaskId = reply.taskId;
    report.ullFileSize = reply.size;
    report.iTaskState = reply.state;
    uint32_t action = 0;
    // block->taskId is the old task, reply.taskId the new one; swapping them would remove the task
    // just created.
    if (NBVaveriEngine::deleteOverdueForReCreate(block->taskId, &action) != 0)
        vaveri_post("rspReCreateVaveriTask:", fnd::Value(), this);
}

// The new task stands whether or not the old one could be removed.
void NBLogicVaveri::responseDeleteVaveriOverdueForReCreate(const NBVaveriReply &)
{
    uVaveriActionId_ = 0;
    vaveri_post("rspReCreateVaveriTask:", fnd::Value(), this);
}

// The folder is looked up in the main list, hence the fixed false; the rows filled in by the reply
// go to marSubFileList.
void NBLogicVaveri::reqOpenBT(uint32_t index)
{
    auto cell = recordAt(index, false);
    if (!cell)
        return vaveri_post("rspOpenBt:", vaveri_not_found(), this);
    record_action(index, false, 16);
    uintptr_t token = keep({cell->ullTaskId, 0, false});
    uint32_t action = 0;
    if (int status = NBVaveriEngine::getBtTaskFileList(cell->ullTaskId, token, &action)) {
        take(token);
        return vaveri_post("rspOpenBt:", vaveri_gqm_error(status, kVaveriListFailed), this);
    }
    storeAction(action, token);
}

void NBLogicVaveri::responseOpenBT(const NBVaveriReply &reply)
{
    uVaveriActionId_ = 0;
    std::optional<Block> block = take(reply.userData);
    if (!block)
        return;
    if (reply.result != 0)
        return vaveri_post("rspOpenBt:", vaveri_gqm_error(reply.result, "打开bt文件夹失败"), this);
    // Finds the folder by its id, not by the row number of the request, since rows may have moved
    // while the reply was on its way.
    auto task = getCellDataByVaveriid(block->taskId, block->inBt);
    vaveri_post("rspOpenBt:", task ? reloadVaveriBTTask(kVaveriCurrentMask, task)
                                   : vaveri_not_found(),
                this);
}

fnd::Value NBLogicVaveri::reloadVaveriBTTask(int32_t mask,
                                             const std::shared_ptr<NBVaveriCellData> &task)
{
    const auto &files = vaveri_data().vaveriData->marSubFileList;
    // Emptied before the first engine call, so a failure can't leave the files of another folder
    // on show. A failure halfway keeps the files read so far.
    files->clear();
    uint32_t count = 0;
    // The first call has no buffer and only asks for the count; the second fills a buffer of that
    // size.
    if (int status = NBVaveriEngine::btFileIdsByState(task->ullTaskId,
                                                      static_cast<uint32_t>(mask), nullptr, &count))
        return vaveri_gqm_error(status, kVaveriListFailed);
    if (count == 0)
        return fnd::Value();
    std::vector<uint64_t> ids(count);
    if (int status = NBVaveriEngine::btFileIdsByState(
            task->ullTaskId, static_cast<uint32_t>(mask), ids.data(), &count))
        return vaveri_gqm_error(status, kVaveriListFailed);
    // The second call may report another count. With room for 10 ids, an answer of 8 cuts the list
    // to 8, and one of 12 leaves it at 10.
    ids.resize(std::min<size_t>(count, ids.size()));
    for (uint64_t id : ids) {
        NBVaveriBtFileInfo f;
        if (int status = NBVaveriEngine::btFileInfo(task->ullTaskId, id, &f))
            return vaveri_logic_error(status, kVaveriListFailed);
        auto cell = std::make_shared<NBVaveriCellData>();
        // For a file inside a folder this field holds the file id; startDownload later passes it
        // on beside the folder's task id.
        cell->ullTaskId = f.fileId;
        cell->uTaskState = f.state;
        // A name that isn't valid UTF-8 becomes empty, and the file type is then derived from the
        // empty name.
        cell->strTaskName = fnd::utf8Valid(f.name) ? f.name : std::string();
        cell->iFileType = QZCommonKitsNB::getFileTypeFromName(cell->strTaskName);
        cell->ullTaskSize = f.size;
        cell->iTaskProgress = f.progress;
        // Both ids are kept twice: the raw 20 bytes for the request of a play URL, the hex text
        // for opening, playing and downloading.
        cell->dCid.assign(f.cid, f.cid + 20);
        cell->dGcid.assign(f.gcid, f.gcid + 20);
        cell->strCidHex = QZCommonKitsNB::hexStringFromBytes(f.cid, 20);
        cell->strGcidHex = QZCommonKitsNB::hexStringFromBytes(f.gcid, 20);
        cell->strURL = f.url;
        cell->strCookie = f.cookie;
        cell->uFileIndex = f.fileIndex;
        // The days left come from the folder's task, not from the file's own record.
        cell->uLeftDays = task->uLeftDays;
        cell->bIsBt = true;
        files->push_back(cell);
    }
    return fnd::Value();
}

// Posts nothing when the engine refuses; addNewTaskToData calls this on its own for a new BT task.
void NBLogicVaveri::reqQueryOneTaskInfo(uint64_t taskId)
{
    uintptr_t token = keep({taskId});
    uint32_t action = 0;
    if (NBVaveriEngine::queryBtTaskInfo(taskId, token, &action) != 0)
        take(token);
}

// Refreshes one row and posts its position, so the third row is announced as 2. Failures end
// silently.
void NBLogicVaveri::responseQueryVaveriBtTask(const NBVaveriReply &reply)
{
    uVaveriActionId_ = 0;
    std::optional<Block> block = take(reply.userData);
    if (!block || reply.result != 0 || NBError::isError(reloadOneVaveriTask(block->taskId, false)))
        return;
    const auto &list = *vaveri_data().vaveriData->marVaveriList;
    // Stays at INT32_MAX if the task has left the list by now, a value no real row has.
    int64_t index = INT32_MAX;
    for (size_t i = 0; i < list.size(); i++)
        if (list[i]->ullTaskId == block->taskId) {
            index = static_cast<int64_t>(i);
            break;
        }
    vaveri_post("rspRefreshOneTask:", fnd::Value(index), this);
}
