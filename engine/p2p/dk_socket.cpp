// The UDP socket handler of each kind: one datagram socket, a receive always
// armed, a bounded send queue sent one packet at a time, and the map from
// request keys to the lookups waiting for their answers, each with the
// addresses its requests under that key went to. A handler with
// socket operations in flight is destroyed when the last one comes back.
#include "asyn_frame.h"
#include <atomic>

#include "dk_internal.h"
#include "ov_errors.h"
#include "ov_number.h"
#include "ov_string.h"
#include "socket_proxy.h"

namespace
{

// Runs one UDP socket per kind for sending, receiving and matching answers to requests. sh_create
// binds the socket and arms a receive; on_recv passes each datagram to the kind's operations and
// arms the next. The send functions queue a DK_REQUEST, send_head submits the front one, and
// on_sent drops or retries it before starting the next. A send with a handler also records its key
// and address, which sh_get_resp_handler checks when an answer comes. sh_try_destory takes the
// handler out of g_handlers at once, but its memory stays until the operations in flight have
// completed or sh_forget_closing runs.
struct DK_REQUEST {
    uint32_t ip;
    uint16_t port;
    char *packet;
    uint32_t length;
    uint32_t retries;
    char *host; // sent by name when set
};

// One key may serve requests to many addresses (a Kad lookup's node requests
// share their key); an answer is only taken from one of them.
struct DK_RESPONSE_ENTRY {
    void *handler;
    SET addresses; // address_key values
};

// Null until sh_create succeeds and again once closing starts, so a kind can have a new handler
// here while its old one still waits in g_closing.
SOCKET_HANDLER *g_handlers[DK_KIND_COUNT];
// Handlers that wait for their cancelled operations to come back, and their
// count for other threads.
SOCKET_HANDLER *g_closing[DK_KIND_COUNT];
std::atomic<uint32_t> g_closing_count{0};

void set_closing(uint32_t kind, SOCKET_HANDLER *sh)
{
    // The count moves only when the slot changes between empty and filled, so clearing an empty
    // slot cannot take it below zero.
    if ((g_closing[kind] == nullptr) != (sh == nullptr))
        sh ? ++g_closing_count : --g_closing_count;
    g_closing[kind] = sh;
}

int32_t compare_keys(uintptr_t a, uintptr_t b)
{
    // Compared rather than subtracted, because the difference of two pointer-sized values need not
    // fit the int32_t result.
    return a < b ? -1 : (a > b ? 1 : 0);
}

uintptr_t address_key(uint32_t ip, uint16_t port)
{
    // The address sits above the 16 port bits: ip 0x0100007F with port 666 (0x029A) gives
    // 0x0100007F029A. Widening before the shift keeps the top bits of the address.
    return (uintptr_t)((uint64_t)ip << 16 | port);
}

void free_entry(uintptr_t value)
{
    DK_RESPONSE_ENTRY *entry = reinterpret_cast<DK_RESPONSE_ENTRY *>(value);
    // The set lives inside the entry, so its nodes have to go before the entry's own memory.
    set_clear(&entry->addresses);
    ov_free(entry);
}

// A request owns its packet and its host name; host is null when it is sent by address.
void free_request(DK_REQUEST *r)
{
    ov_free(r->packet);
    ov_free(r->host);
    ov_free(r);
}

// The map holds the entries as plain integers, so each is freed here before map_clear drops the
// pairs.
void clear_responses(SOCKET_HANDLER *sh)
{
    for (MAP_ITERATOR it = map_begin(&sh->responses); it != map_end(&sh->responses);
         it = map_next(&sh->responses, it))
        free_entry(map_pair(it)->value);
    map_clear(&sh->responses);
}

// Also takes a half-built handler from sh_create, where sock may still be -1 and buffer null. No
// operation may be in flight any more, as one would still use the buffer or the front packet.
void free_handler(SOCKET_HANDLER *sh)
{
    uintptr_t value = 0;
    while (list_size(&sh->queue) > 0 && list_pop(&sh->queue, &value) == 0)
        free_request(reinterpret_cast<DK_REQUEST *>(value));
    clear_responses(sh);
    if (sh->sock >= 0)
        socket_proxy_close(sh->sock);
    ov_free(sh->buffer);
    ov_free(sh);
}

// A closing handler goes once nothing of it is in flight.
bool finish_closing(SOCKET_HANDLER *sh)
{
    // False lets the completion carry on. After true the caller must return without touching sh,
    // which may be freed.
    if (!sh->closing)
        return false;
    // With a send and a receive both out, the first completion only clears its own flag and the
    // second one frees the handler.
    if (!sh->sending && !sh->receiving) {
        for (uint32_t kind = 0; kind < DK_KIND_COUNT; ++kind)
            if (g_closing[kind] == sh)
                set_closing(kind, nullptr);
        free_handler(sh);
    }
    return true;
}

void on_recv(int32_t result, uint32_t pending, char *buffer, uint32_t received,
             const OV_SOCKADDR *from, uintptr_t user_data);
void send_head(SOCKET_HANDLER *sh);

int arm_recv(SOCKET_HANDLER *sh)
{
    // The handler itself is the user data, so it must outlive the operation; receiving records
    // that one is out.
    int ret = socket_proxy_recvfrom(sh->sock, sh->buffer, DK_RECV_BUFFER_SIZE, on_recv,
                                    reinterpret_cast<uintptr_t>(sh));
    sh->receiving = ret == 0;
    return ret;
}

void on_recv(int32_t result, uint32_t, char *buffer, uint32_t received, const OV_SOCKADDR *from,
             uintptr_t user_data)
{
    SOCKET_HANDLER *sh = reinterpret_cast<SOCKET_HANDLER *>(user_data);
    // Cleared before finish_closing, which would otherwise still count this receive as in flight
    // and keep the handler.
    sh->receiving = false;
    if (finish_closing(sh) || result == MSG_RESULT_CANCELLED)
        return;
    // Errors and empty datagrams are skipped, yet the receive is armed again below. The kind's
    // receiver has to finish with the data first, because the next receive writes into the same
    // buffer.
    if (result == 0 && from && received > 0) {
        const DK_KIND_OPS *ops = dk_kind_ops(sh->kind);
        if (ops)
            ops->recv(from->ip, ov_ntohs(from->port), buffer, received);
    }
    // The receive path never destroys a manager, so the handler is still here.
    arm_recv(sh);
}

void on_sent(int32_t result, uint32_t, const char *, uint32_t, uintptr_t user_data)
{
    SOCKET_HANDLER *sh = reinterpret_cast<SOCKET_HANDLER *>(user_data);
    sh->sending = false;
    if (finish_closing(sh))
        return;
    // Nothing removes the front request while sending is set, so this is still the one that was
    // sent.
    DK_REQUEST *head = reinterpret_cast<DK_REQUEST *>(list_begin(&sh->queue)->data);
    // A failed request stays at the front and send_head submits it again. Success, cancellation or
    // a spent count drops it. Refusals in send_head raise the same count, so a packet gets at most
    // DK_SEND_RETRIES + 1 attempts in all.
    if (result != 0 && result != MSG_RESULT_CANCELLED && head->retries < DK_SEND_RETRIES) {
        ++head->retries;
    } else {
        list_erase(&sh->queue, list_begin(&sh->queue));
        free_request(head);
    }
    send_head(sh);
}

void send_head(SOCKET_HANDLER *sh)
{
    // Goes round again only after an immediate refusal; once a send is accepted, on_sent restarts
    // the queue.
    while (!sh->sending && list_size(&sh->queue) > 0) {
        DK_REQUEST *r = reinterpret_cast<DK_REQUEST *>(list_begin(&sh->queue)->data);
        int ret;
        if (r->host) {
            ret = socket_proxy_sendto_by_domain(sh->sock, r->packet, r->length, r->host, r->port,
                                                on_sent, reinterpret_cast<uintptr_t>(sh));
        } else {
            // The port is kept in host order and swapped here, while the ip is passed on
            // unchanged.
            OV_SOCKADDR to = {2, ov_htons(r->port), r->ip};
            ret = socket_proxy_sendto(sh->sock, r->packet, r->length, &to, on_sent,
                                      reinterpret_cast<uintptr_t>(sh));
        }
        if (ret == 0) {
            // Set after the call returns, so this relies on on_sent coming later and not from
            // inside the call.
            sh->sending = true;
            return;
        }
        // Refused at once: tried again up to the retry count, then dropped.
        if (r->retries++ >= DK_SEND_RETRIES) {
            list_erase(&sh->queue, list_begin(&sh->queue));
            free_request(r);
        }
    }
}

// Takes over r, which may already be sent off or freed on return. 0 means the request was queued,
// not that it was sent.
int enqueue(SOCKET_HANDLER *sh, DK_REQUEST *r)
{
    int ret = list_push(&sh->queue, reinterpret_cast<uintptr_t>(r));
    if (ret != 0) {
        free_request(r);
        return ret;
    }
    send_head(sh);
    return 0;
}

// Takes over the packet even when it fails, so callers must not free it after an error.
int make_request(char *packet, uint32_t length, DK_REQUEST **out)
{
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(DK_REQUEST), &mem);
    if (ret != 0) {
        ov_free(packet);
        return ret;
    }
    *out = static_cast<DK_REQUEST *>(mem);
    **out = DK_REQUEST{};
    (*out)->packet = packet;
    (*out)->length = length;
    return 0;
}

