// The eMule task (kind 2): one file of an ed2k link downloaded from eMule
// peers. The module starts the eMule network side (pools, UDP socket, local
// peer, server link, NAT registration, Kad intake); each task owns a data
// manager, a connect manager with the eMule pipe table and a range
// dispatcher, and takes sources from its link, the servers, Kad and the
// peers' source exchange. Engine thread only; no locks.
#include "emule_task.h"

#include <cstring>

#include "asyn_frame.h"
#include "connect_manager.h"
#include "dk_module.h"
#include "ed2k_link.h"
#include "emule_data_manager.h"
#include "emule_hub.h"
#include "emule_local.h"
#include "emule_pipe.h"
#include "emule_server.h"
#include "emule_setting.h"
#include "emule_udp.h"
#include "emule_udt.h"
#include "ov_file.h"
#include "ov_list.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_path.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "ov_thread.h"
#include "p2sp_task.h"
#include "range_dispatcher.h"
#include "res_query.h"
#include "task_manager.h"
#include "tm_post.h"

namespace
{

enum : uint32_t {
    SOURCE_TIMER_MS = 60000,
    ED2K_TEXT_MAX = 2048,
    FOLDER_TEXT_MAX = 512,
    FILE_NAME_MAX = 504,
    KAD_ADDRESS_TAG = 0xFE,
    KAD_PORT_TAG = 0xFD,
};

// One zeroed allocation holds the task and its managers. A null data_manager means set-up failed
// before there was one, which emule_create_task relies on when it unwinds.
struct EMULE_TASK {
    GQ_TASK head; // first member: the core's view of the task
    EMULE_DATA_MANAGER *data_manager;
    CONNECT_MANAGER connect_manager;
    DISPATCHER dispatcher;
    DS_DATA_INFO ds_info;
    ED2K_SOURCE *pending_sources; // the link's "sources,", taken at start
    uint32_t pending_count;
    uint32_t listed;    // in the task list: started and not stopped
    uint32_t kad_asked; // a Kad lookup is registered for it
    EMULE_HUB hub;
};

// Module state: engine thread only.
struct EMULE_MODULE {
    bool enabled; // "emule.enable_bt_download"
    // One flag for each part that came up, so that stop_module_parts undoes just those, also after
    // a start that failed halfway.
    bool slabs, udp, peer, server, timer_started, udt, nat, kad;
    // The UDP socket receives from the first task's start on: a receive
    // pending when the loop ends without the close before it would leak.
    bool receiving;
    uint32_t timer_id;
    LIST tasks; // EMULE_TASK pointers, started and not stopped
};

EMULE_MODULE g_module;

// The cast holds only while head stays the first member of EMULE_TASK.
EMULE_TASK *task_of(GQ_TASK *task)
{
    return reinterpret_cast<EMULE_TASK *>(task);
}

// Compares addresses and never reads through et, so a late callback may ask about a task that has
// already been freed.
bool is_listed(const EMULE_TASK *et)
{
    for (LIST_ITERATOR it = list_begin(&g_module.tasks); it != list_end(&g_module.tasks);
         it = list_next(it))
        if (reinterpret_cast<EMULE_TASK *>(it->data) == et)
            return true;
    return false;
}

// Looks only at tasks in the list: one that was created but not started, or was stopped, is not
// found.
EMULE_TASK *find_started(const uint8_t file_hash[EMULE_HASH_SIZE])
{
    for (LIST_ITERATOR it = list_begin(&g_module.tasks); it != list_end(&g_module.tasks);
         it = list_next(it)) {
        auto *et = reinterpret_cast<EMULE_TASK *>(it->data);
        if (memcmp(et->data_manager->file_hash, file_hash, EMULE_HASH_SIZE) == 0)
            return et;
    }
    return nullptr;
}

void unlist(EMULE_TASK *et)
{
    for (LIST_ITERATOR it = list_begin(&g_module.tasks); it != list_end(&g_module.tasks);
         it = list_next(it))
        if (reinterpret_cast<EMULE_TASK *>(it->data) == et) {
            // The erased node must not be stepped from, so the loop ends here. A task that is not
            // in the list just gets its flag cleared, which lets a delete follow a stop.
            list_erase(&g_module.tasks, it);
            break;
        }
    et->listed = 0;
}

void ask_servers(EMULE_TASK *et)
{
    if (emule_enable_server())
        emule_server_query_source(et->data_manager->file_hash, et->data_manager->file_size);
}

// A source a server named for a file (client id, port and that server).
void on_server_source(const uint8_t file_hash[EMULE_HASH_SIZE], uint32_t client_id, uint16_t port,
                      uint32_t server_ip, uint16_t server_port)
{
    // An answer for a file whose task has meanwhile stopped finds nothing and is dropped.
    EMULE_TASK *et = find_started(file_hash);
    if (et != nullptr)
        cm_add_emule_resource(&et->connect_manager, client_id, port, server_ip, server_port);
}

// A new id from the server: the tasks that want peers ask it again.
void on_client_id_change(uint32_t)
{
    for (LIST_ITERATOR it = list_begin(&g_module.tasks); it != list_end(&g_module.tasks);
         it = list_next(it)) {
        auto *et = reinterpret_cast<EMULE_TASK *>(it->data);
        if (cm_is_need_more_peer_res(&et->connect_manager, CM_MAIN_MANAGER))
            ask_servers(et);
    }
}

// Reads a numeric tag whose name is the single byte given. With u32_only just a u32 will do;
// otherwise any of the four integer widths is taken. On false, out is left untouched.
bool tag_number(EMULE_TAG_LIST *tags, uint8_t name, bool u32_only, uint64_t *out)
{
    EMULE_TAG *tag = emule_tag_list_get(tags, reinterpret_cast<const char *>(&name), 1);
    if (tag == nullptr)
        return false;
    bool number = tag->type == EMULE_TAG_U32 || tag->type == EMULE_TAG_U16 ||
                  tag->type == EMULE_TAG_U8 || tag->type == EMULE_TAG_U64;
    if (u32_only ? !emule_tag_is_u32(tag) : !number)
        return false;
    *out = tag->value.number;
    return true;
}

// A Kad source of a task's file: the address in tag 0xFE (a u32), the port
// in tag 0xFD. The requester is the task; one that left the list (stopped
// or gone) gets nothing.
void on_kad_source(uintptr_t requester, const uint8_t *, void *tag_list)
{
    auto *et = reinterpret_cast<EMULE_TASK *>(requester);
    // This test comes before any use of et, because the requester is only a number that may
    // outlive its task.
    if (!is_listed(et) || tag_list == nullptr)
        return;
    auto *tags = static_cast<EMULE_TAG_LIST *>(tag_list);
    uint64_t address = 0, port = 0;
    // The port may arrive in a tag as wide as 64 bits, so its range is checked before it is
    // narrowed to 16 bits; 0 and 65536 are both refused.
    if (!tag_number(tags, KAD_ADDRESS_TAG, true, &address) ||
        !tag_number(tags, KAD_PORT_TAG, false, &port) || port == 0 || port > 0xFFFF)
        return;
    auto ip = static_cast<uint32_t>(address);
    // Kad carries addresses in host order; ids of the low range stay as they are.
    if (ip > 0xFFFFFF)
        ip = ov_htonl(ip);
    cm_add_emule_resource(&et->connect_manager, ip, static_cast<uint16_t>(port), 0, 0);
}

int32_t on_source_timer(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    // A cancelled timer still calls back, and the module may be shutting down then, so nothing is
    // asked.
    if (result == MSG_RESULT_CANCELLED || !cm_is_global_need_more_res())
        return 0;
    for (LIST_ITERATOR it = list_begin(&g_module.tasks); it != list_end(&g_module.tasks);
         it = list_next(it)) {
        auto *et = reinterpret_cast<EMULE_TASK *>(it->data);
        // A task whose final file already existed is listed too, in the success state, and needs
        // no more sources.
        if (et->head.state != GQ_STATE_RUNNING)
            continue;
        emule_hub_on_timer(&et->hub);
        ask_servers(et);
    }
    return 0;
}

// Frees the record with the link sources it still owns. By itself it is enough only while there is
// no data manager; later failures go through release_task.
void free_task(EMULE_TASK *et)
{
    ov_free(et->pending_sources);
    ov_free(et);
}

// The connect manager and dispatcher, then the record.
void release_task(EMULE_TASK *et)
{
    // delete_task works on the head inside the record, so it has to run before the record is
    // freed. Callers close the data manager first.
    delete_task(&et->head);
    free_task(et);
}

// Link check and record set-up up to the data manager; the link's sources
// and hash set move into the task.
int parse_link(const TM_CREATE_CALL *record, ED2K_LINK *link)
{
    if (record->ed2k_link == nullptr || record->ed2k_link_length == 0 ||
        record->ed2k_link_length > ED2K_TEXT_MAX)
        return EMULE_ERR_BAD_LINK;
    // The link comes with a length, so it is copied to a buffer with one extra byte for the
    // terminator the parser needs.
    char text[ED2K_TEXT_MAX + 1];
    memcpy(text, record->ed2k_link, record->ed2k_link_length);
    text[record->ed2k_link_length] = '\0';
    if (emule_extract_ed2k_link(text, link) != 0 || link->file_size == 0)
        return EMULE_ERR_BAD_LINK;
    if (record->name != nullptr && record->name_length != 0) {
        // The longest name accepted is 503 characters, which leaves room for the terminator within
        // FILE_NAME_MAX. A name given by the caller replaces the one in the link.
        if (record->name_length >= FILE_NAME_MAX)
            return OV_ERR_BAD_FILE_NAME;
        memcpy(link->file_name, record->name, record->name_length);
        link->file_name[record->name_length] = '\0';
    }
    return 0;
}

// Fills the zeroed record in order of dependence: data manager, hub, connect manager, dispatcher.
// On an error it returns at once and undoes nothing; emule_create_task unwinds according to
// whether data_manager is set.
int set_up_task(EMULE_TASK *et, ED2K_LINK *link, const char *folder)
{
    GQ_TASK *task = &et->head;
    init_task(task, GQ_TASK_EMULE);
    task->connect_manager = &et->connect_manager;
    task->dispatcher = &et->dispatcher;
    et->pending_sources = link->sources;
    et->pending_count = link->source_count;
    // The array now belongs to the task. Clearing the link's pointer keeps emule_release_ed2k_link
    // from freeing it a second time.
    link->sources = nullptr;
    link->source_count = 0;
    int ret = emule_create_data_manager(&et->data_manager, link, folder, task);
    if (ret != 0)
        return ret;
    // Set right after the data manager exists, so that even a set-up that fails later can be
    // finished once the file has closed.
    et->data_manager->delete_done = emule_task_finish_delete;
    emule_hub_init(&et->hub, task, et->data_manager);
    if (link->hash_set != nullptr)
        emule_set_part_hash(et->data_manager, link->hash_set, link->hash_set_length);
    ret = cm_init_emule_connect_manager(
        &et->connect_manager, et->data_manager, [](void *, RESOURCE *) { return 1; },
        emule_get_pipe_function_table());
    if (ret != 0)
        return ret;
    if (link->http_source[0] != '\0')
        cm_add_server_resource(&et->connect_manager, CM_MAIN_MANAGER, link->http_source,
                               ov_strlen(link->http_source), nullptr, 0, RESOURCE_KIND_HTTP);
    // The dispatcher is built from ds_info and the connect manager, so both must be filled in
    // before it.
    ret = emule_set_dispatch_interface(et->data_manager, &et->ds_info);
    if (ret == 0)
        ret = ds_init_dispatcher(&et->dispatcher, &et->ds_info, &et->connect_manager);
    return ret;
}

// Hands the link's sources to the connect manager and gives up the array. The first refusal drops
// the rest, and because the count becomes zero, a restart after a stop does not add them again.
void add_link_sources(EMULE_TASK *et)
{
    for (uint32_t i = 0; i < et->pending_count; ++i)
        if (cm_add_emule_resource(&et->connect_manager, et->pending_sources[i].ip,
                                  et->pending_sources[i].port, 0, 0) != 0)
            break;
    ov_free(et->pending_sources);
    et->pending_sources = nullptr;
    et->pending_count = 0;
}

// Complete data show one byte short until the file is really written.
void hold_last_byte(EMULE_TASK *et)
{
    GQ_TASK *task = &et->head;
    if (task->file_size == 0 || task->downloaded_bytes < task->file_size)
        return;
    // The full count stands only when all bytes are written and the task is held or its data
    // complete. With a size of 1000, 1000 downloaded and 900 written, 999 is shown.
    if (task->written_bytes >= task->file_size &&
        (task->state == GQ_STATE_HELD || et->data_manager->complete))
        return;
    task->downloaded_bytes = task->file_size - 1;
}

// Serves both a failed start and the normal shutdown: a part whose flag is clear is skipped, and
// each flag is cleared once its part is down. The source handlers and the timer go before the task
// list they walk is emptied.
void stop_module_parts(void)
{
    if (g_module.server)
        emule_server_stop();
    g_module.server = false;
    emule_register_source_handlers(nullptr, nullptr);
    if (g_module.kad)
        res_query_register_kad_res_handler(nullptr);
    g_module.kad = false;
    if (g_module.timer_started)
        cancel_timer(g_module.timer_id);
    g_module.timer_started = false;
    list_clear(&g_module.tasks);
    emule_hub_forget_link_queries();
    if (g_module.nat)
        emule_nat_server_uninit();
    g_module.nat = false;
    if (g_module.peer)
        emule_peer_module_uninit();
    g_module.peer = false;
    if (g_module.udt)
        emule_udt_uninit();
    g_module.udt = false;
    if (g_module.udp)
        emule_close_udp_device();
    g_module.udp = false;
    // A receive still cancelling returns its buffer to the heap: the pools
    // are plain allocations, so they may go now.
    if (g_module.slabs)
        emule_uninit_memory_slab();
    g_module.slabs = false;
}

// Engine thread: the sockets close while the loop still runs, so that their
// pending operations end and give back what they hold. 1 while any is open.
void handle_close_network(TM_CALL *call)
{
    if (g_module.server)
        emule_server_stop();
    g_module.server = false;
    // The udp flag stays set, so the close is called again on each pass and once more by
    // stop_module_parts.
    if (g_module.udp)
        emule_close_udp_device();
    tm_finish_call(call, emule_server_link_busy() || emule_udp_socket() >= 0 ? 1 : 0);
}

} // namespace

