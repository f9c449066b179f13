// The bounded reader of the media index parsers, on the platform's byte cursor.
#include <climits>

#include "media_index_internal.h"
#include "media_index_parser.h"
#include "ov_cursor.h"

namespace
{

// The parsers' rule: n bytes fit only when they end before the last byte.
bool fits(const IP_BUFFER_READER *reader, uint64_t count)
{
    // With 4 bytes left, 3 fit and 4 do not; with none left, even a count of 0 is refused. The
    // cast needs left to be 0 or more, which holds because it starts clamped and the reads and
    // skips pass this test first.
    return count < static_cast<uint64_t>(reader->left);
}

// S is the signed type the cursor call fills, U the caller's unsigned one of the same width: a
// byte FF read as -1 comes out as 255. The size is checked first, so the cursor's own result is
// not looked at.
template <typename S, typename U>
int read_with(IP_BUFFER_READER *reader, int (*get)(char **, int32_t *, S *), U *value)
{
    if (!fits(reader, sizeof(S)))
        return IP_ERR_HEAD_SHORT;
    S v = 0;
    get(&reader->at, &reader->left, &v);
    *value = static_cast<U>(v);
    return 0;
}

// Big-endian widths that the cursor has no call for, as a high and a low part.
template <typename H, typename L, typename V>
int read_split_be(IP_BUFFER_READER *reader, int (*read_high)(IP_BUFFER_READER *, H *),
                  int (*read_low)(IP_BUFFER_READER *, L *), V *value)
{
    // Both parts are checked together before either is read. Otherwise a 24-bit read with 3 bytes
    // left would consume the high byte and then fail on the low part.
    if (!fits(reader, sizeof(H) + sizeof(L)))
        return IP_ERR_HEAD_SHORT;
    H high = 0;
    L low = 0;
    // The high part comes first in the file: bytes 01 02 03 give high 0x01 and low 0x0203, joined
    // as 0x010203.
    read_high(reader, &high);
    read_low(reader, &low);
    *value = (static_cast<V>(high) << (8 * sizeof(L))) | low;
    return 0;
}

} // namespace

void ip_buffer_reader_init(IP_BUFFER_READER *reader, const uint8_t *head, uint32_t head_len)
{
    // The cursor reads and never writes through this pointer.
    reader->data = reinterpret_cast<char *>(const_cast<uint8_t *>(head));
    reader->at = reader->data;
    // left is signed, so without the clamp a length of 0x80000000 would turn negative and pass the
    // fit test as a huge unsigned number.
    reader->left = head_len > INT32_MAX ? INT32_MAX : static_cast<int32_t>(head_len);
}

uint64_t ip_buffer_position(const IP_BUFFER_READER *reader)
{
    return static_cast<uint64_t>(reader->at - reader->data);
}

int ip_std_buffer_read(IP_BUFFER_READER *reader, void *dst, uint64_t count)
{
    if (!fits(reader, count))
        return -1;
    // The narrowing loses nothing: count is below left, which is at most INT32_MAX.
    int32_t n = static_cast<int32_t>(count);
    return ov_get_bytes(&reader->at, &reader->left, static_cast<char *>(dst), n) == 0 ? 0 : -1;
}

int buffer_read_uint8(IP_BUFFER_READER *reader, uint8_t *value)
{
    return read_with(reader, ov_get_int8, value);
}

int buffer_read_uint16_be(IP_BUFFER_READER *reader, uint16_t *value)
{
    return read_with(reader, ov_get_int16_from_bg, value);
}

int buffer_read_uint24_be(IP_BUFFER_READER *reader, uint32_t *value)
{
    return read_split_be(reader, buffer_read_uint8, buffer_read_uint16_be, value);
}

int buffer_read_uint32_be(IP_BUFFER_READER *reader, uint32_t *value)
{
    return read_with(reader, ov_get_int32_from_bg, value);
}

int buffer_read_uint64_be(IP_BUFFER_READER *reader, uint64_t *value)
{
    return read_split_be(reader, buffer_read_uint32_be, buffer_read_uint32_be, value);
}

int buffer_read_uint16_le(IP_BUFFER_READER *reader, uint16_t *value)
{
    return read_with(reader, ov_get_int16_from_lt, value);
}

int buffer_read_uint32_le(IP_BUFFER_READER *reader, uint32_t *value)
{
    return read_with(reader, ov_get_int32_from_lt, value);
}

int buffer_read_uint64_le(IP_BUFFER_READER *reader, uint64_t *value)
{
    return read_with(reader, ov_get_int64_from_lt, value);
}

int skip_bytes(IP_BUFFER_READER *reader, uint64_t count)
{
    // count stays 64 bits wide up to this test, so a large length taken from the file is refused
    // instead of being cut to a small one.
    if (!fits(reader, count))
        return IP_ERR_HEAD_SHORT;
    reader->at += count;
    reader->left -= static_cast<int32_t>(count);
    return 0;
}

int ip_add_byte_span(RANGE_LIST *list, uint64_t start, uint64_t end, uint64_t file_size)
{
    // Tested before the subtraction below, which would wrap to a huge length if end were before
    // start.
    if (end <= start)
        return 0;
    RANGE range;
    pos_length_to_range(&range, start, end - start, file_size);
    // An empty result is success, so the caller cannot tell it from a range that was added.
    if (range.num == 0)
        return 0;
    return range_list_add_range(list, &range, nullptr, nullptr);
}