bool queue_full(SOCKET_HANDLER *sh)
{
    // The packet in flight counts too. With the default of 50 a queue of 50 still accepts one
    // more, and a queue of 51 refuses.
    return list_size(&sh->queue) > (uint32_t)dk_setting()->socket_packet_max_num;
}

int register_key(SOCKET_HANDLER *sh, void *handler, uint32_t key, uint32_t ip, uint16_t port)
{
    uintptr_t held = 0;
    map_find_node(&sh->responses, key, &held);
    DK_RESPONSE_ENTRY *entry = reinterpret_cast<DK_RESPONSE_ENTRY *>(held);
    if (entry) {
        // A key belongs to one handler until that handler is cleared; a second one is refused so
        // that answers cannot go to the wrong lookup.
        if (entry->handler != handler)
            return DK_ERR_KEY_IN_USE;
        // Asking the same address again under the same key is no error.
        int ret = set_insert_node(&entry->addresses, address_key(ip, port));
        return ret == OV_ERR_DUPLICATE ? 0 : ret;
    }
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(DK_RESPONSE_ENTRY), &mem);
    if (ret != 0)
        return ret;
    entry = static_cast<DK_RESPONSE_ENTRY *>(mem);
    entry->handler = handler;
    set_init(&entry->addresses, compare_keys);
    PAIR pair = {key, reinterpret_cast<uintptr_t>(entry)};
    // The address goes in before the entry enters the map, so no mapped entry is without one, and
    // a failure of either insert can simply free the entry.
    ret = set_insert_node(&entry->addresses, address_key(ip, port));
    if (ret == 0)
        ret = map_insert_node(&sh->responses, &pair);
    if (ret != 0)
        free_entry(pair.value);
    return ret;
}

} // namespace

