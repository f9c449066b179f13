// The offline service's binary packets: a 20-byte little-endian header
// (version 14, sequence, length, client flag, compression, command), a
// little-endian body, and everything from byte 12 on encrypted block by
// block with AES-128 under the MD5 of the packet's first 8 bytes, padded as
// PKCS#7. Writers skip a field that does not fit; readers leave a field past
// the end of a reply, and every later one, at zero, and the parsers refuse a
// reply that ends before a field they cannot do without (its result, a task
// id, an entry or block it declares) with LX_SHORT_REPLY.
#pragma once

#include <cstdint>

enum : uint32_t {
    LX_HEADER_SIZE = 20,
    LX_CIPHER_OFFSET = 12,
    LX_VERSION = 14,
    LX_BUFFER_SIZE = 16384,
    LX_COMPRESSED = 256,
};

enum : int32_t {
    // A reply that decrypts but ends before what its command must carry.
    LX_SHORT_REPLY = -1,
};

enum : int32_t {
    LX_FLAG_MEMBER = 0x10000000, // commands 16, 17, 10, 20 and 7
    LX_FLAG_CLIENT = 0x07000000, // commands 35, 12, 13 and 9
};

enum : uint16_t {
    LX_CMD_BT_INFO = 7,
    LX_CMD_FLUX = 9,
    LX_CMD_DELETE = 10,
    LX_CMD_CREATE = 12,
    LX_CMD_CREATE_BT = 13,
    LX_CMD_USER_INFO = 16,
    LX_CMD_OVERDUE_LIST = 17,
    LX_CMD_DELAY = 20,
    LX_CMD_TASK_LIST = 35,
};

// A packet under construction. The last 16 bytes of the buffer are kept for
// the cipher's padding.
struct LX_WRITER {
    char *start;
    char *pos;
    int32_t left;
};

void lx_writer_init(LX_WRITER *w, char *buffer, uint32_t capacity);
void lx_put_i8(LX_WRITER *w, int8_t v);
void lx_put_i16(LX_WRITER *w, int16_t v);
void lx_put_i32(LX_WRITER *w, int32_t v);
void lx_put_i64(LX_WRITER *w, int64_t v);
void lx_put_bytes(LX_WRITER *w, const void *data, uint32_t length);
// An int32 count and the bytes.
void lx_put_string(LX_WRITER *w, const char *text, uint32_t length);
void lx_put_text(LX_WRITER *w, const char *text); // zero-terminated
// 40 upper-case hexadecimal characters, or the count 0 alone for an id that
// is all zero.
void lx_put_hex_id(LX_WRITER *w, const uint8_t *cid);
uint32_t lx_written(const LX_WRITER *w);
// An int32 length of the bytes that follow, filled in by lx_end_block.
char *lx_begin_block(LX_WRITER *w);
void lx_end_block(LX_WRITER *w, char *block);

// Header with length 0, then the manager's jump key, user id and (with_vip)
// VIP rank; the sequence is taken from the manager.
void lx_put_header(LX_WRITER *w, int32_t client_flag, uint16_t command);
void lx_put_prefix(LX_WRITER *w, bool with_vip);
// Sets the length field and encrypts; the packet's length to send.
uint32_t lx_finish_packet(LX_WRITER *w);

// Encrypts length bytes in place (the buffer holds at least length + 16) and
// gives the length to send.
uint32_t lx_aes_encrypt(uint8_t *packet, uint32_t length);
// Decrypts a reply in place: -1 unless its length is 12 plus a positive
// multiple of 16 and its last plain byte is 1 to 16; else the plain length.
int lx_aes_decrypt(uint8_t *packet, uint32_t length, uint32_t *plain_length);

// A reply body being read.
struct LX_READER {
    const char *pos;
    int32_t left;
    bool ended; // a field ran past the end: every later read gives zero
};

void lx_reader_init(LX_READER *r, const char *data, uint32_t length);
int8_t lx_get_i8(LX_READER *r);
int16_t lx_get_i16(LX_READER *r);
int32_t lx_get_i32(LX_READER *r);
int64_t lx_get_i64(LX_READER *r);
void lx_skip(LX_READER *r, uint32_t length);
// A string field in place: its bytes and count (none when it runs past the
// end, which ends the reader).
bool lx_get_string_view(LX_READER *r, const char **text, uint32_t *length);
void lx_skip_string(LX_READER *r);
// A string copied when shorter than size (zero-terminated); a longer one is
// skipped whole and out stays as it was. False when skipped or absent.
bool lx_get_string(LX_READER *r, char *out, uint32_t size);
// A sub-block: int32 m and m bytes; sub reads them, and r moves past them
// however many sub reads. False when the block runs past the end.
bool lx_get_block(LX_READER *r, LX_READER *sub);
// Whether count blocks follow whole (false for a negative count); r does not
// move. Parsers check a reply's declared entries before they take any, so
// that a cut reply changes nothing.
bool lx_whole_blocks(const LX_READER *r, int32_t count);

// A decrypted reply whose body (after the header) is ready to read; an
// inflated body is held in inflated (ov_free it).
struct LX_REPLY {
    uint16_t command;
    uint16_t compression;
    LX_READER body;
    char *inflated;
};
// Decrypts data in place and opens its body; with may_inflate a compressed
// body is inflated (parsed as it is when that fails). -1 for a reply that
// does not decrypt or is shorter than a header.
int lx_reply_open(char *data, uint32_t length, bool may_inflate, LX_REPLY *reply);
void lx_reply_close(LX_REPLY *reply);

// Service code maps.
int32_t lx_pt_server_errcode_to_em_errcode(int32_t code);
int32_t lx_pt_high_speed_errcode_to_em_errcode(int32_t code);
// A reply's state index to a task state bit.
int32_t lx_pt_state_index_to_state(int32_t index);
// A reply's file type number to a suffix; null for numbers not listed.
const char *lx_pt_file_type_to_file_suffix(int32_t type);
// Days from a remaining lifetime in seconds; round_up gives 1 for 1 to 86400.
int32_t lx_days_left(int64_t seconds, bool round_up);
