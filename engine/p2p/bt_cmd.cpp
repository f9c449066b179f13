// BitTorrent peer wire messages.
#include "bt_cmd.h"

#include <cstring>

#include "bt_shared.h"
#include "ov_byte_order.h"
#include "ov_mem.h"

namespace
{

// Builds and takes apart BitTorrent peer messages. Apart from the handshake, which has its own
// fixed layout, a builder goes through alloc_msg for a new buffer with the length prefix and id in
// place, then fills in the payload; the buffer and its total size go to the caller, who owns it.
// The extract functions expect the message without the 4-byte length prefix, so the id is at
// offset 0. They test the length before reading a byte and return -1 on a mismatch. Numbers are
// big-endian on the wire.
const char k_protocol[] = "BitTorrent protocol";
// Leaves out the terminating zero, which is not sent: 19 bytes.
constexpr uint32_t k_protocol_len = sizeof(k_protocol) - 1;

// Reserved bytes: 0 and 1 mark this client family; byte 5 bit 0x10 is the
// extension protocol (magnet mode only); byte 7 bit 0x01 is DHT. The fast
// extension bit (0x04) stays clear: a peer that sees it answers with
// have-all or have-none in place of a bitfield and expects a reject for
// each request it drops, and this pipe speaks neither.
constexpr uint8_t k_reserved[BT_RESERVED_LEN] = {0x65, 0x78, 0, 0, 0, 0, 0, 0x01};
constexpr uint32_t k_magnet_byte = 5;
constexpr uint8_t k_magnet_bit = 0x10;

const uint8_t k_a0_payload[12] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                                  0xA6, 0xA9, 0xAA, 0xAD, 0xAC, 0xC0};
constexpr uint32_t k_a1_value = 28;

// Plain char may be signed; reading through uint8_t keeps ids and bytes of 0x80 and above from
// turning negative in comparisons and shifts.
const uint8_t *bytes_of(const char *data)
{
    return reinterpret_cast<const uint8_t *>(data);
}

// A framed message of L = payload + 1 bytes after the length, id set; *body
// points at the payload.
int alloc_msg(char **msg, uint32_t *len, uint8_t id, uint32_t payload, uint8_t **body)
{
    // On failure none of the outputs is set. On success the payload is still unwritten, so the
    // caller has to fill the whole of it.
    void *mem = nullptr;
    int ret = ov_malloc(4 + 1 + payload, &mem);
    if (ret != 0)
        return ret;
    auto *p = static_cast<uint8_t *>(mem);
    // The prefix counts the id and payload but not itself. For a have message with 4 payload bytes
    // it says 5, while *len is 9.
    ov_store_be32(p, payload + 1);
    p[4] = id;
    *body = p + 5;
    *msg = static_cast<char *>(mem);
    *len = 4 + 1 + payload;
    return 0;
}

// Request and cancel differ only in their id. The prefix is 13, the length extract_block_cmd
// insists on, and the buffer is 17 bytes.
int build_block_cmd(char **msg, uint32_t *len, uint8_t id, const BT_PIECE_DATA *block)
{
    uint8_t *body = nullptr;
    int ret = alloc_msg(msg, len, id, 12, &body);
    if (ret == 0) {
        ov_store_be32(body, block->index);
        ov_store_be32(body + 4, block->begin);
        ov_store_be32(body + 8, block->length);
    }
    return ret;
}

// The prefix is 1 and the buffer 5 bytes. body points just past the end here and must not be
// written through.
int build_empty_cmd(char **msg, uint32_t *len, uint8_t id)
{
    uint8_t *body = nullptr;
    return alloc_msg(msg, len, id, 0, &body);
}

int extract_block_cmd(const char *data, uint32_t len, uint8_t id, BT_PIECE_DATA *out)
{
    // 13 is the id plus three 4-byte numbers. Only the shape is tested; index, begin and length
    // come out as the peer sent them.
    if (len != 13 || bytes_of(data)[0] != id)
        return -1;
    out->index = ov_load_be32(bytes_of(data) + 1);
    out->begin = ov_load_be32(bytes_of(data) + 5);
    out->length = ov_load_be32(bytes_of(data) + 9);
    return 0;
}

} // namespace

