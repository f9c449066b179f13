// Field readers and the packet start that every command module shares.
#pragma once

#include <cstdint>

#include "lx_protocol.h"
#include "vaveri_records.h"

enum : uint32_t { LX_HEX_ID_LENGTH = 40 };

// Header and common prefix (with the VIP rank) of a request.
void lx_begin_packet(LX_WRITER *w, char *buffer, int32_t client_flag, uint16_t command);
// 40 hexadecimal characters into a 20-byte id; other texts leave it.
void lx_hex_to_cid(const char *text, uint32_t length, uint8_t *cid);
// A content id string: 40 hexadecimal characters, or empty.
void lx_read_cid(LX_READER *r, uint8_t *cid);
// A create reply's message: true when it says the task exists already.
bool lx_read_same_task(LX_READER *r);
// A create reply's word and five values, carried to the caller.
void lx_read_reply_values(LX_READER *r, VAVERI_CREATE_TASK_RESULT *result);

// A name string shorter than 512 bytes, by the name text rules; a longer one
// is skipped.
void lx_read_name(LX_READER *r, char *name);
