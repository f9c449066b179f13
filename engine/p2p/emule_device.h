// The socket device through which the eMule pipes and the server link talk:
// it hides whether the bytes travel over TCP or over the reliable-UDP
// transport (reaching a low-id peer through the NAT traversal server), and
// applies the server link's obfuscation when it has an obfuscation state.
// Every completion reaches the owner through its callback table with the
// transport's status; a status other than 0 and -2 (cancelled) is then also
// reported to the error callback. Core engine thread only.
#pragma once

#include <cstdint>

#include "emule_obfuscation.h"
#include "emule_tag.h"

enum : int {
    EMULE_DEVICE_ERR_STATE = 20530, // an operation the device cannot take now
    EMULE_DEVICE_ERR_KIND = 20531,  // an unknown device kind
    // 20532 was "not built" while the reliable-UDP transport was missing.
    EMULE_DEVICE_ERR_BUSY = 20533, // a reliable-UDP device for that peer exists already
};

enum : uint32_t { EMULE_DEVICE_TCP = 0, EMULE_DEVICE_UDT = 1 };

struct EMULE_DEVICE_CALLBACKS {
    void (*connected)(uintptr_t owner, int32_t status);
    // The buffer handed to send, back to the owner (which frees it); a status
    // other than 0 or MSG_RESULT_CANCELLED is the send's failure, told here
    // and not through error.
    void (*sent)(uintptr_t owner, int32_t status, char *data, uint32_t length);
    void (*command_received)(uintptr_t owner, int32_t status, char *buffer, uint32_t length);
    void (*data_received)(uintptr_t owner, int32_t status, char *buffer, uint32_t length);
    void (*closed)(uintptr_t owner);
    void (*error)(uintptr_t owner, int32_t status);
};

struct EMULE_SOCKET_DEVICE {
    uint32_t kind;
    void *inner; // EMULE_TCP_DEVICE or EMULE_UDT_DEVICE
    uintptr_t owner;
    const EMULE_DEVICE_CALLBACKS *callbacks;
    EMULE_OBFUSCATION_STATE *obfu; // none: plain
    bool data_mode;                // the pending receive completes as data
};

// *cell receives the new device.
int emule_socket_device_create(EMULE_SOCKET_DEVICE **cell, uint32_t kind,
                               EMULE_OBFUSCATION_STATE *obfu,
                               const EMULE_DEVICE_CALLBACKS *callbacks, uintptr_t owner);
// TCP: ip (network order) and port; reliable UDP: the peer's user hash.
int emule_socket_device_connect(EMULE_SOCKET_DEVICE *device, uint32_t ip, uint16_t port,
                                const uint8_t *user_hash);
// data stays the caller's until the sent callback returns it; with an
// established obfuscation it is encrypted in place.
int emule_socket_device_send(EMULE_SOCKET_DEVICE *device, char *data, uint32_t length);
// Exactly length bytes into buffer, completing as a command or as data.
int emule_socket_device_recv(EMULE_SOCKET_DEVICE *device, char *buffer, uint32_t length,
                             bool data_mode);
// Completes through the closed callback; the owner then destroys the device.
int emule_socket_device_close(EMULE_SOCKET_DEVICE *device);
void emule_socket_device_destroy(EMULE_SOCKET_DEVICE *device);

// Completions of the inner devices.
void emule_socket_device_on_connected(EMULE_SOCKET_DEVICE *device, int32_t status);
void emule_socket_device_on_sent(EMULE_SOCKET_DEVICE *device, int32_t status, char *data,
                                 uint32_t length);
void emule_socket_device_on_received(EMULE_SOCKET_DEVICE *device, int32_t status, char *buffer,
                                     uint32_t length);
void emule_socket_device_on_closed(EMULE_SOCKET_DEVICE *device);

// TCP device: a thin layer over the socket proxy.
struct EMULE_TCP_DEVICE {
    int32_t sock; // -1 until connecting
    EMULE_SOCKET_DEVICE *device;
    bool closing;
};

int emule_tcp_device_create(EMULE_SOCKET_DEVICE *device, EMULE_TCP_DEVICE **out);
int emule_tcp_device_connect(EMULE_TCP_DEVICE *tcp, uint32_t ip, uint16_t port);
int emule_tcp_device_send(EMULE_TCP_DEVICE *tcp, const char *data, uint32_t length);
int emule_tcp_device_recv(EMULE_TCP_DEVICE *tcp, char *buffer, uint32_t length);
int emule_tcp_device_close(EMULE_TCP_DEVICE *tcp);
void emule_tcp_device_destroy(EMULE_TCP_DEVICE *tcp);

// Pools of the transport records (with the module's other pools).
enum EMULE_POOL_KIND : uint32_t {
    EMULE_POOL_SERVER,
    EMULE_POOL_SOCKET_DEVICE,
    EMULE_POOL_TCP_DEVICE,
    EMULE_POOL_UDT_DEVICE,
    EMULE_POOL_UDT_SEGMENT,
    EMULE_POOL_UDT_RECV_SEGMENT,
    EMULE_POOL_UDT_RECV_QUEUE,
    EMULE_POOL_UDT_SEND_QUEUE,
    EMULE_POOL_UDT_SEND_REQUEST,
    EMULE_POOL_TRAVERSAL,
    EMULE_POOL_COUNT,
};
int emule_init_transport_slabs(void);
void emule_uninit_transport_slabs(void);
// A zeroed object of the kind's size.
int emule_get_slip(EMULE_POOL_KIND kind, void **object);
void emule_free_slip(EMULE_POOL_KIND kind, void *object);
