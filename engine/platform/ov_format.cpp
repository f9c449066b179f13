/*
 * Expands a format string into a caller's buffer through one cursor, out_buffer, whose room
 * shrinks as text goes in. ov_vsnprintf walks the format, has parse_conversion classify what
 * follows a "%", fetches the matching argument and passes it to put_signed, put_number or
 * put_text, which cut it to the room left. ov_snprintf and ov_fprintf wrap that walk.
 */
#include "ov_format.h"

#include <cstring>

#include "ov_file.h"
#include "ov_number.h"

namespace
{

enum conversion { CONV_NONE, CONV_S32, CONV_U32, CONV_HEX, CONV_S64, CONV_U64, CONV_STR };

struct out_buffer {
    char *text;
    uint32_t cap; // characters that may be written, the zero excluded
    uint32_t pos;
    uint32_t room() const { return cap - pos; }
};

// Reads the conversion that follows a "%"; *length gets its character count.
conversion parse_conversion(const char *spec, uint32_t *length)
{
    *length = 1;
    // Each further character is read only after the one before it matched, so a format that ends
    // in "%" or "%l" is not read past its zero.
    switch (spec[0]) {
    case 'd':
        return CONV_S32;
    case 'u':
        return CONV_U32;
    case 'x':
    case 'X':
        return CONV_HEX;
    case 's':
        return CONV_STR;
    case 'l':
        break;
    default:
        return CONV_NONE;
    }
    *length = 2;
    if (spec[1] == 'd')
        return CONV_S32;
    if (spec[1] == 'u')
        return CONV_U32;
    if (spec[1] != 'l')
        return CONV_NONE;
    *length = 3;
    if (spec[2] == 'd')
        return CONV_S64;
    if (spec[2] == 'u')
        return CONV_U64;
    return CONV_NONE;
}

void put_text(out_buffer *out, const char *text, uint32_t length)
{
    uint32_t n = length < out->room() ? length : out->room();
    std::memcpy(out->text + out->pos, text, n);
    out->pos += n;
}

// Writes the digits that fit, keeping the lowest ones.
void put_number(out_buffer *out, uint64_t magnitude, bool negative, uint32_t base)
{
    uint32_t room = out->room();
    if (negative) {
        if (room < 2)
            return;
        out->text[out->pos++] = '-';
        --room;
    }
    char digits[OV_MAX_DIGITS];
    uint32_t count = ov_u64_digits(magnitude, base, digits);
    uint32_t keep = count < room ? count : room;
    // The digits stand highest first, so the skip drops the high ones: 12345 with room 3 gives
    // "345", and -123 with room 3 gives "-23".
    put_text(out, digits + count - keep, keep);
}

void put_signed(out_buffer *out, int64_t value)
{
    // Negating as unsigned keeps the lowest int64_t defined: its magnitude, 2^63, does not fit the
    // signed type.
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    put_number(out, magnitude, value < 0, 10);
}

} // namespace

int ov_vsnprintf(char *buffer, uint32_t size, const char *format, va_list args)
{
    if (!buffer || size == 0)
        return 0;
    // One byte is held back for the closing zero; with size 1 the loop never runs and the result
    // is an empty string.
    out_buffer out{buffer, size - 1, 0};
    for (const char *p = format; p && *p && out.room() > 0;) {
        if (*p != '%') {
            out.text[out.pos++] = *p++;
            continue;
        }
        uint32_t length = 0;
        conversion conv = parse_conversion(p + 1, &length);
        if (conv == CONV_NONE) {
            // Only the "%" is consumed and no argument is fetched, so "%5d" comes out as "%5d".
            out.text[out.pos++] = *p++;
            continue;
        }
        p += 1 + length;
        switch (conv) {
        case CONV_S32:
            put_signed(&out, va_arg(args, int32_t));
            break;
        case CONV_U32:
            put_number(&out, va_arg(args, uint32_t), false, 10);
            break;
        case CONV_HEX:
            put_number(&out, va_arg(args, uint32_t), false, 16);
            break;
        case CONV_S64:
            put_signed(&out, va_arg(args, long long));
            break;
        case CONV_U64:
            put_number(&out, va_arg(args, unsigned long long), false, 10);
            break;
        case CONV_STR: {
            const char *text = va_arg(args, const char *);
            // The argument is fetched even when null, which keeps later ones in step. strnlen
            // stops at the room left, so a longer string is not scanned to its end.
            if (text)
                put_text(&out, text, static_cast<uint32_t>(strnlen(text, out.room())));
            break;
        }
        case CONV_NONE:
            break;
        }
    }
    buffer[out.pos] = '\0';
    return static_cast<int>(out.pos);
}

int ov_snprintf(char *buffer, uint32_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int written = ov_vsnprintf(buffer, size, format, args);
    va_end(args);
    return written;
}

int ov_fprintf(int32_t fd, const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int length = ov_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    uint32_t written = 0;
    return ov_write(fd, text, static_cast<uint32_t>(length), &written);
}
