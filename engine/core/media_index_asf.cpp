// ASF (WMV): the File Properties Object gives the bit rate and the file size;
// the index objects follow the Data Object, so the index is everything from
// the end of the Data Object to the end of the file.
#include <cstring>

#include "media_index_internal.h"
#include "media_index_parser.h"

namespace
{

// GUIDs as the file stores them.
const uint8_t ASF_HEADER_GUID[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                     0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
const uint8_t ASF_FILE_PROPERTIES_GUID[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t ASF_DATA_GUID[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

// GUID and size: what every object starts with.
const uint64_t ASF_OBJECT_HEAD = 24;

struct ASF_HEADER_OBJECT {
    uint64_t size;
    uint32_t object_count;
    uint8_t reserved1;
    uint8_t reserved2;
};

struct ASF_FILE_PROPERTIES {
    uint64_t size;
    uint8_t file_id[16];
    uint64_t file_size;
    uint64_t creation_date;
    uint64_t data_packet_count;
    uint64_t play_duration;
    uint64_t send_duration;
    uint64_t preroll;
    uint32_t flags;
    uint32_t min_packet_size;
    uint32_t max_packet_size;
    uint32_t max_bit_rate;
    uint64_t position;
};

struct ASF_DATA_OBJECT {
    uint64_t size;
    uint8_t file_id[16];
    uint64_t total_data_packets;
    uint16_t reserved;
    uint64_t position;
};

struct ASF_HEADER {
    ASF_HEADER_OBJECT header;
    ASF_FILE_PROPERTIES properties;
    bool properties_seen;
    ASF_DATA_OBJECT data;
};

int read_header_object(IP_BUFFER_READER *r, ASF_HEADER_OBJECT *h)
{
    uint8_t guid[16];
    if (ip_std_buffer_read(r, guid, sizeof guid) != 0 ||
        memcmp(guid, ASF_HEADER_GUID, sizeof guid) != 0)
        return IP_ERR_NOT_ASF;
    int ret = buffer_read_uint64_le(r, &h->size);
    if (ret == 0)
        ret = buffer_read_uint32_le(r, &h->object_count);
    if (ret == 0)
        ret = buffer_read_uint8(r, &h->reserved1);
    return ret != 0 ? ret : buffer_read_uint8(r, &h->reserved2);
}

int read_file_id(IP_BUFFER_READER *r, uint8_t *id)
{
    return ip_std_buffer_read(r, id, 16) == 0 ? 0 : IP_ERR_HEAD_SHORT;
}

int read_file_properties(IP_BUFFER_READER *r, ASF_FILE_PROPERTIES *p)
{
    int ret = buffer_read_uint64_le(r, &p->size);
    if (ret == 0)
        ret = read_file_id(r, p->file_id);
    uint64_t *longs[] = {&p->file_size,     &p->creation_date, &p->data_packet_count,
                         &p->play_duration, &p->send_duration, &p->preroll};
    for (uint64_t *value : longs)
        if (ret == 0)
            ret = buffer_read_uint64_le(r, value);
    uint32_t *words[] = {&p->flags, &p->min_packet_size, &p->max_packet_size, &p->max_bit_rate};
    for (uint32_t *value : words)
        if (ret == 0)
            ret = buffer_read_uint32_le(r, value);
    return ret;
}

int read_data_object(IP_BUFFER_READER *r, ASF_DATA_OBJECT *d)
{
    int ret = buffer_read_uint64_le(r, &d->size);
    if (ret == 0)
        ret = read_file_id(r, d->file_id);
    if (ret == 0)
        ret = buffer_read_uint64_le(r, &d->total_data_packets);
    return ret != 0 ? ret : buffer_read_uint16_le(r, &d->reserved);
}

// Walks the Header Object's children and on into the Data Object, which ends
// the walk. Every step consumes at least one object head, so the walk ends.
int asf_read_header(IP_BUFFER_READER *r, ASF_HEADER *h)
{
    int ret = read_header_object(r, &h->header);
    if (ret != 0)
        return ret;
    for (;;) {
        uint64_t position = ip_buffer_position(r);
        uint8_t guid[16];
        if (ip_std_buffer_read(r, guid, sizeof guid) != 0)
            return IP_ERR_HEAD_SHORT;
        if (memcmp(guid, ASF_FILE_PROPERTIES_GUID, sizeof guid) == 0) {
            ret = read_file_properties(r, &h->properties);
            if (ret != 0)
                return ret;
            h->properties.position = position;
            h->properties_seen = true;
        } else if (memcmp(guid, ASF_DATA_GUID, sizeof guid) == 0) {
            h->data.position = position;
            return read_data_object(r, &h->data);
        } else {
            uint64_t size = 0;
            ret = buffer_read_uint64_le(r, &size);
            if (ret != 0)
                return ret;
            if (size < ASF_OBJECT_HEAD)
                return IP_ERR_BAD_FORMAT;
            ret = skip_bytes(r, size - ASF_OBJECT_HEAD);
            if (ret != 0)
                return ret;
        }
    }
}

} // namespace

int ip_get_index_range_list_wmv_by_file_head(const uint8_t *head, uint32_t head_len,
                                             uint64_t file_size, RANGE_LIST *index_ranges,
                                             uint32_t *bit_rate)
{
    IP_BUFFER_READER reader;
    ip_buffer_reader_init(&reader, head, head_len);
    ASF_HEADER header = {};
    int ret = asf_read_header(&reader, &header);
    if (ret != 0)
        return ret;
    // The file size and the bit rate live in the File Properties Object.
    if (!header.properties_seen)
        return IP_ERR_BAD_FORMAT;
    uint64_t data_end = header.data.position + header.data.size;
    if (data_end < header.data.position) // a size that wraps: nothing after it
        data_end = UINT64_MAX;
    ret = ip_add_byte_span(index_ranges, data_end, header.properties.file_size, file_size);
    if (ret != 0)
        return ret;
    *bit_rate = header.properties.max_bit_rate;
    return 0;
}
