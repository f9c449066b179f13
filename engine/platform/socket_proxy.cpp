/*
 * Turns socket calls into posted operations that share one completion handler. The caller's
 * callback is wrapped in a PROXY_CALLBACK, which proxy_post copies into a pool record; the
 * record's address travels with the operation until proxy_done frees it and calls the callback.
 * Ordinary sends and receives are handed to the speed limiter, those of an encapsulated socket to
 * the HTTP layer, while the browser forms and the connects post directly. Nothing can be posted
 * before init_socket_proxy_module has made the pool.
 */
#include "socket_proxy.h"

#include <sys/socket.h>

#include "asyn_params.h"
#include "cmd_proxy.h"
#include "host_routes.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_string.h"
#include "socket_encap.h"
#include "socket_proxy_internal.h"
#include "socket_reactor.h"
#include "speed_limit.h"

namespace
{

enum : uint32_t {
    CONNECT_TIMEOUT_MS = 8000,
    PROXY_CONNECT_TIMEOUT_MS = 16000,
    BIND_ATTEMPTS = 16,
};

// One record per posted operation, taken in proxy_post and given back in proxy_done, or in
// proxy_post itself when the post is refused.
SLAB *g_callback_pool;
uint32_t g_outstanding; // records taken from g_callback_pool and not yet called back

bool on_wap_network(void)
{
    return (ov_get_net_type() & OV_NET_TYPE_WAP) != 0;
}

// A successful receive of nothing, when something was asked, means the peer
// closed.
int32_t peer_closed_result(const MSG_INFO *info, int32_t result)
{
    // A failure, timeout or cancellation keeps its own code; only a success can turn into a closed
    // peer.
    if (result != 0)
        return result;
    if (info->operation_type == OP_RECV) {
        const SOCKET_IO_PARAM *p = static_cast<const SOCKET_IO_PARAM *>(info->params);
        return p->done == 0 && p->len > 0 ? REACTOR_ERR_PEER_CLOSED : 0;
    }
    if (info->operation_type == OP_RECVFROM) {
        const DATAGRAM_PARAM *p = static_cast<const DATAGRAM_PARAM *>(info->params);
        // Needs no length test as the stream case does, since socket_proxy_recvfrom refuses a size
        // of 0.
        return p->done == 0 ? REACTOR_ERR_PEER_CLOSED : 0;
    }
    return 0;
}

// One completion handler for every operation the proxy posts.
int32_t proxy_done(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    // The address proxy_post stored; the record belongs to this handler from here on.
    PROXY_CALLBACK *cb = reinterpret_cast<PROXY_CALLBACK *>(info->user_data);
    uint16_t op = info->operation_type;
    if (result == 0 && (op == OP_CONNECT || op == OP_PROXY_CONNECT)) {
        // The local address is read after the connect succeeded, when the system has settled which
        // one the socket uses.
        OV_SOCKADDR local = {};
        if (ov_getsockname(info->device_id, &local) == 0)
            ov_set_local_ip(local.ip);
    }
    // Must come before the block below: a datagram receive that brought nothing then has a
    // non-zero result, and from stays null for it.
    result = peer_closed_result(info, result);
    // Counted before the callback runs, so operations that the callback starts are not included.
    uint32_t pending = proxy_pending_count(info->device_id, info->device_type);
    char *buffer = nullptr;
    uint32_t bytes = 0;
    const OV_SOCKADDR *from = nullptr;
    if (op == OP_RECV || op == OP_SEND) {
        const SOCKET_IO_PARAM *p = static_cast<const SOCKET_IO_PARAM *>(info->params);
        buffer = p->buffer;
        bytes = p->done;
    } else if (op == OP_RECVFROM || op == OP_SENDTO) {
        const DATAGRAM_PARAM *p = static_cast<const DATAGRAM_PARAM *>(info->params);
        buffer = p->buffer;
        bytes = p->done;
        from = result == 0 ? &p->addr : nullptr;
    } else if (op == OP_ACCEPT) {
        const ACCEPT_PARAM *p = static_cast<const ACCEPT_PARAM *>(info->params);
        // The accepted socket travels in bytes. On failure that is 0xFFFFFFFF, which
        // proxy_call_back casts back to -1.
        bytes = result == 0 ? static_cast<uint32_t>(p->accepted) : static_cast<uint32_t>(-1);
    }
    // The record is copied and freed before the callback is called, so a callback that posts its
    // next operation can reuse the slot and already finds the outstanding count lowered. Reading
    // cb after the free would be wrong; use copy.
    PROXY_CALLBACK copy = *cb;
    mpool_free_slip(g_callback_pool, cb);
    --g_outstanding;
    // With 1000 bytes charged and 300 moved, 700 go back to the budget of that direction.
    // Operations that never passed the limiter have charged 0 and refund nothing.
    if (copy.charged > bytes)
        sl_refund(op == OP_RECV || op == OP_RECVFROM, copy.charged - bytes);
    proxy_call_back(&copy, result, pending, buffer, bytes, from);
    return 0;
}

int create_socket(int32_t *sock, int32_t type)
{
    if (!sock)
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    return ov_create_socket(AF_INET, type, 0, sock);
}

// On a WAP network the address becomes dotted text and the connect goes through the gateway.
// timeout_ms has no effect there, because socket_proxy_connect_by_proxy applies its own 16000 ms.
int connect_to(int32_t sock, const OV_SOCKADDR *addr, uint32_t timeout_ms,
               socket_proxy_connect_cb callback, uintptr_t user_data)
{
    if (!addr || !callback)
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    if (on_wap_network()) {
        char host[16];
        ov_inet_ntoa(addr->ip, host, sizeof(host));
        return socket_proxy_connect_by_proxy(sock, host, ov_ntohs(addr->port), callback, user_data);
    }
    // The TLS session is looked up now, when the connect is posted, so one added later is not part
    // of this connect. It is null for a plain socket.
    CONNECT_PARAM p = {*addr, proxy_tls_of(sock)};
    PROXY_CALLBACK cb = proxy_connect_callback(callback, user_data);
    return proxy_post(sock, DEVICE_TCP, OP_CONNECT, &p, timeout_ms, &cb);
}

// The callback comes as a plain pointer so that one check serves the different callback types.
bool io_arguments_ok(const void *buffer, uint32_t len, const void *callback)
{
    return buffer && len > 0 && callback;
}

// The encapsulation is tested first: such a socket's bytes contain HTTP headers, which its own
// layer has to strip, and it does not enter the limiter from here. partial 0 waits for all len
// bytes, 1 completes with what came first.
int recv_limited(int32_t sock, char *buffer, uint32_t len, uint32_t partial,
                 socket_proxy_recv_cb callback, uintptr_t user_data)
{
    if (!io_arguments_ok(buffer, len, reinterpret_cast<const void *>(callback)))
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    if (socket_encap_has_prop(sock))
        return partial ? socket_encap_http_client_uncomplete_recv(sock, buffer, len, callback,
                                                                  user_data)
                       : socket_encap_http_client_recv(sock, buffer, len, callback, user_data);
    PROXY_CALLBACK cb = proxy_recv_callback(callback, user_data);
    return sl_add_recv(sock, DEVICE_TCP, buffer, len, partial, &cb);
}

// Takes the bytes as they arrive on the socket, without looking for an encapsulation. The
// callback's charged field stays 0, so completion gives nothing back to the limiter.
int recv_browser(int32_t sock, char *buffer, uint32_t len, uint32_t partial,
                 socket_proxy_recv_cb callback, uintptr_t user_data)
{
    if (!io_arguments_ok(buffer, len, reinterpret_cast<const void *>(callback)))
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    PROXY_CALLBACK cb = proxy_recv_callback(callback, user_data);
    return proxy_post_stream(sock, OP_RECV, buffer, len, partial,
                             partial ? SL_PARTIAL_RECV_TIMEOUT_MS : SL_RECV_TIMEOUT_MS, &cb);
}

} // namespace

