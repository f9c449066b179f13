// The logic object's state, the task records built from the engine's cache,
// and the task list with its expired tasks and lookups.
#include "NBLogicVaveri.h"

#include <vector>

#include "NBExtensions.h"
#include "NBLogicAuthority.h"
#include "NBLogicCenter.h"
#include "NBLogicReport.h"
#include "NBLogicVaveriShared.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "fnd_text.h"
#include "gqm_api.h"

// Keeps the offline task list in step with the engine's cache. A refresh runs in two stages: the
// list reply copies the current tasks into the normal list and shows them, and once every page is
// in, a second fetch adds the expired ones. joinLists builds the list the screens index from both
// parts. The refresh flag, the stored action id and the list-fetch flag tie the stages together,
// so each way out of a refresh has to pass through endRefresh. Records are shared pointers, so a
// record updated in place changes in every list that holds it.
NBLogicVaveri::NBLogicVaveri()
{
    // The replies find the logic through the support core, as every
    // engine answer of the application does.
    NBVaveriSetReplySink([]() -> NBVaveriReplySink * {
        // Looked up anew for each reply instead of captured, so a reply that comes while the logic
        // layer is absent gets a null sink.
        const auto &center = NBSupportCore::shareSupportCore()->logicLayer;
        return center && center->vaveriLogic ? center->vaveriLogic.get() : nullptr;
    });
}

// ---- shared helpers ---------------------------------------------------------------------

NBDataManager &vaveri_data()
{
    return NBSupportCore::data();
}

NBLogicCenter &vaveri_center()
{
    // Dereferenced without a check: callers must run while the logic layer exists.
    return *NBSupportCore::shareSupportCore()->logicLayer;
}

fnd::Value vaveri_gqm_error(int64_t code, const std::string &text)
{
    return NBError::errorWithDomain(kNBGqmErrorDomain, code, text);
}

fnd::Value vaveri_logic_error(int64_t code, const std::string &text)
{
    return NBError::logicError(code, text);
}

fnd::Value vaveri_not_found()
{
    return vaveri_logic_error(-3, "没有找到该文件。");
}

uintptr_t NBLogicVaveri::keep(const Block &block)
{
    // Tokens count up from 1, which leaves 0 free to mean "no block", as the list fetches pass it
    // to storeAction.
    uintptr_t token = nextToken_++;
    blocks_[token] = block;
    return token;
}

std::optional<NBLogicVaveri::Block> NBLogicVaveri::take(uintptr_t token)
{
    auto it = blocks_.find(token);
    if (it == blocks_.end())
        return std::nullopt;
    Block block = it->second;
    // Removed on the first take, so a second reply with the same token finds nothing.
    blocks_.erase(it);
    return block;
}

// The stored action of a request that answers later; its block (if any)
// is marked so that a cancel can drop it.
void NBLogicVaveri::storeAction(uint32_t actionId, uintptr_t token)
{
    // There is one slot: a newer action replaces the id, and cancelActon then reaches only the
    // newer one.
    uVaveriActionId_ = actionId;
    // Reset for every kind of action, so a list fetch must set the flag after calling storeAction,
    // not before.
    actionIsListFetch_ = false;
    if (auto it = blocks_.find(token); it != blocks_.end())
        it->second.actionId = actionId;
}

std::shared_ptr<NBVaveriCellData> NBLogicVaveri::recordAt(uint32_t index, bool inBt)
{
    NBVaveriData &v = *vaveri_data().vaveriData;
    const auto &list = inBt ? v.marSubFileList : v.marVaveriList;
    if (!list || index >= list->size())
        return nullptr;
    return (*list)[index];
}

void NBLogicVaveri::completeEvent(int32_t event, int32_t result)
{
    // Only the event number is passed to sendReportNow, so the result has to be in the shared
    // report data first.
    vaveri_data().reportData->lResult = result;
    vaveri_center().reportLogic->sendReportNow(event);
}

static std::string hex20(const uint8_t *bytes)
{
    return QZCommonKitsNB::hexStringFromBytes(bytes, 20);
}

