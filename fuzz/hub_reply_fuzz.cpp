// The hub reply readers on arbitrary bytes. The first byte picks the hub that
// was asked; the rest is what its connection delivered: the framing, the AES
// step, the header and the command's body reader must stay inside the bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "hub_protocol.h"

namespace
{

// The record callbacks get a null user pointer, so the bounds they check against live here. The
// entry point sets both before anything reads the packet.
const uint8_t *g_begin;
const uint8_t *g_end;

void check_inside(const void *p, uint32_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    // Null passes as an absent field, whatever n is. A range ending exactly at g_end is still
    // inside.
    if (b != nullptr && (b < g_begin || b + n > g_end))
        __builtin_trap();
}

void on_server(void *, const HUB_SERVER_RECORD *s)
{
    check_inside(s->url, s->url_length);
    check_inside(s->referrer, s->referrer_length);
}

void on_peer(void *, const HUB_PEER_RECORD *p)
{
    check_inside(p->peer_id, HUB_PEERID_SIZE);
}

void on_cdn(void *, const char *ip, uint32_t)
{
    // The address arrives as zero-terminated text, and g_begin and g_end are not set on the CDN
    // manager path, so only its length is checked.
    if (std::strlen(ip) > 128)
        __builtin_trap();
}

// Runs every body parser whatever the kind; the kind only decides how the head is read and how
// many header bytes are skipped.
void read_body(uint32_t kind, const uint8_t *packet, uint32_t length)
{
    HUB_EMULE_INFO_REPLY e;
    // This parser takes the whole packet, header included, so it runs before a refused head can
    // end the function.
    if (hub_parse_emule_info_reply(packet, length, &e) == 0 && e.has_info) {
        check_inside(e.aich, HUB_CID_SIZE);
        check_inside(e.hash_set, e.hash_set_length);
        check_inside(e.cid, HUB_CID_SIZE);
        check_inside(e.gcid, HUB_CID_SIZE);
    }
    HUB_REPLY_HEAD head;
    if (hub_read_reply_head(kind, packet, length, &head) != 0)
        return;
    uint32_t header = hub_uses_header_54(kind) ? HUB_HEADER_54_SIZE : HUB_HEADER_65_SIZE;
    const uint8_t *body = packet + header;
    // Unsigned, so this relies on the head reader having refused packets shorter than the header.
    uint32_t n = length - header;
    HUB_SERVER_REPLY s;
    if (hub_parse_server_reply(body, n, &s, on_server, nullptr) == 0) {
        const uint32_t id = HUB_CID_SIZE;
        check_inside(s.cid, s.cid ? id : 0);
        check_inside(s.gcid, s.gcid ? id : 0);
        check_inside(s.bcids, s.bcid_length);
    }
    HUB_PEER_REPLY p;
    // The results are ignored because on_peer checks each record as it is handed over, even if the
    // parse fails later.
    hub_parse_peer_reply(body, n, &p, on_peer, nullptr);
    hub_parse_tracker_reply(body, n, &p, on_peer, nullptr);
    HUB_BT_INFO_REPLY bt;
    if (hub_parse_bt_info_reply(body, n, &bt) == 0)
        check_inside(bt.bcids, bt.bcid_length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const uint32_t kinds[] = {HUB_SERVER, HUB_PEER,  HUB_PARTNER_CDN, HUB_TRACKER,
                                     HUB_BT,     HUB_EMULE, HUB_CDN_MANAGER};
    if (size < 1 || size > 65536)
        return 0;
    // A first byte of 9 gives 9 % 7 = 2, the partner CDN.
    uint32_t kind = kinds[data[0] % 7];
    std::vector<char> buffer(data + 1, data + size);
    uint32_t received = static_cast<uint32_t>(buffer.size());
    // This reply is parsed as received, with no framing or AES step.
    if (kind == HUB_CDN_MANAGER) {
        hub_parse_cdn_reply(buffer.data(), received, on_cdn, nullptr);
        return 0;
    }
    uint32_t head = 0, total = 0;
    if (hub_frame_reply(buffer.data(), received, &head, &total) != 0 || total > received)
        return 0;
    uint8_t *packet = reinterpret_cast<uint8_t *>(buffer.data()) + head;
    uint32_t length = total - head;
    // Set from the framed length before decryption; if aes_decrypt changes length, the bounds stay
    // as they are.
    g_begin = packet;
    g_end = packet + length;
    if (aes_decrypt(packet, &length) == 0)
        read_body(kind, packet, length);
    return 0;
}