// Posts the close to the engine thread again and again until the handler reports nothing open. It
// sleeps between posts and the pending operations need the engine loop to end, so it must not run
// on that thread.
int emule_close_network(void)
{
    enum : uint32_t { PAUSE_MS = 10, LIMIT_MS = 2000 };
    // At most 200 passes, 2000 ms of pauses at 10 ms each; after that it returns 0 even if a
    // socket is still open.
    for (uint32_t waited = 0; waited < LIMIT_MS; waited += PAUSE_MS) {
        TM_CALL call = {};
        call.handler = handle_close_network;
        // Any result but 1 ends the wait, an error from the post itself included.
        if (tm_post_function(&call) != 1)
            return 0;
        ov_sleep(PAUSE_MS);
    }
    return 0;
}

// Brings the parts up one after another, carrying ret along: after the first failure the later
// steps are skipped and their flags stay false. If emule_udt_init fails, for example, the slabs,
// UDP, peer and timer flags are set and stop_module_parts takes those parts down again.
int emule_init_modular(void)
{
    g_module = EMULE_MODULE{};
    list_init(&g_module.tasks);
    int32_t enabled = 1;
    settings_get_int_item("emule.enable_bt_download", &enabled);
    // This gates only new tasks and link queries; the network parts below start either way.
    g_module.enabled = enabled != 0;
    int ret = emule_init_memory_slab();
    g_module.slabs = ret == 0;
    if (ret == 0)
        ret = emule_create_udp_device();
    g_module.udp = ret == 0;
    if (ret == 0)
        ret = emule_peer_module_init(); // local peer, download queue, send throttle
    g_module.peer = ret == 0;
    if (ret == 0) {
        // The handlers are in place before the server link starts, so that its first id or source
        // already has a receiver.
        emule_register_source_handlers(on_client_id_change, on_server_source);
        if (emule_enable_server())
            ret = emule_server_start();
        // With the server switched off ret is still 0, so the setting is tested again to keep the
        // flag from claiming a start that never happened.
        g_module.server = ret == 0 && emule_enable_server();
    }
    if (ret == 0)
        ret = start_timer(on_source_timer, -1, SOURCE_TIMER_MS, 0, 0, &g_module.timer_id);
    g_module.timer_started = ret == 0;
    if (ret == 0)
        ret = emule_udt_init();
    g_module.udt = ret == 0;
    if (ret == 0)
        ret = emule_nat_server_init();
    g_module.nat = ret == 0;
    if (ret == 0 && emule_enable_kad())
        ret = res_query_register_kad_res_handler(on_kad_source);
    g_module.kad = ret == 0 && emule_enable_kad();
    if (ret != 0)
        stop_module_parts();
    return ret;
}