// Null for a kind out of range, one not created and one already closing.
SOCKET_HANDLER *sh_ptr(uint32_t kind)
{
    return kind < DK_KIND_COUNT ? g_handlers[kind] : nullptr;
}

uint16_t sh_get_udp_port(uint32_t kind)
{
    SOCKET_HANDLER *sh = sh_ptr(kind);
    // The port really bound, which can differ from the setting; 0 without a handler.
    return sh ? sh->port : 0;
}

int sh_create(uint32_t kind)
{
    if (kind >= DK_KIND_COUNT || !dk_kind_ops(kind))
        return DK_ERR_BAD_KIND;
    // Creating a kind that already runs succeeds and changes nothing.
    if (g_handlers[kind])
        return 0;
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(SOCKET_HANDLER), &mem);
    if (ret != 0)
        return ret;
    SOCKET_HANDLER *sh = static_cast<SOCKET_HANDLER *>(mem);
    *sh = SOCKET_HANDLER{};
    sh->kind = kind;
    // The socket mark, the queue and the map are set up before the next step that can fail,
    // because free_handler goes through all of them.
    sh->sock = -1;
    list_init(&sh->queue);
    map_init(&sh->responses, compare_keys);
    ret = ov_malloc(DK_RECV_BUFFER_SIZE, &mem);
    if (ret != 0) {
        free_handler(sh);
        return ret;
    }
    sh->buffer = static_cast<char *>(mem);
    ret = socket_proxy_create(&sh->sock, OV_SOCK_DGRAM);
    if (ret == 0) {
        OV_SOCKADDR addr = {2, ov_htons((uint16_t)dk_setting()->udp_port[kind]), 0};
        ret = socket_proxy_bind(sh->sock, &addr);
        if (ret != 0) {
            // The default ports are below 1024, which only a privileged
            // process may bind on Linux: a system-given port still lets an
            // ordinary user take part (the port travels in every announce).
            OV_SOCKADDR any = {2, 0, 0};
            ret = socket_proxy_bind(sh->sock, &any);
        }
        OV_SOCKADDR bound = {};
        // Asks the socket for its port, since the second bind leaves the choice to the system.
        if (ret == 0 && (ret = ov_getsockname(sh->sock, &bound)) == 0)
            sh->port = ov_ntohs(bound.port);
    }
    // Arming is the last step that can fail, so the cleanup below never frees a buffer with a
    // receive on it, and only a working handler is published.
    if (ret == 0)
        ret = arm_recv(sh);
    if (ret != 0) {
        free_handler(sh);
        return ret;
    }
    g_handlers[kind] = sh;
    return 0;
}

