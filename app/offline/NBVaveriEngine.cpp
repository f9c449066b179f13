/*
 * Turns typed requests into calls on the engine's C interface and carries each reply back to the
 * main thread. A request fills a zeroed parameter record or passes plain arguments, names one of
 * the callbacks here and returns the engine's status. The callback copies what it needs out of the
 * engine's record, and relay queues that copy for the sink that g_find_sink yields at delivery.
 * Cache reads and the info hash lookup skip this path and fill the caller's output before they
 * return.
 */
#include "NBVaveriEngine.h"

#include <cstring>
#include <algorithm>

#include "fnd_dispatch.h"
#include "gqm_api.h"
#include "vaveri_records.h"

// Written once at start on the main thread, read on the main thread.
static std::function<NBVaveriReplySink *()> g_find_sink;

// Keeping a lookup rather than a sink pointer lets each reply go to whatever sink exists when it
// is delivered, not the one that existed at the request.
void NBVaveriSetReplySink(std::function<NBVaveriReplySink *()> find)
{
    g_find_sink = std::move(find);
}

// Engine thread: the copied reply goes to the sink on the main thread,
// without waiting.
template <typename Reply>
static void relay(Reply reply, void (NBVaveriReplySink::*method)(const Reply &))
{
    // The copy moves into the block, so it stays valid after the callback returns. The finder is
    // tested and called inside the block, because g_find_sink belongs to the main thread and
    // calling an empty std::function throws.
    fnd::dispatchMainAsync([reply = std::move(reply), method] {
        if (NBVaveriReplySink *sink = g_find_sink ? g_find_sink() : nullptr)
            (sink->*method)(reply);
    });
}

// A record text: at most its field, up to the first zero byte.
template <size_t N> static std::string text_of(const char (&field)[N])
{
    // strnlen stops at N, so a field filled to its last byte with no zero is still read within its
    // bounds.
    return std::string(field, strnlen(field, N));
}

// Callers with a larger reply assign this through a cast to its NBVaveriReply base, which sets the
// three head fields and leaves the derived ones to be filled next.
static NBVaveriReply head_of(const VAVERI_ACTION_RESULT &head)
{
    NBVaveriReply out;
    out.actionId = static_cast<uint32_t>(head.action_id);
    out.userData = head.user_data;
    out.result = head.result;
    return out;
}

// ---- callbacks (engine thread) -------------------------------------------------------

static void refreshvaveri_callback(VAVERI_TASK_LIST_RESULT *r)
{
    NBVaveriListReply out;
    static_cast<NBVaveriReply &>(out) = head_of(r->head);
    out.totalCount = static_cast<uint32_t>(r->total_count);
    out.received = static_cast<uint32_t>(r->received);
    out.totalSpace = r->total_space;
    out.availableSpace = r->available_space;
    relay(out, &NBVaveriReplySink::responseRefreshVaveri);
}

// Only the head travels here; unlike the task list reply, this one brings no counts or space
// figures.
static void refreshvaveriOverdue_callback(VAVERI_OVERDUE_LIST_RESULT *r)
{
    relay(head_of(r->head), &NBVaveriReplySink::responseRefreshVaveriOverdue);
}

// Shared by creation and re-creation, whose results use the same engine record; only the sink
// method differs.
static NBVaveriCreateReply create_reply_of(const VAVERI_CREATE_TASK_RESULT *r)
{
    NBVaveriCreateReply out;
    static_cast<NBVaveriReply &>(out) = head_of(r->head);
    out.availableSpace = r->available_space;
    out.totalSpace = r->total_space;
    out.taskId = r->task_id;
    out.size = r->size;
    out.state = r->state;
    return out;
}

// Answers both createTask and createBtTask. Neither passes a user-data word, so the action id is
// what ties this reply to its request.
static void create_vaveri_task_callback(VAVERI_CREATE_TASK_RESULT *r)
{
    relay(create_reply_of(r), &NBVaveriReplySink::responseCreatVaveriTask);
}

static void createvaveriTaskAgain_callback(VAVERI_CREATE_TASK_RESULT *r)
{
    relay(create_reply_of(r), &NBVaveriReplySink::responseCreateVaveriTaskAgain);
}

// Answers deleteTask for current and overdue tasks alike, since both engine calls are given this
// callback.
static void deletevaveri_callback(VAVERI_ACTION_RESULT *r)
{
    relay(head_of(*r), &NBVaveriReplySink::responseDeleteVaveriTask);
}

// The engine call behind this is the one deleteTask uses for overdue tasks. A callback of its own
// lets the sink tell the clean-up after a re-creation from an ordinary deletion.
static void deletevaveriOverdueForReCreate_callback(VAVERI_ACTION_RESULT *r)
{
    relay(head_of(*r), &NBVaveriReplySink::responseDeleteVaveriOverdueForReCreate);
}

// The new days kept are in the engine's cache by now; the record is read
// from there.
static void delayvaveri_callback(VAVERI_DELAY_RESULT *r)
{
    relay(head_of(r->head), &NBVaveriReplySink::responseDelayVaveriTask);
}