int emule_uninit_modular(void)
{
    stop_module_parts();
    return 0;
}

// Checks folder, link and duplicates before allocating, then builds the task. The parsed link is
// released on each way out after parsing, and out is written only on success.
int emule_create_task(const TM_CREATE_CALL *record, GQ_TASK **out)
{
    if (!g_module.enabled)
        return EMULE_ERR_DISABLED;
    if (record->folder == nullptr || record->folder_length == 0 ||
        record->folder_length > FOLDER_TEXT_MAX || !ov_dir_exist(record->folder))
        return TM_ERR_BAD_FOLDER;
    ED2K_LINK link{};
    int ret = parse_link(record, &link);
    if (ret == 0 && find_started(link.file_hash) != nullptr)
        ret = PT_ERR_DUPLICATE;
    void *memory = nullptr;
    if (ret == 0)
        ret = ov_malloc(sizeof(EMULE_TASK), &memory);
    if (ret != 0) {
        emule_release_ed2k_link(&link);
        return ret;
    }
    auto *et = static_cast<EMULE_TASK *>(memory);
    memset(et, 0, sizeof *et);
    ret = set_up_task(et, &link, record->folder);
    // Released whether set-up worked or not; the source array that moved to the task is no longer
    // reachable from the link.
    emule_release_ed2k_link(&link);
    if (ret != 0) {
        if (et->data_manager == nullptr) {
            free_task(et);
            return ret;
        }
        // The data manager may hold its file open: the task goes once it closed.
        if (emule_close_data_manager(et->data_manager) == TM_ERR_FILE_CLOSING) {
            // The record must outlive the pending close, so it is only marked failed here. The
            // delete_done callback, emule_task_finish_delete, releases it later. The caller gets
            // the set-up error, not the closing code.
            et->head.state = GQ_STATE_FAILED;
            return ret;
        }
        release_task(et);
        return ret;
    }
    *out = &et->head;
    return 0;
}

