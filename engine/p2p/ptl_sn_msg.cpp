// The super-node commands on the wire: little-endian integers, IPv4
// addresses as 4 bytes in network order, every peer id as a 32-bit length 16
// and its 16 bytes. A received command is read field by field with every
// length checked; a field that is not there refuses the whole command.
#include <cstring>

#include "ov_byte_order.h"
#include "ov_cursor.h"
#include "ov_mem.h"
#include "ov_writer.h"
#include "ptl_sn.h"

namespace
{

// Must equal the 5 bytes that begin writes, a 32-bit version and an 8-bit id; otherwise finish
// refuses every built command.
constexpr uint32_t HEADER = PTL_UDP_HEADER;
// 20 bytes: the 32-bit length and the 16 characters.
constexpr uint32_t PEERID_FIELD = 4 + PTL_PEERID_LEN;
// Answers from these versions on carry the fields named after them.
constexpr uint32_t PEER_SN_WANTED_VERSION = 51;
constexpr uint32_t CALL_RESP_PORT3_VERSION = 59;

// A reader that keeps its first failure, like the platform's writer.
struct READER {
    char *at;
    int32_t left;
    int ret;
};

// After an earlier failure the value is 0 and the reader does not move. parse_body can therefore
// read on without checking each step, as long as r->ret is tested at the end.
void read_u8(READER *r, uint8_t *v)
{
    int8_t x = 0;
    if (r->ret == 0)
        r->ret = ov_get_int8(&r->at, &r->left, &x);
    *v = uint8_t(x);
}

// The cursor gives signed values and the cast restores them: port 50000 arrives as -15536 and
// becomes 50000 again.
void read_u16(READER *r, uint16_t *v)
{
    int16_t x = 0;
    if (r->ret == 0)
        r->ret = ov_get_int16_from_lt(&r->at, &r->left, &x);
    *v = uint16_t(x);
}

void read_u32(READER *r, uint32_t *v)
{
    int32_t x = 0;
    if (r->ret == 0)
        r->ret = ov_get_int32_from_lt(&r->at, &r->left, &x);
    *v = uint32_t(x);
}

// The address stays in network order: its bytes as they came.
void read_ip(READER *r, uint32_t *v)
{
    *v = 0;
    // Copied as raw bytes instead of through read_u32, which would reorder them on a big-endian
    // machine.
    if (r->ret == 0)
        r->ret = ov_get_bytes(&r->at, &r->left, reinterpret_cast<char *>(v), 4);
}

void read_peer_id(READER *r, char out[PTL_PEERID_LEN + 1])
{
    uint32_t length = 0;
    read_u32(r, &length);
    // Refused before any character is copied, so a false length can neither overrun out nor shift
    // the fields that follow.
    if (r->ret == 0 && length != PTL_PEERID_LEN)
        r->ret = -1;
    if (r->ret == 0)
        r->ret = ov_get_bytes(&r->at, &r->left, out, PTL_PEERID_LEN);
    // Written on failure too, so the id is a terminated string in every case.
    out[PTL_PEERID_LEN] = '\0';
}

// Reads fields in wire order, so the order of the calls is the format. The skip variables take
// fields this client does not use but must step over. Bytes after the last field are ignored.
void parse_body(READER *r, PTL_SN_MSG *m)
{
    uint8_t skip8 = 0;
    uint16_t skip16 = 0;
    uint32_t skip32 = 0;
    switch (m->id) {
    case PTL_CMD_SOMEONE_CALLS:
        // 36 bytes after the header: 20 for the id, 4 for the address, 2 + 2 for port1 and vport,
        // 4 skipped, 2 + 2 for port2 and port3.
        read_peer_id(r, m->peer_id);
        read_ip(r, &m->ip);
        read_u16(r, &m->port1);
        read_u16(r, &m->vport);
        read_u32(r, &skip32);
        read_u16(r, &m->port2);
        read_u16(r, &m->port3);
        break;
    case PTL_CMD_PUNCH_HOLE:
        read_peer_id(r, m->peer_id);
        read_u16(r, &m->port1);
        read_u16(r, &m->port2);
        break;
    case PTL_CMD_SN_LOGOUT:
    case PTL_CMD_PING_RESP:
        read_peer_id(r, m->peer_id);
        break;
    case PTL_CMD_TCP_BROKER:
    case PTL_CMD_UDP_BROKER:
        read_u32(r, &m->number);
        read_ip(r, &m->ip);
        read_u16(r, &m->port1);
        // The TCP form ends after 10 bytes; the UDP form adds the requester's id for 30.
        if (m->id == PTL_CMD_UDP_BROKER)
            read_peer_id(r, m->peer_id);
        break;
    case PTL_CMD_CALL_SOMEONE_RESP:
        read_peer_id(r, m->peer_id);
        read_peer_id(r, m->other_id);
        read_u8(r, &m->result);
        // A result of 0 ends the command here and leaves address and ports at zero. A failed read
        // also gives 0, but then r->ret refuses the command.
        if (m->result == 0)
            break;
        read_ip(r, &m->ip);
        read_u16(r, &m->port1);
        read_u16(r, &m->vport);
        read_u32(r, &skip32);
        read_u16(r, &m->port2);
        // For older versions port3 stays 0 from the cleared message.
        if (m->version >= CALL_RESP_PORT3_VERSION)
            read_u16(r, &m->port3);
        break;
    case PTL_CMD_GET_MY_SN_RESP:
        read_u8(r, &skip8);
        read_u8(r, &m->result);
        read_u16(r, &skip16);
        read_u32(r, &m->count);
        // With a count of 0 no super node follows and the id stays empty. With more than one, only
        // the first is read.
        if (m->count == 0)
            break;
        read_peer_id(r, m->peer_id);
        read_ip(r, &m->ip);
        read_u16(r, &m->port1);
        break;
    case PTL_CMD_GET_PEER_SN_RESP:
        // Without the wanted peer's id an answer cannot be matched.
        if (m->version < PEER_SN_WANTED_VERSION)
            r->ret = -1;
        read_u8(r, &skip8);
        read_u8(r, &m->result);
        read_u32(r, &skip32);
        read_peer_id(r, m->peer_id);
        read_ip(r, &m->ip);
        read_u16(r, &m->port1);
        // The peer that was asked about, by which ptl_sn_handle_peer_sn finds the waiting lookup.
        read_peer_id(r, m->other_id);
        break;
    default:
        r->ret = -1;
    }
}

// A buffer for a command of this size, with its header written.
int begin(OV_WRITER *w, uint8_t id, uint32_t size, char **out, uint32_t *length)
{
    *out = nullptr;
    // On failure *out stays null and *length is not set, so the caller has nothing to free.
    int ret = ov_malloc(size, reinterpret_cast<void **>(out));
    if (ret != 0)
        return ret;
    *length = size;
    ov_writer_init(w, *out, size);
    ov_writer_u32(w, PTL_VERSION);
    ov_writer_u8(w, id);
    return 0;
}

// The writer puts the length before the characters, which together must fill the 20 bytes of
// PEERID_FIELD.
void write_peer_id(OV_WRITER *w, const char *peer_id)
{
    ov_writer_lp(w, peer_id, PTL_PEERID_LEN);
}

void write_ip(OV_WRITER *w, uint32_t ip)
{
    // Written as bytes because the value is already in network order; ov_writer_u32 would treat it
    // as a number.
    ov_writer_bytes(w, &ip, 4);
}

// Every builder fills its buffer exactly; a slip is a fault of this file.
int finish(OV_WRITER *w, char **out)
{
    // Space left over counts as a failure like an overrun does, so a size that does not match the
    // fields written never reaches the network. The buffer is freed and *out cleared.
    if (w->ret == 0 && w->left == 0)
        return 0;
    ov_free(*out);
    *out = nullptr;
    return w->ret != 0 ? w->ret : -1;
}

// FNV-1a over the command's first bytes: a check value of this client's own.
uint64_t check_value(const char *bytes, uint32_t length)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < length; ++i) {
        // The cast matters where char is signed: 0x80 would otherwise widen to 0xFFFFFFFFFFFFFF80
        // and change the upper bits too. The product wraps at 64 bits, as the hash expects.
        h ^= uint8_t(bytes[i]);
        h *= 0x100000001B3ull;
    }
    return h;
}

} // namespace

