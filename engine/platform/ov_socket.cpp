/*
 * Wraps the Linux IPv4 socket calls so that callers see one result convention: 0,
 * OV_SOCKET_WOULD_BLOCK or an error number. Addresses cross the boundary through to_system and
 * from_system, and the sending and receiving calls end in transfer_result, which turns a byte
 * count or errno into that convention. Creating and closing first look for a host function and
 * leave the whole job to it when one is set. Sockets created or accepted by the code here go
 * through run_new_socket_hook before the caller may use them. The one piece of shared state is the
 * default bind address, read at each bind to any address.
 */
#include "ov_socket.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ov_host_ops.h"
#include "ov_net.h"

static sockaddr_in to_system(const OV_SOCKADDR *addr)
{
    // Zeroed first, so that the structure's padding reaches the kernel as zeros. Port and address
    // are copied unswapped because both sides hold them in network order.
    sockaddr_in sa = {};
    sa.sin_family = addr->family;
    sa.sin_port = addr->port;
    sa.sin_addr.s_addr = addr->ip;
    return sa;
}

static void from_system(const sockaddr_in &sa, OV_SOCKADDR *addr)
{
    // Lets callers of ov_accept and ov_recvfrom pass null when the peer's address is of no
    // interest.
    if (!addr)
        return;
    addr->family = sa.sin_family;
    addr->port = sa.sin_port;
    addr->ip = sa.sin_addr.s_addr;
}

static bool would_block(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK;
}

// Hands a new socket to the host's hook; a refusal closes it.
static int run_new_socket_hook(int32_t *sock, int32_t type)
{
    auto hook = ov_host<ov_host_new_socket_hook_fn>(OV_HOST_NEW_SOCKET_HOOK);
    if (!hook)
        return 0;
    int ret = hook(*sock, type);
    if (ret != 0) {
        // Closing through ov_close_socket respects a host close function. Its result is dropped,
        // so the caller sees the hook's refusal and not a close error.
        ov_close_socket(*sock);
        *sock = -1;
    }
    return ret;
}

// Both flags are set by the socket call itself, so there is no moment in which a fork and exec on
// another thread could inherit the descriptor.
static int system_socket(int32_t family, int32_t type, int32_t protocol, int *fd)
{
    *fd = socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    return *fd < 0 ? errno : 0;
}

int ov_create_socket(int32_t family, int32_t type, int32_t protocol, int32_t *sock)
{
    if (!sock)
        return OV_ERR_INVALID_ARGUMENT;
    // A host function replaces everything below: neither the exchange of descriptor 0 nor the
    // new-socket hook runs for its sockets.
    if (auto host = ov_host<ov_host_create_socket_fn>(OV_HOST_CREATE_SOCKET))
        return host(family, type, protocol, sock);
    int fd = -1;
    int ret = system_socket(family, type, protocol, &fd);
    if (ret != 0)
        return ret;
    // Descriptor 0 means "none" to the engine: take another, free the first.
    if (fd == 0) {
        // Descriptor 0 stays open while the second socket is made. The kernel hands out the lowest
        // free number, so closing it first would just yield 0 again.
        int zero = fd;
        ret = system_socket(family, type, protocol, &fd);
        close(zero);
        if (ret != 0)
            return ret;
        if (fd == 0)
            return OV_ERR_SOCKET_ZERO_TWICE;
    }
    *sock = fd;
    return run_new_socket_hook(sock, type);
}

int ov_close_socket(int32_t sock)
{
    if (auto host = ov_host<ov_host_close_socket_fn>(OV_HOST_CLOSE_SOCKET))
        return host(sock);
    // Linux releases the descriptor even when close is interrupted, so it is
    // not repeated (a repeat could close a descriptor reused meanwhile).
    return close(sock) == 0 || errno == EINTR ? 0 : errno;
}

namespace
{
// In network byte order. It starts at zero, which equals INADDR_ANY, so the substitution in
// ov_socket_bind changes nothing until an address is set.
std::atomic<uint32_t> g_default_bind_ip;
} // namespace

void ov_set_default_bind_ip(uint32_t ip)
{
    g_default_bind_ip.store(ip);
}

