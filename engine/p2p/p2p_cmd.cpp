/*
 * Turns peer command records into byte buffers and received bytes back into records. Each builder
 * knows the command's length beforehand, has begin_cmd allocate the buffer and write the header,
 * writes its fields in wire order and leaves end_cmd to hand the buffer over or free it. Decoders
 * clear the record, read through a byte cursor and check its error after groups of reads. The
 * version in a received header decides which optional fields are read. No state is kept between
 * calls, apart from the range cursor that an interested answer carries in its own record.
 */
#include "p2p_cmd.h"

#include <cstring>

#include "ov_errors.h"
#include "ov_reader.h"
#include "ov_writer.h"

namespace
{

enum : uint32_t {
    // The 117 bytes are id (1), session (4), flag1 (1), gcid with its length (24), file size (8),
    // flag2 (1), peer id with its length (20), address length (4), port (4) and the tail without
    // text (50). A field added to the builder must be counted here too, or end_cmd fails.
    HANDSHAKE_FIXED = 117,     // command length without address and trailing text
    HANDSHAKE_RESP_FIXED = 72, // without trailing text
    INTERESTED_LENGTH = 10,
    INTERESTED_RESP_LENGTH = 6, // as built: no ranges
    REQUEST_LENGTH = 48,
    BARE_LENGTH = 1,
    REQUEST_BLOCK = 8192,
    REQUEST_KIND = 5,
    MAX_VALUE_BYTES = 8,
};

// Versions from which the optional fields of both handshake forms appear.
enum : uint32_t {
    V_RESERVED = 52,
    V_DATA_HEADER = 54,
    V_RESERVED3 = 55,
    V_CAPABILITY = 58,
    V_VALUE = 59,
    // The answer's text starts one version earlier than the handshake's, so read_optional_tail
    // takes the text version as an argument.
    V_TEXT_RESP = 60,
    V_TEXT = 61,
};

// ---- writing -----------------------------------------------------------------

struct BUILD {
    char *buffer;
    uint32_t total;
    OV_WRITER w;
};

// Fills the header of the record, allocates the buffer and writes the header.
int begin_cmd(BUILD *b, PTL_DEVICE *device, P2P_CMD_HEADER *header, uint8_t id, uint32_t length)
{
    header->version = P2P_CMD_VERSION;
    header->length = length;
    header->id = id;
    b->buffer = nullptr;
    // The length counts from the id on, so the 8 bytes of version and length are added: a request
    // of 48 becomes 56. The allocation may enlarge total and set offset to leave room in front (33
    // and 89 on a non-TCP device), so the writer starts at offset and gets only the remainder.
    b->total = length + 8;
    uint32_t offset = 0;
    int ret = ptl_malloc_cmd_buffer(&b->buffer, &b->total, &offset, device);
    if (ret != 0)
        return ret;
    ov_writer_init(&b->w, b->buffer + offset, b->total - offset);
    ov_writer_u32(&b->w, header->version);
    ov_writer_u32(&b->w, header->length);
    ov_writer_u8(&b->w, header->id);
    return 0;
}

// Every byte of the command must have been written, no more.
int end_cmd(BUILD *b, char **buffer, uint32_t *length)
{
    // The writer's own error comes first; bytes left over mean that the computed length and the
    // written fields disagree. On failure the outputs stay untouched.
    int ret = b->w.ret != 0 ? b->w.ret : (b->w.left != 0 ? OV_ERR_INVALID_ARGUMENT : 0);
    if (ret != 0) {
        ptl_free_cmd_buffer(b->buffer);
        return ret;
    }
    *buffer = b->buffer;
    *length = b->total;
    return 0;
}

// Used for both the length calculation and the writing, so the two agree: a text length of 300
// counts as 255 in each.
uint32_t clipped_text(const P2P_PEER_TAIL *tail)
{
    return tail->text_length > P2P_MAX_TEXT_LEN ? uint32_t(P2P_MAX_TEXT_LEN) : tail->text_length;
}

// From the product id on; a zero-length text writes nothing.
void write_tail(OV_WRITER *w, P2P_PEER_TAIL *tail)
{
    tail->text_length = clipped_text(tail);
    ov_writer_u32(w, tail->product_id);
    ov_writer_u64(w, tail->reserved1);
    ov_writer_u64(w, tail->reserved2);
    ov_writer_u8(w, tail->reachable);
    for (uint32_t v : tail->reserved3)
        ov_writer_u32(w, v);
    ov_writer_u32(w, tail->capability);
    ov_writer_u32(w, tail->value);
    ov_writer_u8(w, tail->flag);
    ov_writer_u32(w, tail->text_length);
    ov_writer_bytes(w, tail->text, tail->text_length);
}

// The id is the whole body, so nothing is left to write after begin_cmd.
int build_bare(char **buffer, uint32_t *length, PTL_DEVICE *device, P2P_BARE_CMD *cmd, uint8_t id)
{
    BUILD b;
    int ret = begin_cmd(&b, device, &cmd->header, id, BARE_LENGTH);
    return ret != 0 ? ret : end_cmd(&b, buffer, length);
}

// ---- reading -------------------------------------------------------------------

void read_bytes(OV_READER *r, void *out, uint32_t n)
{
    // Copies nothing when n is 0 or no span is returned. The caller must have checked n against
    // the size of out.
    const char *at = n != 0 ? ov_reader_span(r, n) : nullptr;
    if (at)
        std::memcpy(out, at, n);
}

// Little-endian value of n bytes (at most 8).
uint64_t read_var(OV_READER *r, uint32_t n)
{
    const uint8_t *at = reinterpret_cast<const uint8_t *>(n != 0 ? ov_reader_span(r, n) : nullptr);
    uint64_t v = 0;
    // Byte i lands at bit 8 * i: the bytes 34 12 (hex) give 0x1234. The result is also 0 when no
    // span is returned, so the caller has to check the reader.
    for (uint32_t i = 0; at && i < n; ++i)
        v |= uint64_t(at[i]) << (8 * i);
    return v;
}

OV_READER reader(const char *bytes, uint32_t length)
{
    OV_READER r;
    ov_reader_init(&r, bytes, length);
    return r;
}

void read_header(OV_READER *r, P2P_CMD_HEADER *header)
{
    header->version = ov_reader_u32(r);
    header->length = ov_reader_u32(r);
    header->id = ov_reader_u8(r);
}

// A length field that must hold exactly want (or at most want when up_to).
bool length_ok(OV_READER *r, uint32_t got, uint32_t want, bool up_to)
{
    return r->ret == 0 && (up_to ? got <= want : got == want);
}

int result_of(const OV_READER *r)
{
    return r->ret == 0 ? 0 : int(P2P_ERR_BAD_COMMAND);
}

// The fields after the product id that only newer peers send.
int read_optional_tail(OV_READER *r, P2P_PEER_TAIL *tail, uint32_t version, uint32_t text_version)
{
    // Fields that are not read keep the zeros of the cleared record. Version 58, for example,
    // yields the reserved fields, reachable and capability, but no value, flag or text. The tests
    // must stay in wire order.
    if (version < V_RESERVED)
        return 0;
    tail->reserved1 = ov_reader_u64(r);
    tail->reserved2 = ov_reader_u64(r);
    tail->reachable = ov_reader_u8(r);
    if (version >= V_RESERVED3)
        for (uint32_t &v : tail->reserved3)
            v = ov_reader_u32(r);
    if (version >= V_CAPABILITY)
        tail->capability = ov_reader_u32(r);
    if (version >= V_VALUE)
        tail->value = ov_reader_u32(r);
    if (version >= text_version) {
        tail->flag = ov_reader_u8(r);
        uint32_t text_length = ov_reader_u32(r);
        // Only the first 255 bytes of a longer text are kept.
        tail->text_length =
            text_length > P2P_MAX_TEXT_LEN ? uint32_t(P2P_MAX_TEXT_LEN) : text_length;
        // At most 255 bytes go into the 256-byte array, so its cleared last byte still ends the
        // text; the rest of a longer text stays unread.
        read_bytes(r, tail->text, tail->text_length);
    }
    return result_of(r);
}

} // namespace

