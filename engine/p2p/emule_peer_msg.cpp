// Readers and writers of the eMule peer packets. Every count a peer states is
// checked against the bytes that it actually sent before anything is read
// with it.
#include "emule_peer_msg.h"

#include <cstring>
#include <initializer_list>

#include "ov_mem.h"
#include "ov_reader.h"
#include "ov_writer.h"

namespace
{

// Source-exchange entry sizes: client id, port, server address and port;
// from version 2 a user hash; from version 4 one more byte.
enum : uint32_t { SX_ENTRY_V1 = 12, SX_ENTRY_V2 = 28, SX_ENTRY_V4 = 29 };

// The readers take their fields without checking each one and ask here, once, whether any read ran
// past the payload.
int finish(const OV_READER *r)
{
    return r->ret == 0 ? 0 : EMULE_PEER_ERR_PACKET;
}

void read_hash(OV_READER *r, uint8_t hash[EMULE_HASH_SIZE])
{
    // A payload that is too short leaves hash unwritten; the caller learns of it from the reader's
    // ret.
    const char *bytes = ov_reader_span(r, EMULE_HASH_SIZE);
    if (bytes)
        memcpy(hash, bytes, EMULE_HASH_SIZE);
}

void read_bitmap(OV_READER *r, EMULE_PART_BITMAP *out)
{
    out->bit_count = ov_reader_u16(r);
    // Rounds up to whole bytes: 8 bits take 1 byte, 9 take 2 and 0 take none. The pointer leads
    // into the payload, so the bitmap is valid only as long as that buffer.
    out->bits = reinterpret_cast<const uint8_t *>(ov_reader_span(r, (out->bit_count + 7u) / 8u));
}

// The tags of a hello: a u32 count and the tags; a tag whose name the list
// holds already is dropped.
int read_tags(OV_READER *r, EMULE_TAG_LIST *tags)
{
    uint32_t count = ov_reader_u32(r);
    if (r->ret != 0)
        return EMULE_PEER_ERR_PACKET;
    for (uint32_t i = 0; i < count; ++i) {
        EMULE_TAG *tag = nullptr;
        // Parsing moves the reader's own position and remaining length. A huge stated count
        // therefore ends at the first tag that the bytes left cannot supply.
        if (emule_tag_from_buffer(&r->at, &r->left, &tag) != 0)
            return EMULE_PEER_ERR_PACKET;
        // A tag the list refuses still belongs to this loop. That is no error for the packet, and
        // reading goes on.
        if (emule_tag_list_add(tags, tag) != 0)
            emule_destroy_tag(tag);
    }
    return 0;
}

uint32_t sx_entry_size(uint32_t left, uint32_t count, uint32_t option)
{
    // Without this test an empty answer would match the first format, since 0 == 12 * 0.
    if (count == 0)
        return 0;
    if (left == SX_ENTRY_V1 * count && option != 0)
        return SX_ENTRY_V1;
    // The size must match exactly: 56 bytes left for 2 entries means 28 each, accepted for option
    // 2 or 3 but not for 4. The products cannot overflow, as the count comes from a u16.
    if (left == SX_ENTRY_V2 * count && (option == 2 || option == 3))
        return SX_ENTRY_V2;
    if (left == SX_ENTRY_V4 * count && option >= 4)
        return SX_ENTRY_V4;
    return 0;
}

uint32_t swap32(uint32_t v)
{
    // Reverses the byte order: 0x01020304 becomes 0x04030201.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

} // namespace

int emule_peer_read_header(const uint8_t bytes[EMULE_PEER_HEADER_SIZE], EMULE_PEER_HEADER *out)
{
    uint32_t length = uint32_t(bytes[1]) | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]) << 16 |
                      uint32_t(bytes[4]) << 24;
    if (bytes[0] != EMULE_PROTO_EDONKEY && bytes[0] != EMULE_PROTO_EMULE)
        return EMULE_PEER_ERR_PACKET;
    // The sum is taken in 64 bits because 0xFFFFFFFF + 5 would wrap to 4 in 32 and pass. Refusing
    // zero keeps the subtraction below from wrapping.
    if (length == 0 || uint64_t(length) + 5 > EMULE_PEER_MAX_PACKET)
        return EMULE_PEER_ERR_PACKET;
    out->protocol = bytes[0];
    out->opcode = bytes[5];
    // The stated length counts the opcode, so a length of 17 means 16 payload bytes.
    out->payload_length = length - 1;
    return 0;
}

