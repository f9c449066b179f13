// The eMule UDP device: one datagram socket, one receive always posted, and
// sends whose buffers may be handed over. Closing cancels what is pending;
// the last cancelled completion closes the socket.
#include "emule_udp.h"

#include <cerrno>

#include "asyn_frame.h"
#include "emule_tag.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "socket_proxy.h"

namespace
{

enum : uint8_t { PROTO_EMULE = 0xC5, PROTO_EDONKEY = 0xE3, PROTO_TRANSPORT = 0xF1 };

const EMULE_UDP_RECEIVERS k_module_receivers = {emule_peer_udp_recv, emule_server_udp_recv,
                                                emule_recv_udt_cmd};

// A sock of -1 means there is no device. The receivers pointer is untouched by create and close,
// so a table set by emule_udp_set_receivers outlives a reopened socket.
struct EMULE_UDP_DEVICE {
    int32_t sock = -1;
    uint16_t port = 0;
    // Set when a close finds operations pending. The socket handle stays valid until the last
    // completion, so sends test this flag as well as sock.
    bool closing = false;
    const EMULE_UDP_RECEIVERS *receivers = &k_module_receivers;
};

EMULE_UDP_DEVICE g_udp;

// A cancelled operation: the last one closes the socket.
void on_cancelled(uint32_t pending)
{
    // pending counts the operations still outstanding. The test on sock keeps a later completion
    // from closing the socket a second time.
    if (pending == 0 && g_udp.sock >= 0) {
        socket_proxy_close(g_udp.sock);
        g_udp.sock = -1;
    }
}

void dispatch(char *buffer, uint32_t length, const OV_SOCKADDR *from, bool *kept)
{
    // The ip stays in network order while the port is turned to host order. The peer and server
    // receivers get memory that on_recv frees as soon as they return, so they must copy what they
    // want to keep.
    uint32_t ip = from->ip;
    uint16_t port = ov_ntohs(from->port);
    switch ((uint8_t)buffer[0]) {
    case PROTO_EMULE:
        g_udp.receivers->peer(ip, port, buffer + 1, length - 1);
        break;
    case PROTO_EDONKEY:
        g_udp.receivers->server(ip, port, buffer + 1, length - 1);
        break;
    case PROTO_TRANSPORT:
        g_udp.receivers->transport(ip, port, buffer, length, kept);
        break;
    default:
        break;
    }
}

void on_recv(int32_t result, uint32_t pending, char *buffer, uint32_t received,
             const OV_SOCKADDR *from, uintptr_t)
{
    bool kept = false;
    // An empty datagram must not reach dispatch, which reads the first byte unchecked. A datagram
    // of the single byte 0xC5 does pass, and gives the peer receiver length 0.
    if (result == 0 && from && received > 0 && !g_udp.closing)
        dispatch(buffer, received, from, &kept);
    if (!kept)
        emule_free_udp_buffer_slip(buffer);
    // closing is read again after dispatch, because a receiver may have closed the device
    // meanwhile. Posting another receive then would keep the socket in use.
    if (result == MSG_RESULT_CANCELLED || g_udp.closing) {
        on_cancelled(pending);
        return;
    }
    // A receive that failed for another reason than cancelling also gets here, so one bad datagram
    // does not end the chain of receives.
    emule_udp_recvfrom();
}

void on_sent(int32_t result, uint32_t pending, const char *data, uint32_t, uintptr_t owned)
{
    // The owned flag travels as the user value of the send. It is the only record of whether data
    // is ours to free.
    if (owned)
        ov_free(const_cast<char *>(data));
    if (result == MSG_RESULT_CANCELLED || g_udp.closing)
        on_cancelled(pending);
}

// A send refused at once (also by a closed or closing device) frees what was handed over.
int sent_at_once(int ret, char *data, bool owned)
{
    // After a successful start the buffer belongs to the pending send and on_sent frees it;
    // freeing it here too would be a double free.
    if (ret != 0 && owned)
        ov_free(data);
    return ret;
}

} // namespace

