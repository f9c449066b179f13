// Reliable-UDP datagrams from anyone, fed to the transport's dispatcher
// against a connected link: data, acknowledgements with bitmaps, SYNs,
// resets and keepalives, from the link's peer and from elsewhere. Nothing may
// crash, and the link's counters must stay within their bounds.
//
// Input: records of one flags byte, one command id, a 16-bit length and that
// many body bytes. Flags bit 0: send the body as the whole datagram; else it
// follows a header that names the link. Bit 1: from another address.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ov_byte_order.h"
#include "ov_mem.h"
#include "ov_os.h"
#include "ov_peer.h"
#include "ov_settings.h"
#include "ptl_udt.h"

namespace
{

constexpr uint32_t PEER_IP = 0x0100007F;
constexpr uint16_t PEER_PORT = 4000;
constexpr uint32_t PEER_HASH = 0x5A5A5A5A;
constexpr uint32_t PEER_SEQ = 5000;

PTL_DEVICE g_owner;
char g_recv[4096];

void start(void)
{
    if (gq_os_init(nullptr) != 0 || settings_initialize() != 0 || ptl_live_init() != 0 ||
        init_udt_modular() != 0)
        abort();
}

// A link as it stands once its handshake is done (no engine loop runs here,
// so its timers and posted notices are refused and nothing is sent).
UDT_DEVICE *connected_link(void)
{
    UDT_DEVICE *link = nullptr;
    if (udt_device_create(&link, 10, 20, PEER_HASH, &g_owner) != 0 || udt_add_device(link) != 0)
        abort();
    link->remote_ip = PEER_IP;
    link->remote_udp_port = PEER_PORT;
    link->state = UDT_STATE_CONNECTED;
    udt_cwnd_init(&link->cwnd, UDT_MSS);
    udt_rtt_init(&link->rtt);
    link->peer_window = UDT_RECV_WINDOW;
    link->next_send = link->initial_seq + 1;
    link->oldest_unacked = link->next_send;
    link->next_expected = PEER_SEQ + 1;
    link->delivery_pos = link->next_expected;
    link->highest_data_seq = PEER_SEQ;
    link->send_window = UDT_MSS;
    link->advertised_window = link->recv_window;
    char *buffer = nullptr;
    if (ov_malloc(PTL_UDT_HEADER + 3 * UDT_MSS, reinterpret_cast<void **>(&buffer)) != 0)
        abort();
    udt_device_send(link, buffer, PTL_UDT_HEADER + 3 * UDT_MSS);
    udt_device_recv(link, 1, g_recv, sizeof g_recv);
    return link;
}

void check(const UDT_DEVICE *link)
{
    if (link->recv_window > UDT_RECV_WINDOW || link->recv_done > link->recv_wanted ||
        udt_seq_diff(link->delivery_pos, link->next_expected) > 0 ||
        udt_seq_diff(link->oldest_unacked, link->next_send) > 0 || set_size(&link->received) > 4096)
        abort();
}

void feed(UDT_DEVICE *link, const uint8_t *record, uint32_t body_length)
{
    uint8_t flags = record[0], id = record[1];
    const uint8_t *body = record + 4;
    uint32_t size = flags & 1 ? body_length : 13 + body_length;
    if (size > 1600 || size == 0)
        return;
    char *datagram = nullptr;
    if (ov_get_extent_mem_from_os(1600, reinterpret_cast<void **>(&datagram)) != 0)
        abort();
    uint8_t *d = reinterpret_cast<uint8_t *>(datagram);
    uint32_t at = 0;
    if (!(flags & 1)) {
        ov_store_le32(d, 59);
        d[4] = id;
        // SYNs carry a flag before the ports.
        ov_store_le16(d + 5, link->id.remote_port);
        ov_store_le16(d + 7, link->id.local_port);
        ov_store_le32(d + 9, PEER_HASH);
        at = 13;
    }
    for (uint32_t i = 0; i < body_length; ++i)
        d[at + i] = body[i];
    bool kept = false;
    ptl_handle_recv_cmd(datagram, size, PEER_IP, flags & 2 ? PEER_PORT + 1 : PEER_PORT, &kept);
    if (!kept)
        ov_free_extent_mem_to_os(datagram, 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = (start(), true);
    (void)started;
    if (size > 65536)
        return 0;
    UDT_DEVICE *link = connected_link();
    for (size_t at = 0; at + 4 <= size;) {
        uint32_t length = ov_load_le16(data + at + 2);
        if (at + 4 + length > size)
            length = uint32_t(size - at - 4);
        if (!ptl_live_has(link) || link->state != UDT_STATE_CONNECTED)
            break;
        feed(link, data + at, length);
        check(link);
        // What the delivery notice would do: the next receive is asked for.
        if (link->recv_buffer && link->recv_done == link->recv_wanted) {
            link->recv_buffer = nullptr;
            udt_device_recv(link, 1, g_recv, sizeof g_recv);
        }
        at += 4 + length;
    }
    udt_device_close(link);
    return 0;
}
