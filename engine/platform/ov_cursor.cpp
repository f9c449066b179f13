/*
 * Reads and writes integers and byte blocks one after another at a cursor, which is a position and
 * a count of bytes left, both owned by the caller. Every access goes through claim, which checks
 * the room and moves both values together. A failed call moves nothing and leaves its output
 * alone, but fields handled by earlier calls stay consumed, so a caller that wants to retry a
 * whole record must save both values first.
 */
#include "ov_cursor.h"

#include <cstring>
#include <type_traits>

#include "ov_errors.h"

// Claims width bytes at the cursor: the start of the claimed bytes, or null
// (nothing moved) when fewer are left.
static uint8_t *claim(char **buf, int32_t *left, int32_t width)
{
    // Callers pass a width of at least 1, so a count of zero or less fails here.
    if (*left < width || *left <= 0)
        return nullptr;
    uint8_t *at = reinterpret_cast<uint8_t *>(*buf);
    *buf += width;
    *left -= width;
    return at;
}

// Builds the value byte by byte, so neither the host's byte order nor the alignment of the buffer
// matters. Bytes 12 34 give 0x1234 with big set and 0x3412 without.
template <typename T> static int get_ordered(char **buf, int32_t *left, T *value, bool big)
{
    typedef std::make_unsigned_t<T> U;
    const uint8_t *at = claim(buf, left, sizeof(T));
    if (!at)
        return OV_ERR_BUFFER_SHORT;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // For four bytes the shifts are 24, 16, 8, 0 in big order and 0, 8, 16, 24 in little
        // order.
        size_t shift = 8 * (big ? sizeof(T) - 1 - i : i);
        // The byte is widened to U before the shift; as a plain int it could not be shifted by the
        // 32 to 56 bits an int64_t needs.
        v |= static_cast<U>(static_cast<U>(at[i]) << shift);
    }
    *value = static_cast<T>(v);
    return 0;
}

template <typename T> static int set_ordered(char **buf, int32_t *left, T value, bool big)
{
    typedef std::make_unsigned_t<T> U;
    uint8_t *at = claim(buf, left, sizeof(T));
    if (!at)
        return OV_ERR_BUFFER_SHORT;
    // The unsigned form keeps the bit pattern: an int16_t of -2 is 0xFFFE, written as FF FE in big
    // order and FE FF in little order.
    U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        size_t shift = 8 * (big ? sizeof(T) - 1 - i : i);
        at[i] = static_cast<uint8_t>(v >> shift);
    }
    return 0;
}

int ov_get_int8(char **buf, int32_t *left, int8_t *value)
{
    // With a single byte the shift is 0 in either order, so the flag makes no difference.
    return get_ordered(buf, left, value, true);
}

int ov_set_int8(char **buf, int32_t *left, int8_t value)
{
    return set_ordered(buf, left, value, true);
}

int ov_get_int16_from_bg(char **buf, int32_t *left, int16_t *value)
{
    return get_ordered(buf, left, value, true);
}

int ov_set_int16_to_bg(char **buf, int32_t *left, int16_t value)
{
    return set_ordered(buf, left, value, true);
}

int ov_get_int32_from_bg(char **buf, int32_t *left, int32_t *value)
{
    return get_ordered(buf, left, value, true);
}

int ov_set_int32_to_bg(char **buf, int32_t *left, int32_t value)
{
    return set_ordered(buf, left, value, true);
}

int ov_get_int16_from_lt(char **buf, int32_t *left, int16_t *value)
{
    return get_ordered(buf, left, value, false);
}

int ov_set_int16_to_lt(char **buf, int32_t *left, int16_t value)
{
    return set_ordered(buf, left, value, false);
}

int ov_get_int32_from_lt(char **buf, int32_t *left, int32_t *value)
{
    return get_ordered(buf, left, value, false);
}

int ov_set_int32_to_lt(char **buf, int32_t *left, int32_t value)
{
    return set_ordered(buf, left, value, false);
}

int ov_get_int64_from_lt(char **buf, int32_t *left, int64_t *value)
{
    return get_ordered(buf, left, value, false);
}

int ov_set_int64_to_lt(char **buf, int32_t *left, int64_t value)
{
    return set_ordered(buf, left, value, false);
}

int ov_get_bytes(char **buf, int32_t *left, char *dst, int32_t length)
{
    if (length < 0)
        return OV_ERR_INVALID_ARGUMENT;
    // An empty block succeeds even at the end of the buffer, where claim would refuse.
    if (length == 0)
        return 0;
    const uint8_t *at = claim(buf, left, length);
    if (!at)
        return OV_ERR_BUFFER_SHORT;
    std::memcpy(dst, at, static_cast<size_t>(length));
    return 0;
}

int ov_set_bytes(char **buf, int32_t *left, const char *src, int32_t length)
{
    // Unlike ov_get_bytes, a length of 0 is an error here, so a caller with an optional empty
    // field has to skip the call.
    if (length <= 0)
        return OV_ERR_INVALID_ARGUMENT;
    uint8_t *at = claim(buf, left, length);
    if (!at)
        return OV_ERR_BUFFER_SHORT;
    std::memcpy(at, src, static_cast<size_t>(length));
    return 0;
}