int emule_create_udp_device(void)
{
    if (g_udp.sock >= 0)
        return 0;
    int32_t port = 4661;
    settings_get_int_item("emule.udp_socket_port", &port);
    int32_t sock = -1;
    int ret = socket_proxy_create(&sock, OV_SOCK_DGRAM);
    if (ret != 0)
        return ret;
    OV_SOCKADDR addr = {2, ov_htons((uint16_t)port), 0};
    OV_SOCKADDR bound = {};
    ret = socket_proxy_bind(sock, &addr);
    // With port 0 the first bind already let the system choose, so a second try would ask for the
    // same thing.
    if (ret == EADDRINUSE && port != 0) {
        // Another program (or another engine) holds the port: one the
        // system gives serves as well, since the port we tell servers and
        // peers is the one bound.
        addr.port = 0;
        ret = socket_proxy_bind(sock, &addr);
    }
    // The port is read back from the socket, since after a bind to port 0 only the socket knows
    // the real number.
    if (ret == 0)
        ret = ov_getsockname(sock, &bound);
    if (ret != 0) {
        socket_proxy_close(sock);
        return ret;
    }
    // The globals are written only once every step has succeeded, so a failed create leaves the
    // device closed and it can be tried again.
    g_udp.sock = sock;
    g_udp.port = ov_ntohs(bound.port);
    g_udp.closing = false;
    return 0;
}

void emule_close_udp_device(void)
{
    if (g_udp.sock < 0)
        return;
    uint32_t pending = 0;
    socket_proxy_peek_op_count(g_udp.sock, DEVICE_UDP, &pending);
    g_udp.port = 0;
    if (pending > 0) {
        // This is set before the cancel so that the completions it causes find it and do not post
        // a new receive.
        g_udp.closing = true;
        socket_proxy_cancel(g_udp.sock, DEVICE_UDP);
        return;
    }
    // With nothing pending no completion will come to close the socket, so it is closed here.
    socket_proxy_close(g_udp.sock);
    g_udp.sock = -1;
}

int emule_udp_recvfrom(void)
{
    char *buffer = nullptr;
    int ret = emule_get_udp_buffer_slip(&buffer);
    if (ret != 0)
        return ret;
    ret = socket_proxy_recvfrom(g_udp.sock, buffer, EMULE_UDP_BUFFER_SIZE, on_recv, 0);
    if (ret != 0)
        emule_free_udp_buffer_slip(buffer);
    return ret;
}

// The port is given in host order and swapped here. A result of 0 only means the send was started;
// a later failure is not reported to the caller.
int emule_udp_sendto(char *data, uint32_t length, uint32_t ip, uint16_t port, bool owned)
{
    if (g_udp.sock < 0 || g_udp.closing)
        return sent_at_once(EMULE_UDP_ERR_CLOSED, data, owned);
    OV_SOCKADDR to = {2, ov_htons(port), ip};
    return sent_at_once(socket_proxy_sendto(g_udp.sock, data, length, &to, on_sent, owned), data,
                        owned);
}

int emule_udp_sendto_by_domain(char *data, uint32_t length, const char *host, uint16_t port,
                               bool owned)
{
    if (g_udp.sock < 0 || g_udp.closing)
        return sent_at_once(EMULE_UDP_ERR_CLOSED, data, owned);
    return sent_at_once(
        socket_proxy_sendto_by_domain(g_udp.sock, data, length, host, port, on_sent, owned), data,
        owned);
}

uint16_t emule_udp_port(void)
{
    return g_udp.port;
}

int32_t emule_udp_socket(void)
{
    return g_udp.sock;
}

void emule_udp_set_receivers(const EMULE_UDP_RECEIVERS *receivers)
{
    // Only the pointer is kept, so the table must live as long as it is installed.
    g_udp.receivers = receivers ? receivers : &k_module_receivers;
}