int ov_socket_bind(int32_t sock, const OV_SOCKADDR *addr)
{
    if (!addr)
        return OV_ERR_INVALID_ARGUMENT;
    int type = 0;
    socklen_t type_len = sizeof type;
    // The type is asked of the socket itself; if the query fails, the option is skipped and the
    // bind still goes ahead. For a listener the option allows a new bind while old connections on
    // the port linger in TIME_WAIT.
    if (getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &type_len) == 0 && type == SOCK_STREAM) {
        int on = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in sa = to_system(addr);
    if (sa.sin_addr.s_addr == INADDR_ANY)
        sa.sin_addr.s_addr = g_default_bind_ip.load();
    return bind(sock, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 ? 0 : errno;
}

int ov_socket_listen(int32_t sock, int32_t backlog)
{
    return listen(sock, backlog) == 0 ? 0 : errno;
}

int ov_accept(int32_t sock, int32_t *accepted, OV_SOCKADDR *peer)
{
    if (!accepted)
        return OV_ERR_INVALID_ARGUMENT;
    sockaddr_in sa = {};
    socklen_t len;
    int fd;
    do {
        // accept4 overwrites len with the size of the address it stored, so each repeat has to
        // start from the full size again.
        len = sizeof sa;
        fd = accept4(sock, reinterpret_cast<sockaddr *>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return would_block(errno) ? OV_SOCKET_WOULD_BLOCK : errno;
    from_system(sa, peer);
    *accepted = fd;
    // The peer address is already filled in here: after a refusal by the hook *accepted is -1, but
    // peer still names the other end.
    return run_new_socket_hook(accepted, OV_SOCK_STREAM);
}

int ov_connect(int32_t sock, const OV_SOCKADDR *addr)
{
    if (!addr)
        return OV_ERR_INVALID_ARGUMENT;
    sockaddr_in sa = to_system(addr);
    if (connect(sock, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
        return 0;
    // An interrupted connect goes on in the background, like one in progress.
    int err = errno;
    // EALREADY answers a repeated call while the first attempt is still running. Once the socket
    // becomes writable, get_socket_error tells how the attempt ended.
    return err == EINPROGRESS || err == EALREADY || err == EINTR ? OV_SOCKET_WOULD_BLOCK : err;
}

int ov_asyn_proxy_connect(int32_t sock, const char *, uint16_t)
{
    uint32_t addr = 0;
    uint16_t port = 0;
    ov_get_proxy(&addr, &port);
    if (addr == 0)
        return ENETUNREACH;
    // Only the port is swapped: ov_get_proxy's port is taken as host order, its address as network
    // order.
    OV_SOCKADDR gateway = {AF_INET, htons(port), addr};
    return ov_connect(sock, &gateway);
}

// Result of one transfer call: the count, would-block, or the error.
static int transfer_result(ssize_t n, uint32_t *len)
{
    if (n < 0)
        return would_block(errno) ? OV_SOCKET_WOULD_BLOCK : errno;
    // *len is written on success only and may be less than was asked for: when 400 of 1000 bytes
    // were sent, the caller has to send the other 600 itself.
    if (len)
        *len = static_cast<uint32_t>(n);
    return 0;
}

int ov_recv(int32_t sock, char *buf, uint32_t size, uint32_t *len)
{
    ssize_t n;
    do {
        // EINTR is reported only when no byte was moved; an interruption after that gives a short
        // count. Repeating the call therefore neither loses nor duplicates data.
        n = recv(sock, buf, size, 0);
    } while (n < 0 && errno == EINTR);
    return transfer_result(n, len);
}

int ov_send(int32_t sock, const char *data, uint32_t size, uint32_t *len)
{
    ssize_t n;
    do {
        n = send(sock, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return transfer_result(n, len);
}

int ov_recvfrom(int32_t sock, char *buf, uint32_t size, OV_SOCKADDR *from, uint32_t *len)
{
    sockaddr_in sa = {};
    socklen_t sa_len;
    ssize_t n;
    do {
        sa_len = sizeof sa;
        n = recvfrom(sock, buf, size, 0, reinterpret_cast<sockaddr *>(&sa), &sa_len);
    } while (n < 0 && errno == EINTR);
    if (n >= 0)
        from_system(sa, from);
    return transfer_result(n, len);
}

int ov_sendto(int32_t sock, const char *data, uint32_t size, const OV_SOCKADDR *to, uint32_t *len)
{
    if (!to)
        return OV_ERR_INVALID_ARGUMENT;
    sockaddr_in sa = to_system(to);
    ssize_t n;
    do {
        n = sendto(sock, data, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    } while (n < 0 && errno == EINTR);
    return transfer_result(n, len);
}

// getpeername and getsockname share this signature, so query_name can serve both.
typedef int (*name_query_fn)(int, sockaddr *, socklen_t *);

static int query_name(name_query_fn query, int32_t sock, OV_SOCKADDR *addr)
{
    if (!addr)
        return OV_ERR_INVALID_ARGUMENT;
    sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    if (query(sock, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
        return errno;
    from_system(sa, addr);
    return 0;
}

int ov_getpeername(int32_t sock, OV_SOCKADDR *addr)
{
    return query_name(getpeername, sock, addr);
}

int ov_getsockname(int32_t sock, OV_SOCKADDR *addr)
{
    return query_name(getsockname, sock, addr);
}

int get_socket_error(int32_t sock)
{
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so a caller that needs the value later must keep it.
    return getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) == 0 ? err : errno;
}
