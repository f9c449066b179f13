// BitTorrent peer wire messages: a stream cut into frames as the pipe's
// device cuts it (4-byte length, refused above the longest frame; a piece
// message needs its 9-byte head), each frame handed to its parser. The
// first two bytes give the piece count the bitfield is checked against.
// Nothing may crash or read past the input, and what a parser accepts keeps
// to the message's rules.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bt_cmd.h"

namespace
{

void parse_frame(const char *p, uint32_t len, uint32_t pieces)
{
    BT_PIECE_DATA block;
    uint32_t a = 0;
    uint32_t b = 0;
    switch (static_cast<uint8_t>(p[0])) {
    case BT_MSG_HAVE:
        if (bt_extract_have_cmd(p, len, &a) == 0 && len != 5)
            abort();
        break;
    case BT_MSG_BITFIELD: {
        const uint8_t *bytes = nullptr;
        uint32_t count = 0;
        if (bt_extract_bitfield_cmd(p, len, &bytes, &count) != 0)
            break;
        if (count != len - 1)
            abort();
        if (bt_check_bitfield(bytes, count, pieces) == 0 && count != (pieces + 7) / 8)
            abort();
        break;
    }
    case BT_MSG_REQUEST:
        if (bt_extract_request_cmd(p, len, &block) == 0 && len != 13)
            abort();
        break;
    case BT_MSG_CANCEL:
        if (bt_extract_cancel_cmd(p, len, &block) == 0 && len != 13)
            abort();
        break;
    case BT_MSG_PIECE:
        // The head only: the block is read apart from it.
        if (len >= BT_PIECE_HEAD_LEN)
            bt_extract_piece_cmd(p, BT_PIECE_HEAD_LEN, &a, &b);
        break;
    case BT_MSG_PORT: {
        uint16_t port = 0;
        bt_extract_port_cmd(p, len, &port);
        break;
    }
    default:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 + BT_HANDSHAKE_LEN || size > 300000)
        return 0;
    const uint32_t pieces = static_cast<uint32_t>(data[0] << 8 | data[1]);
    // A copy of exactly the input, so that any read beyond it is caught.
    std::vector<char> stream(data + 2, data + size);
    const char *p = stream.data();
    uint32_t left = static_cast<uint32_t>(stream.size());
    BT_HANDSHAKE hs;
    bt_extract_handshake_cmd(p, BT_HANDSHAKE_LEN, &hs);
    p += BT_HANDSHAKE_LEN;
    left -= BT_HANDSHAKE_LEN;
    while (left >= 4) {
        const auto *b = reinterpret_cast<const uint8_t *>(p);
        uint32_t len = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
        p += 4;
        left -= 4;
        if (len > BT_MAX_MSG_LEN || len > left)
            break;
        if (len != 0) {
            // Each frame in a buffer of its own size.
            std::vector<char> frame(p, p + len);
            parse_frame(frame.data(), len, pieces);
        }
        p += len;
        left -= len;
    }
    return 0;
}
