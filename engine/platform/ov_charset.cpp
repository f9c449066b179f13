// GBK, BIG5 and UTF-8 characters and strings.
#include "ov_charset.h"

#include "ov_string.h"

#include "ov_charset_tables.h"

namespace
{

// GBK codes are numbered in one run of blocks laid end to end: 32 leads of 190 codes make 6080,
// and 6 leads of 96 lead from 6948 to 7524. g_gbk_unicode is read with the same indexes, so these
// starts must stay in step with the order of that table.
enum : int32_t {
    GBK_BLOCK1 = 0,     // leads 0x81..0xA0, 190 codes each
    GBK_SYMBOLS = 6080, // sorted symbol codes
    GBK_BLOCK3 = 6948,  // leads 0xAA..0xAF, 96 codes each
    GBK_BLOCK4 = 7524,  // leads 0xB0..0xF7, 190 codes each
    GBK_BLOCK5 = 21204, // leads 0xF8..0xFE, 96 codes each
    // 63 trail bytes 0x40..0x7E plus 94 trail bytes 0xA1..0xFE.
    BIG5_ROW = 157,
    // The index of 0xA3BF: its row starts at 2 * 157 = 314 and its column is 93.
    BIG5_HOLE_AFTER = 407, // 0xA3C0..0xA3FE, 63 positions, follow this index
    BIG5_HOLE_SIZE = 63,
    // Counted with the hole still included: 39 rows of 157 come before lead 0xC8, so 6122 is the
    // last position ahead of it.
    BIG5_ROW_C8_AFTER = 6122, // positions of the whole row 0xC8 follow this one
};

// Position of a trail byte in 0x40..0x7E, 0x80..last, or -1.
int32_t gbk_trail_pos(uint8_t trail, uint8_t last)
{
    if (trail >= 0x40 && trail <= 0x7E)
        return trail - 0x40;
    // 0x7F is not a trail byte, so from here on one more is subtracted to close the gap: 0x7E
    // gives 62 and 0x80 gives 63.
    if (trail >= 0x80 && trail <= last)
        return trail - 0x41;
    return -1;
}

// The last trail byte also selects the row width: 190 codes up to 0xFE, 96 up to 0xA0. Code 0xB0A1
// gives 7524 + 0 * 190 + 96 = 7620. The caller makes sure that lead is not below first_lead.
int32_t gbk_block_index(int32_t base, uint8_t first_lead, uint8_t lead, uint8_t trail,
                        uint8_t last_trail)
{
    int32_t pos = gbk_trail_pos(trail, last_trail);
    if (pos < 0)
        return -1;
    int32_t per_lead = last_trail == 0xFE ? 190 : 96;
    return base + (lead - first_lead) * per_lead + pos;
}

// Reverses gbk_block_index for an offset within its block. Offset 96 in the block of lead 0xB0
// gives position 96, which is past the gap at 0x7F, so the trail is 96 + 0x41 = 0xA1 and the code
// 0xB0A1.
uint16_t gbk_block_code(int32_t offset, uint8_t first_lead, int32_t per_lead)
{
    int32_t pos = offset % per_lead;
    uint8_t trail = static_cast<uint8_t>(pos < 63 ? pos + 0x40 : pos + 0x41);
    return static_cast<uint16_t>((first_lead + offset / per_lead) << 8 | trail);
}

// Bisection, so g_gbk_symbol_codes must be in ascending order. The hit is returned as an index
// into the whole GBK numbering, not into the symbol table.
int32_t symbol_index(uint16_t code)
{
    int32_t lo = 0, hi = OV_GBK_SYMBOL_COUNT - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        if (g_gbk_symbol_codes[mid] == code)
            return GBK_SYMBOLS + mid;
        if (g_gbk_symbol_codes[mid] < code)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

// Both bounds are included, and when a value occurs more than once the lowest index wins.
int32_t scan(const uint16_t *table, int32_t first, int32_t last, uint16_t value)
{
    for (int32_t i = first; i <= last; ++i)
        if (table[i] == value)
            return i;
    return -1;
}

uint16_t pair_code(const uint8_t *pair)
{
    return static_cast<uint16_t>(pair[0] << 8 | pair[1]);
}

void put_pair(uint16_t code, uint8_t *pair)
{
    pair[0] = static_cast<uint8_t>(code >> 8);
    pair[1] = static_cast<uint8_t>(code);
}

int32_t big5_unicode_index(uint16_t unicode)
{
    // ASCII is left to the string conversions, which copy it unchanged. OV_NO_CHAR is what
    // ov_uft8_to_unicode returns for a lead it cannot decode, so it must not be looked up as a
    // character.
    if (unicode < 0x80 || unicode == OV_NO_CHAR)
        return -1;
    return scan(g_big5_unicode, 0, OV_BIG5_CHAR_COUNT - 1, unicode);
}

// How one string conversion reads its input and writes one character.
struct STR_CONVERSION {
    bool utf8_input;      // else double-byte input
    uint8_t single_below; // double-byte input: bytes below this are single
    uint32_t room;        // bytes one converted character may need
    // Returns the number of bytes written, or a negative value when the character has no
    // counterpart.
    int32_t (*convert)(const uint8_t *in, uint8_t *out);
};

// Length of the next input character, 0 when it cannot be converted.
uint32_t next_char_length(const STR_CONVERSION *conv, const uint8_t *in, uint32_t left)
{
    uint8_t lead = in[0];
    if (conv->utf8_input) {
        // A stray continuation byte, or a lead not followed by a byte with the top bit set, counts
        // as one character and is copied unchanged. Testing left first keeps in[1] from being read
        // past the end.
        if (lead < 0xC0 || left < 2 || (in[1] & 0x80) == 0)
            return 1;
        if (lead < 0xE0)
            return 2;
        // A three-byte sequence cut short would read as a different character.
        return left >= 3 && (in[2] & 0x80) ? 3 : 0;
    }
    if (lead < conv->single_below)
        return 1;
    // A lead byte with no trail byte has no character to convert to.
    return left >= 2 && in[1] != 0 ? 2 : 0;
}

// On entry *size is the capacity of out, on success the bytes produced without the terminating
// zero; the return value counts characters. With a null out nothing is written and the call only
// measures. The length must equal the string's own, so a text with a zero inside it is refused. On
// failure *size is unchanged and out may hold the part converted so far.
int32_t convert_str(const STR_CONVERSION *conv, const char *text, uint32_t length, char *out,
                    uint32_t *size)
{
    if (text == nullptr || size == nullptr || ov_strlen(text) != length)
        return -1;
    // Clearing the whole buffer supplies the terminating zero, since the loop below writes only
    // character bytes.
    if (out != nullptr)
        ov_memset(out, 0, *size);
    const uint8_t *in = reinterpret_cast<const uint8_t *>(text);
    uint32_t cap = *size, pos = 0, i = 0;
    int32_t chars = 0;
    while (i < length) {
        uint32_t n = next_char_length(conv, in + i, length - i);
        if (n == 0)
            return -1;
        uint8_t buf[4] = {in[i], 0, 0, 0};
        int32_t written = 1;
        uint32_t room = 1;
        if (n > 1) {
            written = conv->convert(in + i, buf);
            room = conv->room;
            if (written < 0)
                return -1;
        }
        if (out != nullptr) {
            // The test uses the widest form a character may take, not the bytes it took. A GBK
            // character that becomes two UTF-8 bytes still needs a capacity of 4 at position 0.
            if (pos + room >= cap) // one byte always stays free
                return -1;
            ov_memcpy(out + pos, buf, written);
        }
        pos += written;
        i += n;
        ++chars;
    }
    *size = pos;
    return chars;
}

// Reduces a character count to plain success. Unlike the functions it wraps, it sets *size to 0 on
// failure, so the caller sees an empty result.
int32_t status_only(int32_t result, uint32_t *size)
{
    if (result >= 0)
        return 0;
    if (size != nullptr)
        *size = 0;
    return -1;
}

// single_below is the first lead byte of the input encoding, 0x81 for GBK and 0xA1 for BIG5, and
// has no effect on UTF-8 input. A 16-bit Unicode value takes at most three UTF-8 bytes, hence a
// room of 3.
const STR_CONVERSION kGbkToUtf8 = {false, 0x81, 3, ov_gbk_2_utf8_char};
const STR_CONVERSION kBig5ToUtf8 = {false, 0xA1, 3, ov_big5_2_utf8_char};
const STR_CONVERSION kUtf8ToGbk = {true, 0, 2, ov_utf8_2_gbk_char};
const STR_CONVERSION kUtf8ToBig5 = {true, 0, 2, ov_utf8_2_big5_char};
const STR_CONVERSION kBig5ToGbk = {false, 0xA1, 2, ov_big5_2_gbk_char};

} // namespace

// Classifies by byte ranges alone, without looking at the tables, so a kind does not prove that
// the code is a character: 0x817F gets one although is_gbk_char rejects it. The order of the tests
// matters where ranges overlap: 0xB0A0 also fits the EXT_HIGH test but is caught by the first one.
uint32_t ov_get_gbk_type(uint16_t code)
{
    uint8_t lead = code >> 8, trail = code & 0xFF;
    if (lead >= 0xB0 && lead <= 0xF7 && trail >= 0xA0 && trail <= 0xFE)
        return OV_GBK_KIND_COMMON_HANZI;
    if (lead >= 0x81 && lead <= 0xA0 && trail >= 0x40 && trail <= 0xFE)
        return OV_GBK_KIND_EXT_LOW;
    if (code >= 0xAA00 && lead != 0xFF && trail >= 0x40 && trail <= 0xA0)
        return OV_GBK_KIND_EXT_HIGH;
    if (lead >= 0xA1 && lead <= 0xA9 && trail >= 0xA0 && trail <= 0xEF)
        return OV_GBK_KIND_COMMON_SYMBOL;
    if ((lead == 0xA8 || lead == 0xA9) && trail >= 0x40 && trail <= 0x95)
        return OV_GBK_KIND_EXT_SYMBOL;
    return OV_GBK_KIND_NONE;
}

int32_t ov_get_gbk_char_index(uint16_t code)
{
    // The upper bound cuts the last block short: 0xFE4F has index 21204 + 6 * 96 + 15 = 21795.
    if (code < 0x8140 || code > 0xFE4F)
        return -1;
    uint8_t lead = code >> 8, trail = code & 0xFF;
    if (lead <= 0xA0)
        return gbk_block_index(GBK_BLOCK1, 0x81, lead, trail, 0xFE);
    // Leads 0xA1..0xA9 are filled irregularly, so their index comes from a table search instead of
    // arithmetic.
    if (lead <= 0xA9)
        return symbol_index(code);
    if (lead <= 0xAF)
        return gbk_block_index(GBK_BLOCK3, 0xAA, lead, trail, 0xA0);
    if (lead <= 0xF7)
        return gbk_block_index(GBK_BLOCK4, 0xB0, lead, trail, 0xFE);
    return gbk_block_index(GBK_BLOCK5, 0xF8, lead, trail, 0xA0);
}

// Inverse of ov_get_gbk_char_index. The blocks are tested in ascending order, so each test needs
// only the start of the next block.
uint16_t ov_get_gbk_char_value(int32_t index)
{
    if (index < 0 || index >= OV_GBK_CHAR_COUNT)
        return OV_NO_CHAR;
    if (index < GBK_SYMBOLS)
        return gbk_block_code(index - GBK_BLOCK1, 0x81, 190);
    if (index < GBK_BLOCK3)
        return g_gbk_symbol_codes[index - GBK_SYMBOLS];
    if (index < GBK_BLOCK4)
        return gbk_block_code(index - GBK_BLOCK3, 0xAA, 96);
    if (index < GBK_BLOCK5)
        return gbk_block_code(index - GBK_BLOCK4, 0xB0, 190);
    return gbk_block_code(index - GBK_BLOCK5, 0xF8, 96);
}

int32_t is_gbk_char(uint16_t code)
{
    // Converting to an index and back must give the same code, which also rejects an index beyond
    // the table, as that comes back as OV_NO_CHAR.
    int32_t index = ov_get_gbk_char_index(code);
    return index >= 0 && ov_get_gbk_char_value(index) == code;
}

int32_t ov_get_big5_char_index(uint16_t code)
{
    uint8_t lead = code >> 8, trail = code & 0xFF;
    if (code < 0xA140 || code > 0xF9D5 || lead == 0xC8 || (code >= 0xA3C0 && code <= 0xA3FE))
        return -1;
    int32_t pos;
    if (trail >= 0x40 && trail <= 0x7E)
        pos = trail - 0x40;
    else if (trail >= 0xA1 && trail <= 0xFE)
        pos = trail - 0xA1 + 63;
    else
        return -1;
    // Numbered first as if no codes were left out. 0xA440 gives 3 * 157 = 471, and taking out the
    // hole of 63 makes it 408, directly after 0xA3BF.
    int32_t index = (lead - 0xA1) * BIG5_ROW + pos;
    // Row 0xC8 has to come out before the hole, because its limit counts the hole's positions.
    // 0xC940 goes from 6280 to 6123 and then to 6060.
    if (index > BIG5_ROW_C8_AFTER)
        index -= BIG5_ROW;
    if (index > BIG5_HOLE_AFTER)
        index -= BIG5_HOLE_SIZE;
    return index;
}

uint16_t ov_get_big5_char_value(int32_t index)
{
    if (index < 0 || index >= OV_BIG5_CHAR_COUNT)
        return OV_NO_CHAR;
    int32_t pos = index;
    // The gaps are put back in the opposite order to ov_get_big5_char_index, hole first: 6060
    // becomes 6123, which is past the limit for row 0xC8, and then 6280.
    if (pos > BIG5_HOLE_AFTER)
        pos += BIG5_HOLE_SIZE;
    if (pos > BIG5_ROW_C8_AFTER)
        pos += BIG5_ROW;
    int32_t column = pos % BIG5_ROW;
    // Columns from 63 on jump over the unused trails between 0x7E and 0xA1: 63 + 0x40 + 34 = 0xA1.
    int32_t trail = column + 0x40 + (column >= 63 ? 34 : 0);
    return static_cast<uint16_t>((0xA1 + pos / BIG5_ROW) << 8 | trail);
}

int32_t is_big5_char(uint16_t code)
{
    int32_t index = ov_get_big5_char_index(code);
    return index >= 0 && ov_get_big5_char_value(index) == code;
}

// Bisection over a range in which some slots hold OV_NO_CHAR; the remaining values must ascend. An
// empty middle slot is replaced by the next filled one to its right. In the table 5, empty, empty,
// 9 a search for 5 starts at slot 1, probes 9 in slot 3, then continues with slot 0 alone.
int32_t ov_binary_search_partial(const uint16_t *table, int32_t first, int32_t last, uint16_t value)
{
    int32_t lo = first, hi = last;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int32_t probe = mid;
        while (probe <= hi && table[probe] == OV_NO_CHAR)
            ++probe;
        if (probe > hi) { // mid..hi hold no character
            hi = mid - 1;
            continue;
        }
        if (table[probe] == value)
            return probe;
        if (table[probe] < value)
            lo = probe + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

int32_t ov_get_gbk_unicode_char_index(uint16_t unicode)
{
    if (unicode < 0x80 || unicode == OV_NO_CHAR)
        return -1;
    // The extension blocks are in Unicode order, so most hanzi outside the
    // common set are found by bisection; symbols live in known index ranges.
    int32_t index = -1;
    // The literal bounds follow the block starts above: 0..6079 is the first block, 6948..7619 the
    // third plus the first 96 codes of the fourth. They must change together with those constants.
    if (unicode >= 0x4E02 && unicode <= 0x72DB)
        index = ov_binary_search_partial(g_gbk_unicode, 0, 6079, unicode);
    else if (unicode >= 0x72DC && unicode <= 0x76C3)
        index = ov_binary_search_partial(g_gbk_unicode, 6948, 7619, unicode);
    else if (unicode >= 0x9CE3 && unicode <= 0x9FA5)
        index = ov_binary_search_partial(g_gbk_unicode, 21204, 21774, unicode);
    else if (unicode <= 0x3FFF)
        index = scan(g_gbk_unicode, 6080, 6947, unicode);
    else if (unicode >= 0xFC01)
        index = scan(g_gbk_unicode, 6090, 6870, unicode);
    else if (unicode >= 0xF801 && unicode <= 0xFBFF)
        index = scan(g_gbk_unicode, 21775, 21795, unicode);
    // The ranges are only shortcuts. A miss, or a value such as 0x7700 that fits none of them, is
    // settled by reading the table from the start, so a character absent from GBK costs a full
    // pass.
    if (index < 0)
        index = scan(g_gbk_unicode, 0, OV_GBK_CHAR_COUNT - 1, unicode);
    return index;
}

// Writes up to three bytes and returns how many belong to the character. The shorter forms are
// followed by a zero, the three-byte form is not, so out needs room for three. 0x4E2D becomes E4
// B8 AD.
int32_t ov_unicode_to_uft8(uint16_t unicode, uint8_t *out)
{
    if (unicode > 0xFFE5)
        return -1;
    if (unicode < 0x80) {
        out[0] = static_cast<uint8_t>(unicode);
        out[1] = 0;
        return 1;
    }
    if (unicode < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | unicode >> 6);
        out[1] = static_cast<uint8_t>(0x80 | (unicode & 0x3F));
        out[2] = 0;
        return 2;
    }
    out[0] = static_cast<uint8_t>(0xE0 | unicode >> 12);
    out[1] = static_cast<uint8_t>(0x80 | (unicode >> 6 & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (unicode & 0x3F));
    return 3;
}

// A zero byte stops the reading, so a terminated string is not overrun. A three-byte sequence
// whose last byte is missing falls through to the two-byte form: E4 B8 gives 0x138, which is why
// next_char_length refuses it beforehand. A byte below 0xC0 is returned as it is.
uint16_t ov_uft8_to_unicode(const uint8_t *bytes)
{
    uint8_t lead = bytes[0];
    if (lead == 0 || lead >= 0xF0)
        return OV_NO_CHAR;
    if (lead >= 0xE0 && bytes[1] != 0 && bytes[2] != 0)
        return static_cast<uint16_t>((lead & 0x0F) << 12 | (bytes[1] & 0x3F) << 6 |
                                     (bytes[2] & 0x3F));
    if (lead >= 0xC0 && bytes[1] != 0)
        return static_cast<uint16_t>((lead & 0x1F) << 6 | (bytes[1] & 0x3F));
    return lead;
}

int32_t ov_gbk_2_utf8_char(const uint8_t *pair, uint8_t *out)
{
    int32_t index = ov_get_gbk_char_index(pair_code(pair));
    if (index < 0)
        return -1;
    return ov_unicode_to_uft8(g_gbk_unicode[index], out);
}

int32_t ov_big5_2_utf8_char(const uint8_t *pair, uint8_t *out)
{
    int32_t index = ov_get_big5_char_index(pair_code(pair));
    if (index < 0)
        return -1;
    return ov_unicode_to_uft8(g_big5_unicode[index], out);
}

int32_t ov_utf8_2_gbk_char(const uint8_t *bytes, uint8_t *pair)
{
    int32_t index = ov_get_gbk_unicode_char_index(ov_uft8_to_unicode(bytes));
    if (index < 0)
        return -1;
    put_pair(ov_get_gbk_char_value(index), pair);
    return 2;
}

int32_t ov_utf8_2_big5_char(const uint8_t *bytes, uint8_t *pair)
{
    int32_t index = big5_unicode_index(ov_uft8_to_unicode(bytes));
    if (index < 0)
        return -1;
    put_pair(ov_get_big5_char_value(index), pair);
    return 2;
}

// Goes through Unicode, as there is no direct table: the BIG5 index yields the Unicode value,
// which is then searched for in the GBK table. A character absent from GBK gives -1.
int32_t ov_big5_2_gbk_char(const uint8_t *pair, uint8_t *out_pair)
{
    int32_t big5 = ov_get_big5_char_index(pair_code(pair));
    if (big5 < 0)
        return -1;
    int32_t gbk = ov_get_gbk_unicode_char_index(g_big5_unicode[big5]);
    if (gbk < 0)
        return -1;
    put_pair(ov_get_gbk_char_value(gbk), out_pair);
    return 2;
}

// The _str functions return the number of characters converted, or -1; the functions of the same
// name without _str return 0 in place of the count.
int32_t ov_gbk_2_utf8_str(const char *text, uint32_t length, char *out, uint32_t *size)
{
    return convert_str(&kGbkToUtf8, text, length, out, size);
}

int32_t ov_big5_2_utf8_str(const char *text, uint32_t length, char *out, uint32_t *size)
{
    return convert_str(&kBig5ToUtf8, text, length, out, size);
}

int32_t ov_utf8_2_gbk_str(const char *text, uint32_t length, char *out, uint32_t *size)
{
    return convert_str(&kUtf8ToGbk, text, length, out, size);
}

int32_t ov_utf8_2_big5_str(const char *text, uint32_t length, char *out, uint32_t *size)
{
    return convert_str(&kUtf8ToBig5, text, length, out, size);
}

int32_t ov_big5_2_gbk_str(const char *text, uint32_t length, char *out, uint32_t *size)
{
    return convert_str(&kBig5ToGbk, text, length, out, size);
}

int32_t ov_gbk_2_utf8(const char *text, uint32_t length, char *out, uint32_t *size)
{
    return status_only(ov_gbk_2_utf8_str(text, length, out, size), size);
}

int32_t ov_big5_2_utf8(const char *text, uint32_t length, char *out, uint32_t *size)
{
    return status_only(ov_big5_2_utf8_str(text, length, out, size), size);
}

int32_t ov_utf8_2_gbk(const char *text, uint32_t length, char *out, uint32_t *size)
{
    return status_only(ov_utf8_2_gbk_str(text, length, out, size), size);
}

int32_t ov_utf8_2_big5(const char *text, uint32_t length, char *out, uint32_t *size)
{
    return status_only(ov_utf8_2_big5_str(text, length, out, size), size);
}

int32_t ov_big5_2_gbk(const char *text, uint32_t length, char *out, uint32_t *size)
{
    return status_only(ov_big5_2_gbk_str(text, length, out, size), size);
}

// Unlike the string conversions, this one stops early without failing: it returns 0 when the
// buffer fills up or a unit cannot be encoded, and *size tells how many bytes were produced up to
// there. A null out only measures.
int32_t ov_unicode_2_utf8(const uint16_t *units, uint32_t count, char *out, uint32_t *size)
{
    if (units == nullptr || size == nullptr || (out != nullptr && *size == 0))
        return -1;
    if (out != nullptr)
        ov_memset(out, 0, *size);
    uint32_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t buf[3];
        // Three bytes for the widest character and one for the terminating zero. As this keeps pos
        // below *size, the subtraction cannot wrap.
        if (out != nullptr && *size - pos < 4)
            break;
        int32_t n = ov_unicode_to_uft8(units[i], buf);
        if (n < 0)
            break;
        if (out != nullptr)
            ov_memcpy(out + pos, buf, n);
        pos += n;
    }
    *size = pos;
    return 0;
}
