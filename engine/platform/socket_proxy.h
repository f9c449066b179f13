// The socket proxy: the asynchronous socket interface of every engine module.
// It turns the event framework's socket operations into calls with typed
// callbacks, resolves host names (dotted text, the domain map, the preset host
// cache, then the host-lookup reactor), routes connects through the WAP
// gateway on WAP networks, hands HTTP-encapsulated sockets to their client
// layer, runs TLS on the sockets that ask for it (ov_tls.h) and passes
// ordinary receives and sends through the speed limiter.
// Engine thread only; every callback is called on it.
#pragma once

#include <cstdint>

#include "ov_socket.h"

enum : int {
    SOCKET_PROXY_ERR_NO_RECORD = 12289,    // no callback or lookup record could be taken
    SOCKET_PROXY_ERR_BAD_ARGUMENT = 12290, // null callback, buffer or address, zero length,
                                           // or a host name of two characters or fewer
    // 12291 to 12294 are the TLS codes of ov_tls.h (certificate, handshake,
    // extra CA file, not started).
    SOCKET_PROXY_ERR_TLS_VIA_GATEWAY = 12295, // a TLS socket cannot go through the WAP gateway
};

// Every callback starts with the result (0, a status code, -1 timed out or a
// lookup without address, -2 cancelled) and the number of operations still
// pending for the socket (socket_proxy_peek_op_count).
typedef void (*socket_proxy_connect_cb)(int32_t result, uint32_t pending, uintptr_t user_data);
typedef void (*socket_proxy_accept_cb)(int32_t result, uint32_t pending, int32_t accepted,
                                       uintptr_t user_data);
typedef void (*socket_proxy_send_cb)(int32_t result, uint32_t pending, const char *data,
                                     uint32_t sent, uintptr_t user_data);
typedef void (*socket_proxy_recv_cb)(int32_t result, uint32_t pending, char *buffer,
                                     uint32_t received, uintptr_t user_data);
// from is null when nothing was received.
typedef void (*socket_proxy_recvfrom_cb)(int32_t result, uint32_t pending, char *buffer,
                                         uint32_t received, const OV_SOCKADDR *from,
                                         uintptr_t user_data);

int init_socket_proxy_module(void);
int uninit_socket_proxy_module(void);

// type: OV_SOCK_STREAM or OV_SOCK_DGRAM; *sock is -1 on failure.
int socket_proxy_create(int32_t *sock, int32_t type);
int socket_proxy_create_browser(int32_t *sock, int32_t type);
// A stream socket whose sends and receives are wrapped in HTTP requests and
// responses (socket_encap.h).
int socket_proxy_create_http_client(int32_t *sock, int32_t type);
// Up to 16 attempts; after each failure the port grows by 256 (see the port
// walk in the source). The bound address is left in *addr.
int socket_proxy_bind(int32_t sock, OV_SOCKADDR *addr);
int socket_proxy_listen(int32_t sock, int32_t backlog);

// Makes a stream socket speak TLS to host (before its connect): the connect
// completes once the handshake is done, with OV_TLS_ERR_CERTIFICATE when the
// server's certificate is not trusted or not for host, and every receive and
// send carries the session's plain bytes. The session goes with
// socket_proxy_close. Not for HTTP-encapsulated sockets.
int socket_proxy_start_tls(int32_t sock, const char *host);

int socket_proxy_connect(int32_t sock, const OV_SOCKADDR *addr, socket_proxy_connect_cb callback,
                         uintptr_t user_data);
int socket_proxy_connect_with_timeout(int32_t sock, const OV_SOCKADDR *addr, uint32_t timeout_ms,
                                      socket_proxy_connect_cb callback, uintptr_t user_data);
// Through the operator's WAP gateway, which is told the host in its request.
int socket_proxy_connect_by_proxy(int32_t sock, const char *host, uint16_t port,
                                  socket_proxy_connect_cb callback, uintptr_t user_data);
// port in host byte order.
int socket_proxy_connect_by_domain(int32_t sock, const char *host, uint16_t port,
                                   socket_proxy_connect_cb callback, uintptr_t user_data);
int socket_proxy_accept(int32_t sock, socket_proxy_accept_cb callback, uintptr_t user_data);

int socket_proxy_send(int32_t sock, const char *data, uint32_t len, socket_proxy_send_cb callback,
                      uintptr_t user_data);
// Completes when len bytes arrived; the partial form with whatever came first.
int socket_proxy_recv(int32_t sock, char *buffer, uint32_t len, socket_proxy_recv_cb callback,
                      uintptr_t user_data);
int socket_proxy_uncomplete_recv(int32_t sock, char *buffer, uint32_t len,
                                 socket_proxy_recv_cb callback, uintptr_t user_data);
int socket_proxy_sendto(int32_t sock, const char *data, uint32_t len, const OV_SOCKADDR *addr,
                        socket_proxy_send_cb callback, uintptr_t user_data);
int socket_proxy_recvfrom(int32_t sock, char *buffer, uint32_t size,
                          socket_proxy_recvfrom_cb callback, uintptr_t user_data);
int socket_proxy_sendto_by_domain(int32_t sock, const char *data, uint32_t len, const char *host,
                                  uint16_t port, socket_proxy_send_cb callback,
                                  uintptr_t user_data);

// Posted directly, outside the limiter and the encapsulation.
int socket_proxy_send_browser(int32_t sock, const char *data, uint32_t len,
                              socket_proxy_send_cb callback, uintptr_t user_data);
int socket_proxy_recv_browser(int32_t sock, char *buffer, uint32_t len,
                              socket_proxy_recv_cb callback, uintptr_t user_data);
int socket_proxy_uncomplete_recv_browser(int32_t sock, char *buffer, uint32_t len,
                                         socket_proxy_recv_cb callback, uintptr_t user_data);

// Operations registered in the socket reactor, plus host lookups in progress,
// plus requests waiting in the limiter. device_type: DEVICE_TCP or DEVICE_UDP.
int socket_proxy_peek_op_count(int32_t sock, uint16_t device_type, uint32_t *count);
// Every affected callback later gets -2.
int socket_proxy_cancel(int32_t sock, uint16_t device_type);
// Operations of every socket handed to the reactors whose callback has not
// run yet. A cancelled operation comes back from its reactor in real time;
// an engine stopped before then drops it with the memory its owner frees in
// the callback, so a clean stop waits for 0 first.
uint32_t socket_proxy_outstanding(void);
// Callers cancel first and close once the pending count is 0.
int socket_proxy_close(int32_t sock);
