// The TCP device: one socket-proxy stream socket. Closing cancels what is
// pending; the last cancelled completion closes the socket and reports
// closed, so no completion ever reaches a destroyed device.
#include "asyn_frame.h"
#include "emule_device.h"
#include "ov_number.h"
#include "socket_proxy.h"

namespace
{

// Runs one stream socket for a socket device and passes each completion up to it. Closing is in
// two stages: with operations pending, close only marks the device and cancels them, and the
// completion that leaves none pending calls finish_close. With nothing pending, finish_close runs
// at once. Destroying only frees the record, so it belongs after the closed report.
void finish_close(EMULE_TCP_DEVICE *tcp)
{
    if (tcp->sock >= 0)
        socket_proxy_close(tcp->sock);
    // The fields are reset before the report, because the owner may destroy the device inside
    // closed and tcp must not be touched afterwards.
    tcp->sock = -1;
    tcp->closing = false;
    emule_socket_device_on_closed(tcp->device);
}

// After a completion: a cancelled one, or any one while closing, with
// nothing left pending ends the socket.
void after_completion(EMULE_TCP_DEVICE *tcp, int32_t result, uint32_t pending)
{
    if (pending == 0 && (result == MSG_RESULT_CANCELLED || tcp->closing))
        finish_close(tcp);
}

void on_connect(int32_t result, uint32_t pending, uintptr_t user)
{
    EMULE_TCP_DEVICE *tcp = reinterpret_cast<EMULE_TCP_DEVICE *>(user);
    if (tcp->closing) {
        // While closing, even a connect that succeeded is treated as cancelled, so the owner hears
        // closed and never connected.
        after_completion(tcp, MSG_RESULT_CANCELLED, pending);
        return;
    }
    emule_socket_device_on_connected(tcp->device, result);
}

void on_sent(int32_t result, uint32_t pending, const char *data, uint32_t sent, uintptr_t user)
{
    EMULE_TCP_DEVICE *tcp = reinterpret_cast<EMULE_TCP_DEVICE *>(user);
    // Copied before the callback, which may close or even destroy the device. If closing began
    // only inside the callback, the copy is still false and tcp is left alone.
    bool closing = tcp->closing;
    // Reported even while closing, so that the owner gets its buffer back.
    emule_socket_device_on_sent(tcp->device, result, const_cast<char *>(data), sent);
    if (closing || result == MSG_RESULT_CANCELLED)
        after_completion(tcp, result, pending);
}

void on_received(int32_t result, uint32_t pending, char *buffer, uint32_t received, uintptr_t user)
{
    EMULE_TCP_DEVICE *tcp = reinterpret_cast<EMULE_TCP_DEVICE *>(user);
    bool closing = tcp->closing;
    // Data arriving during a close is dropped without a word to the owner, which differs from
    // sends.
    if (!closing)
        emule_socket_device_on_received(tcp->device, result, buffer, received);
    if (closing || result == MSG_RESULT_CANCELLED)
        after_completion(tcp, result, pending);
}

} // namespace

int emule_tcp_device_create(EMULE_SOCKET_DEVICE *device, EMULE_TCP_DEVICE **out)
{
    void *mem = nullptr;
    int ret = emule_get_slip(EMULE_POOL_TCP_DEVICE, &mem);
    if (ret != 0)
        return ret;
    EMULE_TCP_DEVICE *tcp = static_cast<EMULE_TCP_DEVICE *>(mem);
    tcp->sock = -1;
    tcp->device = device;
    *out = tcp;
    return 0;
}

int emule_tcp_device_connect(EMULE_TCP_DEVICE *tcp, uint32_t ip, uint16_t port)
{
    // One socket at a time: a new connect needs the old socket closed first. This holds after a
    // failed connect too, since sock stays set.
    if (tcp->sock >= 0)
        return EMULE_DEVICE_ERR_STATE;
    int ret = socket_proxy_create(&tcp->sock, OV_SOCK_STREAM);
    if (ret != 0)
        return ret;
    // Only the port is converted, so ip must already be in network order.
    OV_SOCKADDR addr = {2, ov_htons(port), ip};
    return socket_proxy_connect(tcp->sock, &addr, on_connect, reinterpret_cast<uintptr_t>(tcp));
}

int emule_tcp_device_send(EMULE_TCP_DEVICE *tcp, const char *data, uint32_t length)
{
    if (tcp->sock < 0 || tcp->closing)
        return EMULE_DEVICE_ERR_STATE;
    return socket_proxy_send(tcp->sock, data, length, on_sent, reinterpret_cast<uintptr_t>(tcp));
}

int emule_tcp_device_recv(EMULE_TCP_DEVICE *tcp, char *buffer, uint32_t length)
{
    if (tcp->sock < 0 || tcp->closing)
        return EMULE_DEVICE_ERR_STATE;
    return socket_proxy_recv(tcp->sock, buffer, length, on_received,
                             reinterpret_cast<uintptr_t>(tcp));
}

int emule_tcp_device_close(EMULE_TCP_DEVICE *tcp)
{
    if (tcp->closing)
        return 0;
    uint32_t pending = 0;
    if (tcp->sock >= 0)
        socket_proxy_peek_op_count(tcp->sock, DEVICE_TCP, &pending);
    // The closed report then comes from inside this call, so the caller must expect its device to
    // be gone on return.
    if (pending == 0) {
        finish_close(tcp);
        return 0;
    }
    // Set before the cancel, so its completions already find the mark. With a send and a receive
    // pending, the first completion leaves one and does nothing more; the second leaves none and
    // closes the socket.
    tcp->closing = true;
    return socket_proxy_cancel(tcp->sock, DEVICE_TCP);
}

void emule_tcp_device_destroy(EMULE_TCP_DEVICE *tcp)
{
    emule_free_slip(EMULE_POOL_TCP_DEVICE, tcp);
}
