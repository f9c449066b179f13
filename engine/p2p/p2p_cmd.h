// The command codec of the service's peer protocol: every command starts with
// a 9-byte little-endian header (version, length of what follows the first
// eight bytes, command id). Builders write the commands this client sends
// into a buffer from the transport (with room in front for the reliable-UDP
// header); decoders read the commands it accepts and refuse anything cut
// short or with a field length out of bounds.
#pragma once

#include <cstdint>

#include "ptl_transport.h"

enum : uint32_t {
    P2P_CMD_VERSION = 62,
    P2P_CMD_HEADER_LEN = 9,
    P2P_PRODUCT_ID = 339967,
    P2P_GCID_LEN = 20,
    P2P_MAX_ADDRESS_LEN = 23,
    P2P_MAX_TEXT_LEN = 255,
};

enum : uint8_t {
    P2P_CMD_HANDSHAKE = 100,
    P2P_CMD_HANDSHAKE_RESP = 101,
    P2P_CMD_INTERESTED = 102,
    P2P_CMD_INTERESTED_RESP = 103,
    P2P_CMD_INTERESTED_104 = 104,
    P2P_CMD_KEEPALIVE = 105,
    P2P_CMD_REQUEST = 106,
    P2P_CMD_REQUEST_RESP = 107,
    P2P_CMD_CANCEL = 108,
    P2P_CMD_CANCEL_RESP = 109,
    P2P_CMD_REFUSE = 112,
    P2P_CMD_CHOKE = 113,
    P2P_CMD_UNCHOKE = 114,
    P2P_CMD_FIN = 115,
    P2P_CMD_FIN_RESP = 116,
};

enum : uint8_t {
    P2P_RESULT_OK = 0,
    P2P_RESULT_ALREADY_RUNNING = 105, // a handshake on a pipe that is already running
    P2P_RESULT_BUSY = 106,
};

enum : int {
    P2P_ERR_BAD_COMMAND = 11276, // a field length out of bounds or a command cut short
};

struct P2P_CMD_HEADER {
    uint32_t version;
    uint32_t length; // bytes after version and length: the command is length + 8 bytes
    uint8_t id;
};

// What both handshake forms carry after the peer's identity. The optional
// fields arrive only from peers of newer versions.
struct P2P_PEER_TAIL {
    uint32_t product_id;
    uint64_t reserved1;
    uint64_t reserved2;
    uint8_t reachable; // 1 when not behind NAT
    uint32_t reserved3[4];
    uint32_t capability;
    uint32_t value;
    uint8_t flag;
    uint32_t text_length;
    char text[P2P_MAX_TEXT_LEN + 1];
};

struct P2P_HANDSHAKE_CMD {
    P2P_CMD_HEADER header;
    uint32_t session;
    uint8_t flag1;
    uint32_t gcid_length;
    uint8_t gcid[P2P_GCID_LEN];
    uint64_t file_size;
    uint8_t flag2;
    uint32_t peer_id_length;
    char peer_id[PTL_PEERID_LEN + 1];
    uint32_t address_length;
    char address[P2P_MAX_ADDRESS_LEN + 1];
    uint32_t tcp_port;
    P2P_PEER_TAIL tail;
};

struct P2P_HANDSHAKE_RESP_CMD {
    P2P_CMD_HEADER header;
    uint8_t result;
    uint32_t peer_id_length;
    char peer_id[PTL_PEERID_LEN + 1];
    P2P_PEER_TAIL tail;
};

struct P2P_INTERESTED_CMD {
    P2P_CMD_HEADER header;
    uint8_t flag;
    uint32_t zero;
    uint32_t mask;
};

// As accepted, the range entries follow the count; ranges/ranges_left point
// at them inside the decoded bytes.
struct P2P_INTERESTED_RESP_CMD {
    P2P_CMD_HEADER header;
    uint8_t result;
    uint32_t range_count;
    const char *ranges;
    int32_t ranges_left;
};

struct P2P_REQUEST_CMD {
    P2P_CMD_HEADER header;
    uint8_t flag;
    uint64_t offset;
    uint64_t length;
    uint32_t block;
    uint8_t kind;
    uint32_t reserved[6];
    uint8_t tail;
};

struct P2P_REQUEST_RESP_CMD {
    P2P_CMD_HEADER header;
    uint8_t result;
    uint64_t offset;      // version 54 and later
    uint32_t data_length; // version 54 and later
};

// Keepalive, cancel, cancel answer and fin answer: the header alone.
struct P2P_BARE_CMD {
    P2P_CMD_HEADER header;
};

// Builders: fill version, length and id of the record, allocate the buffer
// through the transport (33 bytes of room in front on a non-TCP device) and
// write the command. *length is the whole buffer's length. 0, or the
// allocation's or writer's error (the buffer is then freed).
int build_handshake_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device,
                        P2P_HANDSHAKE_CMD *cmd);
int build_handshake_resp_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device,
                             P2P_HANDSHAKE_RESP_CMD *cmd);
int build_interested_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device,
                         P2P_INTERESTED_CMD *cmd);
int build_interested_resp_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device,
                              P2P_INTERESTED_RESP_CMD *cmd);
int build_request_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device, P2P_REQUEST_CMD *cmd);
int build_keepalive_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device, P2P_BARE_CMD *cmd);
int build_cancel_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device, P2P_BARE_CMD *cmd);
int build_cancel_resp_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device, P2P_BARE_CMD *cmd);
int build_fin_resp_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device, P2P_BARE_CMD *cmd);

// Decoders: clear the record and read it from bytes; 0 or P2P_ERR_BAD_COMMAND.
int extract_handshake_cmd(const char *bytes, uint32_t length, P2P_HANDSHAKE_CMD *cmd);
int extract_handshake_resp_cmd(const char *bytes, uint32_t length, P2P_HANDSHAKE_RESP_CMD *cmd);
int extract_interested_resp_cmd(const char *bytes, uint32_t length, P2P_INTERESTED_RESP_CMD *cmd);
int extract_request_resp_cmd(const char *bytes, uint32_t length, P2P_REQUEST_RESP_CMD *cmd);
int extract_cancel_resp_cmd(const char *bytes, uint32_t length, P2P_BARE_CMD *cmd);
// The next range entry of an interested answer: a sizes byte (low nibble:
// bytes of the start, high nibble: bytes of the length, each at most 8),
// then both values least significant byte first. The cursor moves on; the
// byte cursor's OV_ERR_BUFFER_SHORT when the entry is cut short,
// P2P_ERR_BAD_COMMAND when a size exceeds 8.
int extract_interested_range(P2P_INTERESTED_RESP_CMD *cmd, uint64_t *start, uint64_t *length);
