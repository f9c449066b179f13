// GBK, BIG5 and UTF-8: single characters, strings, and a guess of which of the
// three an unlabelled text is in. All three convert through 16-bit Unicode
// with the constant tables of ov_charset_tables.h.
//
// GBK indexes run through five blocks in ascending code order:
//   0..6079      leads 0x81..0xA0, trails 0x40..0x7E, 0x80..0xFE
//   6080..6947   the symbol codes GBK defines from 0xA1A1 to 0xA9EF
//   6948..7523   leads 0xAA..0xAF, trails 0x40..0x7E, 0x80..0xA0
//   7524..21203  leads 0xB0..0xF7, trails as in the first block
//   21204..21795 leads 0xF8..0xFE, trails as in the third block, up to 0xFE4F
// BIG5 indexes run from 0xA140 to 0xF9D5 (trails 0x40..0x7E, 0xA1..0xFE),
// without 0xA3C0..0xA3FE and the row 0xC8.
#pragma once

#include <cstdint>

// Code pages of ov_conjecture_code_page.
enum : int32_t {
    OV_CODE_PAGE_ASCII = 0, // also: not recognised
    OV_CODE_PAGE_GBK = 1,
    OV_CODE_PAGE_UTF8 = 2,
    OV_CODE_PAGE_BIG5 = 3,
};

// Kinds of GBK codes (ov_get_gbk_type).
enum : uint32_t {
    OV_GBK_KIND_COMMON_HANZI = 0,
    OV_GBK_KIND_EXT_LOW = 1,
    OV_GBK_KIND_EXT_HIGH = 2,
    OV_GBK_KIND_COMMON_SYMBOL = 3,
    OV_GBK_KIND_EXT_SYMBOL = 4,
    OV_GBK_KIND_NONE = 0xFF,
};

enum : uint16_t { OV_NO_CHAR = 0xFFFF };

uint32_t ov_get_gbk_type(uint16_t code);

// Index of a code in its set, or -1; the code of an index, or 0xFFFF past the
// end; 1 when a code belongs to the set (index and value round-trip), else 0.
int32_t ov_get_gbk_char_index(uint16_t code);
uint16_t ov_get_gbk_char_value(int32_t index);
int32_t is_gbk_char(uint16_t code);
int32_t ov_get_big5_char_index(uint16_t code);
uint16_t ov_get_big5_char_value(int32_t index);
int32_t is_big5_char(uint16_t code);

// Binary search of table[first..last] (ascending apart from 0xFFFF entries,
// which are skipped) for value: its position, or -1.
int32_t ov_binary_search_partial(const uint16_t *table, int32_t first, int32_t last,
                                 uint16_t value);
// GBK index holding a Unicode character, or -1 (always -1 below 128 and for
// 0xFFFF, which stands for "no character").
int32_t ov_get_gbk_unicode_char_index(uint16_t unicode);

// Writes 1, 2 or 3 UTF-8 bytes to out (3 bytes of room; a zero follows the
// shorter forms) and returns their count; -1 above 0xFFE5.
int32_t ov_unicode_to_uft8(uint16_t unicode, uint8_t *out);
// Reads one UTF-8 character from zero-terminated bytes; 0xFFFF for a zero
// byte or a lead from 0xF0.
uint16_t ov_uft8_to_unicode(const uint8_t *bytes);

// One character. The UTF-8 forms write up to 3 bytes and return their count;
// the double-byte forms write a pair and return 2. -1 when there is no code.
int32_t ov_gbk_2_utf8_char(const uint8_t *pair, uint8_t *out);
int32_t ov_big5_2_utf8_char(const uint8_t *pair, uint8_t *out);
int32_t ov_utf8_2_gbk_char(const uint8_t *bytes, uint8_t *pair);
int32_t ov_utf8_2_big5_char(const uint8_t *bytes, uint8_t *pair);
int32_t ov_big5_2_gbk_char(const uint8_t *pair, uint8_t *out_pair);

// Strings: length must equal the text's string length. With an output, it is
// cleared for *size bytes and always keeps one byte free at the end; without
// one (null) *size becomes the number of bytes needed. Returns the number of
// characters converted with *size set to the bytes written, or -1 at the first
// character that cannot be converted or does not fit (the output then holds
// what was written so far).
int32_t ov_gbk_2_utf8_str(const char *text, uint32_t length, char *out, uint32_t *size);
int32_t ov_big5_2_utf8_str(const char *text, uint32_t length, char *out, uint32_t *size);
int32_t ov_utf8_2_gbk_str(const char *text, uint32_t length, char *out, uint32_t *size);
int32_t ov_utf8_2_big5_str(const char *text, uint32_t length, char *out, uint32_t *size);
int32_t ov_big5_2_gbk_str(const char *text, uint32_t length, char *out, uint32_t *size);

// The same, returning 0, or -1 with *size set to 0.
int32_t ov_gbk_2_utf8(const char *text, uint32_t length, char *out, uint32_t *size);
int32_t ov_big5_2_utf8(const char *text, uint32_t length, char *out, uint32_t *size);
int32_t ov_utf8_2_gbk(const char *text, uint32_t length, char *out, uint32_t *size);
int32_t ov_utf8_2_big5(const char *text, uint32_t length, char *out, uint32_t *size);
int32_t ov_big5_2_gbk(const char *text, uint32_t length, char *out, uint32_t *size);

// 16-bit units to UTF-8, up to a unit above 0xFFE5 or until fewer than 4 bytes
// of room remain; *size becomes the bytes written (or needed, without output).
int32_t ov_unicode_2_utf8(const uint16_t *units, uint32_t count, char *out, uint32_t *size);

// Which code page a zero-terminated text is most likely in: UTF-8 when every
// byte above 0x7F belongs to a well-formed UTF-8 sequence, else the weighing
// of the GBK, BIG5 and UTF-8 readings.
int32_t ov_conjecture_code_page(const char *text);

// Guess, then convert to GBK (or UTF-8); texts already in the target or in
// ASCII are copied unchanged (at most *size bytes, not zero-terminated).
int32_t ov_any_format_to_gbk(const char *text, uint32_t length, char *out, uint32_t *size);
int32_t ov_any_format_to_utf8(const char *text, uint32_t length, char *out, uint32_t *size);
