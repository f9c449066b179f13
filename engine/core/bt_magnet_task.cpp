// The magnet metadata task: its life (announces to the link's trackers, the
// DHT lookup of the info hash, the connect step of its magnet pipes) and its
// metadata data manager, which keeps each pipe's pieces in memory until they
// are complete and have the info hash. Engine thread only.
#include <cstring>

#include "asyn_frame.h"
#include "bt_magnet.h"
#include "bt_cmd.h"
#include "bt_ext_cmd.h"
#include "bt_task_internal.h"
#include "ov_mem.h"
#include "ov_sha1.h"
#include "ov_string.h"
#include "res_query.h"

namespace
{

// One pipe's metadata: its bytes and which pieces arrived.
struct BT_MAGNET_LOGIC {
    // Length the peer announced and the exact size of data. It stays fixed for the life of a
    // logic; another size means a new logic.
    uint32_t size;
    uint32_t piece_count;
    // Counts distinct pieces, so it equals the number of set bytes in have; reaching piece_count
    // starts the hash check.
    uint32_t received;
    uint8_t type; // the peer's id for "ut_metadata"
    uint8_t *have;
    char *data;
};

constexpr uint32_t k_tick_ms = 1000;

// Timers and queries carry a task only as a number, so this list decides whether that number still
// names a task.
LIST g_live; // BT_MAGNET_TASK *, from creation to release
bool g_live_ready;

// Orders map keys, which are pipe addresses. The result is chosen by comparison because a
// difference of two addresses may not fit in int32_t.
int32_t compare_words(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

uintptr_t requester_of(BT_MAGNET_TASK *task)
{
    return reinterpret_cast<uintptr_t>(task);
}

// Also takes a half-built logic: make_logic zeroes the struct first, so a buffer not yet allocated
// is null here.
void free_logic(BT_MAGNET_LOGIC *logic)
{
    if (logic->have)
        ov_free(logic->have);
    if (logic->data)
        ov_free(logic->data);
    ov_free(logic);
}

BT_MAGNET_LOGIC *find_logic(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe)
{
    uintptr_t value = 0;
    if (map_find_node(&dm->logics, reinterpret_cast<uintptr_t>(pipe), &value) != 0)
        return nullptr;
    return reinterpret_cast<BT_MAGNET_LOGIC *>(value);
}

// Does nothing for a pipe without a logic, so a pipe may close after take_metadata has already
// dropped its logic. Pointers to the logic obtained earlier are dead after this call.
void drop_logic(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe)
{
    BT_MAGNET_LOGIC *logic = find_logic(dm, pipe);
    if (logic == nullptr)
        return;
    map_erase_node(&dm->logics, reinterpret_cast<uintptr_t>(pipe));
    free_logic(logic);
}

// The logic enters the map as the last step, so a failure anywhere is undone by free_logic alone
// and the map needs no repair.
int make_logic(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe, uint32_t size,
               BT_MAGNET_LOGIC **out)
{
    void *memory = nullptr;
    int ret = ov_malloc(sizeof(BT_MAGNET_LOGIC), &memory);
    if (ret != 0)
        return ret;
    auto *logic = static_cast<BT_MAGNET_LOGIC *>(memory);
    *logic = BT_MAGNET_LOGIC{};
    logic->size = size;
    // Rounds up: with 16 KiB pieces, 40,000 bytes give (40,000 + 16,383) / 16,384 = 3. The size
    // limit checked in bt_magnet_data_manager_set_metadata_size keeps the sum far from
    // overflowing.
    logic->piece_count = (size + BT_METADATA_PIECE_SIZE - 1) / BT_METADATA_PIECE_SIZE;
    ret = ov_malloc(logic->piece_count, &memory);
    if (ret == 0) {
        logic->have = static_cast<uint8_t *>(memory);
        std::memset(logic->have, 0, logic->piece_count);
        ret = ov_malloc(size, &memory);
    }
    if (ret == 0) {
        logic->data = static_cast<char *>(memory);
        PAIR pair{reinterpret_cast<uintptr_t>(pipe), reinterpret_cast<uintptr_t>(logic)};
        ret = map_insert_node(&dm->logics, &pair);
    }
    if (ret != 0) {
        free_logic(logic);
        return ret;
    }
    *out = logic;
    return 0;
}

void cancel(uint32_t *timer)
{
    if (*timer != 0)
        cancel_timer(*timer);
    *timer = 0;
}

// Has no effect once bmt_stop has cleared connect_manager_up, since the connect manager is then
// gone.
int32_t on_tick(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    BT_MAGNET_TASK *task = bmt_live_task(info->user_data);
    if (result == MSG_RESULT_CANCELLED || task == nullptr || !task->connect_manager_up)
        return 0;
    cm_create_pipes(&task->connect_manager);
    return 0;
}

int start_trackers(BT_MAGNET_TASK *task);

// Starts the next announce round. The id check ignores a message from a timer that is no longer
// the task's current one.
int32_t on_tracker_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    BT_MAGNET_TASK *task = bmt_live_task(info->user_data);
    if (result == MSG_RESULT_CANCELLED || task == nullptr || task->tracker_timer != msg_id)
        return 0;
    // Cleared before anything else, because on_tracker_answer arms a new timer only when this is
    // 0. If a round is still pending here, its answer therefore sets up the next one.
    task->tracker_timer = 0;
    if (task->status == BT_MAGNET_FETCHING && task->tracker_state != BT_QUERY_PENDING)
        start_trackers(task);
    return 0;
}

// Success and failure both lead to another round after BT_TRACKER_REQUERY_MS. The state reflects
// the latest answer only.
void on_tracker_answer(uintptr_t requester, int32_t result, const char *)
{
    BT_MAGNET_TASK *task = bmt_live_task(requester);
    if (task == nullptr || !task->connect_manager_up)
        return;
    task->tracker_state = result != 0 ? BT_QUERY_FAILED : BT_QUERY_ANSWERED;
    // Runs the connect step at once instead of waiting for the next tick.
    if (result == 0)
        cm_create_pipes(&task->connect_manager);
    // Several trackers may answer in one round; the first answer arms the timer and later ones
    // leave it alone, so one round follows, not one per tracker.
    if (task->tracker_timer == 0 &&
        start_timer(on_tracker_timer, 1, BT_TRACKER_REQUERY_MS, 0, requester, &task->tracker_timer) !=
            0)
        task->tracker_timer = 0;
}

// 1 when at least one announce was queued.
int start_trackers(BT_MAGNET_TASK *task)
{
    uintptr_t requester = requester_of(task);
    // Announces of this task are still queued or running: they count as asked, and no second set
    // is added.
    if (res_query_bt_tracker_exist(requester) == 1)
        return 1;
    uint32_t queued = 0;
    for (LIST_ITERATOR it = list_begin(&task->trackers); it != list_end(&task->trackers);
         it = list_next(it))
        if (res_query_bt_tracker(requester, on_tracker_answer, reinterpret_cast<char *>(it->data),
                                 task->info_hash) == 0)
            ++queued;
    // One queued announce is enough. A link without trackers ends here as failed with 0, which
    // leaves the DHT as the only source.
    task->tracker_state = queued ? BT_QUERY_PENDING : BT_QUERY_FAILED;
    return queued ? 1 : 0;
}

// The metadata is complete: it counts only with the info hash.
int take_metadata(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe, BT_MAGNET_LOGIC *logic)
{
    BT_MAGNET_TASK *task = dm->task;
    SHA1_CTX ctx;
    sha1_initialize(&ctx);
    sha1_update(&ctx, reinterpret_cast<const uint8_t *>(logic->data), logic->size);
    uint8_t digest[20];
    sha1_finish(&ctx, digest);
    if (std::memcmp(digest, task->info_hash, sizeof digest) != 0) {
        // The hash covers the whole metadata and cannot tell which piece was wrong, so all of them
        // go.
        drop_logic(dm, pipe);
        return BT_ERR_METADATA_MISMATCH;
    }
    int ret = bmt_write_torrent(task->folder, task->info_hash, &task->trackers, logic->data,
                                logic->size, task->torrent_name, sizeof task->torrent_name);
    // A torrent that could not be written leaves the task fetching; the
    // pieces of this pipe are asked for no more, so another pipe may try.
    drop_logic(dm, pipe);
    // Set only after the file is in place and torrent_name is filled, so a ready status means that
    // bm_get_seed_full_path has a name to give.
    if (ret == 0)
        task->status = BT_MAGNET_READY;
    return 0;
}

} // namespace

