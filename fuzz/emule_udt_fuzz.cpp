// NAT traversal and reliable-UDP datagrams from anyone, fed to the transport's
// receive entry against one connected device (and one still connecting) on a
// running engine loop: pings, rendezvous answers, refusals, data and
// acknowledgements from the device's peer and from elsewhere, with reads of
// the owner in between. Nothing may crash, leak or read past a datagram.
//
// Input: records of a flags byte, a u16 little-endian length and that many
// bytes (the datagram). Flags bit 0: from another address; bit 1: the owner
// asks for as many bytes as the flags' high nibble times 300.
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "asyn_frame.h"
#include "emule_device.h"
#include "emule_tag.h"
#include "emule_udp.h"
#include "ov_os.h"
#include "ov_settings.h"
#include "ov_string.h"

namespace
{

constexpr uint32_t PEER_IP = 0x0100007F;
constexpr uint16_t PEER_PORT = 4000;
constexpr uint32_t PEER_CONN = 0x11223344;
const uint8_t k_peer[16] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5,
                            0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
const uint8_t k_other[16] = {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33,
                             0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33};

char g_read[16 * 300];

const EMULE_DEVICE_CALLBACKS k_quiet = {
    [](uintptr_t, int32_t) {},
    [](uintptr_t, int32_t, char *, uint32_t) {},
    [](uintptr_t, int32_t, char *, uint32_t) {},
    [](uintptr_t, int32_t, char *, uint32_t) {},
    [](uintptr_t) {},
    [](uintptr_t, int32_t) {},
};

struct JOB {
    const uint8_t *data;
    size_t size;
    bool done;
};

std::mutex g_lock;
std::condition_variable g_cv;

void deliver(const char *bytes, uint32_t length, uint32_t ip, uint16_t port)
{
    char *buffer = nullptr;
    if (length == 0 || length > EMULE_UDP_BUFFER_SIZE || emule_get_udp_buffer_slip(&buffer) != 0)
        return;
    ov_memcpy(buffer, bytes, length);
    bool kept = false;
    emule_recv_udt_cmd(ip, port, buffer, length, &kept);
    if (!kept)
        emule_free_udp_buffer_slip(buffer);
}

// The peer's ping: the device takes its address and connects.
void ping_from_peer(void)
{
    char ping[26] = {(char)0xF1, 21, 0, 0, 0, (char)0xE2};
    ov_memcpy(ping + 6, k_peer, 16);
    for (int i = 0; i < 4; ++i)
        ping[22 + i] = (char)(PEER_CONN >> (8 * i));
    deliver(ping, sizeof ping, PEER_IP, PEER_PORT);
}

void run(void *arg)
{
    JOB *job = static_cast<JOB *>(arg);
    EMULE_SOCKET_DEVICE *device = nullptr, *connecting = nullptr;
    if (emule_socket_device_create(&device, EMULE_DEVICE_UDT, nullptr, &k_quiet, 1) != 0 ||
        emule_socket_device_connect(device, 0, 0, k_peer) != 0 ||
        emule_socket_device_create(&connecting, EMULE_DEVICE_UDT, nullptr, &k_quiet, 2) != 0 ||
        emule_socket_device_connect(connecting, 0, 0, k_other) != 0)
        abort();
    ping_from_peer();
    size_t at = 0;
    bool reading = false;
    while (at + 3 <= job->size) {
        uint8_t flags = job->data[at];
        uint32_t length = job->data[at + 1] | (uint32_t)job->data[at + 2] << 8;
        at += 3;
        if (length > job->size - at)
            length = (uint32_t)(job->size - at);
        if ((flags & 2) && !reading)
            reading = emule_socket_device_recv(device, g_read, (flags >> 4) * 300u + 1, true) == 0;
        deliver(reinterpret_cast<const char *>(job->data + at), length,
                (flags & 1) ? PEER_IP + 0x01000000 : PEER_IP, PEER_PORT);
        at += length;
    }
    for (EMULE_SOCKET_DEVICE *d : {device, connecting}) {
        emule_socket_device_close(d);
        emule_socket_device_destroy(d);
    }
    std::lock_guard<std::mutex> guard(g_lock);
    job->done = true;
    g_cv.notify_all();
}

void start(void)
{
    if (gq_os_init(nullptr) != 0 || settings_initialize() != 0 ||
        start_asyn_frame([](void *) { return emule_init_memory_slab(); }, nullptr,
                         [](void *) {
                             emule_uninit_memory_slab();
                             return 0;
                         },
                         nullptr) != 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = false;
    if (!started) {
        start();
        started = true;
    }
    if (size > 1 << 16)
        return 0;
    JOB job = {data, size, false};
    if (post_message_from_other_thread(run, &job) != 0)
        abort();
    std::unique_lock<std::mutex> lock(g_lock);
    g_cv.wait(lock, [&] { return job.done; });
    return 0;
}