// This record holds the action id, user data and result directly instead of in a nested head, so
// head_of does not fit. Only the outcome is passed on, not the files.
static void openbt_callback(VAVERI_BT_FILE_LIST_RESULT *r)
{
    NBVaveriReply out;
    out.actionId = static_cast<uint32_t>(r->action_id);
    out.userData = r->user_data;
    out.result = r->result;
    relay(out, &NBVaveriReplySink::responseOpenBT);
}

static void queryvaveriBtTask_callback(VAVERI_ACTION_RESULT *r)
{
    relay(head_of(*r), &NBVaveriReplySink::responseQueryVaveriBtTask);
}

// Both slots are copied whatever the result code, so the sink has to look at the result and at
// empty URLs itself.
static void getvodfordownload_callback(VAVERI_VOD_URL_RESULT *r)
{
    NBVaveriVodUrlReply out;
    static_cast<NBVaveriReply &>(out) = head_of(r->head);
    // Slot 0 is the normal definition, slot 1 the high one.
    out.normalSize = r->slots[0].file_size;
    out.normalUrl = text_of(r->slots[0].url);
    out.highSize = r->slots[1].file_size;
    out.highUrl = text_of(r->slots[1].url);
    relay(out, &NBVaveriReplySink::responseGetVodUrlForDownload);
}

static void takeOffFlux_callback(VAVERI_TAKE_OFF_FLUX_RESULT *r)
{
    NBVaveriFluxReply out;
    static_cast<NBVaveriReply &>(out) = head_of(r->head);
    out.taskId = r->task_id;
    out.fileId = r->file_id;
    relay(out, &NBVaveriReplySink::responseTakeOffFlux);
}

// The per-task calls take one general callback type. The cast hides the record type from the
// compiler, so the pairing of each callback with its engine call has to be kept right by hand.
template <typename F> static gqm_service_callback as_service(F *f)
{
    return reinterpret_cast<gqm_service_callback>(f);
}

// ---- requests ---------------------------------------------------------------------------