// ---- builders ------------------------------------------------------------------

int build_handshake_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device, P2P_HANDSHAKE_CMD *cmd)
{
    // An oversized address is refused before anything is allocated, whereas an oversized text is
    // clipped.
    if (cmd->address_length > P2P_MAX_ADDRESS_LEN)
        return OV_ERR_INVALID_ARGUMENT;
    BUILD b;
    // An address of 20 bytes and a text of 10 give a body of 147 and a command of 155 bytes.
    uint32_t body = HANDSHAKE_FIXED + cmd->address_length + clipped_text(&cmd->tail);
    int ret = begin_cmd(&b, device, &cmd->header, P2P_CMD_HANDSHAKE, body);
    if (ret != 0)
        return ret;
    // Both lengths are overwritten with the fixed sizes that HANDSHAKE_FIXED already counts,
    // whatever the caller set.
    cmd->gcid_length = P2P_GCID_LEN;
    cmd->peer_id_length = PTL_PEERID_LEN;
    ov_writer_u32(&b.w, cmd->session);
    ov_writer_u8(&b.w, cmd->flag1);
    ov_writer_u32(&b.w, cmd->gcid_length);
    ov_writer_bytes(&b.w, cmd->gcid, cmd->gcid_length);
    ov_writer_u64(&b.w, cmd->file_size);
    ov_writer_u8(&b.w, cmd->flag2);
    ov_writer_u32(&b.w, cmd->peer_id_length);
    ov_writer_bytes(&b.w, cmd->peer_id, cmd->peer_id_length);
    ov_writer_u32(&b.w, cmd->address_length);
    ov_writer_bytes(&b.w, cmd->address, cmd->address_length);
    ov_writer_u32(&b.w, cmd->tcp_port);
    write_tail(&b.w, &cmd->tail);
    return end_cmd(&b, buffer, length);
}