int ptl_sn_parse(const char *packet, uint32_t length, PTL_SN_MSG *out)
{
    // The lower bound guarantees the header and the upper one keeps the length within the reader's
    // signed count.
    if (!packet || !out || length < PTL_UDP_HEADER || length > PTL_UDP_BUFFER_SIZE)
        return -1;
    *out = PTL_SN_MSG{};
    // The cursor functions take a char pointer, hence the cast; the packet is only read.
    READER r = {const_cast<char *>(packet), int32_t(length), 0};
    read_u32(&r, &out->version);
    read_u8(&r, &out->id);
    if (out->version < PTL_MIN_VERSION)
        return -1;
    parse_body(&r, out);
    return r.ret == 0 ? 0 : -1;
}

int ptl_sn_build_get_peer_sn(const char *peer_id, char **out, uint32_t *length)
{
    OV_WRITER w;
    int ret = begin(&w, PTL_CMD_GET_PEER_SN, HEADER + PEERID_FIELD, out, length);
    if (ret != 0)
        return ret;
    write_peer_id(&w, peer_id);
    return finish(&w, out);
}

// The 32-bit flag tells whether an old super node's id follows: 29 bytes in all without it, 49
// with it.
int ptl_sn_build_get_my_sn(const char *own_id, const char *previous, char **out, uint32_t *length)
{
    OV_WRITER w;
    uint32_t size = HEADER + PEERID_FIELD + 4 + (previous ? PEERID_FIELD : 0u);
    int ret = begin(&w, PTL_CMD_GET_MY_SN, size, out, length);
    if (ret != 0)
        return ret;
    write_peer_id(&w, own_id);
    ov_writer_u32(&w, previous ? 1 : 0);
    if (previous)
        write_peer_id(&w, previous);
    return finish(&w, out);
}

