// The TLS sessions of the proxy's sockets: one per socket that asked for TLS,
// handed to every connect, receive and send posted for that socket, so that
// the socket reactor runs the handshake and moves the bytes through it.
#include "ov_errors.h"
#include "ov_map.h"
#include "ov_tls.h"
#include "socket_encap.h"
#include "socket_proxy_internal.h"

namespace
{

MAP g_sessions; // socket -> OV_TLS
bool g_ready;

} // namespace

// The client context is built at the first session: loading the system's
// trust store takes tens of milliseconds of CPU, which an engine that never
// speaks TLS (or not yet) should not pay before its first connect.
int proxy_tls_init(void)
{
    map_init(&g_sessions, proxy_compare_words);
    g_ready = true;
    return 0;
}

void proxy_tls_uninit(void)
{
    if (g_ready) {
        for (MAP_ITERATOR it = map_begin(&g_sessions); it != map_end(&g_sessions);
             it = map_next(&g_sessions, it))
            ov_tls_destroy(reinterpret_cast<OV_TLS *>(map_pair(it)->value));
        map_clear(&g_sessions);
        g_ready = false;
    }
    ov_tls_uninit();
}

OV_TLS *proxy_tls_of(int32_t sock)
{
    uintptr_t value = 0;
    if (g_ready)
        map_find_node(&g_sessions, static_cast<uintptr_t>(sock), &value);
    return reinterpret_cast<OV_TLS *>(value);
}

void proxy_tls_remove(int32_t sock)
{
    OV_TLS *tls = proxy_tls_of(sock);
    if (!tls)
        return;
    map_erase_node(&g_sessions, static_cast<uintptr_t>(sock));
    ov_tls_destroy(tls);
}

int socket_proxy_start_tls(int32_t sock, const char *host)
{
    if (!host || sock < 0 || socket_encap_has_prop(sock))
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    if (!g_ready)
        return OV_TLS_ERR_NOT_STARTED;
    if (proxy_tls_of(sock))
        return OV_ERR_DUPLICATE;
    int ret = ov_tls_init();
    if (ret != 0)
        return ret;
    OV_TLS *tls = nullptr;
    ret = ov_tls_create(sock, host, &tls);
    if (ret != 0)
        return ret;
    PAIR pair = {static_cast<uintptr_t>(sock), reinterpret_cast<uintptr_t>(tls)};
    ret = map_insert_node(&g_sessions, &pair);
    if (ret != 0)
        ov_tls_destroy(tls);
    return ret;
}