int build_handshake_resp_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device,
                             P2P_HANDSHAKE_RESP_CMD *cmd)
{
    BUILD b;
    uint32_t body = HANDSHAKE_RESP_FIXED + clipped_text(&cmd->tail);
    int ret = begin_cmd(&b, device, &cmd->header, P2P_CMD_HANDSHAKE_RESP, body);
    if (ret != 0)
        return ret;
    cmd->peer_id_length = PTL_PEERID_LEN;
    ov_writer_u8(&b.w, cmd->result);
    ov_writer_u32(&b.w, cmd->peer_id_length);
    ov_writer_bytes(&b.w, cmd->peer_id, cmd->peer_id_length);
    write_tail(&b.w, &cmd->tail);
    return end_cmd(&b, buffer, length);
}

int build_interested_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device,
                         P2P_INTERESTED_CMD *cmd)
{
    BUILD b;
    int ret = begin_cmd(&b, device, &cmd->header, P2P_CMD_INTERESTED, INTERESTED_LENGTH);
    if (ret != 0)
        return ret;
    ov_writer_u8(&b.w, cmd->flag);
    ov_writer_u32(&b.w, cmd->zero);
    ov_writer_u32(&b.w, cmd->mask);
    return end_cmd(&b, buffer, length);
}

// Built only to answer an interested command: no ranges are ever offered.
int build_interested_resp_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device,
                              P2P_INTERESTED_RESP_CMD *cmd)
{
    BUILD b;
    int ret = begin_cmd(&b, device, &cmd->header, P2P_CMD_INTERESTED_RESP, INTERESTED_RESP_LENGTH);
    if (ret != 0)
        return ret;
    cmd->range_count = 0;
    ov_writer_u8(&b.w, cmd->result);
    ov_writer_u32(&b.w, cmd->range_count);
    return end_cmd(&b, buffer, length);
}

