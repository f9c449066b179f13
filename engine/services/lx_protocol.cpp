// Packet framing, cipher and field codecs of the offline service.
#include "lx_protocol.h"

#include <cstring>

#include "ov_aes.h"
#include "ov_byte_order.h"
#include "ov_cid.h"
#include "ov_cursor.h"
#include "ov_gzip.h"
#include "ov_md5.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "vaveri_records.h"
#include "vaveri_state.h"

namespace
{

// Builds and opens the service's binary packets. A request starts with lx_writer_init and
// lx_put_header, goes on with the prefix and the command's fields, and ends in lx_finish_packet,
// which sets the length and encrypts in place. A reply goes the other way: lx_reply_open decrypts
// it, inflates the body if asked and hands over a reader for the field getters. Writer and reader
// each carry the room left, which is checked before data moves. The tables at the end turn service
// numbers into the client's own values.
enum : uint32_t {
    AES_BLOCK = 16,
    HEX_ID_LENGTH = 40,
    SECONDS_PER_DAY = 86400,
};

// The key comes from the version and sequence fields, which travel unencrypted, so a reply can be
// opened from its own bytes. The length at byte 8 is outside the hashed part and may change
// without changing the key.
void packet_key(const uint8_t *packet, AES_CTX *ctx)
{
    uint8_t key[16];
    MD5_CTX md5;
    md5_initialize(&md5);
    md5_update(&md5, packet, 8);
    md5_finish(&md5, key);
    aes_init(ctx, sizeof(key), key);
}

} // namespace

// ---- writing ----------------------------------------------------------------------------------

void lx_writer_init(LX_WRITER *w, char *buffer, uint32_t capacity)
{
    w->start = w->pos = buffer;
    // For example, a 16384-byte buffer offers 16368 bytes to the fields. The capacity must exceed
    // 16, as the subtraction is unsigned.
    w->left = (int32_t)(capacity - AES_BLOCK);
}

void lx_put_i8(LX_WRITER *w, int8_t v)
{
    ov_set_int8(&w->pos, &w->left, v);
}

void lx_put_i16(LX_WRITER *w, int16_t v)
{
    ov_set_int16_to_lt(&w->pos, &w->left, v);
}

void lx_put_i32(LX_WRITER *w, int32_t v)
{
    ov_set_int32_to_lt(&w->pos, &w->left, v);
}

void lx_put_i64(LX_WRITER *w, int64_t v)
{
    ov_set_int64_to_lt(&w->pos, &w->left, v);
}

void lx_put_bytes(LX_WRITER *w, const void *data, uint32_t length)
{
    // An empty field may come with a null pointer, which must not reach the copy.
    if (length > 0)
        ov_set_bytes(&w->pos, &w->left, static_cast<const char *>(data), (int32_t)length);
}

void lx_put_string(LX_WRITER *w, const char *text, uint32_t length)
{
    // The count goes out only with its bytes, so a string never half fits.
    if ((int64_t)length + 4 > w->left)
        return;
    lx_put_i32(w, (int32_t)length);
    lx_put_bytes(w, text, length);
}

// A null text is written as an empty string, a count of 0 with no bytes.
void lx_put_text(LX_WRITER *w, const char *text)
{
    lx_put_string(w, text, text ? (uint32_t)strlen(text) : 0);
}

void lx_put_hex_id(LX_WRITER *w, const uint8_t *cid)
{
    if (!ov_is_cid_valid(cid)) {
        lx_put_i32(w, 0);
        return;
    }
    char hex[HEX_ID_LENGTH];
    str2hex(cid, VAVERI_CID_SIZE, hex, sizeof(hex));
    lx_put_string(w, hex, sizeof(hex));
}

uint32_t lx_written(const LX_WRITER *w)
{
    return (uint32_t)(w->pos - w->start);
}

// Returns the place of the length, not of the content; the caller keeps it for lx_end_block. The 0
// only holds the four bytes until then.
char *lx_begin_block(LX_WRITER *w)
{
    char *block = w->pos;
    lx_put_i32(w, 0);
    return block;
}

