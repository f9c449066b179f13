// Text codecs: base64 (both ways), and base16 and base32 decoding.
#pragma once

#include <cstdint>

// Bytes that ov_base64_decode may write for a text of text_len characters:
// three for every (padded) group of four.
#define OV_BASE64_DECODE_SIZE(text_len) ((((uint32_t)(text_len) + 3) / 4) * 3)

// Standard alphabet with "=" padding, then a terminating zero; out needs
// 4 * ((len + 2) / 3) + 1 bytes. A length of 0 or less writes only the zero.
// -1 for a null pointer.
int ov_base64_encode(const uint8_t *data, int32_t len, char *out);

// Decodes a zero-terminated text of fewer than 1024 characters into out, which
// must hold OV_BASE64_DECODE_SIZE(strlen(text)) bytes. One trailing "/" is
// ignored and missing "=" are supplied. Characters outside the alphabet count
// as 0. A group ending in "=" yields two bytes and also writes the byte after
// them (its leftover bits, so 0 for well-formed text): callers rely on that
// terminating zero. *out_len (when asked for) is the number of bytes produced
// plus one. -1 for a null pointer or a text that is too long.
int ov_base64_decode(const char *text, uint8_t *out, uint32_t *out_len);

// Hexadecimal digits of either case into (len + 1) / 2 bytes, high nibble
// first; an odd length leaves the last low nibble 0. -1 when out is too small
// or on a character that is not a hexadecimal digit (out is then partly written).
int ov_decode_base16(const char *text, uint32_t len, uint8_t *out, uint32_t out_size);

// RFC 4648 base32 without padding (lower case accepted) into len * 5 / 8
// bytes; -1 when out is smaller or on any other character.
int ov_decode_base32(const char *text, uint32_t len, uint8_t *out, uint32_t out_size);
