// Sending: the commands this pipe builds, and the queue that holds them while
// the transport is busy with one. The queue has eight lists served lowest
// first; a new command may drop others that it makes pointless, and every
// push drops a waiting keepalive.
#include <cstring>

#include "ov_net.h"
#include "ov_number.h"
#include "ov_peer.h"
#include "p2p_pipe_internal.h"
#include "pipe_common.h"
#include "ptl_internal.h"

namespace
{

// Sends the pipe's commands one at a time. Each p2p_send_ function fills a command, has it built
// into a buffer and passes it to p2p_socket_device_send, which hands it to the transport when
// socket.sending is clear and otherwise queues it through push. The send callback clears that flag
// and hands over one command from the lowest list that has any, so the chain runs until the queue
// is empty. A queued command owns its buffer until it is handed over or dropped.
enum : uint32_t {
    LIST_CANCEL = 0,
    LIST_REQUEST = 1,
    LIST_INTERESTED = 2,
    LIST_CANCEL_RESP = 3,
    LIST_CHOKE = 4,
    LIST_DATA = 5,
    LIST_INTERESTED_RESP = 6,
    LIST_KEEPALIVE = 7,
    NO_LIST = 8,
};

struct QUEUE_RULE {
    uint8_t id;
    uint32_t list;
    uint32_t drop_first;  // NO_LIST: none
    uint32_t drop_second; // NO_LIST: none
};

// A drop clears a whole list, not one id: choke and unchoke share a list and each replaces the
// other, so the newest one waiting wins. Cancel drops the requests because list 0 is served before
// list 1, and requests left waiting would go out after it. The handshake and its reply have no
// rule, so push refuses them.
const QUEUE_RULE k_rules[] = {
    {P2P_CMD_CANCEL, LIST_CANCEL, LIST_REQUEST, NO_LIST},
    {P2P_CMD_REQUEST, LIST_REQUEST, NO_LIST, NO_LIST},
    {P2P_CMD_FIN_RESP, LIST_REQUEST, LIST_DATA, NO_LIST},
    {P2P_CMD_INTERESTED, LIST_INTERESTED, LIST_INTERESTED, NO_LIST},
    {P2P_CMD_INTERESTED_104, LIST_INTERESTED, LIST_INTERESTED, NO_LIST},
    {P2P_CMD_CANCEL_RESP, LIST_CANCEL_RESP, LIST_DATA, NO_LIST},
    {P2P_CMD_CHOKE, LIST_CHOKE, LIST_DATA, LIST_CHOKE},
    {P2P_CMD_UNCHOKE, LIST_CHOKE, LIST_CHOKE, NO_LIST},
    {P2P_CMD_REQUEST_RESP, LIST_DATA, NO_LIST, NO_LIST},
    {P2P_CMD_INTERESTED_RESP, LIST_INTERESTED_RESP, LIST_INTERESTED_RESP, NO_LIST},
    {P2P_CMD_KEEPALIVE, LIST_KEEPALIVE, NO_LIST, NO_LIST},
};

enum : int { P2P_ERR_UPLOAD_QUEUE_FULL = 11280 };

const QUEUE_RULE *rule_of(uint8_t id)
{
    for (const QUEUE_RULE &rule : k_rules)
        if (rule.id == id)
            return &rule;
    return nullptr;
}

void drop_list(LIST *list)
{
    uintptr_t value = 0;
    // The result of the pop is tested too, so a list that cannot be popped ends the loop instead
    // of spinning.
    while (list_size(list) > 0 && list_pop(list, &value) == 0) {
        P2P_SENDING_CMD *cmd = reinterpret_cast<P2P_SENDING_CMD *>(value);
        ptl_free_cmd_buffer(cmd->buffer);
        p2p_free_sending_cmd(cmd);
    }
}

int hand_to_transport(P2P_DATA_PIPE *pipe, uint8_t id, char *buffer, uint32_t length)
{
    // Set before ptl_send, so that a completion reported from inside that call is not overwritten
    // afterwards.
    pipe->socket.sending = 1;
    // Handing over any other command clears this mark; the send callback leaves it alone.
    pipe->handshake_in_flight = id == P2P_CMD_HANDSHAKE ? 1 : 0;
    int ret = ptl_send(pipe->device, buffer, length);
    if (ret != 0)
        pipe->socket.sending = 0;
    return ret;
}

// Takes over the buffer: it ends up in the queue or is freed on each failure path, so the caller
// must not touch it after an error.
int push(P2P_DATA_PIPE *pipe, uint8_t id, char *buffer, uint32_t length)
{
    P2P_SENDING_QUEUE *queue = pipe->socket.queue;
    const QUEUE_RULE *rule = rule_of(id);
    if (!queue || !rule) {
        ptl_free_cmd_buffer(buffer);
        return -1;
    }
    drop_list(&queue->lists[LIST_KEEPALIVE]);
    // The size is taken before the new command is added: with a limit of 4, a push that finds four
    // waiting passes and makes five, and the next is refused. The waiting keepalive is gone either
    // way.
    if (rule->list == LIST_DATA && list_size(&queue->lists[LIST_DATA]) > p2p_upload_data_num()) {
        ptl_free_cmd_buffer(buffer);
        return P2P_ERR_UPLOAD_QUEUE_FULL;
    }
    // Drops come before the push because a rule may name the command's own list; in the other
    // order the new command would be thrown away as well.
    if (rule->drop_first != NO_LIST)
        drop_list(&queue->lists[rule->drop_first]);
    if (rule->drop_second != NO_LIST)
        drop_list(&queue->lists[rule->drop_second]);
    P2P_SENDING_CMD *cmd = nullptr;
    int ret = p2p_alloc_sending_cmd(&cmd);
    if (ret == 0) {
        *cmd = P2P_SENDING_CMD{id, buffer, length};
        ret = list_push(&queue->lists[rule->list], reinterpret_cast<uintptr_t>(cmd));
        if (ret != 0)
            p2p_free_sending_cmd(cmd);
    }
    if (ret != 0)
        ptl_free_cmd_buffer(buffer);
    return ret;
}

// Sends what the builder made; a builder failure is the sender's answer.
int send_built(P2P_DATA_PIPE *pipe, uint8_t id, int built, char *buffer, uint32_t length)
{
    return built != 0 ? built : p2p_socket_device_send(pipe, id, buffer, length);
}

int send_bare(P2P_DATA_PIPE *pipe, uint8_t id,
              int (*build)(char **, uint32_t *, PTL_DEVICE *, P2P_BARE_CMD *))
{
    P2P_BARE_CMD cmd = {};
    char *buffer = nullptr;
    uint32_t length = 0;
    int ret = build(&buffer, &length, pipe->device, &cmd);
    return send_built(pipe, id, ret, buffer, length);
}

// What both handshake forms say about this client.
void fill_tail(P2P_PEER_TAIL *tail)
{
    tail->product_id = P2P_PRODUCT_ID;
    tail->reachable = ptl_is_behind_nat() ? 0 : 1;
    tail->capability = get_p2p_capability();
    tail->value = 4;
}

} // namespace