int ptl_sn_build_ping(const char *own_id, char **out, uint32_t *length)
{
    OV_WRITER w;
    // The 14 extra bytes are the four zero fields below: 4 + 2 + 4 + 4, for 39 bytes in all.
    int ret = begin(&w, PTL_CMD_PING_SN, HEADER + PEERID_FIELD + 14, out, length);
    if (ret != 0)
        return ret;
    write_peer_id(&w, own_id);
    ov_writer_u32(&w, 0);
    ov_writer_u16(&w, 0);
    ov_writer_u32(&w, 0);
    ov_writer_u32(&w, 0);
    return finish(&w, out);
}

int ptl_sn_build_call(const char *own_id, const char *target_id, uint16_t vport, char **out,
                      uint32_t *length)
{
    OV_WRITER w;
    // The 16 bytes after the two ids are vport and four zero fields: 2 + 4 + 2 + 4 + 4, for 61
    // bytes in all.
    int ret = begin(&w, PTL_CMD_CALL_SOMEONE, HEADER + 2 * PEERID_FIELD + 16, out, length);
    if (ret != 0)
        return ret;
    write_peer_id(&w, own_id);
    write_peer_id(&w, target_id);
    ov_writer_u16(&w, vport);
    ov_writer_u32(&w, 0);
    ov_writer_u16(&w, 0);
    ov_writer_u32(&w, 0);
    ov_writer_u32(&w, 0);
    return finish(&w, out);
}

int ptl_sn_build_punch(const char *own_id, uint16_t port_a, uint16_t port_b, char **out,
                       uint32_t *length)
{
    OV_WRITER w;
    // The 4 extra bytes are the two ports; the receiver reads them back as port1 and port2.
    int ret = begin(&w, PTL_CMD_PUNCH_HOLE, HEADER + PEERID_FIELD + 4, out, length);
    if (ret != 0)
        return ret;
    write_peer_id(&w, own_id);
    ov_writer_u16(&w, port_a);
    ov_writer_u16(&w, port_b);
    return finish(&w, out);
}

int ptl_sn_build_broker_req(uint8_t id, uint32_t number, uint32_t own_ip, uint16_t own_port,
                            const char *target_id, const char *own_id, char **out, uint32_t *length)
{
    bool udp = id == PTL_CMD_UDP_BROKER_REQ;
    OV_WRITER w;
    // The 10 bytes are number, address and port (4 + 4 + 2). The TCP request comes to 35 bytes and
    // the UDP one, with the own id at its end, to 55.
    uint32_t size = HEADER + 10 + PEERID_FIELD + (udp ? PEERID_FIELD : 0u);
    int ret = begin(&w, id, size, out, length);
    if (ret != 0)
        return ret;
    ov_writer_u32(&w, number);
    write_ip(&w, own_ip);
    ov_writer_u16(&w, own_port);
    write_peer_id(&w, target_id);
    if (udp)
        write_peer_id(&w, own_id);
    return finish(&w, out);
}

void ptl_sn_build_transfer_control(uint32_t number, char out[PTL_TRANSFER_CONTROL_SIZE])
{
    uint8_t *b = reinterpret_cast<uint8_t *>(out);
    ov_store_le32(b, PTL_VERSION);
    // The length field counts what follows the first 8 bytes: 21 - 8 = 13, made of the id (1), the
    // number (4) and the check value (8).
    ov_store_le32(b + 4, PTL_TRANSFER_CONTROL_SIZE - 8);
    b[8] = PTL_CMD_TRANSFER_CONTROL;
    ov_store_le32(b + 9, number);
    // Must be last, since it covers bytes 0 to 12, that is everything written above.
    ov_store_le64(b + 13, check_value(out, 13));
}

// The length field is 13 - 8 = 5, the id and the result. Unlike the request, it carries no check
// value.
void ptl_sn_build_transfer_control_resp(uint32_t result, char out[PTL_TRANSFER_CONTROL_RESP_SIZE])
{
    uint8_t *b = reinterpret_cast<uint8_t *>(out);
    ov_store_le32(b, PTL_VERSION);
    ov_store_le32(b + 4, PTL_TRANSFER_CONTROL_RESP_SIZE - 8);
    b[8] = PTL_CMD_TRANSFER_CONTROL_RESP;
    ov_store_le32(b + 9, result);
}

int ptl_sn_parse_transfer_control_resp(const char *packet, uint32_t length, uint32_t *result)
{
    // The size must match exactly, which makes the fixed offsets below valid. *result is left
    // alone whenever -1 is returned.
    if (!packet || length != PTL_TRANSFER_CONTROL_RESP_SIZE)
        return -1;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(packet);
    if (ov_load_le32(b) < PTL_CMD_MIN_VERSION ||
        ov_load_le32(b + 4) != PTL_TRANSFER_CONTROL_RESP_SIZE - 8 ||
        b[8] != PTL_CMD_TRANSFER_CONTROL_RESP)
        return -1;
    *result = ov_load_le32(b + 9);
    return 0;
}
