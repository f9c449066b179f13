// The socket device: hands the owner's operations to the TCP or reliable-UDP
// device and their completions back to the owner, running the obfuscation
// handshake in between when the device has an obfuscation state.
#include "asyn_frame.h"
#include "emule_udt.h"

namespace
{

bool handshaking(const EMULE_SOCKET_DEVICE *device)
{
    return device->obfu && device->obfu->state != EMULE_OBFU_ESTABLISHED;
}

// The owner and its table are read before the first call: the owner may
// close and destroy the device from inside a callback.
void report_status(const EMULE_SOCKET_DEVICE *device, int32_t status,
                   void (*first)(uintptr_t owner, int32_t status))
{
    uintptr_t owner = device->owner;
    const EMULE_DEVICE_CALLBACKS *callbacks = device->callbacks;
    first(owner, status);
    // A cancelled status goes to first alone, since it results from closing and is not a fault of
    // the connection.
    if (status != 0 && status != MSG_RESULT_CANCELLED)
        callbacks->error(owner, status);
}

// Valid only when kind is TCP: inner is an untyped pointer, so callers test kind before using this
// or udt_of.
EMULE_TCP_DEVICE *tcp_of(const EMULE_SOCKET_DEVICE *device)
{
    return static_cast<EMULE_TCP_DEVICE *>(device->inner);
}

EMULE_UDT_DEVICE *udt_of(const EMULE_SOCKET_DEVICE *device)
{
    return static_cast<EMULE_UDT_DEVICE *>(device->inner);
}

int inner_send(EMULE_SOCKET_DEVICE *device, char *data, uint32_t length)
{
    if (device->kind == EMULE_DEVICE_UDT)
        return emule_udt_device_send(udt_of(device), data, length);
    return emule_tcp_device_send(tcp_of(device), data, length);
}

int inner_recv(EMULE_SOCKET_DEVICE *device, char *buffer, uint32_t length)
{
    if (device->kind == EMULE_DEVICE_UDT)
        return emule_udt_device_recv(udt_of(device), buffer, length);
    return emule_tcp_device_recv(tcp_of(device), buffer, length);
}

// Sends the key packet and waits for the server's answer.
int start_handshake(EMULE_SOCKET_DEVICE *device)
{
    EMULE_OBFUSCATION_STATE *obfu = device->obfu;
    uint32_t length = 0;
    int ret = emule_obfu_make_key_packet(obfu, obfu->send_buffer, &length);
    if (ret == 0)
        ret = inner_send(device, (char *)obfu->send_buffer, length);
    // The receive is queued right behind the send, without waiting for on_sent, which keeps quiet
    // about successful handshake packets.
    if (ret == 0)
        ret = inner_recv(device, (char *)obfu->buffer, EMULE_OBFU_ANSWER_SIZE);
    return ret;
}

// Builds the reply in the same send_buffer as the key packet. That address is how
// emule_socket_device_on_sent tells handshake packets from the owner's data.
int send_reply(EMULE_SOCKET_DEVICE *device, uint32_t padding)
{
    EMULE_OBFUSCATION_STATE *obfu = device->obfu;
    uint32_t length = 0;
    int ret = emule_obfu_make_reply(obfu, padding, obfu->send_buffer, &length);
    return ret == 0 ? inner_send(device, (char *)obfu->send_buffer, length) : ret;
}

// One step of the handshake on received bytes; connected is reported once
// the reply is on its way.
void handshake_step(EMULE_SOCKET_DEVICE *device, uint32_t length)
{
    EMULE_OBFUSCATION_STATE *obfu = device->obfu;
    int ret = 0;
    if (obfu->state == EMULE_OBFU_KEY_SENT) {
        uint32_t padding = 0;
        ret = emule_obfu_on_answer(obfu, &padding);
        // The padding length comes out of the peer's answer and is about to be the size of a
        // receive into obfu->buffer, so it must be bounded before that.
        if (ret == 0 && padding > EMULE_OBFU_BUFFER_SIZE)
            ret = EMULE_OBFU_ERR_STATE;
        if (ret == 0 && padding > 0) {
            ret = inner_recv(device, (char *)obfu->buffer, padding);
            // The handshake now waits for the padding. Its completion comes back through
            // emule_socket_device_on_received, and with the state no longer KEY_SENT it takes the
            // branch that replies.
            if (ret == 0)
                return;
        } else if (ret == 0) {
            ret = send_reply(device, 0);
        }
    } else {
        // Here length is the number of padding bytes just received, which the reply is built from.
        // An answer without padding skips this round and replies with 0 at once.
        ret = send_reply(device, length);
    }
    // Reached on success and on failure alike, so the owner learns the outcome of the handshake
    // through connected, as it would for a plain connect.
    report_status(device, ret, device->callbacks->connected);
}

} // namespace