int32_t proxy_compare_words(uintptr_t a, uintptr_t b)
{
    // Compared rather than subtracted: the words are unsigned, so 1 - 2 would wrap to a huge value
    // and the order would be lost.
    return a < b ? -1 : (a > b ? 1 : 0);
}

PROXY_CALLBACK proxy_connect_callback(socket_proxy_connect_cb fn, uintptr_t user_data)
{
    // Zeroing matters for charged: a stray value there would make proxy_done refund bytes that
    // were never taken.
    PROXY_CALLBACK cb = {};
    cb.kind = PROXY_CB_CONNECT;
    cb.fn.connect = fn;
    cb.user_data = user_data;
    return cb;
}

PROXY_CALLBACK proxy_send_callback(socket_proxy_send_cb fn, uintptr_t user_data)
{
    PROXY_CALLBACK cb = {};
    cb.kind = PROXY_CB_SEND;
    cb.fn.send = fn;
    cb.user_data = user_data;
    return cb;
}

PROXY_CALLBACK proxy_recv_callback(socket_proxy_recv_cb fn, uintptr_t user_data)
{
    PROXY_CALLBACK cb = {};
    cb.kind = PROXY_CB_RECV;
    cb.fn.recv = fn;
    cb.user_data = user_data;
    return cb;
}

