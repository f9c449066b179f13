// Connects and datagram sends by host name: dotted text, the domain map and
// the preset cache answer at once; anything else waits for the host-lookup
// reactor, whose message ids are kept per socket so that a cancel reaches them.
#include <initializer_list>
#include <sys/socket.h>

#include "asyn_params.h"
#include "host_routes.h"
#include "ov_list.h"
#include "ov_map.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_string.h"
#include "socket_proxy_internal.h"

namespace
{

enum : uint32_t {
    LOOKUP_TIMEOUT_MS = 30000,
    // Counted without the terminating zero: "ab" is refused as a bad argument, "abc" goes on.
    MIN_HOST_NAME = 3,
};

// One lookup in progress; freed when its completion has been handled.
struct NAME_LOOKUP {
    int32_t sock;
    uint16_t device_type; // DEVICE_TCP: connect; DEVICE_UDP: datagram send
    uint16_t port;        // host byte order
    PROXY_CALLBACK cb;
    // Only the pointer is kept, never a copy of the bytes, so the caller's buffer must stay valid
    // until its callback has run.
    const char *data; // datagram sends
    uint32_t len;
    uint32_t addr; // the lookup's answer, network byte order
};

// Per socket, the LIST of its lookup message ids: one map for connects, one
// for datagram sends.
MAP g_tcp_lookups;
MAP g_udp_lookups;
bool g_ready;

// Any type other than DEVICE_UDP falls to the connect map.
MAP *lookups_of(uint16_t device_type)
{
    return device_type == DEVICE_UDP ? &g_udp_lookups : &g_tcp_lookups;
}

// Null means no lookups, or that the maps are not set up. Callers must test for it; a missing
// entry leaves the zero that ids starts with.
LIST *ids_of(uint16_t device_type, int32_t sock)
{
    uintptr_t ids = 0;
    if (g_ready)
        map_find_node(lookups_of(device_type), static_cast<uintptr_t>(sock), &ids);
    return reinterpret_cast<LIST *>(ids);
}

// The first id of a socket creates its list, which the map then owns. If the push fails on a new
// list, the empty list stays in the map until forget_id, run by the lookup's completion, frees it.
int remember_id(uint16_t device_type, int32_t sock, uint32_t msg_id)
{
    LIST *ids = ids_of(device_type, sock);
    if (!ids) {
        void *mem = nullptr;
        int ret = ov_malloc(sizeof(LIST), &mem);
        if (ret != 0)
            return ret;
        ids = static_cast<LIST *>(mem);
        list_init(ids);
        PAIR pair = {static_cast<uintptr_t>(sock), reinterpret_cast<uintptr_t>(ids)};
        ret = map_insert_node(lookups_of(device_type), &pair);
        if (ret != 0) {
            // The map did not take the list, so nothing else would free it.
            ov_free(ids);
            return ret;
        }
    }
    return list_push(ids, msg_id);
}

// The caller's ids pointer is dead after this call.
void free_ids(MAP *map, uintptr_t sock, LIST *ids)
{
    list_clear(ids);
    ov_free(ids);
    map_erase_node(map, sock);
}

void forget_id(uint16_t device_type, int32_t sock, uint32_t msg_id)
{
    LIST *ids = ids_of(device_type, sock);
    if (!ids)
        return;
    for (LIST_ITERATOR it = list_begin(ids); it != list_end(ids); it = list_next(it)) {
        if (it->data == msg_id) {
            // The iterator must not be used after the erase, so the loop ends here; an id is
            // stored once per posted lookup.
            list_erase(ids, it);
            break;
        }
    }
    // Dropping the empty list keeps a socket in the map only while it has lookups, which
    // proxy_lookup_uninit relies on when it closes sockets.
    if (list_size(ids) == 0)
        free_ids(lookups_of(device_type), static_cast<uintptr_t>(sock), ids);
}

// Reports to the caller but leaves the record alone; lookup_done still has to free it.
void fail(const NAME_LOOKUP *l, int32_t result, uint32_t pending)
{
    proxy_call_back(&l->cb, result, pending, const_cast<char *>(l->data), 0, nullptr);
}

// Goes on with the address as if the caller had given it.
int proceed(const NAME_LOOKUP *l, uint32_t addr)
{
    // Only the port needs converting, since addr is already in network byte order.
    OV_SOCKADDR to = {AF_INET, ov_htons(l->port), addr};
    return l->device_type == DEVICE_UDP
               ? socket_proxy_sendto(l->sock, l->data, l->len, &to, l->cb.fn.send, l->cb.user_data)
               : socket_proxy_connect(l->sock, &to, l->cb.fn.connect, l->cb.user_data);
}

int32_t lookup_done(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    NAME_LOOKUP *l = reinterpret_cast<NAME_LOOKUP *>(info->user_data);
    // Forgotten before any callback, so that this finished lookup is no longer among the socket's
    // remembered ids.
    forget_id(l->device_type, l->sock, msg_id);
    const DNS_PARAM *p = static_cast<const DNS_PARAM *>(info->params);
    if (result != 0) {
        uint32_t pending =
            result == MSG_RESULT_CANCELLED ? proxy_pending_count(l->sock, l->device_type) : 0;
        fail(l, result, pending);
    } else if (p->count == 0) {
        // A lookup that succeeds without an address is reported as a time-out.
        fail(l, MSG_RESULT_TIMEOUT, 0);
    } else {
        // Stored first, so the next request for this name is answered by known_address without a
        // lookup.
        dns_common_cache_append(dns_preset_cache(), p->host_name, l->addr);
        int ret = proceed(l, l->addr);
        // The caller already got 0 when the lookup was posted, so a failure now can reach it only
        // through the callback.
        if (ret != 0)
            fail(l, ret, proxy_pending_count(l->sock, l->device_type));
    }
    ov_free(l);
    return 0;
}

// Answers without a lookup: dotted text, the domain map, the preset cache.
bool known_address(const char *host, uint32_t *addr)
{
    // The first source that answers wins, so an entry in the domain map overrides a cached
    // address.
    return ov_inet_aton(host, addr) == 0 || dns_get_domain_ip(host, addr) == 0 ||
           dns_common_cache_query(dns_preset_cache(), host, addr) == 0;
}

// A non-zero return means the request was not started; after 0 from a posted lookup, the outcome
// arrives through the callback.
int start_lookup(const NAME_LOOKUP &request, const char *host)
{
    uint32_t addr = 0;
    if (known_address(host, &addr))
        return proceed(&request, addr);
    void *mem = nullptr;
    if (ov_malloc(sizeof(NAME_LOOKUP), &mem) != 0)
        return SOCKET_PROXY_ERR_NO_RECORD;
    NAME_LOOKUP *l = static_cast<NAME_LOOKUP *>(mem);
    *l = request;
    DNS_PARAM p = {};
    p.host_name = const_cast<char *>(host);
    // Includes the terminating zero: "abc" gives 4.
    p.name_len = ov_strlen(host) + 1;
    // The answer arrives after this function has returned, so it must land in the heap record, not
    // in a local.
    p.addrs = &l->addr;
    p.capacity = 1;
    MSG_INFO info = {};
    info.kind = 2;
    info.device_type = DEVICE_NONE;
    info.operation_type = OP_DNS;
    info.params = &p;
    info.user_data = reinterpret_cast<uintptr_t>(l);
    uint32_t msg_id = 0;
    int ret = post_message(&info, lookup_done, 1, LOOKUP_TIMEOUT_MS, &msg_id);
    if (ret == 0 && remember_id(l->device_type, l->sock, msg_id) != 0) {
        // Without its id the lookup could not be cancelled: take it back.
        cancel_message_by_msgid(msg_id);
        // The cancelled lookup still completes through lookup_done, which calls back and frees the
        // record; returning an error too would report the failure twice.
        return 0;
    }
    // Once posted, the record belongs to lookup_done; only a failed post leaves it here to free.
    if (ret != 0)
        ov_free(l);
    return ret;
}

bool host_ok(const char *host)
{
    return host && ov_strlen(host) >= MIN_HOST_NAME;
}

} // namespace

