// Shared between the server list, the server link and its message handlers.
#pragma once

#include <cstdint>

#include "emule_server.h"

enum : uint8_t {
    EMULE_PROTO_EDONKEY = 0xE3,
    EMULE_PROTO_EMULE = 0xC5,
    EMULE_PROTO_PACKED = 0xD4,
};

enum : uint32_t { EMULE_SERVER_HEADER_SIZE = 5 };

// The server of the link (connected or being connected), or none.
EMULE_SERVER *emule_server_current(void);
// The id change: the server's flags and this client's address go to the
// current server and the link counts as logged in.
void emule_server_on_id_change(uint32_t client_id);
// An ov_malloc packet: protocol byte, u32 length, opcode; *cursor and *left
// are positioned after the opcode for the payload of payload_len bytes.
int emule_server_new_packet(uint8_t opcode, uint32_t payload_len, char **packet, char **cursor,
                            int32_t *left);
