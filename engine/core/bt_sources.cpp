// Where a BitTorrent task finds its peers: the torrent's trackers (at
// start, then again 120 s after an answer while more peers are wanted) and
// the DHT (a lookup of the info hash with the torrent's "nodes" as first
// contacts). Every peer found reaches the task's connect manager through
// bt_add_bt_peer_resource. Engine thread only.
#include <cstdio>
#include <cstring>

#include "asyn_frame.h"
#include "bt_magnet.h"
#include "bt_task.h"
#include "bt_task_internal.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_string.h"
#include "p2sp_task.h"
#include "res_query.h"
#include "torrent_parser.h"

namespace
{

// A held task counts as running here, so its trackers are asked again just as a running task's
// are.
bool is_running(const GQ_TASK *head)
{
    return head->state == GQ_STATE_RUNNING || head->state == GQ_STATE_HELD;
}

// The task behind a requester, while it may still take peers.
BT_TASK *taking_task(uintptr_t requester)
{
    // The requester is the task's address as a number. bt_live_task looks it up among the live
    // records, so an answer that arrives after the record was released finds null and is dropped.
    BT_TASK *task = bt_live_task(reinterpret_cast<void *>(requester));
    return task != nullptr && task->started && !task->deleted ? task : nullptr;
}

// The two handlers differ in signature alone: this one hands the result back to the query module,
// while on_dht_peer has no way to and drops it.
int32_t on_peer(uintptr_t requester, uint32_t ip, uint16_t port)
{
    return bt_add_bt_peer_resource(requester, ip, port);
}

void on_dht_peer(uintptr_t requester, uint32_t ip, uint16_t port)
{
    bt_add_bt_peer_resource(requester, ip, port);
}

void cancel_tracker_timer(BT_TASK *task)
{
    // A tracker_timer of 0 means that no timer is pending. on_tracker_answer starts a new one only
    // when it reads 0, so the field must be cleared together with the cancel.
    if (task->tracker_timer != 0)
        cancel_timer(task->tracker_timer);
    task->tracker_timer = 0;
}

int32_t on_tracker_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t,
                         uint32_t msg_id)
{
    BT_TASK *task = taking_task(info->user_data);
    // Comparing the id drops a message from a timer that has since been cancelled or replaced;
    // without it an old message could start a round of queries too early.
    if (result == MSG_RESULT_CANCELLED || task == nullptr || task->tracker_timer != msg_id)
        return 0;
    if (!is_running(&task->head) || task->tracker_state == BT_QUERY_PENDING)
        return 0;
    // Both must want peers: the limit shared by all tasks and this task's own main manager. When
    // either has enough, tracker_timer stays set and no query is made.
    if (cm_is_global_need_more_res() &&
        cm_is_need_more_peer_res(&task->connect_manager, CM_MAIN_MANAGER)) {
        // The id goes back to 0 before the new round, so that the round's first answer starts the
        // wait afresh.
        cancel_tracker_timer(task);
        bt_start_res_query_bt_tracker(task);
    }
    return 0;
}

// A failure's words stay until a later answer of any tracker is good: the
// last thing a tracker said is what the user is shown.
void on_tracker_answer(uintptr_t requester, int32_t result, const char *why)
{
    BT_TASK *task = taking_task(requester);
    if (task == nullptr)
        return;
    // The text is copied for good and bad answers alike; a null reason empties it, which is how a
    // good answer without words removes an earlier failure.
    ov_strncpy(task->tracker_failure, why ? why : "", sizeof(task->tracker_failure));
    if (result != 0) {
        // With several trackers the state is that of the latest answer, so a failure that arrives
        // after a good answer turns ANSWERED into FAILED.
        task->tracker_state = BT_QUERY_FAILED;
    } else {
        task->tracker_state = BT_QUERY_ANSWERED;
        cm_create_pipes(&task->connect_manager);
    }
    // The first answer of a round, good or bad, starts the wait. Answers of the other trackers
    // find the id set and leave it, so one timer serves the whole round.
    if (task->tracker_timer != 0)
        return;
    int ret = start_timer(on_tracker_timer, -1, BT_TRACKER_REQUERY_MS, 0,
                          reinterpret_cast<uintptr_t>(task), &task->tracker_timer);
    if (ret != 0) {
        // Without a timer the trackers would not be asked again, so the task fails with the
        // timer's code.
        task->tracker_timer = 0;
        dt_failure_exit(&task->head, static_cast<uint32_t>(ret));
    }
}

} // namespace

int bt_sources_init(void)
{
    // The DHT handler is registered only when the first registration succeeded; the first failing
    // code is returned.
    int ret = res_query_register_add_bt_res_handler(on_peer);
    if (ret == 0)
        ret = res_query_register_dht_res_handler(on_dht_peer);
    return ret;
}

int bt_add_bt_peer_resource(uintptr_t requester, uint32_t ip, uint16_t port)
{
    // A requester is either a magnet task still fetching its torrent or a full BitTorrent task.
    // The magnet tasks are looked up first, and the peer goes to whichever owns the address.
    if (BT_MAGNET_TASK *magnet = bmt_live_task(requester))
        return bmt_add_bt_resource(magnet, ip, port);
    BT_TASK *task = taking_task(requester);
    if (task == nullptr)
        return BT_TASK_ERR_NO_TASK;
    int ret = cm_add_bt_resource(&task->connect_manager, ip, port,
                                 tp_get_file_info_hash(task->parser));
    // Trackers and the DHT often name the same peer; a duplicate is answered as success so that
    // the source does not take it for a failure.
    return ret == CM_ERR_DUPLICATE_BT_PEER ? 0 : ret;
}