void proxy_call_back(const PROXY_CALLBACK *cb, int32_t result, uint32_t pending, char *buffer,
                     uint32_t bytes, const OV_SOCKADDR *from)
{
    // kind decides which union member is read, so whoever fills a PROXY_CALLBACK must set the two
    // together.
    switch (cb->kind) {
    case PROXY_CB_CONNECT:
        cb->fn.connect(result, pending, cb->user_data);
        break;
    case PROXY_CB_ACCEPT:
        cb->fn.accept(result, pending, static_cast<int32_t>(bytes), cb->user_data);
        break;
    case PROXY_CB_SEND:
        cb->fn.send(result, pending, buffer, bytes, cb->user_data);
        break;
    case PROXY_CB_RECV:
        cb->fn.recv(result, pending, buffer, bytes, cb->user_data);
        break;
    case PROXY_CB_RECVFROM:
        cb->fn.recvfrom(result, pending, buffer, bytes, from, cb->user_data);
        break;
    }
}

int proxy_post(int32_t sock, uint16_t device_type, uint16_t operation, void *params,
               uint32_t timeout_ms, const PROXY_CALLBACK *cb)
{
    // The callers build cb on their stack, so it is copied into a record that lasts until
    // completion.
    void *mem = nullptr;
    if (mpool_get_slip(g_callback_pool, &mem) != 0)
        return SOCKET_PROXY_ERR_NO_RECORD;
    PROXY_CALLBACK *record = static_cast<PROXY_CALLBACK *>(mem);
    *record = *cb;
    MSG_INFO info = {};
    info.device_id = sock;
    info.kind = 2;
    info.device_type = device_type;
    info.operation_type = operation;
    info.params = params;
    info.user_data = reinterpret_cast<uintptr_t>(record);
    int ret = post_message(&info, proxy_done, 1, timeout_ms, nullptr);
    // A refused post returns its record at once and is not counted; the caller learns of it from
    // the return value. Only accepted posts are counted, which matches the one decrement in
    // proxy_done.
    if (ret != 0)
        mpool_free_slip(g_callback_pool, record);
    else
        ++g_outstanding;
    return ret;
}

int proxy_post_stream(int32_t sock, uint16_t operation, char *buffer, uint32_t len,
                      uint32_t partial, uint32_t timeout_ms, const PROXY_CALLBACK *cb)
{
    // The transferred count starts at 0. Only the pointer to the buffer is stored, so the buffer
    // has to stay valid until the callback.
    SOCKET_IO_PARAM p = {buffer, len, 0, partial, proxy_tls_of(sock)};
    return proxy_post(sock, DEVICE_TCP, operation, &p, timeout_ms, cb);
}

uint32_t proxy_pending_count(int32_t sock, uint16_t device_type)
{
    uint32_t count = 0;
    // The peek writes the count only when it succeeds, so a failure is reported as 0 pending.
    socket_proxy_peek_op_count(sock, device_type, &count);
    return count;
}

// Each step runs only if those before it succeeded, and the first error is the one returned. On
// failure the full uninit runs, so each teardown it calls must cope with a part that was never
// started.
int init_socket_proxy_module(void)
{
    g_outstanding = 0; // what an earlier run left out never comes back
    int ret = init_socket_encap();
    if (ret == 0)
        ret = mpool_create_slab_once(&g_callback_pool, sizeof(PROXY_CALLBACK), 256);
    if (ret == 0)
        ret = proxy_lookup_init();
    if (ret == 0)
        ret = init_host_routes();
    if (ret == 0)
        ret = sl_init();
    if (ret == 0)
        ret = init_cmd_proxy_module();
    if (ret == 0)
        ret = proxy_tls_init();
    if (ret != 0)
        uninit_socket_proxy_module();
    return ret;
}

int uninit_socket_proxy_module(void)
{
    proxy_tls_uninit();
    uninit_cmd_proxy_module();
    uninit_host_routes();
    sl_uninit();
    proxy_lookup_uninit();
    // Destroyed after the parts that use callbacks. Records still out are lost with it, so
    // operations should have come back before this point.
    mpool_destory_slab_once(&g_callback_pool);
    uninit_socket_encap();
    return 0;
}