void lx_end_block(LX_WRITER *w, char *block)
{
    // A length that did not fit was never written: nothing to fill in.
    if (w->pos < block + 4)
        return;
    // The length does not count itself: with 10 bytes of content pos is 14 past block, and 10 is
    // stored.
    ov_store_le32(reinterpret_cast<uint8_t *>(block), (uint32_t)(w->pos - block - 4));
}

// The field order fixes the offsets used elsewhere: the key covers bytes 0 to 7, the length sits
// at 8, encryption starts at 12, and compression and command are at 16 and 18. It must be the
// first thing written.
void lx_put_header(LX_WRITER *w, int32_t client_flag, uint16_t command)
{
    lx_put_i32(w, LX_VERSION);
    lx_put_i32(w, (int32_t)lx_get_cmd_protocal_seq());
    lx_put_i32(w, 0);
    lx_put_i32(w, client_flag);
    lx_put_i16(w, 0);
    lx_put_i16(w, (int16_t)command);
}

void lx_put_prefix(LX_WRITER *w, bool with_vip)
{
    lx_put_string(w, reinterpret_cast<const char *>(g_lx.jump_key), g_lx.jump_key_length);
    lx_put_i64(w, (int64_t)g_lx.user_id);
    if (with_vip)
        lx_put_i8(w, (int8_t)g_lx.vip_rank);
}

uint32_t lx_finish_packet(LX_WRITER *w)
{
    uint32_t length = lx_written(w);
    uint8_t *packet = reinterpret_cast<uint8_t *>(w->start);
    // Counts the body without the header. lx_aes_encrypt then replaces it with the encrypted size,
    // which is known only after padding.
    ov_store_le32(packet + 8, length - LX_HEADER_SIZE);
    return lx_aes_encrypt(packet, length);
}

// ---- cipher -----------------------------------------------------------------------------------

uint32_t lx_aes_encrypt(uint8_t *packet, uint32_t length)
{
    AES_CTX ctx;
    packet_key(packet, &ctx);
    uint32_t plain = length - LX_CIPHER_OFFSET;
    // Between 1 and 16, never 0, so the receiver can always read the pad size from the last byte.
    // A 50-byte packet has 38 bytes to encrypt, gets 10 of padding and goes out as 12 + 48 = 60.
    // With 32 bytes to encrypt a full block of 16 is added.
    uint32_t pad = AES_BLOCK - plain % AES_BLOCK;
    memset(packet + length, (int)pad, pad);
    uint32_t cipher = plain + pad;
    for (uint32_t i = 0; i < cipher; i += AES_BLOCK) {
        uint8_t *block = packet + LX_CIPHER_OFFSET + i;
        aes_cipher(&ctx, block, block);
    }
    ov_store_le32(packet + 8, cipher);
    return LX_CIPHER_OFFSET + cipher;
}

// Undoes the padding of lx_aes_encrypt: a 60-byte packet whose last plain byte is 10 gives 50. The
// length written includes the 12 unencrypted bytes. After a bad pad byte the buffer has already
// been decrypted and cannot be tried again.
int lx_aes_decrypt(uint8_t *packet, uint32_t length, uint32_t *plain_length)
{
    if (length <= LX_CIPHER_OFFSET || (length - LX_CIPHER_OFFSET) % AES_BLOCK != 0)
        return -1;
    AES_CTX ctx;
    packet_key(packet, &ctx);
    for (uint32_t i = LX_CIPHER_OFFSET; i < length; i += AES_BLOCK)
        aes_invcipher(&ctx, packet + i, packet + i);
    uint8_t pad = packet[length - 1];
    if (pad < 1 || pad > AES_BLOCK)
        return -1;
    *plain_length = length - pad;
    return 0;
}

// ---- reading ----------------------------------------------------------------------------------

void lx_reader_init(LX_READER *r, const char *data, uint32_t length)
{
    r->pos = data;
    r->left = (int32_t)length;
    r->ended = false;
}