// What the tracker said last, and the peers given up for damaged data.
void bt_get_task_source_failure(GQ_TASK *head, char *buffer, uint32_t capacity)
{
    BT_TASK *task = bt_of(head);
    const BT_DATA_MANAGER *bdm = &task->data_manager;
    if (bdm->liars == 0) {
        ov_strncpy(buffer, task->tracker_failure, capacity);
        // The terminator is written by hand, so capacity must be at least 1.
        buffer[capacity - 1] = '\0';
        return;
    }
    char ip[16]; // dotted IPv4
    ov_inet_ntoa(bdm->liar_ip, ip, sizeof(ip));
    char peers[96];
    if (bdm->liars == 1)
        std::snprintf(peers, sizeof(peers), "a peer (%s:%u) sent data that failed", ip,
                      static_cast<unsigned>(bdm->liar_port));
    else
        std::snprintf(peers, sizeof(peers), "%u peers (the last %s:%u) sent data that failed",
                      bdm->liars, ip, static_cast<unsigned>(bdm->liar_port));
    // With a tracker failure "timed out" and one liar the text is "timed out; a peer (ip:port)
    // sent data that failed the torrent's piece check and is no longer asked". With three liars it
    // begins "3 peers (the last ip:port)" and ends with "are no longer asked". Without a tracker
    // failure the "; " is left out, and a long text is cut to capacity.
    std::snprintf(buffer, capacity, "%s%s%s the torrent's piece check and %s no longer asked",
                  task->tracker_failure, task->tracker_failure[0] ? "; " : "", peers,
                  bdm->liars == 1 ? "is" : "are");
}

int bt_start_res_query_bt_tracker(BT_TASK *task)
{
    uintptr_t requester = reinterpret_cast<uintptr_t>(task);
    // Nothing to ask is no error: a round still under way for this task or a torrent without
    // trackers answers 0 and leaves tracker_state as it was.
    if (res_query_bt_tracker_exist(requester) == 1 || task->trackers == nullptr ||
        list_size(task->trackers) == 0)
        return 0;
    task->tracker_state = BT_QUERY_PENDING;
    const uint8_t *hash = tp_get_file_info_hash(task->parser);
    uint32_t queued = 0;
    for (LIST_ITERATOR it = list_begin(task->trackers); it != list_end(task->trackers);
         it = list_next(it))
        if (res_query_bt_tracker(requester, on_tracker_answer, reinterpret_cast<char *>(it->data),
                                 hash) == 0)
            ++queued;
    // One queued query is enough to stay PENDING; of five trackers, four may be refused. FAILED is
    // set when none was queued, since no answer would then arrive to change the state.
    if (queued == 0)
        task->tracker_state = BT_QUERY_FAILED;
    return 0;
}

void bt_stop_res_query_bt_tracker(BT_TASK *task)
{
    // Both the queries and the timer must go: a timer left behind could start a new round for a
    // stopped task.
    res_query_cancel(reinterpret_cast<uintptr_t>(task), RES_QUERY_CANCEL_BT_TRACKER);
    task->tracker_state = BT_QUERY_STOPPED;
    cancel_tracker_timer(task);
}

int bt_start_res_query_dht(BT_TASK *task)
{
    uintptr_t requester = reinterpret_cast<uintptr_t>(task);
    task->dht_state = BT_QUERY_PENDING;
    int ret = res_query_dht(requester, tp_get_file_info_hash(task->parser));
    if (ret != 0) {
        task->dht_state = BT_QUERY_FAILED;
        return ret;
    }
    // The torrent's own nodes: pinged, and first contacts of the lookup.
    LIST *named = tp_get_dht_node_list(task->parser);
    // A torrent without a node list gives null here and counts as 0 nodes; the lookup started
    // above goes on without them.
    uint32_t count = named ? list_size(named) : 0;
    if (count == 0)
        return 0;
    void *memory = nullptr;
    ret = ov_malloc(count * sizeof(DK_NODE_ADDR), &memory);
    if (ret != 0)
        return 0; // the lookup still runs from the routing table
    // One block holds all the addresses and the list holds pointers into it. Both are released
    // right after the call below, so these pointers must not be used once it has returned.
    auto *nodes = static_cast<DK_NODE_ADDR *>(memory);
    LIST list;
    list_init(&list);
    uint32_t i = 0;
    for (LIST_ITERATOR it = list_begin(named); it != list_end(named); it = list_next(it), ++i) {
        const auto *node = reinterpret_cast<const TP_DHT_NODE *>(it->data);
        memcpy(&nodes[i].ip, node->ip, sizeof node->ip);
        nodes[i].port = node->port;
        list_push(&list, reinterpret_cast<uintptr_t>(&nodes[i]));
    }
    res_query_add_dht_nodes(requester, &list);
    list_clear(&list);
    ov_free(nodes);
    return 0;
}

void bt_stop_res_query_dht(BT_TASK *task)
{
    // Only a pending lookup is cancelled; a lookup that failed to start keeps its FAILED state,
    // and a second stop does nothing.
    if (task->dht_state == BT_QUERY_PENDING) {
        res_query_cancel(reinterpret_cast<uintptr_t>(task), RES_QUERY_CANCEL_DHT);
        task->dht_state = BT_QUERY_STOPPED;
    }
}