// Layout: the length byte, the 19-byte protocol name, 8 reserved bytes, the info hash and the peer
// id, 68 bytes in the standard protocol. There is no length prefix or id, so alloc_msg does not
// fit.
int bt_build_handshake_cmd(char **msg, uint32_t *len, const uint8_t *info_hash, uint32_t magnet)
{
    void *mem = nullptr;
    int ret = ov_malloc(BT_HANDSHAKE_LEN, &mem);
    if (ret != 0)
        return ret;
    auto *p = static_cast<uint8_t *>(mem);
    p[0] = k_protocol_len;
    std::memcpy(p + 1, k_protocol, k_protocol_len);
    uint8_t *reserved = p + 1 + k_protocol_len;
    std::memcpy(reserved, k_reserved, BT_RESERVED_LEN);
    // This replaces the byte instead of adding a bit, which loses nothing while k_reserved holds 0
    // there.
    if (magnet)
        reserved[k_magnet_byte] = k_magnet_bit;
    std::memcpy(reserved + BT_RESERVED_LEN, info_hash, BT_INFO_HASH_LEN);
    bt_get_local_peerid(reinterpret_cast<char *>(reserved + BT_RESERVED_LEN + BT_INFO_HASH_LEN),
                        BT_PEERID_LEN);
    *msg = static_cast<char *>(mem);
    *len = BT_HANDSHAKE_LEN;
    return 0;
}

// Only exactly 1 chokes; 0 and other values build an unchoke.
int bt_build_choke_cmd(char **msg, uint32_t *len, uint32_t choke)
{
    return build_empty_cmd(msg, len, choke == 1 ? BT_MSG_CHOKE : BT_MSG_UNCHOKE);
}

int bt_build_interested_cmd(char **msg, uint32_t *len, uint32_t interested)
{
    return build_empty_cmd(msg, len, interested == 1 ? BT_MSG_INTERESTED : BT_MSG_NOT_INTERESTED);
}

int bt_build_have_cmd(char **msg, uint32_t *len, uint32_t piece)
{
    uint8_t *body = nullptr;
    int ret = alloc_msg(msg, len, BT_MSG_HAVE, 4, &body);
    if (ret == 0)
        ov_store_be32(body, piece);
    return ret;
}

int bt_build_bitfield_cmd(char **msg, uint32_t *len, const uint8_t *bytes, uint32_t bits)
{
    // Rounds up to whole bytes: 10 pieces need 2.
    uint32_t count = (bits + 7) / 8;
    uint8_t *body = nullptr;
    int ret = alloc_msg(msg, len, BT_MSG_BITFIELD, count, &body);
    // With no pieces the payload is empty, and body[count - 1] would lie before it. For 10 pieces
    // the mask is 0xFF << 6, cut to 0xC0, which keeps the top two bits of the last byte.
    if (ret == 0 && count != 0) {
        std::memcpy(body, bytes, count);
        // Bits past the piece count are undefined in a bitmap; peers refuse them set.
        if (bits % 8 != 0)
            body[count - 1] &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
    }
    return ret;
}

int bt_build_request_cmd(char **msg, uint32_t *len, const BT_PIECE_DATA *block)
{
    return build_block_cmd(msg, len, BT_MSG_REQUEST, block);
}

int bt_build_cancel_cmd(char **msg, uint32_t *len, const BT_PIECE_DATA *block)
{
    return build_block_cmd(msg, len, BT_MSG_CANCEL, block);
}

// data must hold block->length bytes. The length has no field of its own, as the receiver derives
// it from the prefix: a 16384-byte block gives a prefix of 16393 and a buffer of 16397.
int bt_build_piece_cmd(char **msg, uint32_t *len, const BT_PIECE_DATA *block, const char *data)
{
    uint8_t *body = nullptr;
    int ret = alloc_msg(msg, len, BT_MSG_PIECE, 8 + block->length, &body);
    if (ret == 0) {
        ov_store_be32(body, block->index);
        ov_store_be32(body + 4, block->begin);
        std::memcpy(body + 8, data, block->length);
    }
    return ret;
}

// The table's size sets both the payload length and the copy, so the two stay in step if it
// changes.
int bt_build_a0_cmd(char **msg, uint32_t *len)
{
    uint8_t *body = nullptr;
    int ret = alloc_msg(msg, len, BT_MSG_A0, sizeof(k_a0_payload), &body);
    if (ret == 0)
        std::memcpy(body, k_a0_payload, sizeof(k_a0_payload));
    return ret;
}

int bt_build_a1_cmd(char **msg, uint32_t *len)
{
    uint8_t *body = nullptr;
    int ret = alloc_msg(msg, len, BT_MSG_A1, 12, &body);
    if (ret == 0) {
        ov_store_be32(body, 0);
        ov_store_be32(body + 4, k_a1_value);
        ov_store_be32(body + 8, 0);
    }
    return ret;
}