// Compares addresses and never reads through the requester, so the address of a released task may
// be passed. Before the first bmt_create the list is not initialized and must not be walked.
BT_MAGNET_TASK *bmt_live_task(uintptr_t requester)
{
    if (!g_live_ready || requester == 0)
        return nullptr;
    for (LIST_ITERATOR it = list_begin(&g_live); it != list_end(&g_live); it = list_next(it))
        if (it->data == requester)
            return reinterpret_cast<BT_MAGNET_TASK *>(it->data);
    return nullptr;
}

int bmt_create(const BT_MAGNET_LINK *link, const char *folder, BT_MAGNET_TASK **out)
{
    uint32_t folder_length = ov_strlen(folder);
    // The length must leave room for the terminating null: at most 511 characters fit in the 512
    // bytes.
    if (folder_length == 0 || folder_length >= BT_MAGNET_FOLDER_SIZE ||
        folder[folder_length - 1] != '/')
        return OV_ERR_INVALID_ARGUMENT;
    if (!g_live_ready) {
        list_init(&g_live);
        g_live_ready = true;
    }
    void *memory = nullptr;
    int ret = ov_malloc(sizeof(BT_MAGNET_TASK), &memory);
    if (ret != 0)
        return ret;
    auto *task = static_cast<BT_MAGNET_TASK *>(memory);
    // Zeroes give the fetching status, no timers and no connect manager. bm_destory_task relies on
    // this when creation fails halfway, as bmt_stop then returns at once.
    std::memset(task, 0, sizeof *task);
    task->kind = BT_MAGNET_KIND;
    list_init(&task->trackers);
    map_init(&task->data_manager.logics, compare_words);
    task->data_manager.task = task;
    std::memcpy(task->info_hash, link->info_hash, sizeof task->info_hash);
    std::memcpy(task->folder, folder, folder_length + 1);
    for (uint32_t i = 0; ret == 0 && i < link->tracker_count; ++i) {
        uint32_t n = ov_strlen(link->trackers[i]);
        ret = ov_malloc(n + 1, &memory);
        if (ret == 0) {
            std::memcpy(memory, link->trackers[i], n + 1);
            ret = list_push(&task->trackers, reinterpret_cast<uintptr_t>(memory));
            if (ret != 0)
                ov_free(memory);
        }
    }
    // Listed last, so a lookup finds only a fully built task.
    if (ret == 0)
        ret = list_push(&g_live, reinterpret_cast<uintptr_t>(task));
    if (ret != 0) {
        bm_destory_task(task);
        return ret;
    }
    *out = task;
    return 0;
}