namespace
{

// Checks only; the caller moves the reader. Once a field does not fit, ended stays set, so a
// shorter field after it cannot be read from the wrong place. The comparison is in 64 bits so that
// a large width does not turn negative.
bool take(LX_READER *r, uint32_t width)
{
    if (r->ended || r->left < (int64_t)width) {
        r->ended = true;
        return false;
    }
    return true;
}

} // namespace

int8_t lx_get_i8(LX_READER *r)
{
    if (!take(r, 1))
        return 0;
    int8_t v = (int8_t)*r->pos;
    r->pos += 1, r->left -= 1;
    return v;
}

int16_t lx_get_i16(LX_READER *r)
{
    if (!take(r, 2))
        return 0;
    int16_t v = (int16_t)ov_load_le16(reinterpret_cast<const uint8_t *>(r->pos));
    r->pos += 2, r->left -= 2;
    return v;
}

int32_t lx_get_i32(LX_READER *r)
{
    if (!take(r, 4))
        return 0;
    int32_t v = (int32_t)ov_load_le32(reinterpret_cast<const uint8_t *>(r->pos));
    r->pos += 4, r->left -= 4;
    return v;
}

int64_t lx_get_i64(LX_READER *r)
{
    if (!take(r, 8))
        return 0;
    int64_t v = (int64_t)ov_load_le64(reinterpret_cast<const uint8_t *>(r->pos));
    r->pos += 8, r->left -= 8;
    return v;
}

void lx_skip(LX_READER *r, uint32_t length)
{
    if (take(r, length))
        r->pos += length, r->left -= (int32_t)length;
}

// A count of 0 succeeds with length 0. A negative count ends the reader just as one past the end
// does. The text is not terminated and points into the reply, so it lasts only as long as that
// buffer.
bool lx_get_string_view(LX_READER *r, const char **text, uint32_t *length)
{
    int32_t count = lx_get_i32(r);
    if (r->ended || count < 0 || !take(r, (uint32_t)count)) {
        r->ended = true;
        return false;
    }
    *text = r->pos;
    *length = (uint32_t)count;
    r->pos += count, r->left -= count;
    return true;
}

void lx_skip_string(LX_READER *r)
{
    const char *text = nullptr;
    uint32_t length = 0;
    lx_get_string_view(r, &text, &length);
}