int bt_build_a2_cmd(char **msg, uint32_t *len, const uint8_t *peer_id, uint16_t random)
{
    uint8_t *body = nullptr;
    // 36 is 8 bytes of numbers, a 20-byte peer id, 4 zero bytes, the 2-byte random and 2 zero
    // bytes. The zeros are written out because alloc_msg leaves the payload unset.
    int ret = alloc_msg(msg, len, BT_MSG_A2, 36, &body);
    if (ret == 0) {
        ov_store_be32(body, 0);
        ov_store_be32(body + 4, k_a1_value);
        std::memcpy(body + 8, peer_id, BT_PEERID_LEN);
        ov_store_be32(body + 28, 0);
        // High byte first: 0x1234 is sent as 0x12, 0x34.
        body[32] = static_cast<uint8_t>(random >> 8);
        body[33] = static_cast<uint8_t>(random);
        body[34] = 0;
        body[35] = 0;
    }
    return ret;
}

// Checks the shape and protocol name only. Whether the info hash is a wanted one is left to the
// caller.
int bt_extract_handshake_cmd(const char *data, uint32_t len, BT_HANDSHAKE *out)
{
    const uint8_t *p = bytes_of(data);
    if (len != BT_HANDSHAKE_LEN || p[0] != k_protocol_len ||
        std::memcmp(p + 1, k_protocol, k_protocol_len) != 0)
        return -1;
    p += 1 + k_protocol_len;
    std::memcpy(out->reserved, p, BT_RESERVED_LEN);
    std::memcpy(out->info_hash, p + BT_RESERVED_LEN, BT_INFO_HASH_LEN);
    std::memcpy(out->peer_id, p + BT_RESERVED_LEN + BT_INFO_HASH_LEN, BT_INFO_HASH_LEN);
    return 0;
}

int bt_extract_have_cmd(const char *data, uint32_t len, uint32_t *piece)
{
    if (len != 5 || bytes_of(data)[0] != BT_MSG_HAVE)
        return -1;
    *piece = ov_load_be32(bytes_of(data) + 1);
    return 0;
}

int bt_extract_request_cmd(const char *data, uint32_t len, BT_PIECE_DATA *out)
{
    return extract_block_cmd(data, len, BT_MSG_REQUEST, out);
}

int bt_extract_cancel_cmd(const char *data, uint32_t len, BT_PIECE_DATA *out)
{
    return extract_block_cmd(data, len, BT_MSG_CANCEL, out);
}

// Takes just the head of a piece message, the id, index and begin; a buffer that also holds block
// bytes is refused by the exact length test.
int bt_extract_piece_cmd(const char *data, uint32_t len, uint32_t *index, uint32_t *begin)
{
    if (len != BT_PIECE_HEAD_LEN || bytes_of(data)[0] != BT_MSG_PIECE)
        return -1;
    *index = ov_load_be32(bytes_of(data) + 1);
    *begin = ov_load_be32(bytes_of(data) + 5);
    return 0;
}

// *bytes points into data, so it is valid only as long as data is. A message with nothing but the
// id gives a count of 0; comparing the count with the torrent's pieces is bt_check_bitfield's
// work.
int bt_extract_bitfield_cmd(const char *data, uint32_t len, const uint8_t **bytes, uint32_t *count)
{
    if (len < 1 || bytes_of(data)[0] != BT_MSG_BITFIELD)
        return -1;
    *bytes = bytes_of(data) + 1;
    *count = len - 1;
    return 0;
}

int bt_extract_port_cmd(const char *data, uint32_t len, uint16_t *port)
{
    if (len != 3 || bytes_of(data)[0] != BT_MSG_PORT)
        return -1;
    *port = static_cast<uint16_t>(bytes_of(data)[1] << 8 | bytes_of(data)[2]);
    return 0;
}

// Accepts a bitmap only when it has the exact byte count and its unused trailing bits are clear,
// the form bt_build_bitfield_cmd produces.
int bt_check_bitfield(const uint8_t *bytes, uint32_t count, uint32_t bits)
{
    if (count != (bits + 7) / 8)
        return -1;
    // Whole bytes leave no spare bits. This also returns for 0 pieces, before bytes[count - 1]
    // could be read.
    if (bits % 8 == 0)
        return 0;
    // For 10 pieces the spare mask is 0xFF >> 2 = 0x3F, so a last byte of 0xC0 passes and 0x20 is
    // refused.
    uint8_t spare = static_cast<uint8_t>(0xFF >> (bits % 8));
    return (bytes[count - 1] & spare) == 0 ? 0 : -1;
}