int bmt_start(BT_MAGNET_TASK *task)
{
    // A stopped task that is still fetching can be started again; a ready or failed one stays as
    // it is.
    if (task->status != BT_MAGNET_FETCHING || task->connect_manager_up)
        return 0;
    // A torrent fetched before (the task was stopped, or the program
    // restarted, after the metadata came) is taken as it stands.
    if (bmt_find_torrent(task->folder, task->info_hash, task->torrent_name,
                         sizeof task->torrent_name) == 1) {
        task->status = BT_MAGNET_READY;
        return 0;
    }
    int ret = cm_init_bt_magnet_connect_manager(&task->connect_manager, &task->data_manager);
    if (ret != 0)
        return ret;
    // Set before the timer is started, because bmt_stop undoes nothing while this is 0.
    task->connect_manager_up = 1;
    // The tick repeats, so its id stays valid until bmt_stop, unlike the tracker timer, which
    // fires once and is cleared by its handler.
    ret = start_timer(on_tick, -1, k_tick_ms, 0, requester_of(task), &task->tick_timer);
    if (ret != 0) {
        task->tick_timer = 0;
        bmt_stop(task);
        return ret;
    }
    int asked = start_trackers(task);
    task->dht_state = BT_QUERY_PENDING;
    if (res_query_dht(requester_of(task), task->info_hash) != 0)
        task->dht_state = BT_QUERY_FAILED;
    else
        asked = 1;
    // The return value is still 0: the caller learns of this failure from the status. The connect
    // manager and the tick stay up until bmt_stop.
    if (!asked)
        task->status = BT_MAGNET_FAILED;
    return 0;
}

