// The TCP channel: one socket of the socket proxy (a plain stream, or one
// wrapped in HTTP when plain TCP does not reach the peers or the network goes
// through a WAP gateway). A close with operations in flight cancels them and
// finishes when the last one has reported.
#include "asyn_frame.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "ptl_internal.h"
#include "socket_proxy.h"

namespace
{

SLAB *g_pool;

enum : int32_t { HTTP_ENCAP_ON = 2 };

// Either condition is enough. The state starts at 0, so a setting that leaves it unwritten does
// not turn wrapping on by itself.
bool wrap_in_http(void)
{
    int32_t state = 0;
    settings_get_int_item("p2p.http_encap_state", &state);
    return state == HTTP_ENCAP_ON || ptl_is_wap_network();
}

// Call only with no operation pending: each callback gets the raw device pointer and would reach a
// record already back in the pool.
void release(TCP_DEVICE *device)
{
    if (device->sock >= 0)
        socket_proxy_close(device->sock);
    mpool_free_slip(g_pool, device);
}

// An operation reported: a closing device goes once the last one is back.
bool finished_closing(TCP_DEVICE *device)
{
    --device->pending;
    if (!device->closing)
        return false;
    // The owner is read out first because release gives the record back to the pool.
    if (device->pending == 0) {
        PTL_DEVICE *owner = device->owner;
        release(device);
        ptl_notify_closed(owner);
    }
    // True even while other operations are pending: the caller must neither touch the device again
    // nor report its result to the owner.
    return true;
}

void on_connect(int32_t result, uint32_t, uintptr_t user_data)
{
    TCP_DEVICE *device = reinterpret_cast<TCP_DEVICE *>(user_data);
    if (finished_closing(device))
        return;
    ptl_notify_connect(device->owner, result == 0 ? 0 : PTL_ERR_TCP_CONNECT);
}

void on_send(int32_t result, uint32_t, const char *data, uint32_t sent, uintptr_t user_data)
{
    TCP_DEVICE *device = reinterpret_cast<TCP_DEVICE *>(user_data);
    // Freed before the closing check, so a send that comes back during a close gives up its buffer
    // too.
    ov_free(const_cast<char *>(data));
    if (finished_closing(device))
        return;
    ptl_notify_sent(device->owner, result, sent);
}

void on_recv(int32_t result, uint32_t, char *, uint32_t received, uintptr_t user_data)
{
    TCP_DEVICE *device = reinterpret_cast<TCP_DEVICE *>(user_data);
    if (finished_closing(device))
        return;
    ptl_notify_recv(device->owner, device->recv_kind, result, received);
}

} // namespace

int init_tcp_modular(void)
{
    return mpool_create_slab_once(&g_pool, sizeof(TCP_DEVICE), 16);
}

int uninit_tcp_modular(void)
{
    mpool_destory_slab_once(&g_pool);
    return 0;
}

// With sock -1 a new socket is made; any other value is adopted and closed with the device. If the
// pool has no record, an adopted socket stays open with the caller.
int tcp_device_create(TCP_DEVICE **out, int32_t sock, PTL_DEVICE *owner)
{
    *out = nullptr;
    void *mem = nullptr;
    int ret = mpool_get_slip(g_pool, &mem);
    if (ret != 0)
        return ret;
    TCP_DEVICE *device = static_cast<TCP_DEVICE *>(mem);
    *device = TCP_DEVICE{owner, sock, 0, 0, false};
    if (sock == -1) {
        ret = wrap_in_http() ? socket_proxy_create_http_client(&device->sock, OV_SOCK_STREAM)
                             : socket_proxy_create(&device->sock, OV_SOCK_STREAM);
        if (ret != 0) {
            // Keeps release from closing whatever the failed call left in the field.
            device->sock = -1;
            release(device);
            return ret;
        }
    }
    *out = device;
    return 0;
}

int tcp_device_connect(TCP_DEVICE *device, uint32_t ip, uint16_t port)
{
    OV_SOCKADDR addr = {2, ov_htons(port), ip};
    int ret =
        socket_proxy_connect(device->sock, &addr, on_connect, reinterpret_cast<uintptr_t>(device));
    if (ret == 0)
        ++device->pending;
    return ret;
}

// Takes the buffer in every case: freed here on refusal, otherwise in on_send.
int tcp_device_send(TCP_DEVICE *device, char *buffer, uint32_t length)
{
    int ret = device->closing ? -1
                              : socket_proxy_send(device->sock, buffer, length, on_send,
                                                  reinterpret_cast<uintptr_t>(device));
    if (ret != 0) {
        ov_free(buffer);
        return ret;
    }
    ++device->pending;
    return 0;
}

int tcp_device_recv(TCP_DEVICE *device, uint32_t kind, char *buffer, uint32_t length)
{
    if (device->closing)
        return -1;
    int ret = socket_proxy_recv(device->sock, buffer, length, on_recv,
                                reinterpret_cast<uintptr_t>(device));
    if (ret == 0) {
        // Set only once the receive is accepted, so a refused one cannot relabel the one still
        // pending.
        device->recv_kind = kind;
        ++device->pending;
    }
    return ret;
}

// On 0 the device is already gone and no closed notice follows. With a send and a receive in
// flight, pending is 2: the first callback lowers it to 1, the second to 0, which releases the
// device and notifies the owner.
int tcp_device_close(TCP_DEVICE *device)
{
    if (device->closing)
        return PTL_ERR_TCP_CLOSING;
    if (device->pending == 0) {
        release(device);
        return 0;
    }
    // Set before the cancel, so that the callbacks it brings find the device closing.
    device->closing = true;
    socket_proxy_cancel(device->sock, DEVICE_TCP);
    return PTL_ERR_TCP_CLOSING;
}
