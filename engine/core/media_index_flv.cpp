// FLV: the first tag (the "onMetaData" script tag, with the keyframe table a
// player seeks by) is the index; its "audiodatarate" and "videodatarate"
// (kbit/s) give the bit rate. The tag body is AMF0 script data, walked by its
// published encoding.
#include <bit>
#include <cmath>
#include <cstring>

#include "media_index_internal.h"
#include "media_index_parser.h"

namespace
{

const uint32_t FLV_FILE_HEADER_SIZE = 9;
const uint32_t FLV_PREVIOUS_TAG_SIZE = 4;
// Deep enough for any metadata writer; bounds the recursion on hostile input.
const int AMF_MAX_DEPTH = 32;

enum : uint8_t {
    AMF_NUMBER = 0,
    AMF_BOOLEAN = 1,
    AMF_STRING = 2,
    AMF_OBJECT = 3,
    AMF_NULL = 5,
    AMF_UNDEFINED = 6,
    AMF_REFERENCE = 7,
    AMF_ECMA_ARRAY = 8,
    AMF_OBJECT_END = 9,
    AMF_STRICT_ARRAY = 10,
    AMF_DATE = 11,
    AMF_LONG_STRING = 12,
    AMF_UNSUPPORTED = 13,
    AMF_XML_DOCUMENT = 15,
    AMF_TYPED_OBJECT = 16,
};

struct FLV_HEADER {
    uint8_t signature[3];
    uint8_t version;
    uint8_t flags;
    uint32_t data_offset;
    uint8_t tag_type;
    uint32_t tag_data_size;
    uint32_t tag_time;
    uint8_t tag_time_extension;
    uint32_t tag_stream_id;
    uint32_t audio_rate; // bits per second
    uint32_t video_rate;
    uint64_t index_start;
    uint64_t index_length;
};

int amf_skip_value(IP_BUFFER_READER *r, uint8_t marker, int depth);

// The metadata rates are kbit/s doubles; anything not a plain non-negative
// number counts as unknown (0), and huge values saturate.
uint32_t kbit_to_bits(double kbit)
{
    if (!std::isfinite(kbit) || kbit <= 0)
        return 0;
    double bits = std::trunc(kbit) * 1024;
    return bits >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(bits);
}

int amf_read_number(IP_BUFFER_READER *r, double *value)
{
    uint64_t raw = 0;
    int ret = buffer_read_uint64_be(r, &raw);
    if (ret == 0)
        *value = std::bit_cast<double>(raw);
    return ret;
}

bool name_is(const char *name, uint16_t length, const char *wanted)
{
    return length == strlen(wanted) && memcmp(name, wanted, length) == 0;
}

// Properties (u16 name length, name, value) up to the empty name and the
// object-end marker. With header set, the two rates are taken from them.
int amf_walk_properties(IP_BUFFER_READER *r, int depth, FLV_HEADER *header)
{
    for (;;) {
        uint16_t length = 0;
        int ret = buffer_read_uint16_be(r, &length);
        if (ret != 0)
            return ret;
        char name[16];
        bool kept = header && length <= sizeof name;
        ret = kept ? (ip_std_buffer_read(r, name, length) == 0 ? 0 : IP_ERR_HEAD_SHORT)
                   : skip_bytes(r, length);
        uint8_t marker = 0;
        if (ret == 0)
            ret = buffer_read_uint8(r, &marker);
        if (ret != 0)
            return ret;
        if (length == 0 && marker == AMF_OBJECT_END)
            return 0;
        bool audio = kept && name_is(name, length, "audiodatarate");
        bool video = kept && name_is(name, length, "videodatarate");
        if ((audio || video) && marker == AMF_NUMBER) {
            double kbit = 0;
            ret = amf_read_number(r, &kbit);
            *(audio ? &header->audio_rate : &header->video_rate) = kbit_to_bits(kbit);
        } else {
            ret = amf_skip_value(r, marker, depth);
        }
        if (ret != 0)
            return ret;
    }
}

int amf_skip_length32(IP_BUFFER_READER *r)
{
    uint32_t length = 0;
    int ret = buffer_read_uint32_be(r, &length);
    return ret != 0 ? ret : skip_bytes(r, length);
}

// Every value consumes at least its marker byte, so the walks are bounded by
// the head; nesting is bounded by AMF_MAX_DEPTH.
int amf_skip_value(IP_BUFFER_READER *r, uint8_t marker, int depth)
{
    if (depth >= AMF_MAX_DEPTH)
        return IP_ERR_BAD_FORMAT;
    uint16_t length = 0;
    uint32_t count = 0;
    int ret = 0;
    switch (marker) {
    case AMF_NUMBER:
        return skip_bytes(r, 8);
    case AMF_BOOLEAN:
        return skip_bytes(r, 1);
    case AMF_STRING:
        ret = buffer_read_uint16_be(r, &length);
        return ret != 0 ? ret : skip_bytes(r, length);
    case AMF_OBJECT:
        return amf_walk_properties(r, depth + 1, nullptr);
    case AMF_NULL:
    case AMF_UNDEFINED:
    case AMF_UNSUPPORTED:
        return 0;
    case AMF_REFERENCE:
        return skip_bytes(r, 2);
    case AMF_ECMA_ARRAY:
        ret = skip_bytes(r, 4); // the count is only a hint; the end marker ends it
        return ret != 0 ? ret : amf_walk_properties(r, depth + 1, nullptr);
    case AMF_STRICT_ARRAY:
        ret = buffer_read_uint32_be(r, &count);
        for (uint32_t i = 0; ret == 0 && i < count; ++i) {
            uint8_t element = 0;
            ret = buffer_read_uint8(r, &element);
            if (ret == 0)
                ret = amf_skip_value(r, element, depth + 1);
        }
        return ret;
    case AMF_DATE:
        return skip_bytes(r, 8 + 2); // milliseconds, then the time zone
    case AMF_LONG_STRING:
    case AMF_XML_DOCUMENT:
        return amf_skip_length32(r);
    case AMF_TYPED_OBJECT:
        ret = buffer_read_uint16_be(r, &length); // class name
        if (ret == 0)
            ret = skip_bytes(r, length);
        return ret != 0 ? ret : amf_walk_properties(r, depth + 1, nullptr);
    default: // movie clip, record set, AMF3 switch and unknown markers
        return IP_ERR_BAD_FORMAT;
    }
}

// The script tag's name and, for "onMetaData", its array of properties.
int amf_read_metadata(IP_BUFFER_READER *r, FLV_HEADER *header)
{
    uint8_t marker = 0;
    uint16_t length = 0;
    char name[10];
    int ret = buffer_read_uint8(r, &marker);
    if (ret != 0)
        return ret;
    if (marker != AMF_STRING)
        return IP_ERR_BAD_FORMAT;
    ret = buffer_read_uint16_be(r, &length);
    if (ret != 0)
        return ret;
    if (length != sizeof name)
        return skip_bytes(r, length); // another script event: no rates
    if (ip_std_buffer_read(r, name, length) != 0)
        return IP_ERR_HEAD_SHORT;
    if (!name_is(name, length, "onMetaData"))
        return 0;
    ret = buffer_read_uint8(r, &marker);
    if (ret != 0)
        return ret;
    if (marker == AMF_ECMA_ARRAY)
        ret = skip_bytes(r, 4);
    else if (marker != AMF_OBJECT)
        return amf_skip_value(r, marker, 0);
    return ret != 0 ? ret : amf_walk_properties(r, 1, header);
}

int read_first_tag(IP_BUFFER_READER *r, FLV_HEADER *h)
{
    if (ip_std_buffer_read(r, h->signature, sizeof h->signature) != 0)
        return IP_ERR_HEAD_SHORT;
    int ret = buffer_read_uint8(r, &h->version);
    if (ret == 0)
        ret = buffer_read_uint8(r, &h->flags);
    if (ret == 0)
        ret = buffer_read_uint32_be(r, &h->data_offset);
    if (ret != 0)
        return ret;
    if (h->data_offset < FLV_FILE_HEADER_SIZE)
        return IP_ERR_BAD_FORMAT;
    ret = skip_bytes(r, h->data_offset - FLV_FILE_HEADER_SIZE + FLV_PREVIOUS_TAG_SIZE);
    if (ret == 0)
        ret = buffer_read_uint8(r, &h->tag_type);
    if (ret == 0)
        ret = buffer_read_uint24_be(r, &h->tag_data_size);
    if (ret == 0)
        ret = buffer_read_uint24_be(r, &h->tag_time);
    if (ret == 0)
        ret = buffer_read_uint8(r, &h->tag_time_extension);
    if (ret == 0)
        ret = buffer_read_uint24_be(r, &h->tag_stream_id);
    return ret;
}

// The header, the first tag and, when the head holds all of that tag, its
// metadata.
int flv_read_headers(IP_BUFFER_READER *r, uint32_t head_len, FLV_HEADER *h)
{
    int ret = read_first_tag(r, h);
    if (ret != 0)
        return ret;
    h->index_start = ip_buffer_position(r); // 24 with the usual 9-byte header
    h->index_length = h->tag_data_size;
    // Reads must end before the head's last byte, so a tag that ends exactly
    // there cannot be walked either: ask for more head rather than fail.
    if (head_len <= h->index_start + h->index_length) {
        h->audio_rate = 0;
        h->video_rate = 0;
        return IP_ERR_NEED_MORE_HEAD;
    }
    return amf_read_metadata(r, h);
}

} // namespace

int ip_get_index_range_list_flv_by_file_head(const uint8_t *head, uint32_t head_len,
                                             uint64_t file_size, RANGE_LIST *index_ranges,
                                             uint32_t *bit_rate)
{
    IP_BUFFER_READER reader;
    ip_buffer_reader_init(&reader, head, head_len);
    FLV_HEADER header = {};
    int ret = flv_read_headers(&reader, head_len, &header);
    if (ret != 0)
        return ret;
    ret = ip_add_byte_span(index_ranges, header.index_start,
                           header.index_start + header.index_length, file_size);
    if (ret != 0)
        return ret;
    uint64_t rate = static_cast<uint64_t>(header.audio_rate) + header.video_rate;
    *bit_rate = rate > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rate);
    return 0;
}