// Overwrites an existing record in place. Fields not assigned here, such as bIsBt, keep their
// values.
void vaveri_fill_cell(NBVaveriCellData &cell, const NBVaveriTaskInfo &t)
{
    cell.ullTaskId = t.taskId;
    cell.uTaskType = t.taskType;
    cell.uTaskState = t.state;
    // A name that isn't valid UTF-8 is replaced by a fixed text, and the file type below is then
    // worked out from that text, not from the raw name.
    cell.strTaskName = fnd::utf8Valid(t.name) ? t.name : std::string("未知文件名");
    cell.ullTaskSize = t.size;
    cell.iTaskProgress = t.progress;
    cell.dCid.assign(t.cid, t.cid + 20);
    cell.dGcid.assign(t.gcid, t.gcid + 20);
    cell.strCidHex = hex20(t.cid);
    cell.strGcidHex = hex20(t.gcid);
    cell.strURL = t.url;
    cell.strCookie = t.cookie;
    cell.uSubNum = t.subNum;
    cell.uFinishNum = t.finishNum;
    cell.uLeftDays = t.leftDays;
    cell.strOriginURL = QZCommonKitsNB::stringByCString_NB(t.originUrl.c_str());
    cell.iFileType = QZCommonKitsNB::getFileTypeFromName(cell.strTaskName);
}

std::shared_ptr<NBVaveriCellData> vaveri_cell_from_task(const NBVaveriTaskInfo &t)
{
    auto cell = std::make_shared<NBVaveriCellData>();
    vaveri_fill_cell(*cell, t);
    return cell;
}

// ---- the task list ----------------------------------------------------------------------

fnd::Value NBLogicVaveri::reloadVaveriTask(int32_t mask,
                                           const NBList<std::shared_ptr<NBVaveriCellData>> &to)
{
    // Emptied before the engine is asked, so a failure leaves the list empty or holding just the
    // tasks read before the error.
    to->clear();
    uint32_t count = 0;
    // The first call has no buffer and only yields the count; the second one fills a buffer of
    // that size.
    if (int status = NBVaveriEngine::taskIdsByState(static_cast<uint32_t>(mask), nullptr, &count))
        return vaveri_gqm_error(status, kVaveriListFailed);
    if (count == 0)
        return fnd::Value();
    std::vector<uint64_t> ids(count);
    if (int status =
            NBVaveriEngine::taskIdsByState(static_cast<uint32_t>(mask), ids.data(), &count))
        return vaveri_gqm_error(status, kVaveriListFailed);
    // The second call may report another count. With room for 10 ids, a count of 8 trims the list
    // to 8, while 12 leaves it at 10, so no id is read past the buffer.
    ids.resize(std::min<size_t>(count, ids.size()));
    to->reserve(ids.size());
    for (uint64_t id : ids) {
        NBVaveriTaskInfo info;
        if (int status = NBVaveriEngine::taskInfo(id, &info))
            return vaveri_gqm_error(status, "获取离线任务信息失败");
        to->push_back(vaveri_cell_from_task(info));
    }
    return fnd::Value();
}

fnd::Value NBLogicVaveri::reloadOneVaveriTask(uint64_t taskId, bool inBt)
{
    NBVaveriTaskInfo info;
    if (int status = NBVaveriEngine::taskInfo(taskId, &info))
        return vaveri_logic_error(status, kVaveriListFailed);
    // A task that is not in the chosen list is no error: nothing changes and the answer is still
    // nil.
    if (auto cell = getCellDataByVaveriid(taskId, inBt)) {
        vaveri_fill_cell(*cell, info);
        cell->bIsBt = inBt;
    }
    return fnd::Value();
}

std::shared_ptr<NBVaveriCellData> NBLogicVaveri::getCellDataByVaveriid(uint64_t taskId, bool inBt)
{
    NBVaveriData &v = *vaveri_data().vaveriData;
    // Both lists must exist here; unlike recordAt, there is no null check.
    for (const auto &cell : *(inBt ? v.marSubFileList : v.marVaveriList))
        if (cell->ullTaskId == taskId)
            return cell;
    return nullptr;
}