// Leaves the status, the remembered peers and the torrent name untouched, so they can be read
// after the stop.
void bmt_stop(BT_MAGNET_TASK *task)
{
    if (!task->connect_manager_up)
        return; // never started, or stopped already: no query, timer or pipe
    uintptr_t requester = requester_of(task);
    res_query_cancel(requester, RES_QUERY_CANCEL_BT_TRACKER);
    task->tracker_state = BT_QUERY_STOPPED;
    cancel(&task->tracker_timer);
    if (task->dht_state == BT_QUERY_PENDING)
        res_query_cancel(requester, RES_QUERY_CANCEL_DHT);
    task->dht_state = BT_QUERY_STOPPED;
    cancel(&task->tick_timer);
    cm_uninit_bt_magnet_connect_manager(&task->connect_manager);
    task->connect_manager_up = 0;
}

int bm_get_task_status(BT_MAGNET_TASK *task, uint32_t *status)
{
    if (task == nullptr || status == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    *status = task->status;
    return 0;
}

// Before the task is ready the name is empty and the bare folder comes back with 0, so check the
// status first.
int bm_get_seed_full_path(BT_MAGNET_TASK *task, char *path, uint32_t capacity)
{
    uint32_t folder = ov_strlen(task->folder);
    uint32_t name = ov_strlen(task->torrent_name);
    // The 1 is for the null: "/data/" (6) with "<HASH>.torrent" (40 + 8) needs a capacity of 55.
    if (folder + name + 1 > capacity)
        return -1;
    std::memcpy(path, task->folder, folder);
    std::memcpy(path + folder, task->torrent_name, name + 1);
    return 0;
}

int bm_get_data_path(BT_MAGNET_TASK *task, char *folder, uint32_t capacity)
{
    uint32_t n = ov_strlen(task->folder);
    if (n + 1 > capacity)
        return -1;
    std::memcpy(folder, task->folder, n + 1);
    return 0;
}

int bm_destory_task(BT_MAGNET_TASK *task)
{
    if (task == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    // Must come first: the connect manager was given the address of data_manager, which is freed
    // with the task.
    bmt_stop(task);
    // A task whose creation failed before it was listed is simply not found here.
    for (LIST_ITERATOR it = list_begin(&g_live); g_live_ready && it != list_end(&g_live);
         it = list_next(it)) {
        if (it->data == requester_of(task)) {
            list_erase(&g_live, it);
            break;
        }
    }
    uintptr_t value = 0;
    while (list_size(&task->trackers) != 0 && list_pop(&task->trackers, &value) == 0)
        ov_free(reinterpret_cast<void *>(value));
    // Frees the logics of pipes that were not forgotten. The map holds only their addresses, so
    // clearing it alone would leak them.
    for (MAP_ITERATOR it = map_begin(&task->data_manager.logics);
         it != map_end(&task->data_manager.logics);
         it = map_next(&task->data_manager.logics, it))
        free_logic(reinterpret_cast<BT_MAGNET_LOGIC *>(map_pair(it)->value));
    map_clear(&task->data_manager.logics);
    ov_free(task);
    return 0;
}

int bmt_add_bt_resource(BT_MAGNET_TASK *task, uint32_t ip, uint16_t port)
{
    // Peers arriving before the start, after the stop or once the metadata is there are ignored
    // without an error.
    if (!task->connect_manager_up || task->status != BT_MAGNET_FETCHING)
        return 0;
    int ret = cm_add_bt_resource(&task->connect_manager, ip, port, task->info_hash);
    if (ret == CM_ERR_DUPLICATE_BT_PEER)
        return 0;
    // Peers beyond the first 64 still go to the connect manager and are only not remembered. The
    // same index in both arrays belongs to one peer.
    if (ret == 0 && task->peer_count < BT_MAGNET_PEER_MEMORY) {
        task->peer_ips[task->peer_count] = ip;
        task->peer_ports[task->peer_count] = port;
        ++task->peer_count;
    }
    return ret;
}

// Hands out a pointer into the task, not a copy; it is valid only while the task lives.
int bt_magnet_data_manager_get_infohash(BT_MAGNET_DATA_MANAGER *dm, const uint8_t **hash)
{
    if (dm == nullptr || dm->task == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    *hash = dm->task->info_hash;
    return 0;
}

int bt_magnet_data_manager_set_metadata_size(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe,
                                             uint32_t size, uint32_t *piece_count)
{
    // Checked before any allocation, so the number sent by a peer cannot ask for more than the
    // limit.
    if (size == 0 || size > BT_METADATA_MAX_SIZE)
        return BT_ERR_BAD_MSG_LENGTH;
    BT_MAGNET_LOGIC *logic = find_logic(dm, pipe);
    // The same size announced again keeps the logic and the pieces it already has.
    if (logic != nullptr && logic->size != size) {
        drop_logic(dm, pipe);
        logic = nullptr;
    }
    int ret = logic ? 0 : make_logic(dm, pipe, size, &logic);
    if (ret == 0)
        *piece_count = logic->piece_count;
    return ret;
}

// Needs bt_magnet_data_manager_set_metadata_size first. A changed size makes a fresh logic with
// type 0, so the type must then be set again.
int bt_magnet_logic_set_metadata_type(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe, uint8_t type)
{
    BT_MAGNET_LOGIC *logic = find_logic(dm, pipe);
    if (logic == nullptr)
        return OV_ERR_NOT_FOUND;
    logic->type = type;
    return 0;
}

int bt_magnet_logic_get_metadata_type(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe, uint8_t *type)
{
    BT_MAGNET_LOGIC *logic = find_logic(dm, pipe);
    if (logic == nullptr)
        return OV_ERR_NOT_FOUND;
    *type = logic->type;
    return 0;
}

int bt_magnet_data_manager_write_data(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe, uint32_t piece,
                                      const char *bytes, uint32_t length)
{
    if (dm->task->status != BT_MAGNET_FETCHING)
        return 0; // another pipe brought it already
    BT_MAGNET_LOGIC *logic = find_logic(dm, pipe);
    // This bound also keeps the multiplication below from overflowing and the copy inside data.
    if (logic == nullptr || piece >= logic->piece_count)
        return -1;
    uint32_t offset = piece * BT_METADATA_PIECE_SIZE;
    // For 40,000 bytes, pieces 0 and 1 must have 16,384 bytes; piece 2 starts at 32,768 and must
    // have 7,232.
    uint32_t expected = piece + 1 < logic->piece_count ? BT_METADATA_PIECE_SIZE
                                                       : logic->size - offset;
    if (length != expected)
        return BT_ERR_BAD_MSG_LENGTH;
    std::memcpy(logic->data + offset, bytes, length);
    // A piece sent twice overwrites its bytes but is counted once; otherwise the hash check could
    // run with a piece still absent.
    if (!logic->have[piece]) {
        logic->have[piece] = 1;
        ++logic->received;
    }
    // take_metadata frees the logic on every path, so it must not be used after this call.
    return logic->received == logic->piece_count ? take_metadata(dm, pipe, logic) : 0;
}

void bt_magnet_data_manager_forget_pipe(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe)
{
    if (dm != nullptr)
        drop_logic(dm, pipe);
}
