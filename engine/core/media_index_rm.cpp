// RealMedia: the "PROP" chunk among the leading chunks gives the average bit
// rate and the offset of the index, which runs to the end of the file.
#include "media_index_internal.h"
#include "media_index_parser.h"

namespace
{

enum : uint32_t {
    RM_CHUNK_PROP = 0x50524F50, // "PROP"
    RM_CHUNK_CONT = 0x434F4E54, // "CONT"
    RM_CHUNK_MDPR = 0x4D445052, // "MDPR"
    RM_CHUNK_DATA = 0x44415441, // "DATA"
};

struct RMFF_FILE_HEADER {
    uint32_t object_id;
    uint32_t size;
    uint16_t version;
    uint32_t file_version;
    uint32_t header_count;
};

struct RMFF_PROP {
    uint32_t max_bit_rate;
    uint32_t avg_bit_rate;
    uint32_t max_packet_size;
    uint32_t avg_packet_size;
    uint32_t packet_count;
    uint32_t duration;
    uint32_t preroll;
    uint32_t index_offset;
    uint32_t data_offset;
    uint16_t stream_count;
    uint16_t flags;
};

struct RMFF_HEADER {
    RMFF_FILE_HEADER file;
    RMFF_PROP prop;
    bool content_seen;
    uint32_t data_packet_count;
    bool prop_seen;
};

int read_file_header(IP_BUFFER_READER *r, RMFF_FILE_HEADER *h)
{
    int ret = buffer_read_uint32_be(r, &h->object_id);
    if (ret == 0)
        ret = buffer_read_uint32_be(r, &h->size);
    if (ret == 0)
        ret = buffer_read_uint16_be(r, &h->version);
    if (ret == 0)
        ret = buffer_read_uint32_be(r, &h->file_version);
    if (ret == 0)
        ret = buffer_read_uint32_be(r, &h->header_count);
    return ret;
}

int read_prop(IP_BUFFER_READER *r, RMFF_PROP *p)
{
    uint32_t *words[] = {&p->max_bit_rate,    &p->avg_bit_rate, &p->max_packet_size,
                         &p->avg_packet_size, &p->packet_count, &p->duration,
                         &p->preroll,         &p->index_offset, &p->data_offset};
    for (uint32_t *word : words) {
        int ret = buffer_read_uint32_be(r, word);
        if (ret != 0)
            return ret;
    }
    int ret = buffer_read_uint16_be(r, &p->stream_count);
    return ret != 0 ? ret : buffer_read_uint16_be(r, &p->flags);
}

// A u16 length and that many bytes.
int skip_text16(IP_BUFFER_READER *r)
{
    uint16_t length = 0;
    int ret = buffer_read_uint16_be(r, &length);
    return ret != 0 ? ret : skip_bytes(r, length);
}

int skip_text8(IP_BUFFER_READER *r)
{
    uint8_t length = 0;
    int ret = buffer_read_uint8(r, &length);
    return ret != 0 ? ret : skip_bytes(r, length);
}

// Title, author, copyright, comment.
int skip_cont(IP_BUFFER_READER *r)
{
    for (int i = 0; i < 4; ++i) {
        int ret = skip_text16(r);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// Stream number; maximum and average bit rate, maximum and average packet
// size, start time, preroll, duration; stream name; MIME type; type data.
int skip_mdpr(IP_BUFFER_READER *r)
{
    int ret = skip_bytes(r, 2 + 7 * 4);
    if (ret == 0)
        ret = skip_text8(r);
    if (ret == 0)
        ret = skip_text8(r);
    uint32_t length = 0;
    if (ret == 0)
        ret = buffer_read_uint32_be(r, &length);
    return ret != 0 ? ret : skip_bytes(r, length);
}

// Walks the chunks up to "DATA" or the end of the head; a cut-short chunk
// ends the walk with what was read before it.
int rmff_read_headers(IP_BUFFER_READER *r, RMFF_HEADER *h)
{
    int ret = read_file_header(r, &h->file);
    if (ret != 0)
        return ret;
    for (;;) {
        uint32_t id = 0, size = 0;
        uint16_t version = 0;
        if (buffer_read_uint32_be(r, &id) != 0 || buffer_read_uint32_be(r, &size) != 0 ||
            buffer_read_uint16_be(r, &version) != 0)
            break;
        if (id == RM_CHUNK_PROP) {
            if (read_prop(r, &h->prop) != 0)
                break;
            h->prop_seen = true;
        } else if (id == RM_CHUNK_CONT) {
            if (skip_cont(r) != 0)
                break;
            h->content_seen = true;
        } else if (id == RM_CHUNK_MDPR) {
            if (skip_mdpr(r) != 0)
                break;
        } else if (id == RM_CHUNK_DATA) {
            buffer_read_uint32_be(r, &h->data_packet_count);
            break;
        } else {
            return IP_ERR_BAD_FORMAT;
        }
    }
    return h->prop_seen ? 0 : IP_ERR_BAD_FORMAT;
}

} // namespace

int ip_get_index_range_list_rmvb_by_file_head(const uint8_t *head, uint32_t head_len,
                                              uint64_t file_size, RANGE_LIST *index_ranges,
                                              uint32_t *bit_rate)
{
    IP_BUFFER_READER reader;
    ip_buffer_reader_init(&reader, head, head_len);
    RMFF_HEADER header = {};
    int ret = rmff_read_headers(&reader, &header);
    if (ret != 0)
        return ret;
    // An index offset of 0 is the format's mark for a file without an index.
    if (header.prop.index_offset != 0) {
        ret = ip_add_byte_span(index_ranges, header.prop.index_offset, file_size, file_size);
        if (ret != 0)
            return ret;
    }
    *bit_rate = header.prop.avg_bit_rate;
    return 0;
}