// A result of 0 means handed over or queued, not sent; how the sending went arrives in
// p2p_socket_device_send_callback.
int p2p_socket_device_send(P2P_DATA_PIPE *pipe, uint8_t id, char *buffer, uint32_t length)
{
    if (!pipe->socket.sending)
        return hand_to_transport(pipe, id, buffer, length);
    return push(pipe, id, buffer, length);
}

void p2p_socket_device_send_callback(int32_t error, PTL_DEVICE *device, uint32_t)
{
    P2P_DATA_PIPE *pipe = p2p_pipe_of(device);
    if (!pipe)
        return;
    pipe->socket.sending = 0;
    // A failed pipe starts no further send; what still waits stays in the queue until
    // p2p_free_sending_queue.
    if (pipe->head.state == PIPE_STATE_FAILED)
        return;
    if (error != 0) {
        p2p_pipe_handle_error(pipe, error);
        return;
    }
    P2P_SENDING_QUEUE *queue = pipe->socket.queue;
    for (LIST &list : queue->lists) {
        if (list_size(&list) == 0)
            continue;
        uintptr_t value = 0;
        list_pop(&list, &value);
        // Copied out because the record is given back before its id, buffer and length are used.
        P2P_SENDING_CMD cmd = *reinterpret_cast<P2P_SENDING_CMD *>(value);
        p2p_free_sending_cmd(reinterpret_cast<P2P_SENDING_CMD *>(value));
        int ret = hand_to_transport(pipe, cmd.id, cmd.buffer, cmd.length);
        if (ret != 0)
            p2p_pipe_handle_error(pipe, ret);
        // One command for each completion: the next has to wait for the callback of this send.
        return;
    }
}

// Afterwards the queue pointer is null, so push answers -1 and a second call here does nothing.
void p2p_free_sending_queue(P2P_SOCKET_DEVICE *socket)
{
    if (!socket->queue)
        return;
    for (LIST &list : socket->queue->lists)
        drop_list(&list);
    p2p_free_queue(socket->queue);
    socket->queue = nullptr;
}

