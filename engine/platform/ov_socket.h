// Non-blocking IPv4 sockets. A call that would block (receive, send, accept)
// or a connect still in progress answers OV_SOCKET_WOULD_BLOCK, so that the
// socket reactor can wait for readiness; other failures are system error
// numbers. Interrupted calls are repeated.
#pragma once

#include <cstdint>

#include "ov_errors.h"

enum : int {
    OV_SOCKET_WOULD_BLOCK = -2,
    OV_ERR_SOCKET_ZERO_TWICE = 1734, // the system handed out descriptor 0 twice
};

enum : int32_t {
    OV_SOCK_STREAM = 1,
    OV_SOCK_DGRAM = 2,
};

struct OV_SOCKADDR {
    uint16_t family; // 2 for IPv4
    uint16_t port;   // network byte order
    uint32_t ip;     // network byte order
};

// Creates a non-blocking socket (host slot 20 when filled), then calls the
// new-socket hook (slot 11) with (socket, type): a non-zero hook result closes
// the socket, sets *sock to -1 and is returned.
int ov_create_socket(int32_t family, int32_t type, int32_t protocol, int32_t *sock);
int ov_close_socket(int32_t sock);
// Switches address reuse on first for a stream socket. A bind to any address
// takes the default bind address when one is set.
int ov_socket_bind(int32_t sock, const OV_SOCKADDR *addr);
// The address (network order) that binds to any address use instead; 0, the
// default, keeps them on every interface. Test programs set loopback so that
// the engines they start never listen beyond the machine.
void ov_set_default_bind_ip(uint32_t ip);
int ov_socket_listen(int32_t sock, int32_t backlog);
// The accepted socket is non-blocking and passed to the new-socket hook
// with type 1.
int ov_accept(int32_t sock, int32_t *accepted, OV_SOCKADDR *peer);
// 0 when connected, OV_SOCKET_WOULD_BLOCK while in progress.
int ov_connect(int32_t sock, const OV_SOCKADDR *addr);
// Connects to the operator's WAP gateway (the HTTP layer names the target
// host and port in its request, so they are not used here). ENETUNREACH when
// no gateway is configured.
int ov_asyn_proxy_connect(int32_t sock, const char *host, uint16_t port);
// One system call each; a receive of 0 bytes with result 0 means the peer
// closed. Sending never raises SIGPIPE.
int ov_recv(int32_t sock, char *buf, uint32_t size, uint32_t *len);
int ov_send(int32_t sock, const char *data, uint32_t size, uint32_t *len);
int ov_recvfrom(int32_t sock, char *buf, uint32_t size, OV_SOCKADDR *from, uint32_t *len);
int ov_sendto(int32_t sock, const char *data, uint32_t size, const OV_SOCKADDR *to, uint32_t *len);
int ov_getpeername(int32_t sock, OV_SOCKADDR *addr);
int ov_getsockname(int32_t sock, OV_SOCKADDR *addr);
// The socket's pending error (0 when none), or the error of the query.
int get_socket_error(int32_t sock);
