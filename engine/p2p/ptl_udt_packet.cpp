// Reliable-UDP packets: little-endian fields at fixed offsets after the
// transport command header (version, command id). Every reader checks the
// version, the id and the exact length before it reads a field.
#include "ov_byte_order.h"
#include "ptl_udt.h"

namespace
{

// Reading through unsigned bytes keeps values from 128 up positive, which the comparison with an
// unsigned command id relies on.
const uint8_t *bytes(const char *p)
{
    return reinterpret_cast<const uint8_t *>(p);
}

uint8_t *bytes(char *p)
{
    return reinterpret_cast<uint8_t *>(p);
}

// The tests run left to right: the pointer and length are checked before the version at offset 0
// and the id at offset 4 are read. minimum must therefore be at least 5, and it also has to cover
// the fixed fields the caller reads next.
bool has_header(const char *packet, uint32_t length, uint32_t minimum, uint8_t id)
{
    return packet && length >= minimum && ov_load_le32(bytes(packet)) >= PTL_MIN_VERSION &&
           bytes(packet)[4] == id;
}

// Ports and hash at offsets 5, 7 and 9.
void read_address(const char *packet, UDT_ADDRESS *addr)
{
    addr->sender_port = ov_load_le16(bytes(packet) + 5);
    addr->receiver_port = ov_load_le16(bytes(packet) + 7);
    addr->sender_hash = ov_load_le32(bytes(packet) + 9);
}

void write_header(char *packet, uint8_t id, const UDT_ADDRESS *addr)
{
    ov_store_le32(bytes(packet), PTL_VERSION);
    bytes(packet)[4] = id;
    ov_store_le16(bytes(packet) + 5, addr->sender_port);
    ov_store_le16(bytes(packet) + 7, addr->receiver_port);
    ov_store_le32(bytes(packet) + 9, addr->sender_hash);
}

uint32_t word(const char *packet, uint32_t offset)
{
    return ov_load_le32(bytes(packet) + offset);
}

void put_word(char *packet, uint32_t offset, uint32_t value)
{
    ov_store_le32(bytes(packet) + offset, value);
}

} // namespace

int udt_parse_data(const char *packet, uint32_t length, UDT_DATA_HEADER *out)
{
    if (!has_header(packet, length, PTL_UDT_HEADER, PTL_CMD_UDT_DATA) || length > UDT_MTU)
        return -1;
    uint32_t payload = word(packet, 25);
    // has_header has shown that length is not below the header size, so the subtraction cannot
    // wrap. A packet with 100 bytes after the header must state exactly 100, and an empty payload
    // is refused.
    if (payload == 0 || payload != length - PTL_UDT_HEADER)
        return -1;
    read_address(packet, &out->addr);
    out->seq = word(packet, 13);
    out->ack = word(packet, 17);
    out->window = word(packet, 21);
    out->payload_length = payload;
    out->packet_no = word(packet, 29);
    return 0;
}

// Fills in the header alone, whose last field ends at offset 33; the payload is the caller's
// business. Offsets must match those in udt_parse_data.
void udt_write_data_header(char *packet, const UDT_DATA_HEADER *h)
{
    write_header(packet, PTL_CMD_UDT_DATA, &h->addr);
    put_word(packet, 13, h->seq);
    put_word(packet, 17, h->ack);
    put_word(packet, 21, h->window);
    put_word(packet, 25, h->payload_length);
    put_word(packet, 29, h->packet_no);
}

int udt_parse_ack(const char *packet, uint32_t length, UDT_ACK *out)
{
    if (!has_header(packet, length, UDT_ACK_BASE, PTL_CMD_UDT_ACK))
        return -1;
    // The bit count fixes the packet's exact size: 10 bits need (10 + 7) / 8 = 2 bytes after the
    // fixed part.
    uint32_t bits = word(packet, 33);
    // Written as a 64-bit sum so that a huge bit count cannot wrap.
    if (UDT_ACK_BASE + (uint64_t(bits) + 7) / 8 != length)
        return -1;
    read_address(packet, &out->addr);
    out->window = word(packet, 13);
    out->next_send = word(packet, 17);
    out->ack = word(packet, 21);
    out->highest_seq = word(packet, 25);
    out->expected_packet_no = word(packet, 29);
    out->bit_count = bits;
    // The bitmap is not copied, so the parsed result is only usable while the packet buffer
    // exists.
    out->bitmap = bytes(packet) + UDT_ACK_BASE;
    return 0;
}

// The buffer must have room for UDT_ACK_BASE plus the rounded-up bitmap bytes. A null bitmap is
// written as zeros.
void udt_write_ack(char *packet, const UDT_ACK *ack)
{
    write_header(packet, PTL_CMD_UDT_ACK, &ack->addr);
    put_word(packet, 13, ack->window);
    put_word(packet, 17, ack->next_send);
    put_word(packet, 21, ack->ack);
    put_word(packet, 25, ack->highest_seq);
    put_word(packet, 29, ack->expected_packet_no);
    put_word(packet, 33, ack->bit_count);
    uint32_t map_bytes = (ack->bit_count + 7) / 8;
    // udt_send_ack builds its bitmap in place inside this same packet, in which case the loop
    // copies each byte onto itself. The fixed fields above end at offset 37 and must not reach
    // into the bitmap.
    for (uint32_t i = 0; i < map_bytes; ++i)
        bytes(packet)[UDT_ACK_BASE + i] = ack->bitmap ? ack->bitmap[i] : 0;
}

int udt_parse_syn(const char *packet, uint32_t length, UDT_SYN *out)
{
    if (!has_header(packet, length, UDT_SYN_SIZE, PTL_CMD_UDT_SYN) || length != UDT_SYN_SIZE)
        return -1;
    // The flag sits between the id and the ports.
    out->flag = word(packet, 5);
    // The flag pushes the ports and hash four bytes further than in the other packets, so
    // read_address cannot be used here.
    out->addr.sender_port = ov_load_le16(bytes(packet) + 9);
    out->addr.receiver_port = ov_load_le16(bytes(packet) + 11);
    out->addr.sender_hash = word(packet, 13);
    out->seq = word(packet, 17);
    out->ack = word(packet, 21);
    out->window = word(packet, 25);
    // A flag other than 0 or 1 is refused only after the fields are filled in, so the output means
    // nothing unless 0 is returned.
    return out->flag <= 1 ? 0 : -1;
}

void udt_write_syn(char *packet, const UDT_SYN *syn)
{
    ov_store_le32(bytes(packet), PTL_VERSION);
    bytes(packet)[4] = PTL_CMD_UDT_SYN;
    put_word(packet, 5, syn->flag);
    ov_store_le16(bytes(packet) + 9, syn->addr.sender_port);
    ov_store_le16(bytes(packet) + 11, syn->addr.receiver_port);
    put_word(packet, 13, syn->addr.sender_hash);
    put_word(packet, 17, syn->seq);
    put_word(packet, 21, syn->ack);
    put_word(packet, 25, syn->window);
    // The last word is sent as zero, and udt_parse_syn does not read it.
    put_word(packet, 29, 0);
}

// The caller names the command it expects, so one reader serves both reset and keepalive. Such a
// packet has no fields beyond the common address header.
int udt_parse_ctrl(const char *packet, uint32_t length, uint8_t id, UDT_ADDRESS *out)
{
    if (!has_header(packet, length, UDT_CTRL_SIZE, id) || length != UDT_CTRL_SIZE)
        return -1;
    read_address(packet, out);
    return 0;
}

void udt_write_ctrl(char *packet, uint8_t id, const UDT_ADDRESS *addr)
{
    write_header(packet, id, addr);
}