int p2p_send_hanshake_cmd(P2P_DATA_PIPE *pipe)
{
    P2P_RESOURCE *res = p2p_res_of(&pipe->head);
    // There is no P2P_RESOURCE when the pipe's resource is of another kind, and the handshake
    // needs its gcid and file size.
    if (!res)
        return -1;
    P2P_HANDSHAKE_CMD cmd = {};
    cmd.session = pipe->session;
    cmd.flag1 = 1;
    std::memcpy(cmd.gcid, res->gcid, P2P_GCID_LEN);
    cmd.file_size = res->file_size;
    cmd.flag2 = 1;
    get_peerid(cmd.peer_id, sizeof cmd.peer_id);
    // The local address is optional: if it cannot be written as text, address_length stays 0 and
    // the handshake still goes out.
    if (ov_inet_ntoa(ov_get_local_ip(), cmd.address, sizeof cmd.address) == 0)
        cmd.address_length = uint32_t(std::strlen(cmd.address));
    cmd.tcp_port = ptl_get_local_tcp_port();
    fill_tail(&cmd.tail);
    char *buffer = nullptr;
    uint32_t length = 0;
    int ret = build_handshake_cmd(&buffer, &length, pipe->device, &cmd);
    return send_built(pipe, P2P_CMD_HANDSHAKE, ret, buffer, length);
}

// While another command is in flight the reply is not kept for later: having no queue rule, it
// fails with -1.
int p2p_send_handshake_resp_cmd(P2P_DATA_PIPE *pipe, uint8_t result)
{
    P2P_HANDSHAKE_RESP_CMD cmd = {};
    cmd.result = result;
    get_peerid(cmd.peer_id, sizeof cmd.peer_id);
    fill_tail(&cmd.tail);
    char *buffer = nullptr;
    uint32_t length = 0;
    int ret = build_handshake_resp_cmd(&buffer, &length, pipe->device, &cmd);
    return send_built(pipe, P2P_CMD_HANDSHAKE_RESP, ret, buffer, length);
}

int p2p_send_interested_cmd(P2P_DATA_PIPE *pipe)
{
    P2P_INTERESTED_CMD cmd = {};
    cmd.flag = 1;
    cmd.mask = 0xFFFFFFFFu;
    char *buffer = nullptr;
    uint32_t length = 0;
    int ret = build_interested_cmd(&buffer, &length, pipe->device, &cmd);
    return send_built(pipe, P2P_CMD_INTERESTED, ret, buffer, length);
}

int p2p_send_interested_resp_cmd(P2P_DATA_PIPE *pipe)
{
    P2P_INTERESTED_RESP_CMD cmd = {};
    char *buffer = nullptr;
    uint32_t length = 0;
    int ret = build_interested_resp_cmd(&buffer, &length, pipe->device, &cmd);
    return send_built(pipe, P2P_CMD_INTERESTED_RESP, ret, buffer, length);
}

int p2p_send_request_cmd(P2P_DATA_PIPE *pipe, uint64_t offset, uint64_t length)
{
    P2P_REQUEST_CMD cmd = {};
    cmd.flag = 1;
    cmd.offset = offset;
    cmd.length = length;
    cmd.block = 8192;
    cmd.kind = 5;
    char *buffer = nullptr;
    uint32_t total = 0;
    int ret = build_request_cmd(&buffer, &total, pipe->device, &cmd);
    // Stamped whatever the build and the send come to, so a request that is merely queued counts
    // as activity too.
    pipe->head.activity_time = pipe_now_ms();
    return send_built(pipe, P2P_CMD_REQUEST, ret, buffer, total);
}

int p2p_send_keepalive_cmd(P2P_DATA_PIPE *pipe)
{
    return send_bare(pipe, P2P_CMD_KEEPALIVE, build_keepalive_cmd);
}

int p2p_send_cancel_cmd(P2P_DATA_PIPE *pipe)
{
    return send_bare(pipe, P2P_CMD_CANCEL, build_cancel_cmd);
}

// When it has to queue, this drops the waiting data commands, which would otherwise follow the
// answer, list 5 being served after list 3.
int p2p_send_cancel_resp_cmd(P2P_DATA_PIPE *pipe)
{
    return send_bare(pipe, P2P_CMD_CANCEL_RESP, build_cancel_resp_cmd);
}

// Waits in the request list, so a cancel queued later drops it together with the requests.
int p2p_send_fin_resp_cmd(P2P_DATA_PIPE *pipe)
{
    return send_bare(pipe, P2P_CMD_FIN_RESP, build_fin_resp_cmd);
}