int socket_proxy_create(int32_t *sock, int32_t type)
{
    return create_socket(sock, type);
}

int socket_proxy_create_browser(int32_t *sock, int32_t type)
{
    return create_socket(sock, type);
}

int socket_proxy_create_http_client(int32_t *sock, int32_t type)
{
    int ret = create_socket(sock, type);
    if (ret != 0)
        return ret;
    // This state is what later makes socket_proxy_send and socket_proxy_recv choose the HTTP
    // layer. A null sock was already refused by create_socket.
    ret = socket_encap_add_client(*sock);
    if (ret != 0) {
        // Without its state the socket would behave as a plain one, so it is closed and the caller
        // gets -1.
        ov_close_socket(*sock);
        *sock = -1;
    }
    return ret;
}

// Port walk: after a failure the port's two network-order bytes are read as a
// little-endian number and incremented, so the port grows by 256 (8080 is
// followed by 8336) and a carry out of the high byte goes into the low one.
int socket_proxy_bind(int32_t sock, OV_SOCKADDR *addr)
{
    if (!addr)
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    int ret = 0;
    // Any bind failure moves on to the next port, whatever its cause.
    for (uint32_t i = 0; i < BIND_ATTEMPTS; ++i) {
        ret = ov_socket_bind(sock, addr);
        if (ret == 0)
            return 0;
        uint8_t bytes[2];
        ov_memcpy(bytes, &addr->port, 2);
        // Working on bytes gives the same walk on any host byte order. Port 65424 is stored as FF
        // 90, read as 0x90FF and raised to 0x9100, then stored as 00 91, which is port 145.
        uint16_t walked = static_cast<uint16_t>((bytes[0] | bytes[1] << 8) + 1);
        bytes[0] = static_cast<uint8_t>(walked);
        bytes[1] = static_cast<uint8_t>(walked >> 8);
        ov_memcpy(&addr->port, bytes, 2);
    }
    // The last attempt's error. The port was advanced after that attempt too, so addr now names
    // one that was not tried: 12176 when starting from 8080.
    return ret;
}

int socket_proxy_listen(int32_t sock, int32_t backlog)
{
    return ov_socket_listen(sock, backlog);
}

int socket_proxy_connect(int32_t sock, const OV_SOCKADDR *addr, socket_proxy_connect_cb callback,
                         uintptr_t user_data)
{
    return connect_to(sock, addr, CONNECT_TIMEOUT_MS, callback, user_data);
}

int socket_proxy_connect_with_timeout(int32_t sock, const OV_SOCKADDR *addr, uint32_t timeout_ms,
                                      socket_proxy_connect_cb callback, uintptr_t user_data)
{
    return connect_to(sock, addr, timeout_ms, callback, user_data);
}

// The port is ignored; only the host name goes into the request's parameters.
int socket_proxy_connect_by_proxy(int32_t sock, const char *host, uint16_t,
                                  socket_proxy_connect_cb callback, uintptr_t user_data)
{
    if (!host || !callback)
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    // The gateway is spoken to in plain HTTP; it offers no tunnel.
    if (proxy_tls_of(sock))
        return SOCKET_PROXY_ERR_TLS_VIA_GATEWAY;
    DNS_PARAM p = {};
    p.host_name = const_cast<char *>(host);
    p.name_len = ov_strlen(host) + 1;
    PROXY_CALLBACK cb = proxy_connect_callback(callback, user_data);
    return proxy_post(sock, DEVICE_TCP, OP_PROXY_CONNECT, &p, PROXY_CONNECT_TIMEOUT_MS, &cb);
}

int socket_proxy_accept(int32_t sock, socket_proxy_accept_cb callback, uintptr_t user_data)
{
    if (!callback)
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    // accepted starts at -1, no socket. The accept waits without a time limit until a peer
    // connects or it is cancelled.
    ACCEPT_PARAM p = {-1, {}};
    PROXY_CALLBACK cb = {};
    cb.kind = PROXY_CB_ACCEPT;
    cb.fn.accept = callback;
    cb.user_data = user_data;
    return proxy_post(sock, DEVICE_TCP, OP_ACCEPT, &p, MSG_NO_TIMEOUT, &cb);
}