// Starts an idle or stopped task, lists it so that callbacks can find it, then asks the hub, Kad
// and the servers before adding the link's own sources.
int emule_start_task(GQ_TASK *task)
{
    EMULE_TASK *et = task_of(task);
    if (task->state != GQ_STATE_IDLE && task->state != GQ_STATE_STOPPED)
        return PT_ERR_ALREADY_STARTED;
    // Runs once for the module; if the receive fails, the flag stays false and the next task start
    // tries again.
    if (!g_module.receiving && g_module.udp)
        g_module.receiving = emule_udp_recvfrom() == 0;
    int ret = start_task(task);
    if (ret != 0)
        return ret;
    if (list_push(&g_module.tasks, reinterpret_cast<uintptr_t>(et)) == 0)
        et->listed = 1;
    EMULE_DATA_MANAGER *dm = et->data_manager;
    // The finished file is already on disk, so the task reports full success and asks no network.
    // It stays in the list until it is stopped or deleted.
    if (dm->final_file_exists) {
        task->state = GQ_STATE_SUCCESS;
        task->file_size = dm->file_size;
        task->downloaded_bytes = dm->file_size;
        task->written_bytes = dm->file_size;
        task->progress = 100;
        return 0;
    }
    emule_hub_start(&et->hub);
    // Kad takes the size as low and high halves: 5368709120 bytes, 0x140000000, goes out as
    // 0x40000000 and 1. The flag is set only when the lookup was accepted, so that stop and delete
    // cancel just what is registered.
    if (emule_enable_kad() && res_query_kad(reinterpret_cast<uintptr_t>(et), dm->file_hash,
                                            static_cast<uint32_t>(dm->file_size),
                                            static_cast<uint32_t>(dm->file_size >> 32)) == 0)
        et->kad_asked = 1;
    ask_servers(et);
    add_link_sources(et);
    return 0;
}