int proxy_lookup_init(void)
{
    map_init(&g_tcp_lookups, proxy_compare_words);
    map_init(&g_udp_lookups, proxy_compare_words);
    g_ready = true;
    return 0;
}

void proxy_lookup_uninit(void)
{
    if (!g_ready)
        return;
    for (MAP *map : {&g_tcp_lookups, &g_udp_lookups}) {
        // Takes the first entry each time, because free_ids erases it and would invalidate a
        // running iterator.
        while (map_size(map) > 0) {
            PAIR *pair = map_pair(map_begin(map));
            // Only sockets with connect lookups are closed; those in the datagram map just lose
            // their lists.
            if (map == &g_tcp_lookups)
                ov_close_socket(static_cast<int32_t>(pair->key));
            free_ids(map, pair->key, reinterpret_cast<LIST *>(pair->value));
        }
    }
    g_ready = false;
}

uint32_t proxy_lookup_count(int32_t sock, uint16_t device_type)
{
    LIST *ids = ids_of(device_type, sock);
    return ids ? list_size(ids) : 0;
}

void proxy_lookup_cancel(int32_t sock, uint16_t device_type)
{
    LIST *ids = ids_of(device_type, sock);
    if (!ids)
        return;
    // Ids are left in the list for lookup_done to remove. The walk needs that to happen after this
    // loop, as forget_id erases items and may free the list.
    for (LIST_ITERATOR it = list_begin(ids); it != list_end(ids); it = list_next(it))
        cancel_message_by_msgid(static_cast<uint32_t>(it->data));
}

int socket_proxy_connect_by_domain(int32_t sock, const char *host, uint16_t port,
                                   socket_proxy_connect_cb callback, uintptr_t user_data)
{
    if (!host_ok(host) || !callback)
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    // On a WAP network the name goes to the proxy unresolved, so no lookup is made or remembered.
    if (ov_get_net_type() & OV_NET_TYPE_WAP)
        return socket_proxy_connect_by_proxy(sock, host, port, callback, user_data);
    NAME_LOOKUP l = {sock,    DEVICE_TCP, port, proxy_connect_callback(callback, user_data),
                     nullptr, 0,          0};
    return start_lookup(l, host);
}

int socket_proxy_sendto_by_domain(int32_t sock, const char *data, uint32_t len, const char *host,
                                  uint16_t port, socket_proxy_send_cb callback, uintptr_t user_data)
{
    if (!host_ok(host) || !data || len == 0 || !callback)
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    // A local is enough: start_lookup copies it to the heap if it has to wait.
    NAME_LOOKUP l = {sock, DEVICE_UDP, port, proxy_send_callback(callback, user_data),
                     data, len,        0};
    return start_lookup(l, host);
}