int emule_socket_device_create(EMULE_SOCKET_DEVICE **cell, uint32_t kind,
                               EMULE_OBFUSCATION_STATE *obfu,
                               const EMULE_DEVICE_CALLBACKS *callbacks, uintptr_t owner)
{
    // Checked before a slip is taken, so there is nothing to give back on this path.
    if (kind != EMULE_DEVICE_TCP && kind != EMULE_DEVICE_UDT)
        return EMULE_DEVICE_ERR_KIND;
    void *mem = nullptr;
    int ret = emule_get_slip(EMULE_POOL_SOCKET_DEVICE, &mem);
    if (ret != 0)
        return ret;
    EMULE_SOCKET_DEVICE *device = static_cast<EMULE_SOCKET_DEVICE *>(mem);
    device->kind = kind;
    device->owner = owner;
    device->callbacks = callbacks;
    device->obfu = obfu;
    // Any state but ESTABLISHED counts as handshaking, so from here until the handshake ends the
    // owner's sends and receives return EMULE_DEVICE_ERR_STATE.
    if (obfu)
        obfu->state = EMULE_OBFU_OFF;
    if (kind == EMULE_DEVICE_UDT)
        ret =
            emule_udt_device_create(device, reinterpret_cast<EMULE_UDT_DEVICE **>(&device->inner));
    else
        ret =
            emule_tcp_device_create(device, reinterpret_cast<EMULE_TCP_DEVICE **>(&device->inner));
    // The inner device does not exist here, so only the outer slip goes back; cell is written on
    // success alone.
    if (ret != 0) {
        emule_free_slip(EMULE_POOL_SOCKET_DEVICE, device);
        return ret;
    }
    *cell = device;
    return 0;
}

// The two transports address the peer differently: UDT needs the user hash and ignores ip and
// port, while TCP uses ip and port and ignores the hash.
int emule_socket_device_connect(EMULE_SOCKET_DEVICE *device, uint32_t ip, uint16_t port,
                                const uint8_t *user_hash)
{
    if (device->kind == EMULE_DEVICE_UDT)
        return user_hash ? emule_udt_device_connect(udt_of(device), user_hash)
                         : EMULE_DEVICE_ERR_STATE;
    return emule_tcp_device_connect(tcp_of(device), ip, port);
}

int emule_socket_device_send(EMULE_SOCKET_DEVICE *device, char *data, uint32_t length)
{
    if (handshaking(device))
        return EMULE_DEVICE_ERR_STATE;
    // Encryption works in place on the caller's buffer, so after this call data no longer holds
    // the plain bytes.
    if (device->obfu)
        emule_obfu_encrypt(device->obfu, data, length);
    return inner_send(device, data, length);
}

int emule_socket_device_recv(EMULE_SOCKET_DEVICE *device, char *buffer, uint32_t length,
                             bool data_mode)
{
    if (handshaking(device))
        return EMULE_DEVICE_ERR_STATE;
    // One flag serves the whole device and is read when the completion arrives, not now. A second
    // receive in the other mode, issued before the first completes, would redirect the first one's
    // result.
    device->data_mode = data_mode;
    return inner_recv(device, buffer, length);
}

int emule_socket_device_close(EMULE_SOCKET_DEVICE *device)
{
    if (device->kind == EMULE_DEVICE_UDT)
        return emule_udt_device_close(udt_of(device));
    return emule_tcp_device_close(tcp_of(device));
}

void emule_socket_device_destroy(EMULE_SOCKET_DEVICE *device)
{
    if (!device)
        return;
    // The inner device goes first, because its pointer is stored in the slip freed below.
    if (device->kind == EMULE_DEVICE_UDT)
        emule_udt_device_destroy(udt_of(device));
    else
        emule_tcp_device_destroy(tcp_of(device));
    emule_free_slip(EMULE_POOL_SOCKET_DEVICE, device);
}

void emule_socket_device_on_connected(EMULE_SOCKET_DEVICE *device, int32_t status)
{
    if (status == 0 && device->obfu) {
        // A handshake that cannot start turns into the connect status, so the owner sees a failed
        // connect; one that starts holds connected back until handshake_step reports it.
        status = start_handshake(device);
        if (status == 0)
            return;
    }
    report_status(device, status, device->callbacks->connected);
}

void emule_socket_device_on_sent(EMULE_SOCKET_DEVICE *device, int32_t status, char *data,
                                 uint32_t length)
{
    uintptr_t owner = device->owner;
    const EMULE_DEVICE_CALLBACKS *callbacks = device->callbacks;
    if (device->obfu && data == (char *)device->obfu->send_buffer) {
        // A handshake packet: only a failure concerns the owner.
        if (status != 0 && status != MSG_RESULT_CANCELLED)
            callbacks->error(owner, status);
        return;
    }
    // A failed send is told through sent alone: the owner may free itself
    // once it has its buffer back, so nothing of it is called after that.
    callbacks->sent(owner, status, data, length);
}

void emule_socket_device_on_received(EMULE_SOCKET_DEVICE *device, int32_t status, char *buffer,
                                     uint32_t length)
{
    uintptr_t owner = device->owner;
    const EMULE_DEVICE_CALLBACKS *callbacks = device->callbacks;
    if (handshaking(device)) {
        if (status == 0)
            handshake_step(device, length);
        else
            report_status(device, status, callbacks->connected);
        return;
    }
    // Decryption needs a finished handshake and bytes that really arrived, so a failed receive
    // hands the buffer on as it is.
    if (status == 0 && device->obfu)
        emule_obfu_decrypt(device->obfu, buffer, length);
    if (device->data_mode)
        callbacks->data_received(owner, status, buffer, length);
    else
        callbacks->command_received(owner, status, buffer, length);
    if (status != 0 && status != MSG_RESULT_CANCELLED)
        callbacks->error(owner, status);
}

void emule_socket_device_on_closed(EMULE_SOCKET_DEVICE *device)
{
    device->callbacks->closed(device->owner);
}