int emule_stop_task(GQ_TASK *task)
{
    EMULE_TASK *et = task_of(task);
    if (task->state == GQ_STATE_STOPPED)
        return PT_ERR_NOT_RUNNING;
    // The lookup is registered under the task's address, so it is withdrawn before the task leaves
    // the list.
    if (et->kad_asked)
        res_query_cancel(reinterpret_cast<uintptr_t>(et), RES_QUERY_CANCEL_KAD);
    et->kad_asked = 0;
    emule_hub_cancel(&et->hub);
    unlist(et);
    return stop_task(task);
}

// Repeats the withdrawals of emule_stop_task, so a task can be deleted without being stopped
// first. If the file is still closing, the task stays allocated and emule_task_finish_delete ends
// the job.
int emule_delete_task(GQ_TASK *task)
{
    EMULE_TASK *et = task_of(task);
    if (et->kad_asked)
        res_query_cancel(reinterpret_cast<uintptr_t>(et), RES_QUERY_CANCEL_KAD);
    et->kad_asked = 0;
    emule_hub_cancel(&et->hub);
    unlist(et);
    if (emule_close_data_manager(et->data_manager) == TM_ERR_FILE_CLOSING)
        return TM_ERR_FILE_CLOSING;
    et->data_manager = nullptr;
    release_task(et);
    return 0;
}