int socket_proxy_send(int32_t sock, const char *data, uint32_t len, socket_proxy_send_cb callback,
                      uintptr_t user_data)
{
    if (!io_arguments_ok(data, len, reinterpret_cast<const void *>(callback)))
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    if (socket_encap_has_prop(sock))
        return socket_encap_http_client_send(sock, data, len, callback, user_data);
    PROXY_CALLBACK cb = proxy_send_callback(callback, user_data);
    // The null address marks a stream send; socket_proxy_sendto passes the destination in its
    // place.
    return sl_add_send(sock, DEVICE_TCP, data, len, nullptr, &cb);
}

int socket_proxy_recv(int32_t sock, char *buffer, uint32_t len, socket_proxy_recv_cb callback,
                      uintptr_t user_data)
{
    return recv_limited(sock, buffer, len, 0, callback, user_data);
}

int socket_proxy_uncomplete_recv(int32_t sock, char *buffer, uint32_t len,
                                 socket_proxy_recv_cb callback, uintptr_t user_data)
{
    return recv_limited(sock, buffer, len, 1, callback, user_data);
}

int socket_proxy_sendto(int32_t sock, const char *data, uint32_t len, const OV_SOCKADDR *addr,
                        socket_proxy_send_cb callback, uintptr_t user_data)
{
    if (!addr || !io_arguments_ok(data, len, reinterpret_cast<const void *>(callback)))
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    PROXY_CALLBACK cb = proxy_send_callback(callback, user_data);
    return sl_add_send(sock, DEVICE_UDP, data, len, addr, &cb);
}

int socket_proxy_recvfrom(int32_t sock, char *buffer, uint32_t size,
                          socket_proxy_recvfrom_cb callback, uintptr_t user_data)
{
    if (!io_arguments_ok(buffer, size, reinterpret_cast<const void *>(callback)))
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    PROXY_CALLBACK cb = {};
    cb.kind = PROXY_CB_RECVFROM;
    cb.fn.recvfrom = callback;
    cb.user_data = user_data;
    return sl_add_recv(sock, DEVICE_UDP, buffer, size, 0, &cb);
}

int socket_proxy_send_browser(int32_t sock, const char *data, uint32_t len,
                              socket_proxy_send_cb callback, uintptr_t user_data)
{
    if (!io_arguments_ok(data, len, reinterpret_cast<const void *>(callback)))
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    PROXY_CALLBACK cb = proxy_send_callback(callback, user_data);
    // The parameter block serves both directions and so holds a non-const pointer, hence the cast.
    // Unlike the browser receives, the send has no timeout.
    return proxy_post_stream(sock, OP_SEND, const_cast<char *>(data), len, 0, MSG_NO_TIMEOUT, &cb);
}

int socket_proxy_recv_browser(int32_t sock, char *buffer, uint32_t len,
                              socket_proxy_recv_cb callback, uintptr_t user_data)
{
    return recv_browser(sock, buffer, len, 0, callback, user_data);
}

int socket_proxy_uncomplete_recv_browser(int32_t sock, char *buffer, uint32_t len,
                                         socket_proxy_recv_cb callback, uintptr_t user_data)
{
    return recv_browser(sock, buffer, len, 1, callback, user_data);
}

// Adds the three places where an operation can be: 2 in the reactor, 1 lookup and 3 waiting in the
// limiter give 6. On an error *count is left untouched.
int socket_proxy_peek_op_count(int32_t sock, uint16_t device_type, uint32_t *count)
{
    if (!count)
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    uint32_t registered = 0;
    int ret = peek_operation_count_by_device_id(sock, device_type, &registered);
    if (ret != 0)
        return ret;
    *count =
        registered + proxy_lookup_count(sock, device_type) + sl_waiting_count(sock, device_type);
    return 0;
}

uint32_t socket_proxy_outstanding(void)
{
    return g_outstanding;
}

// Reaches the same three places that socket_proxy_peek_op_count adds up. The result is the
// reactor's alone, and the lookups are cancelled even when that call fails.
int socket_proxy_cancel(int32_t sock, uint16_t device_type)
{
    sl_cancel(sock, device_type);
    int ret = cancel_message_by_device_id(sock, device_type);
    proxy_lookup_cancel(sock, device_type);
    return ret;
}

int socket_proxy_close(int32_t sock)
{
    // Both removals are keyed by socket number, which the system may hand out again after the
    // close. A state left behind would make a new socket with that number speak HTTP or use the
    // old TLS session.
    remove_socket_encap_prop(sock);
    proxy_tls_remove(sock);
    return ov_close_socket(sock);
}
