#include "socket_reactor.h"

#include <cerrno>
#include <cstdio>

#include "asyn_internal.h"
#include "device_reactor.h"
#include "ov_mem.h"
#include "ov_set.h"
#include "ov_socket.h"
#include "reactor_ops.h"

namespace
{

enum : int32_t { SOCKET_CHANNELS = 256 };

// One per socket with registered operations. The engine thread creates,
// counts and frees nodes and keeps their message lists; the queues belong
// to the reactor thread.
struct SOCKET_NODE {
    int32_t fd;
    uint32_t count; // operations registered and not yet handed back for good
    LIST msgs;      // every message registered for the socket
    MSG *read_head; // queues linked through MSG::next_op; null when empty
    MSG *read_tail;
    MSG *write_head;
    MSG *write_tail;
    // The connection error one head met by itself (SO_ERROR reads it only
    // once): the other head learns of the same failure with the same code.
    int32_t broken;
};

struct SOCKET_REACTOR {
    DEVICE_REACTOR dev;
    LIST done_here; // finished on the engine thread when registered (engine thread only)
    SET nodes;      // by descriptor
    SLAB *node_pool;
    SELECTOR *selector;
    THREAD_STATE_WORD word;
    TASK_HANDLE thread;
};

SOCKET_REACTOR g_sock;

bool is_read_op(uint16_t op)
{
    return op == OP_ACCEPT || op == OP_RECV || op == OP_RECVFROM;
}

bool is_write_op(uint16_t op)
{
    return op == OP_PROXY_CONNECT || op == OP_SEND || op == OP_SENDTO || op == OP_CONNECT;
}

// ---- reactor thread ------------------------------------------------------------

MSG **head_of(SOCKET_NODE *node, bool read)
{
    return read ? &node->read_head : &node->write_head;
}

void append(SOCKET_NODE *node, bool read, MSG *msg)
{
    MSG **head = head_of(node, read);
    MSG **tail = read ? &node->read_tail : &node->write_tail;
    msg->next_op = nullptr;
    if (*head)
        (*tail)->next_op = msg;
    else
        *head = msg;
    *tail = msg;
}

// Takes the message out of its queue; false when it is not there.
bool unlink(SOCKET_NODE *node, bool read, MSG *msg)
{
    MSG **tail = read ? &node->read_tail : &node->write_tail;
    MSG *prev = nullptr;
    for (MSG **link = head_of(node, read); *link; prev = *link, link = &(*link)->next_op) {
        if (*link != msg)
            continue;
        *link = msg->next_op;
        if (*tail == msg)
            *tail = prev;
        return true;
    }
    return false;
}

MSG *pop_head(SOCKET_NODE *node, bool read)
{
    MSG *msg = *head_of(node, read);
    if (msg)
        unlink(node, read, msg);
    return msg;
}

// The readiness a queue's head waits for: its queue's own, unless a TLS call
// asked for the other.
uint32_t wanted(const MSG *head, bool read)
{
    if (!head)
        return 0;
    if (head->wait_for != 0)
        return head->wait_for;
    return read ? SELECTOR_WANT_READ : SELECTOR_WANT_WRITE;
}

// Interest follows the queues' heads.
void update_channel(SOCKET_NODE *node)
{
    uint32_t want = wanted(node->read_head, true) | wanted(node->write_head, false);
    if (want == 0) {
        del_a_channel(g_sock.selector, -1, node->fd);
        return;
    }
    if (modify_a_channel(g_sock.selector, -1, node->fd, want, reinterpret_cast<uintptr_t>(node)) ==
        SELECTOR_ERR_NO_CHANNEL)
        add_a_channel(g_sock.selector, node->fd, want, reinterpret_cast<uintptr_t>(node));
}

int hand_back(MSG *msg, int32_t result)
{
    return notice_complete_event(&g_sock.dev, result, msg);
}

bool is_connection_error(int32_t result)
{
    return result == ECONNRESET || result == EPIPE || result == ECONNABORTED || result == ETIMEDOUT;
}

// The first connection failure that a head meets is the code of every later
// one, and of a head that then only finds the peer gone.
int32_t connection_result(SOCKET_NODE *node, int32_t result)
{
    bool failed = is_connection_error(result);
    if (node->broken != 0 && (failed || result == REACTOR_ERR_PEER_CLOSED))
        return node->broken;
    if (failed)
        node->broken = result;
    return result;
}

bool is_withdrawn(const MSG *msg)
{
    uint8_t state = msg->state.load();
    return state == MSG_CANCELLED || state == MSG_TIMED_OUT;
}

// What a head gets on a hang-up: the socket's error; else a head that reads
// (a TLS handshake or send waiting to read among them) takes what is left
// and ends with its own result; else the peer closed.
int32_t closing_result(SOCKET_NODE *node, MSG *head, bool read)
{
    if (node->broken != 0)
        return node->broken;
    int32_t code = get_socket_error(node->fd);
    if (code != 0)
        return code;
    if (wanted(head, read) & SELECTOR_WANT_READ) {
        int32_t first = 0;
        int32_t result = handle_msg(head, &first);
        if (first)
            return result;
    }
    return REACTOR_ERR_PEER_CLOSED;
}

// Hang-up or error: both heads learn of it with one code.
int on_error(SOCKET_NODE *node)
{
    MSG *reader = pop_head(node, true);
    MSG *writer = pop_head(node, false);
    int32_t code = reader ? closing_result(node, reader, true) : 0;
    if (code == 0 && writer)
        code = closing_result(node, writer, false);
    update_channel(node);
    int ret = reader ? hand_back(reader, code) : 0;
    if (ret == 0 && writer)
        ret = hand_back(writer, code);
    return ret;
}

// Continues a queue's head after readiness. A head that finishes lets the
// next one try at once, as a new operation on an empty queue does: a TLS
// session may hold bytes it already took from the socket, which no readiness
// would announce.
int on_ready(SOCKET_NODE *node, bool read)
{
    for (MSG *msg = *head_of(node, read); msg; msg = *head_of(node, read)) {
        uint32_t before = wanted(msg, read);
        int32_t first = 0;
        int32_t result = handle_msg(msg, &first);
        if (!first && !is_withdrawn(msg)) {
            if (wanted(msg, read) != before)
                update_channel(node);
            return 0;
        }
        pop_head(node, read);
        result = connection_result(node, result);
        // The node outlives the hand-back only while its queue holds more.
        bool more = *head_of(node, read) != nullptr;
        if (!more)
            update_channel(node);
        int ret = hand_back(msg, result);
        if (ret != 0 || !more)
            return ret;
    }
    return 0;
}

int handle_ready_channels(int events)
{
    int32_t index = -1;
    for (int i = 0; i < events && g_sock.word.load() == THREAD_RUNNING; ++i) {
        if (get_next_channel(g_sock.selector, &index) != 0)
            break;
        // New registrations: taken below, whose last pop takes the wake byte.
        if (g_sock.selector->channels[index].fd == g_sock.dev.register_queue.read_fd)
            continue;
        SOCKET_NODE *node =
            reinterpret_cast<SOCKET_NODE *>(get_channel_data(g_sock.selector, index));
        int ret;
        if (is_channel_error(g_sock.selector, index)) {
            ret = on_error(node);
        } else {
            uint32_t ready =
                (is_channel_readable(g_sock.selector, index) ? SELECTOR_WANT_READ : 0u) |
                (is_channel_writable(g_sock.selector, index) ? SELECTOR_WANT_WRITE : 0u);
            // Decided before either runs: the node lives on while its write
            // queue is not empty.
            bool run_read = (wanted(node->read_head, true) & ready) != 0;
            bool run_write = (wanted(node->write_head, false) & ready) != 0;
            ret = run_read ? on_ready(node, true) : 0;
            if (ret == 0 && run_write)
                ret = on_ready(node, false);
            if (!run_read && !run_write)
                update_channel(node); // readiness nobody waits for
        }
        if (ret != 0)
            return ret;
    }
    return 0;
}

// A withdrawn message comes back once per reference.
int take_withdrawal(MSG *msg)
{
    SOCKET_NODE *node = static_cast<SOCKET_NODE *>(msg->node);
    bool read = is_read_op(msg->info.operation_type);
    if (unlink(node, read, msg)) {
        update_channel(node);
        int ret = hand_back(msg, MSG_RESULT_TIMEOUT);
        if (ret != 0)
            return ret;
    }
    return hand_back(msg, MSG_RESULT_TIMEOUT);
}

int take_operation(MSG *msg)
{
    uint16_t op = msg->info.operation_type;
    bool read = is_read_op(op);
    if (!read && !is_write_op(op))
        return REACTOR_ERR_BAD_SOCKET_OP;
    SOCKET_NODE *node = static_cast<SOCKET_NODE *>(msg->node);
    int32_t result = OV_SOCKET_WOULD_BLOCK;
    if (!*head_of(node, read)) {
        int32_t first = 1;
        result = handle_msg(msg, &first);
        if (first)
            return hand_back(msg, connection_result(node, result));
    }
    if (is_withdrawn(msg))
        return hand_back(msg, result);
    append(node, read, msg);
    update_channel(node);
    return 0;
}

int take_registrations(void)
{
    while (!is_channel_full(g_sock.selector)) {
        MSG *msg = nullptr;
        int ret = pop_register_event(&g_sock.dev, &msg);
        if (ret != 0 || !msg)
            return ret;
        uint8_t state = msg->state.load();
        if (state == MSG_CANCELLED || state == MSG_TIMED_OUT)
            ret = take_withdrawal(msg);
        else if (state == MSG_REGISTERED || state == MSG_PERFORMING)
            ret = take_operation(msg);
        else
            ret = REACTOR_ERR_BAD_MSG_STATE;
        if (ret != 0)
            return ret;
    }
    return 0;
}

void *socket_reactor_thread(void *)
{
    ov_ignore_signal();
    begin_thread(&g_sock.word); // a stop asked first leaves the loop out
    int ret = 0;
    while (ret == 0 && g_sock.word.load() == THREAD_RUNNING) {
        int events = selector_wait(g_sock.selector, -1);
        if (events < 0)
            ret = -events;
        if (ret == 0)
            ret = handle_ready_channels(events);
        if (ret == 0)
            ret = take_registrations();
    }
    reactor_thread_end(&g_sock.word, ret);
    return nullptr;
}

// ---- engine thread ---------------------------------------------------------------

int32_t compare_nodes(uintptr_t a, uintptr_t b)
{
    int32_t x = reinterpret_cast<const SOCKET_NODE *>(a)->fd;
    int32_t y = reinterpret_cast<const SOCKET_NODE *>(b)->fd;
    return x < y ? -1 : x > y ? 1 : 0;
}

SOCKET_NODE *find_node(int32_t fd)
{
    SOCKET_NODE probe = {};
    probe.fd = fd;
    uintptr_t found = 0;
    set_find_node(&g_sock.nodes, reinterpret_cast<uintptr_t>(&probe), &found);
    return reinterpret_cast<SOCKET_NODE *>(found);
}

int new_node(int32_t fd, SOCKET_NODE **out)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_sock.node_pool, &mem);
    if (ret != 0)
        return ret;
    SOCKET_NODE *node = static_cast<SOCKET_NODE *>(mem);
    *node = SOCKET_NODE{};
    node->fd = fd;
    list_init(&node->msgs);
    ret = set_insert_node(&g_sock.nodes, reinterpret_cast<uintptr_t>(node));
    if (ret != 0) {
        mpool_free_slip(g_sock.node_pool, node);
        return ret;
    }
    *out = node;
    return 0;
}