bool lx_get_string(LX_READER *r, char *out, uint32_t size)
{
    const char *text = nullptr;
    uint32_t length = 0;
    // The terminator needs a byte too: a size of 64 takes at most 63 characters. The reader has
    // already passed the string by now, so the next field reads correctly even when this one is
    // refused.
    if (!lx_get_string_view(r, &text, &length) || length >= size)
        return false;
    memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

bool lx_get_block(LX_READER *r, LX_READER *sub)
{
    const char *text = nullptr;
    uint32_t length = 0;
    if (!lx_get_string_view(r, &text, &length))
        return false;
    // sub has its own ended mark, so running past the end of a block does not stop the outer
    // reader.
    lx_reader_init(sub, text, length);
    return true;
}

bool lx_whole_blocks(const LX_READER *r, int32_t count)
{
    if (count < 0)
        return false;
    // Walking on a copy leaves the caller's reader at the first block.
    LX_READER walk = *r;
    LX_READER block;
    for (int32_t i = 0; i < count; ++i)
        if (!lx_get_block(&walk, &block))
            return false;
    return true;
}

// Without inflation the body reader points into data, so data must outlive the reply. The
// compression and command fields lie in the encrypted part and can be read only after decryption.
int lx_reply_open(char *data, uint32_t length, bool may_inflate, LX_REPLY *reply)
{
    // Clears inflated before anything can fail, so lx_reply_close may follow a failed open.
    memset(reply, 0, sizeof(*reply));
    uint8_t *packet = reinterpret_cast<uint8_t *>(data);
    uint32_t plain = 0;
    if (lx_aes_decrypt(packet, length, &plain) != 0 || plain < LX_HEADER_SIZE)
        return -1;
    reply->compression = ov_load_le16(packet + 16);
    reply->command = ov_load_le16(packet + 18);
    const char *body = data + LX_HEADER_SIZE;
    uint32_t body_length = plain - LX_HEADER_SIZE;
    lx_reader_init(&reply->body, body, body_length);
    if (may_inflate && reply->compression == LX_COMPRESSED) {
        char *out = nullptr;
        uint32_t out_length = 0;
        // A body that does not inflate is read as it came.
        if (ov_zlib_uncompress(body, body_length, &out, &out_length) == 0) {
            reply->inflated = out;
            lx_reader_init(&reply->body, out, out_length);
        }
    }
    return 0;
}

void lx_reply_close(LX_REPLY *reply)
{
    if (reply->inflated)
        ov_free(reply->inflated);
    // Makes a second close harmless; a body reader over the inflated text must not be used after
    // the first.
    reply->inflated = nullptr;
}

// ---- tables -----------------------------------------------------------------------------------

int32_t lx_pt_server_errcode_to_em_errcode(int32_t code)
{
    if (code == 28 || code == 10)
        return VAVERI_ERR_SERVICE_BUSY;
    if (code == 8)
        return VAVERI_ERR_SERVICE_8;
    return code;
}

int32_t lx_pt_high_speed_errcode_to_em_errcode(int32_t code)
{
    switch (code) {
    case 101:
        return VAVERI_ERR_FLUX_101;
    case 500:
        return VAVERI_ERR_FLUX_500;
    case 501:
        return VAVERI_ERR_FLUX_501;
    case 502:
        return VAVERI_ERR_FLUX_502;
    case 503:
        return VAVERI_ERR_FLUX_503;
    }
    return code;
}

// Indexes 3 and 4 both mean failed, and so does an index outside 0 to 5, which keeps an unknown
// state from reading past the table.
int32_t lx_pt_state_index_to_state(int32_t index)
{
    static const int32_t states[] = {VAVERI_WAITING, VAVERI_DOWNLOADING, VAVERI_FINISHED,
                                     VAVERI_FAILED,  VAVERI_FAILED,      VAVERI_PAUSED};
    return index >= 0 && index < 6 ? states[index] : VAVERI_FAILED;
}

const char *lx_pt_file_type_to_file_suffix(int32_t type)
{
    static const struct {
        int32_t type;
        const char *suffix;
    } table[] = {
        {10, "rmvb"}, {11, "rm"},   {12, "avi"}, {13, "mkv"},  {14, "wmv"},     {15, "mp4"},
        {16, "3gp"},  {17, "m4v"},  {18, "flv"}, {19, "ts"},   {21, "mov"},     {22, "mpg"},
        {23, "mpeg"}, {24, "asf"},  {25, "swf"}, {40, "mp3"},  {44, "wma"},     {45, "wav"},
        {50, "jpg"},  {51, "jpeg"}, {52, "gif"}, {53, "png"},  {54, "bmp"},     {60, "rar"},
        {61, "zip"},  {62, "iso"},  {70, "txt"}, {71, "ppt"},  {72, "pptx"},    {73, "xls"},
        {74, "xlsx"}, {75, "pdf"},  {81, "doc"}, {82, "docx"}, {83, "cpp"},     {84, "c"},
        {85, "h"},    {90, "exe"},  {91, "msi"}, {92, "apk"},  {95, "torrent"},
    };
    for (const auto &entry : table)
        if (entry.type == type)
            return entry.suffix;
    return nullptr;
}

// Rounding up applies only within the last day: 3600 seconds give 1 with round_up and 0 without,
// while 100000 give 1 either way. Zero stays 0, and a negative lifetime shorter than a day also
// gives 0.
int32_t lx_days_left(int64_t seconds, bool round_up)
{
    if (round_up && seconds >= 1 && seconds <= SECONDS_PER_DAY)
        return 1;
    return (int32_t)(seconds / SECONDS_PER_DAY);
}