int build_request_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device, P2P_REQUEST_CMD *cmd)
{
    BUILD b;
    int ret = begin_cmd(&b, device, &cmd->header, P2P_CMD_REQUEST, REQUEST_LENGTH);
    if (ret != 0)
        return ret;
    ov_writer_u8(&b.w, cmd->flag);
    ov_writer_u64(&b.w, cmd->offset);
    ov_writer_u64(&b.w, cmd->length);
    ov_writer_u32(&b.w, cmd->block);
    ov_writer_u8(&b.w, cmd->kind);
    for (uint32_t v : cmd->reserved)
        ov_writer_u32(&b.w, v);
    ov_writer_u8(&b.w, cmd->tail);
    return end_cmd(&b, buffer, length);
}

int build_keepalive_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device, P2P_BARE_CMD *cmd)
{
    return build_bare(buffer, length, device, cmd, P2P_CMD_KEEPALIVE);
}

int build_cancel_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device, P2P_BARE_CMD *cmd)
{
    return build_bare(buffer, length, device, cmd, P2P_CMD_CANCEL);
}

int build_cancel_resp_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device, P2P_BARE_CMD *cmd)
{
    return build_bare(buffer, length, device, cmd, P2P_CMD_CANCEL_RESP);
}

int build_fin_resp_cmd(char **buffer, uint32_t *length, PTL_DEVICE *device, P2P_BARE_CMD *cmd)
{
    return build_bare(buffer, length, device, cmd, P2P_CMD_FIN_RESP);
}

// ---- decoders ------------------------------------------------------------------

int extract_handshake_cmd(const char *bytes, uint32_t length, P2P_HANDSHAKE_CMD *cmd)
{
    *cmd = P2P_HANDSHAKE_CMD{};
    OV_READER r = reader(bytes, length);
    read_header(&r, &cmd->header);
    cmd->session = ov_reader_u32(&r);
    cmd->flag1 = ov_reader_u8(&r);
    cmd->gcid_length = ov_reader_u32(&r);
    // The length must be checked before the read, as it sets how many bytes go into the fixed
    // array.
    if (!length_ok(&r, cmd->gcid_length, P2P_GCID_LEN, false))
        return P2P_ERR_BAD_COMMAND;
    read_bytes(&r, cmd->gcid, cmd->gcid_length);
    cmd->file_size = ov_reader_u64(&r);
    cmd->flag2 = ov_reader_u8(&r);
    cmd->peer_id_length = ov_reader_u32(&r);
    if (!length_ok(&r, cmd->peer_id_length, PTL_PEERID_LEN, false))
        return P2P_ERR_BAD_COMMAND;
    read_bytes(&r, cmd->peer_id, cmd->peer_id_length);
    cmd->address_length = ov_reader_u32(&r);
    // Up to 23 bytes fit with the array's last zero still in place; 0 is accepted and leaves the
    // address empty.
    if (!length_ok(&r, cmd->address_length, P2P_MAX_ADDRESS_LEN, true))
        return P2P_ERR_BAD_COMMAND;
    read_bytes(&r, cmd->address, cmd->address_length);
    cmd->tcp_port = ov_reader_u32(&r);
    cmd->tail.product_id = ov_reader_u32(&r);
    // Checked here because read_optional_tail returns 0 without looking at the reader when the
    // version is below 52.
    if (r.ret != 0)
        return P2P_ERR_BAD_COMMAND;
    return read_optional_tail(&r, &cmd->tail, cmd->header.version, V_TEXT);
}