void free_node(SOCKET_NODE *node)
{
    set_erase_node(&g_sock.nodes, reinterpret_cast<uintptr_t>(node));
    list_clear(&node->msgs);
    mpool_free_slip(g_sock.node_pool, node);
}

void forget_msg(SOCKET_NODE *node, MSG *msg)
{
    for (LIST_ITERATOR it = list_begin(&node->msgs); it != list_end(&node->msgs);
         it = list_next(it)) {
        if (reinterpret_cast<MSG *>(it->data) == msg) {
            list_erase(&node->msgs, it);
            return;
        }
    }
}

// At stop: sockets that still had operations are closed with their nodes.
void close_and_free_node(uintptr_t value)
{
    SOCKET_NODE *node = reinterpret_cast<SOCKET_NODE *>(value);
    ov_close_socket(node->fd);
    list_clear(&node->msgs);
    mpool_free_slip(g_sock.node_pool, node);
}

// The first transfer on an idle socket is tried here at once, as the reactor
// thread would try it: one that finishes (the data are there, the send fits)
// comes back without two thread hops and their wake-ups; one that would block
// goes to the reactor thread, which goes on from where it stopped. It stays
// referenced until taken, as a hand-back from the reactor thread is, so a
// cancel or time-out in between withdraws it the same way.
bool finished_at_once(SOCKET_NODE *node, MSG *msg)
{
    uint16_t op = msg->info.operation_type;
    if (op != OP_RECV && op != OP_SEND && op != OP_RECVFROM && op != OP_SENDTO)
        return false;
    msg->state.store(MSG_REGISTERED);
    int32_t first = 1;
    int32_t result = handle_msg(msg, &first);
    if (!first) {
        msg->state.store(MSG_NEW);
        return false;
    }
    msg->result = static_cast<int16_t>(connection_result(node, result));
    msg->refs = 1;
    return true;
}

} // namespace