int emule_peer_read_hello_answer(const char *payload, uint32_t length, EMULE_PEER_HELLO *out,
                                 EMULE_TAG_LIST *tags)
{
    OV_READER r;
    ov_reader_init(&r, payload, length);
    read_hash(&r, out->user_hash);
    out->client_id = ov_reader_u32(&r);
    out->tcp_port = ov_reader_u16(&r);
    // The server fields come after a tag block of variable size, so they can be found only once
    // every tag has parsed. On failure, tags already added stay in the caller's list.
    if (r.ret != 0 || read_tags(&r, tags) != 0)
        return EMULE_PEER_ERR_PACKET;
    out->server_ip = ov_reader_u32(&r);
    out->server_port = ov_reader_u16(&r);
    return finish(&r);
}

int emule_peer_read_file_hash(const char *payload, uint32_t length, uint8_t hash[EMULE_HASH_SIZE])
{
    OV_READER r;
    ov_reader_init(&r, payload, length);
    read_hash(&r, hash);
    return finish(&r);
}

int emule_peer_read_file_status(const char *payload, uint32_t length, uint8_t hash[EMULE_HASH_SIZE],
                                EMULE_PART_BITMAP *out)
{
    OV_READER r;
    ov_reader_init(&r, payload, length);
    read_hash(&r, hash);
    read_bitmap(&r, out);
    return finish(&r);
}

int emule_peer_read_file_request(const char *payload, uint32_t length,
                                 uint8_t hash[EMULE_HASH_SIZE], EMULE_PART_BITMAP *out,
                                 bool *has_bitmap)
{
    OV_READER r;
    ov_reader_init(&r, payload, length);
    read_hash(&r, hash);
    *out = EMULE_PART_BITMAP{0, nullptr};
    *has_bitmap = r.ret == 0 && r.left > 0;
    // Any byte after the hash counts as the start of a bitmap, so a single stray byte makes the
    // packet malformed instead of being ignored.
    if (*has_bitmap)
        read_bitmap(&r, out);
    return finish(&r);
}

int emule_peer_read_hash_set(const char *payload, uint32_t length, uint8_t hash[EMULE_HASH_SIZE],
                             const uint8_t **hashes, uint32_t *hashes_length)
{
    OV_READER r;
    ov_reader_init(&r, payload, length);
    read_hash(&r, hash);
    uint32_t count = ov_reader_u16(&r);
    // Trailing bytes are refused here, unlike in most other readers. A count of 0 with nothing
    // after it is accepted and gives a length of 0.
    if (r.ret != 0 || uint32_t(r.left) != count * EMULE_HASH_SIZE)
        return EMULE_PEER_ERR_PACKET;
    *hashes = reinterpret_cast<const uint8_t *>(r.at);
    *hashes_length = count * EMULE_HASH_SIZE;
    return 0;
}

int emule_peer_read_part_header(const char *bytes, uint32_t length, bool wide,
                                EMULE_PART_HEADER *out)
{
    OV_READER r;
    ov_reader_init(&r, bytes, length);
    read_hash(&r, out->file_hash);
    // The narrow form is widened to 64 bits, so callers handle both forms alike. The order of
    // start and end is not compared here.
    out->start = wide ? ov_reader_u64(&r) : ov_reader_u32(&r);
    out->end = wide ? ov_reader_u64(&r) : ov_reader_u32(&r);
    return finish(&r);
}

int emule_peer_read_part_request(const char *payload, uint32_t length, bool wide,
                                 EMULE_PART_REQUEST *out)
{
    OV_READER r;
    ov_reader_init(&r, payload, length);
    read_hash(&r, out->file_hash);
    // The packet holds all three starts and then all three ends, not pairs: 16 + 6 * 4 = 40 bytes,
    // or 64 in the wide form.
    for (uint64_t *field : {out->start, out->end})
        for (uint32_t i = 0; i < EMULE_REQUEST_RANGES; ++i)
            field[i] = wide ? ov_reader_u64(&r) : ov_reader_u32(&r);
    return finish(&r);
}