void sh_try_destory(uint32_t kind)
{
    SOCKET_HANDLER *sh = sh_ptr(kind);
    if (!sh)
        return;
    // Taken out first, so sh_ptr finds nothing from here on and the kind can be created anew.
    g_handlers[kind] = nullptr;
    sh->closing = true;
    if (sh->sending || sh->receiving) {
        // Recorded so that sh_forget_closing can still reach the handler if its completions never
        // arrive.
        set_closing(kind, sh);
        socket_proxy_cancel(sh->sock, DEVICE_UDP);
    }
    // Frees the handler now when nothing was in flight; otherwise on_recv and on_sent call this
    // again.
    finish_closing(sh);
}

// The engine loop stopped before the cancellations came back: the handlers
// that waited for them go now (their socket went with its reactor).
void sh_forget_closing(void)
{
    for (uint32_t kind = 0; kind < DK_KIND_COUNT; ++kind) {
        SOCKET_HANDLER *sh = g_closing[kind];
        if (sh == nullptr)
            continue;
        set_closing(kind, nullptr);
        // Makes free_handler skip closing the socket. The sending and receiving flags are not
        // checked here, so no completion may run afterwards.
        sh->sock = -1;
        free_handler(sh);
    }
}

uint32_t sh_closing_count(void)
{
    // An atomic read, so unlike the handler tables it can be asked for from another thread.
    return g_closing_count.load();
}

// Owns the packet from the call on and frees it on every failure. A null handler means no answer
// is matched, and key is then ignored.
int sh_send_packet(SOCKET_HANDLER *sh, uint32_t ip, uint16_t port, char *packet, uint32_t length,
                   void *handler, uint32_t key)
{
    if (queue_full(sh)) {
        ov_free(packet);
        return DK_ERR_QUEUE_FULL;
    }
    // Registered before queueing, because enqueue may submit the packet straight away.
    if (handler) {
        int ret = register_key(sh, handler, key, ip, port);
        if (ret != 0) {
            ov_free(packet);
            return ret;
        }
    }
    DK_REQUEST *r = nullptr;
    int ret = make_request(packet, length, &r);
    if (ret != 0)
        return ret;
    r->ip = ip;
    r->port = port;
    return enqueue(sh, r);
}

int sh_send_packet_by_domain(SOCKET_HANDLER *sh, const char *host, uint16_t port, char *packet,
                             uint32_t length)
{
    if (queue_full(sh)) {
        ov_free(packet);
        return DK_ERR_QUEUE_FULL;
    }
    DK_REQUEST *r = nullptr;
    int ret = make_request(packet, length, &r);
    if (ret != 0)
        return ret;
    // The name is copied with its zero, as the send can happen after the caller's text is gone.
    uint32_t size = ov_strlen(host) + 1;
    void *mem = nullptr;
    ret = ov_malloc(size, &mem);
    if (ret != 0) {
        // Frees the packet too, which the request owns by now.
        free_request(r);
        return ret;
    }
    r->host = static_cast<char *>(mem);
    ov_memcpy(r->host, host, size);
    r->port = port;
    return enqueue(sh, r);
}

void *sh_get_resp_handler(SOCKET_HANDLER *sh, uint32_t key, uint32_t ip, uint16_t port)
{
    uintptr_t held = 0;
    map_find_node(&sh->responses, key, &held);
    DK_RESPONSE_ENTRY *entry = reinterpret_cast<DK_RESPONSE_ENTRY *>(held);
    if (!entry)
        return nullptr;
    SET_ITERATOR asked = nullptr;
    set_find_iterator(&entry->addresses, address_key(ip, port), &asked);
    // The key alone is not enough: a request sent to port 666 is not answered by the same ip from
    // port 667. A match leaves the entry in place, so further answers under the key still find the
    // handler.
    if (asked == set_end(&entry->addresses))
        return nullptr;
    return entry->handler;
}

// Has to run before a registered handler is freed, or a late answer would be given a dead pointer.
// Packets already queued are still sent.
void sh_clear_resp_handler(SOCKET_HANDLER *sh, void *handler)
{
    for (MAP_ITERATOR it = map_begin(&sh->responses); it != map_end(&sh->responses);) {
        // The next position is taken first, since erasing ends the current one.
        MAP_ITERATOR next = map_next(&sh->responses, it);
        DK_RESPONSE_ENTRY *entry = reinterpret_cast<DK_RESPONSE_ENTRY *>(map_pair(it)->value);
        if (entry->handler == handler) {
            free_entry(map_pair(it)->value);
            map_erase_iterator(&sh->responses, it);
        }
        it = next;
    }
}