int init_socket_reactor(int32_t *complete_fd)
{
    int ret = mpool_create_slab(sizeof(SOCKET_NODE), 64, 0, &g_sock.node_pool);
    if (ret != 0)
        return ret;
    set_init(&g_sock.nodes, compare_nodes);
    list_init(&g_sock.done_here);
    ret = device_reactor_init(&g_sock.dev);
    if (ret == 0) {
        ret = create_selector(SOCKET_CHANNELS, &g_sock.selector);
        if (ret == 0)
            ret = add_a_channel(g_sock.selector, g_sock.dev.register_queue.read_fd,
                                SELECTOR_WANT_READ,
                                static_cast<uintptr_t>(g_sock.dev.register_queue.read_fd));
        if (ret == 0)
            ret = start_reactor_threads(&g_sock.dev, socket_reactor_thread, 0, 1, &g_sock.word,
                                        &g_sock.thread, nullptr);
        if (ret != 0) {
            if (g_sock.selector)
                destory_selector(g_sock.selector);
            g_sock.selector = nullptr;
            device_reactor_uninit(&g_sock.dev);
        }
    }
    if (ret != 0) {
        mpool_destory_slab(g_sock.node_pool);
        return ret;
    }
    *complete_fd = g_sock.dev.complete_queue.read_fd;
    return 0;
}

