// The extension protocol's messages that a magnet pipe speaks: the
// extension handshake (extended id 0) and the metadata exchange ("ut_metadata":
// request, data, reject). A message's payload is a bencoded dictionary; a
// data message carries the metadata piece's bytes after it.
#pragma once

#include <cstdint>

enum : uint32_t {
    BT_EXT_HANDSHAKE_ID = 0,
    // The id under which this side takes metadata messages; a peer uses it
    // when it answers our requests.
    BT_EXT_LOCAL_METADATA_ID = 3,
    BT_METADATA_PIECE_SIZE = 16384,
    BT_METADATA_MAX_SIZE = 10485760,
};

enum : uint32_t {
    BT_METADATA_REQUEST = 0,
    BT_METADATA_DATA = 1,
    BT_METADATA_REJECT = 2,
};

enum : int {
    BT_ERR_NOT_METADATA_DATA = 15416, // a metadata message that is not a data message
};

// What a peer's extension handshake says of the metadata exchange: its id
// for "ut_metadata" (0 when it does not speak it) and the metadata size (0
// when not given).
struct BT_EXT_HANDSHAKE {
    uint32_t metadata_id;
    uint32_t metadata_size;
};

// A metadata message: its type, piece and, for data, where the piece's bytes
// begin in the payload and how many there are.
struct BT_METADATA_MSG {
    uint32_t type;
    uint32_t piece;
    uint32_t total_size; // 0 when absent
    uint32_t data_offset;
    uint32_t data_length;
};

// Builders of whole framed messages (length, id 20, extended id, payload);
// free with ov_free.
int bt_build_ext_handshake_cmd(char **msg, uint32_t *len);
int bt_build_metadata_request_cmd(char **msg, uint32_t *len, uint8_t peer_metadata_id,
                                  uint32_t piece);

// Parsers of the payload after the extended id. 0, or -1 for a payload that
// is not a dictionary of the expected form (values out of range included).
int bt_extract_ext_handshake(const char *payload, uint32_t len, BT_EXT_HANDSHAKE *out);
int bt_extract_metadata_msg(const char *payload, uint32_t len, BT_METADATA_MSG *out);
