// BitTorrent peer wire messages: builders that allocate a whole message
// (length prefix included) for the pipe's socket device, which frees it once
// sent, and parsers that read a received message in place. Integers on the
// wire are big-endian. Parsers get the L bytes of a message, id first (the
// handshake: its 68 bytes).
#pragma once

#include <cstdint>

enum : uint32_t {
    BT_HANDSHAKE_LEN = 68,
    BT_INFO_HASH_LEN = 20,
    BT_RESERVED_LEN = 8,
    BT_MAX_MSG_LEN = 0x3FFFF, // longest L taken on receive
    BT_BLOCK_SIZE = 16384,    // longest block asked for or served
    BT_PIECE_HEAD_LEN = 9,    // id, index, begin
};

enum : uint8_t {
    BT_MSG_CHOKE = 0,
    BT_MSG_UNCHOKE = 1,
    BT_MSG_INTERESTED = 2,
    BT_MSG_NOT_INTERESTED = 3,
    BT_MSG_HAVE = 4,
    BT_MSG_BITFIELD = 5,
    BT_MSG_REQUEST = 6,
    BT_MSG_PIECE = 7,
    BT_MSG_CANCEL = 8,
    BT_MSG_PORT = 9,
    BT_MSG_HANDSHAKE = 19,
    BT_MSG_EXTENDED = 20,
    BT_MSG_A0 = 0xA0,
    BT_MSG_A1 = 0xA1,
    BT_MSG_A2 = 0xA2,
};

enum : int {
    BT_ERR_BAD_MSG_LENGTH = 15390, // a frame or a block of a length the pipe cannot take
};

// A block: asked of a peer, asked by a peer, or cancelled.
struct BT_PIECE_DATA {
    uint32_t index;
    uint32_t length;
    uint32_t begin; // offset within the piece
};

struct BT_HANDSHAKE {
    uint8_t reserved[BT_RESERVED_LEN];
    uint8_t info_hash[BT_INFO_HASH_LEN];
    uint8_t peer_id[BT_INFO_HASH_LEN];
};

// Builders: 0, or the allocation's code (nothing is returned then). Free the
// message with ov_free.
int bt_build_handshake_cmd(char **msg, uint32_t *len, const uint8_t *info_hash, uint32_t magnet);
int bt_build_choke_cmd(char **msg, uint32_t *len, uint32_t choke);
int bt_build_interested_cmd(char **msg, uint32_t *len, uint32_t interested);
int bt_build_have_cmd(char **msg, uint32_t *len, uint32_t piece);
// bits: piece count; bytes holds (bits + 7) / 8 bytes, piece 0 in the high bit.
int bt_build_bitfield_cmd(char **msg, uint32_t *len, const uint8_t *bytes, uint32_t bits);
int bt_build_request_cmd(char **msg, uint32_t *len, const BT_PIECE_DATA *block);
int bt_build_piece_cmd(char **msg, uint32_t *len, const BT_PIECE_DATA *block, const char *data);
int bt_build_cancel_cmd(char **msg, uint32_t *len, const BT_PIECE_DATA *block);
int bt_build_a0_cmd(char **msg, uint32_t *len);
int bt_build_a1_cmd(char **msg, uint32_t *len);
int bt_build_a2_cmd(char **msg, uint32_t *len, const uint8_t *peer_id, uint16_t random);

// Parsers: 0, or -1 for a message of the wrong length or form.
int bt_extract_handshake_cmd(const char *data, uint32_t len, BT_HANDSHAKE *out);
int bt_extract_have_cmd(const char *data, uint32_t len, uint32_t *piece);
int bt_extract_request_cmd(const char *data, uint32_t len, BT_PIECE_DATA *out);
int bt_extract_cancel_cmd(const char *data, uint32_t len, BT_PIECE_DATA *out);
// The 9-byte head of a piece message; the block's length is L - 9.
int bt_extract_piece_cmd(const char *data, uint32_t len, uint32_t *index, uint32_t *begin);
int bt_extract_bitfield_cmd(const char *data, uint32_t len, const uint8_t **bytes, uint32_t *count);
int bt_extract_port_cmd(const char *data, uint32_t len, uint16_t *port);
// 0 when a bitfield of count bytes fits bits pieces exactly: (bits + 7) / 8
// bytes with the spare bits of the last byte clear; else -1.
int bt_check_bitfield(const uint8_t *bytes, uint32_t count, uint32_t bits);