int uninit_socket_reactor(void)
{
    stop_reactor_threads(&g_sock.dev, 1, &g_sock.word, &g_sock.thread);
    list_clear(&g_sock.done_here); // dropped without callback, as queued completions are
    set_clear_with(&g_sock.nodes, close_and_free_node);
    destory_selector(g_sock.selector);
    g_sock.selector = nullptr;
    device_reactor_uninit(&g_sock.dev);
    mpool_destory_slab(g_sock.node_pool);
    return 0;
}

int register_socket_event(MSG *msg)
{
    int ret = check_register(msg);
    if (ret != 0)
        return ret;
    SOCKET_NODE *node = find_node(msg->info.device_id);
    bool idle = node == nullptr; // the reactor thread holds none of the socket's operations
    if (!node && (ret = new_node(msg->info.device_id, &node)) != 0)
        return ret;
    ++node->count;
    msg->node = node;
    ret = list_push(&node->msgs, reinterpret_cast<uintptr_t>(msg));
    if (ret == 0)
        ret = idle && finished_at_once(node, msg)
                  ? list_push(&g_sock.done_here, reinterpret_cast<uintptr_t>(msg))
                  : register_event(&g_sock.dev, msg, nullptr);
    if (ret != 0) {
        forget_msg(node, msg);
        if (--node->count == 0)
            free_node(node);
    }
    return ret;
}

int unregister_socket(MSG *msg, MSG_STATE code)
{
    if (!msg->node)
        return REACTOR_ERR_NO_SOCKET_NODE;
    return unregister_event(&g_sock.dev, msg, code);
}

int get_complete_socket_msg(MSG **out)
{
    for (;;) {
        MSG *msg = nullptr;
        uintptr_t here = 0;
        int ret = list_pop(&g_sock.done_here, &here);
        if (ret == 0 && here != 0) {
            msg = reinterpret_cast<MSG *>(here);
            --msg->refs;
        } else {
            ret = pop_complete_event(&g_sock.dev, &msg);
        }
        *out = msg;
        if (ret != 0 || !msg)
            return ret;
        SOCKET_NODE *node = static_cast<SOCKET_NODE *>(msg->node);
        if (!node) {
            std::printf(" #### get_complete_socket_msg(0x%X):%d ####\n",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(msg)), msg->result);
            continue;
        }
        if (msg->refs == 0) {
            // Its last hand-back: the operation leaves the socket.
            forget_msg(node, msg);
            --node->count;
            msg->node = nullptr;
        }
        msg->info.pending_count = static_cast<uint16_t>(list_size(&node->msgs));
        if (node->count == 0)
            free_node(node);
        return 0;
    }
}

int cancel_socket(int32_t fd)
{
    SOCKET_NODE *node = find_node(fd);
    if (!node)
        return 0;
    for (LIST_ITERATOR it = list_begin(&node->msgs); it != list_end(&node->msgs);
         it = list_next(it)) {
        int ret = cancel_registered_message(reinterpret_cast<MSG *>(it->data));
        if (ret != 0)
            return ret;
    }
    return 0;
}

int socket_has_finished_here(void)
{
    return list_size(&g_sock.done_here) != 0;
}

int peek_op_count(int32_t fd, uint32_t *count)
{
    SOCKET_NODE *node = find_node(fd);
    *count = node ? list_size(&node->msgs) : 0;
    return 0;
}