void NBLogicVaveri::joinLists()
{
    NBVaveriData &v = *vaveri_data().vaveriData;
    // assign replaces the old contents, so repeated joins add no duplicates. With 3 normal and 2
    // expired tasks, indexes 0 to 2 are normal and 3 is the first expired one.
    v.marVaveriList->assign(v.marNormalVaveriList->begin(), v.marNormalVaveriList->end());
    v.marVaveriList->insert(v.marVaveriList->end(), v.marOverdueVaveriList->begin(),
                            v.marOverdueVaveriList->end());
}

void NBLogicVaveri::endRefresh()
{
    isRefreshing_ = false;
    // Set after failures and cancels too: it tells that the refresh has ended, not that it
    // succeeded.
    vaveri_data().vaveriData->bVaveriListComplete = true;
}

void NBLogicVaveri::reqRefreshVaveriTask()
{
    // Without the authority the reply carries nil, just as a successful refresh does.
    if (!vaveri_center().authorityLogic->vaveriAuthority())
        return vaveri_post("rspRefreshVaveri:", fnd::Value(), this);
    // A call during a refresh gets no reply of its own; the running refresh's notifications serve
    // it.
    if (isRefreshing_)
        return;
    uint32_t action = 0;
    if (int status = NBVaveriEngine::getTaskList(&action))
        return vaveri_post("rspRefreshVaveri:", vaveri_gqm_error(status, kVaveriListFailed), this);
    // Set only once the engine has accepted the fetch, so a failed start leaves no refresh open
    // that would block later ones.
    isRefreshing_ = true;
    vaveri_data().vaveriData->bVaveriListComplete = false;
    NBSendUsageEvent(15);
    storeAction(action, 0);
    actionIsListFetch_ = true;
}

void NBLogicVaveri::responseRefreshVaveri(const NBVaveriListReply &reply)
{
    // This action has been answered, so a later cancel must not pass its id to the engine.
    uVaveriActionId_ = 0;
    NBDataManager &d = vaveri_data();
    NBVaveriData &v = *d.vaveriData;
    if (reply.result != 0) {
        completeEvent(15, reply.result);
        int32_t saved = 0;
        // The saved list stands in only if the query succeeds, reports 1 and the reload works. The
        // screens then get a nil reply, although the event has already been reported with the
        // failure code. Expired tasks are not joined in this case.
        if (gqm_vaveri_has_list_cache(d.userData->ullUserId, &saved) == 0 && saved == 1 &&
            NBError::isError(reloadVaveriTask(kVaveriCurrentMask, v.marNormalVaveriList)) ==
                false) {
            v.marVaveriList->assign(v.marNormalVaveriList->begin(), v.marNormalVaveriList->end());
            endRefresh();
            return vaveri_post("rspRefreshVaveri:", fnd::Value(), this);
        }
        // Ended before the post, so that a handler of the reply can start a new refresh at once.
        endRefresh();
        return vaveri_post("rspRefreshVaveri:", vaveri_gqm_error(reply.result, kVaveriListFailed), this);
    }
    v.ullVaveriTotalSpace = reply.totalSpace;
    // Total 100 and available 30 give 70 used. If available exceeds the total, the difference
    // would make no sense and the earlier value stays.
    if (reply.totalSpace >= reply.availableSpace)
        v.ullVaveriUsedSpace = reply.totalSpace - reply.availableSpace;
    fnd::NotificationCenter::defaultCenter().postNotification("vaveriSpaceChangedNotification",
                                                              fnd::Value(), this);
    fnd::Value error = reloadVaveriTask(kVaveriCurrentMask, v.marNormalVaveriList);
    if (NBError::isError(error)) {
        endRefresh();
        vaveri_post("rspRefreshVaveri:", error, this);
        return completeEvent(15, static_cast<int32_t>(error.asError().code));
    }
    // Until the second stage answers, the expired part still comes from the previous refresh.
    joinLists();
    // Posted while the refresh is still open, so the current tasks show without waiting for the
    // expired ones. With 50 of 120 tasks received, the refresh simply waits for the next reply; at
    // 120 of 120 the expired fetch starts.
    vaveri_post("rspRefreshVaveri:", fnd::Value(), this);
    vaveri_center().reportLogic->recordFirstResponseTimeForVaveriGetList();
    // The engine fetches the further pages itself and answers again.
    if (reply.received == reply.totalCount)
        reqRefreshVaveriOverdueTask();
}