// Second half of a delete that had to wait for the file to close. The task pointer is dead after
// release_task; the event is signalled only then, when the task is really gone.
int emule_task_finish_delete(GQ_TASK *task)
{
    EMULE_TASK *et = task_of(task);
    emule_close_data_manager(et->data_manager);
    et->data_manager = nullptr;
    release_task(et);
    tm_signal_sevent_handle();
    return 0;
}

int emule_task_is_remove_files(GQ_TASK *task)
{
    return task_of(task)->data_manager->remove_files ? 1 : 0;
}

namespace
{

// What the task waits for; while it knows no source, whether any network
// could name one.
uint32_t source_wait(const GQ_TASK *task, const EMULE_HUB *hub)
{
    uint32_t wait = dt_source_wait(task, emule_hub_is_asking(hub));
    // Being logged in to a server, or knowing a single Kad node, is enough to keep the plain wait
    // for peers.
    if (wait == GQ_WAIT_PEERS && !emule_server_logged_in() && dk_known_node_count(DK_KAD) == 0)
        return GQ_WAIT_PEERS_NO_NETWORK;
    return wait;
}

} // namespace

int emule_update_task_info(GQ_TASK *task)
{
    if (task->state != GQ_STATE_RUNNING && task->state != GQ_STATE_HELD)
        return PT_ERR_NOT_RUNNING;
    EMULE_TASK *et = task_of(task);
    CONNECT_MANAGER *cm = &et->connect_manager;
    // Both the main manager and manager 0 must be idle before the task fails. The figures below
    // are still filled in after that.
    if (task->state == GQ_STATE_RUNNING && cm_is_idle_status(cm, CM_MAIN_MANAGER) &&
        cm_is_idle_status(cm, 0))
        dt_failure_exit(task, PT_IDLE_FAILURE);
    FILE_INFO *info = &et->data_manager->file_info;
    task->progress = file_info_get_file_percent(info);
    task->file_size = et->data_manager->file_size;
    task->downloaded_bytes = file_info_get_download_data_size(info);
    task->written_bytes = file_info_get_writed_data_size(info);
    task->upload_speed = cm_get_upload_speed(cm);
    dt_update_task_info(task);
    task->waiting_for = source_wait(task, &et->hub);
    task->origin_error = cm->last_failure_code;
    // The state is read again because the calls above can end the task; one that is no longer
    // running or held keeps its real byte count.
    if (task->state == GQ_STATE_RUNNING || task->state == GQ_STATE_HELD)
        hold_last_byte(et);
    return 0;
}

