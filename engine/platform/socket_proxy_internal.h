// Pieces shared by the socket proxy, its host-name lookups, the speed limiter
// and the HTTP encapsulation. Engine thread only.
#pragma once

#include <cstdint>

#include "asyn_frame.h"
#include "socket_proxy.h"

struct OV_TLS;

enum PROXY_CB_KIND : uint8_t {
    PROXY_CB_CONNECT,
    PROXY_CB_ACCEPT,
    PROXY_CB_SEND,
    PROXY_CB_RECV,
    PROXY_CB_RECVFROM,
};

// A caller's callback and user data, whichever its kind.
struct PROXY_CALLBACK {
    PROXY_CB_KIND kind;
    union {
        socket_proxy_connect_cb connect;
        socket_proxy_accept_cb accept;
        socket_proxy_send_cb send;
        socket_proxy_recv_cb recv;
        socket_proxy_recvfrom_cb recvfrom;
    } fn;
    uintptr_t user_data;
    // Bytes the speed limiter took from its budget for the transfer; the
    // part that did not move is given back when it completes.
    uint32_t charged;
};

PROXY_CALLBACK proxy_connect_callback(socket_proxy_connect_cb fn, uintptr_t user_data);
PROXY_CALLBACK proxy_send_callback(socket_proxy_send_cb fn, uintptr_t user_data);
PROXY_CALLBACK proxy_recv_callback(socket_proxy_recv_cb fn, uintptr_t user_data);

// Calls the callback as its kind wants it: buffer and bytes for transfers, the
// accepted socket (passed as bytes) for accepts, from for datagram receives.
void proxy_call_back(const PROXY_CALLBACK *cb, int32_t result, uint32_t pending, char *buffer,
                     uint32_t bytes, const OV_SOCKADDR *from);

// Posts one socket operation whose completion goes to cb. params is copied by
// the event framework; its buffers stay the caller's.
int proxy_post(int32_t sock, uint16_t device_type, uint16_t operation, void *params,
               uint32_t timeout_ms, const PROXY_CALLBACK *cb);
// A stream receive or send (OP_RECV or OP_SEND) posted at once.
int proxy_post_stream(int32_t sock, uint16_t operation, char *buffer, uint32_t len,
                      uint32_t partial, uint32_t timeout_ms, const PROXY_CALLBACK *cb);

uint32_t proxy_pending_count(int32_t sock, uint16_t device_type);

// Key order of the proxy's maps (sockets, name hashes).
int32_t proxy_compare_words(uintptr_t a, uintptr_t b);

// TLS sessions of the proxy's sockets (socket_proxy_tls.cpp). The module
// starts the client context too; a socket's session, or null.
int proxy_tls_init(void);
void proxy_tls_uninit(void);
OV_TLS *proxy_tls_of(int32_t sock);
void proxy_tls_remove(int32_t sock);

// Host-name lookups in progress (socket_proxy_lookup.cpp).
int proxy_lookup_init(void);
void proxy_lookup_uninit(void);
uint32_t proxy_lookup_count(int32_t sock, uint16_t device_type);
void proxy_lookup_cancel(int32_t sock, uint16_t device_type);