void NBLogicVaveri::reqRefreshVaveriOverdueTask()
{
    uint32_t action = 0;
    // The current tasks are already listed by now; this failure sends a further reply, with the
    // error, and closes the refresh.
    if (int status = NBVaveriEngine::getOverdueTaskList(&action)) {
        completeEvent(15, status);
        endRefresh();
        return vaveri_post("rspRefreshVaveri:", vaveri_gqm_error(status, "获取离线过期任务失败"),
                           this);
    }
    storeAction(action, 0);
    actionIsListFetch_ = true;
}

void NBLogicVaveri::responseRefreshVaveriOverdue(const NBVaveriReply &reply)
{
    NBVaveriData &v = *vaveri_data().vaveriData;
    if (reply.result != 0) {
        // No notification here: the screens already have the current tasks from the first stage,
        // and only the report learns of the failure.
        completeEvent(15, reply.result);
        return endRefresh();
    }
    // On an error the join is skipped, so the joined list keeps its earlier records even though
    // the expired list has been cleared.
    fnd::Value error = reloadVaveriTask(kVaveriExpiredMask, v.marOverdueVaveriList);
    if (NBError::isError(error)) {
        endRefresh();
        return completeEvent(15, static_cast<int32_t>(error.asError().code));
    }
    joinLists();
    endRefresh();
    vaveri_post("rspRefreshVaveri:", fnd::Value(), this);
    // Success is reported only here, after both stages.
    completeEvent(15, 0);
}

void NBLogicVaveri::cancelActon()
{
    if (uVaveriActionId_ != 0)
        gqm_vaveri_cancel(uVaveriActionId_);
    // erase returns the next element, which keeps the iterator valid while matching blocks are
    // dropped.
    for (auto it = blocks_.begin(); it != blocks_.end();)
        it = it->second.actionId == uVaveriActionId_ ? blocks_.erase(it) : std::next(it);
    // A refresh whose fetch will never answer is over.
    if (actionIsListFetch_ && isRefreshing_)
        endRefresh();
    // Cleared only now, because the loop above still compares against it.
    uVaveriActionId_ = 0;
    actionIsListFetch_ = false;
}

NBList<std::shared_ptr<NBVaveriCellData>> NBLogicVaveri::arrayByFileType(int32_t fileType,
                                                                         const NBText &keyWord)
{
    const auto &all = vaveri_data().vaveriData->marVaveriList;
    bool filterName = !NBString::isEmptyString(keyWord, false);
    // Without a filter the live list itself is returned, not a copy, so changing the result
    // changes the data. Filtered results are new lists that share the records.
    if (fileType == kNBAllFileTypes && !filterName)
        return all;
    auto out = nb_newList<std::shared_ptr<NBVaveriCellData>>(all->size());
    for (const auto &cell : *all) {
        // A BT task is left out of every single-type view, whatever its own file type; it shows
        // only under kNBAllFileTypes.
        if (fileType != kNBAllFileTypes &&
            (cell->iFileType != fileType || cell->uTaskType == kVaveriBtTaskType))
            continue;
        if (filterName && !NBVaveriNameContains(cell->strTaskName.value_or(""), *keyWord))
            continue;
        out->push_back(cell);
    }
    return out;
}

std::shared_ptr<NBVaveriCellData> NBLogicVaveri::getVaveriInfoByOrignUrl(const NBText &url)
{
    // The text must match exactly, and the first match in list order wins.
    for (const auto &cell : *vaveri_data().vaveriData->marVaveriList)
        if (cell->strOriginURL == url)
            return cell;
    return nullptr;
}

void NBLogicVaveri::reqGetScreenShot(uint32_t index, bool inBt)
{
    auto cell = recordAt(index, inBt);
    if (!cell)
        return vaveri_post("rspVodGetScreenShot:", vaveri_not_found(), this);
    // A record that was found gets no reply from here; only a missing one is answered.
    if (cell->iFileType == 7 && !NBString::nullForString(cell->strGcidHex))
        cell->strSmallShotUrl();
}