int emule_peer_read_queue_rank(const char *payload, uint32_t length, bool short_form,
                               uint32_t *rank)
{
    OV_READER r;
    ov_reader_init(&r, payload, length);
    *rank = short_form ? ov_reader_u16(&r) : ov_reader_u32(&r);
    return finish(&r);
}

int emule_peer_read_sources(const char *payload, uint32_t length, uint32_t exchange_option,
                            uint8_t hash[EMULE_HASH_SIZE], EMULE_PEER_SOURCE *sources,
                            uint32_t *count)
{
    OV_READER r;
    ov_reader_init(&r, payload, length);
    read_hash(&r, hash);
    uint32_t n = ov_reader_u16(&r);
    *count = 0;
    if (r.ret != 0)
        return EMULE_PEER_ERR_PACKET;
    uint32_t entry = sx_entry_size(uint32_t(r.left), n, exchange_option);
    // The count limit protects the caller's array. Both cases succeed with *count 0, so an odd
    // answer does not fail the pipe.
    if (entry == 0 || n > EMULE_MAX_SOURCES_PER_ANSWER)
        return 0;
    for (uint32_t i = 0; i < n; ++i) {
        EMULE_PEER_SOURCE *s = &sources[i];
        s->client_id = ov_reader_u32(&r);
        s->port = ov_reader_u16(&r);
        s->server_ip = ov_reader_u32(&r);
        s->server_port = ov_reader_u16(&r);
        // Steps over the user hash and the extra byte, which are not kept: 0, 16 or 17 bytes by
        // format. Without it the next entry would be read from the wrong place.
        ov_reader_span(&r, entry - SX_ENTRY_V1);
        // From version 3 on, an address comes in host order.
        if (exchange_option >= 3 && entry != SX_ENTRY_V1 && s->client_id > 0xFFFFFFu)
            s->client_id = swap32(s->client_id);
    }
    if (r.ret != 0)
        return EMULE_PEER_ERR_PACKET;
    *count = n;
    return 0;
}

int emule_peer_read_aich_answer(const char *payload, uint32_t length, uint8_t hash[EMULE_HASH_SIZE],
                                const uint8_t **root)
{
    OV_READER r;
    ov_reader_init(&r, payload, length);
    read_hash(&r, hash);
    *root = reinterpret_cast<const uint8_t *>(ov_reader_span(&r, 20));
    return finish(&r);
}

int emule_peer_read_reask_ack(const char *payload, uint32_t length, uint32_t *rank)
{
    if (length < 2)
        return EMULE_PEER_ERR_PACKET;
    // Counting from the end finds the rank whatever precedes it: final bytes 05 01 give 0x0105 =
    // 261.
    const uint8_t *tail = reinterpret_cast<const uint8_t *>(payload) + length - 2;
    *rank = uint32_t(tail[0]) | uint32_t(tail[1]) << 8;
    return 0;
}

int emule_peer_packet_alloc(uint8_t protocol, uint8_t opcode, uint32_t payload_length,
                            char **packet, char **payload)
{
    void *mem = nullptr;
    int ret = ov_malloc(EMULE_PEER_HEADER_SIZE + payload_length, &mem);
    if (ret != 0)
        return ret;
    OV_WRITER w;
    // The writer covers the header alone; the payload bytes stay uninitialised until the caller
    // fills them.
    ov_writer_init(&w, static_cast<char *>(mem), EMULE_PEER_HEADER_SIZE);
    ov_writer_u8(&w, protocol);
    // One more than the payload, for the opcode: a 16-byte payload states 17 and the buffer is 22
    // bytes.
    ov_writer_u32(&w, payload_length + 1);
    ov_writer_u8(&w, opcode);
    *packet = static_cast<char *>(mem);
    *payload = *packet + EMULE_PEER_HEADER_SIZE;
    return 0;
}