namespace NBVaveriEngine
{

int getTaskList(uint32_t *actionId)
{
    // The empty braces zero the record, so a field not set here reaches the engine as zero. The
    // other parameter records rely on this too.
    VAVERI_TASK_LIST_PARAM p{};
    p.count = 1500;
    p.callback = refreshvaveri_callback;
    return gqm_vaveri_get_task_list(&p, actionId);
}

int getOverdueTaskList(uint32_t *actionId)
{
    VAVERI_OVERDUE_LIST_PARAM p{};
    p.kind = 1;
    p.count = 1500;
    p.callback = refreshvaveriOverdue_callback;
    return gqm_vaveri_get_overdue_or_deleted_task_list(&p, actionId);
}

int createTask(const std::string &url, const std::string &name, uint32_t *actionId)
{
    VAVERI_CREATE_TASK_PARAM p{};
    // The URL field holds at most 1024 bytes and needs no terminator; the
    // name keeps its terminating zero.
    memcpy(p.link, url.data(), std::min(url.size(), sizeof p.link));
    // The copy stops one byte short of the field, and the zeroed record supplies the terminator:
    // "ab" becomes two bytes followed by zeros.
    memcpy(p.name, name.data(), std::min(name.size(), sizeof p.name - 1));
    p.flag = 1;
    p.callback = create_vaveri_task_callback;
    return gqm_vaveri_create_task(&p, actionId);
}

int createBtTask(const std::string &name, const std::string &torrentPath,
                 const std::string &magnet, uint32_t *actionId)
{
    VAVERI_CREATE_BT_TASK_PARAM p{};
    // The record borrows the callers' buffers instead of copying them, so these pointers hold only
    // while the strings live unchanged.
    p.name = name.c_str();
    // An empty text becomes a null pointer, so the source that was not given is absent rather than
    // an empty path or link.
    p.torrent_path = torrentPath.empty() ? nullptr : torrentPath.c_str();
    p.magnet = magnet.empty() ? nullptr : magnet.c_str();
    p.flag = 1;
    p.callback = create_vaveri_task_callback;
    return gqm_vaveri_create_bt_task(&p, actionId);
}

// The per-task calls take the user data as a pointer-wide word, the
// callback and the out action id.
static void *word(uintptr_t userData)
{
    // The word is carried as pointer bits and is not an address: a user data of 5 travels as the
    // pointer value 5. Nothing may dereference it.
    return reinterpret_cast<void *>(userData);
}

int deleteTask(uint64_t taskId, bool overdue, uintptr_t userData, uint32_t *actionId)
{
    // Both engine functions share one signature, so the choice is a single pointer and the
    // arguments are written once.
    auto call = overdue ? gqm_vaveri_delete_overdue_task : gqm_vaveri_delete_task;
    return call(taskId, word(userData), as_service(deletevaveri_callback), actionId);
}

int delayTask(uint64_t taskId, uintptr_t userData, uint32_t *actionId)
{
    return gqm_vaveri_delay_task(taskId, word(userData), as_service(delayvaveri_callback),
                                 actionId);
}

int createTaskAgain(uint64_t taskId, uintptr_t userData, uint32_t *actionId)
{
    return gqm_vaveri_create_task_again(taskId, word(userData),
                                        as_service(createvaveriTaskAgain_callback), actionId);
}

int deleteOverdueForReCreate(uint64_t taskId, uint32_t *actionId)
{
    // No user word is passed, so the reply has to be recognised by its action id.
    return gqm_vaveri_delete_overdue_task(
        taskId, nullptr, as_service(deletevaveriOverdueForReCreate_callback), actionId);
}

int getBtTaskFileList(uint64_t taskId, uintptr_t userData, uint32_t *actionId)
{
    VAVERI_BT_FILE_LIST_PARAM p{};
    p.task_id = taskId;
    p.count = 1500;
    p.user_data = userData;
    p.callback = openbt_callback;
    return gqm_vaveri_get_bt_task_file_list(&p, actionId);
}

int queryBtTaskInfo(uint64_t taskId, uintptr_t userData, uint32_t *actionId)
{
    // The engine call takes an array of ids and its length; the single id goes in as an array of
    // one.
    return gqm_vaveri_query_bt_task_info(&taskId, 1, word(userData),
                                         as_service(queryvaveriBtTask_callback), actionId);
}

int getVodUrl(uint64_t size, const uint8_t *cid, const uint8_t *gcid, uintptr_t userData,
              uint32_t *actionId)
{
    VAVERI_VOD_URL_PARAM p{};
    p.file_size = size;
    // cid and gcid must each point to a whole hash: memcpy reads the full field size and tests
    // neither for null.
    memcpy(p.cid, cid, sizeof p.cid);
    memcpy(p.gcid, gcid, sizeof p.gcid);
    p.user_data = userData;
    p.callback = getvodfordownload_callback;
    return gqm_vaveri_get_vod_url(&p, actionId);
}

int takeOffFlux(uint64_t taskId, uint64_t fileId, uintptr_t userData, uint32_t *actionId)
{
    return gqm_vaveri_take_off_flux_from_high_speed(taskId, fileId, word(userData),
                                                    as_service(takeOffFlux_callback), actionId);
}

int taskIdsByState(uint32_t mask, uint64_t *ids, uint32_t *count)
{
    return gqm_vaveri_get_task_ids_by_state(mask, ids, count);
}

// The fields both engine records name alike.
template <typename Record> static void copy_item(const Record &r, NBVaveriItemInfo *out)
{
    out->state = r.state;
    out->name = text_of(r.name);
    out->size = r.size;
    out->progress = r.progress;
    // The output array sets the length, so the hash fields of any Record used here must be at
    // least that long.
    memcpy(out->cid, r.cid, sizeof out->cid);
    memcpy(out->gcid, r.gcid, sizeof out->gcid);
    out->url = text_of(r.download_url);
    out->cookie = text_of(r.cookie);
}

int taskInfo(uint64_t taskId, NBVaveriTaskInfo *out)
{
    VAVERI_TASK_INFO t{};
    // A failure returns before anything is copied, so *out keeps its earlier contents and the
    // caller must check the status first. btFileInfo behaves the same way.
    if (int status = gqm_vaveri_get_task_info(taskId, &t))
        return status;
    copy_item(t, out);
    out->taskId = t.task_id;
    out->taskType = t.task_type;
    out->subNum = static_cast<uint32_t>(t.sub_file_count);
    out->finishNum = static_cast<uint32_t>(t.finished_sub_files);
    out->leftDays = static_cast<uint32_t>(t.days_left);
    out->originUrl = text_of(t.source_url);
    return 0;
}

int btFileIdsByState(uint64_t taskId, uint32_t mask, uint64_t *ids, uint32_t *count)
{
    return gqm_vaveri_get_bt_sub_file_ids_by_state(taskId, mask, ids, count);
}

int btFileInfo(uint64_t taskId, uint64_t fileId, NBVaveriBtFileInfo *out)
{
    VAVERI_BT_SUB_FILE_INFO f{};
    if (int status = gqm_vaveri_get_bt_sub_file_info(taskId, fileId, &f))
        return status;
    copy_item(f, out);
    out->fileId = f.file_id;
    out->fileIndex = static_cast<uint32_t>(f.file_index);
    return 0;
}

uint64_t taskIdByInfoHash(const std::string &infoHashHex)
{
    VAVERI_EIGENVALUE e{};
    e.kind = 1;
    // The text has to fill the content field exactly, with no terminator. memcpy reads that many
    // bytes, so a shorter hash would be read past its end; any other length counts as not found.
    if (infoHashHex.size() != sizeof e.content)
        return 0;
    memcpy(e.content, infoHashHex.data(), sizeof e.content);
    uint64_t id = 0;
    // An engine failure also becomes 0, so a caller cannot tell it from a hash with no task.
    return gqm_vaveri_get_task_id_by_eigenvalue(&e, &id) == 0 ? id : 0;
}

bool fluxRetryable(int32_t result)
{
    // Success gives false as well, since nothing is left to retry.
    return result != 0 && result != VAVERI_ERR_FLUX_101;
}

} // namespace NBVaveriEngine