int emule_is_task_exist_by_gcid(GQ_TASK *task, const uint8_t *gcid)
{
    uint8_t own[GQ_CID_SIZE];
    // The own buffer is compared only after emule_get_gcid has returned 1, its sign that the id is
    // known.
    return emule_get_gcid(task_of(task)->data_manager, own) == 1 &&
                   memcmp(own, gcid, GQ_CID_SIZE) == 0
               ? 1
               : 0;
}

int emule_get_file_gcid(GQ_TASK *task, uint64_t *size, uint8_t *gcid)
{
    EMULE_DATA_MANAGER *dm = task_of(task)->data_manager;
    *size = dm->file_size;
    // Passes on the result of emule_get_gcid, where 1 means found. The size is written even when
    // the id is not known.
    return emule_get_gcid(dm, gcid);
}

int emule_get_task_file_name(GQ_TASK *task, char *buffer, uint32_t *length)
{
    const char *name = task_of(task)->data_manager->file_info.user_file_name;
    uint32_t n = ov_strlen(name);
    if (n == 0)
        return OV_ERR_BAD_FILE_NAME;
    // The length given must include the terminator: an 8 character name with a length of 8 is
    // refused and 9 is reported back. On success the length becomes 8, without the terminator. A
    // null buffer just asks for the size.
    if (buffer == nullptr || n >= *length) {
        *length = n + 1;
        return TM_ERR_NAME_BUFFER_SMALL;
    }
    memcpy(buffer, name, n + 1);
    *length = n;
    return 0;
}

int emule_get_task_cid(GQ_TASK *task, uint8_t *cid)
{
    EMULE_DATA_MANAGER *dm = task_of(task)->data_manager;
    // A cid already known is preferred; otherwise it is computed from three parts of the file,
    // which can fail while those parts are not yet there.
    if (dm->cid_known) {
        memcpy(cid, dm->cid, GQ_CID_SIZE);
        return 0;
    }
    if (dm->file_size != 0 && get_file_3_part_cid(&dm->file_info, cid) == 0)
        return 0;
    return PT_ERR_CID_MISMATCH;
}

int emule_just_query_file_info(uintptr_t query, const char *link)
{
    if (!g_module.enabled)
        return EMULE_ERR_DISABLED;
    ED2K_LINK parsed{};
    int ret =
        link != nullptr && emule_extract_ed2k_link(link, &parsed) == 0 ? 0 : EMULE_ERR_BAD_LINK;
    if (ret == 0)
        ret = emule_hub_query_link(query, &parsed);
    // The parsed link is released even when the query was accepted, so the query cannot go on
    // using its buffers.
    emule_release_ed2k_link(&parsed);
    return ret;
}

// Takes a pointer to a task that may be gone, since is_listed only compares it.
int emule_task_is_listed(const GQ_TASK *task)
{
    return is_listed(reinterpret_cast<const EMULE_TASK *>(task)) ? 1 : 0;
}