// A result other than P2P_RESULT_OK also returns 0, with peer id and tail still zero, so the
// caller must look at the result before using them.
int extract_handshake_resp_cmd(const char *bytes, uint32_t length, P2P_HANDSHAKE_RESP_CMD *cmd)
{
    *cmd = P2P_HANDSHAKE_RESP_CMD{};
    OV_READER r = reader(bytes, length);
    read_header(&r, &cmd->header);
    cmd->result = ov_reader_u8(&r);
    if (r.ret != 0)
        return P2P_ERR_BAD_COMMAND;
    // A refusal carries nothing more that matters: the caller judges the result.
    if (cmd->result != P2P_RESULT_OK)
        return 0;
    cmd->peer_id_length = ov_reader_u32(&r);
    if (!length_ok(&r, cmd->peer_id_length, PTL_PEERID_LEN, false))
        return P2P_ERR_BAD_COMMAND;
    read_bytes(&r, cmd->peer_id, cmd->peer_id_length);
    cmd->tail.product_id = ov_reader_u32(&r);
    if (r.ret != 0)
        return P2P_ERR_BAD_COMMAND;
    return read_optional_tail(&r, &cmd->tail, cmd->header.version, V_TEXT_RESP);
}

int extract_interested_resp_cmd(const char *bytes, uint32_t length, P2P_INTERESTED_RESP_CMD *cmd)
{
    *cmd = P2P_INTERESTED_RESP_CMD{};
    OV_READER r = reader(bytes, length);
    read_header(&r, &cmd->header);
    cmd->result = ov_reader_u8(&r);
    cmd->range_count = ov_reader_u32(&r);
    if (r.ret != 0)
        return P2P_ERR_BAD_COMMAND;
    // These point into the caller's bytes, which must therefore outlive the range reads. The
    // entries are not compared with range_count here.
    cmd->ranges = r.at;
    cmd->ranges_left = r.left;
    return 0;
}

// The range_count field is neither checked nor changed, so the caller counts the entries. The
// bytes 21 05 00 10 (hex) give a start of 5 from one byte and a length of 4096 from two.
int extract_interested_range(P2P_INTERESTED_RESP_CMD *cmd, uint64_t *start, uint64_t *length)
{
    OV_READER r = reader(cmd->ranges, uint32_t(cmd->ranges_left));
    uint8_t sizes = ov_reader_u8(&r);
    uint32_t start_bytes = sizes & 0x0F;
    uint32_t length_bytes = sizes >> 4;
    if (r.ret == 0 && (start_bytes > MAX_VALUE_BYTES || length_bytes > MAX_VALUE_BYTES))
        return P2P_ERR_BAD_COMMAND;
    *start = read_var(&r, start_bytes);
    *length = read_var(&r, length_bytes);
    // The cursor is stored only after a complete entry, so a failed call leaves it at the same
    // entry, though start and length have already been overwritten.
    if (r.ret != 0)
        return r.ret;
    cmd->ranges = r.at;
    cmd->ranges_left = r.left;
    return 0;
}

int extract_request_resp_cmd(const char *bytes, uint32_t length, P2P_REQUEST_RESP_CMD *cmd)
{
    *cmd = P2P_REQUEST_RESP_CMD{};
    OV_READER r = reader(bytes, length);
    read_header(&r, &cmd->header);
    cmd->result = ov_reader_u8(&r);
    // Below version 54 neither field is read and both stay 0.
    if (cmd->header.version >= V_DATA_HEADER) {
        cmd->offset = ov_reader_u64(&r);
        cmd->data_length = ov_reader_u32(&r);
    }
    return result_of(&r);
}

// Needs only the 9 header bytes; the id is returned in the record, not compared with the expected
// command.
int extract_cancel_resp_cmd(const char *bytes, uint32_t length, P2P_BARE_CMD *cmd)
{
    *cmd = P2P_BARE_CMD{};
    OV_READER r = reader(bytes, length);
    read_header(&r, &cmd->header);
    return result_of(&r);
}
