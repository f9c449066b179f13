// Percent coding of URLs, the encode mode that says how a URL's path is
// written, the rebuilding of a URL without its credentials, and the
// step-by-step re-encoding in another character set that the HTTP and FTP
// pipes try when a server refuses a URL.
#pragma once

#include <cstdint>

// Encode modes (url_get_encode_mode): whether a text is percent-encoded and
// which character set it is in once decoded.
enum : uint32_t {
    URL_ENCODE_MODE_ASCII = 0,
    URL_ENCODE_MODE_ASCII_ESCAPED = 1,
    URL_ENCODE_MODE_GBK = 2,
    URL_ENCODE_MODE_GBK_ESCAPED = 3,
    URL_ENCODE_MODE_BIG5 = 4,
    URL_ENCODE_MODE_BIG5_ESCAPED = 5,
    URL_ENCODE_MODE_UTF8 = 6,
    URL_ENCODE_MODE_UTF8_ESCAPED = 7,
};

// Re-encoding steps (url_convert_format_to_step, url_convert_format).
enum : uint32_t {
    URL_STEP_NONE = 0,
    URL_STEP_DECODE = 1,
    URL_STEP_ENCODE = 2,
    URL_STEP_GBK_TO_UTF8_ENCODED = 3,
    URL_STEP_GBK_TO_UTF8 = 4,
    URL_STEP_UTF8_TO_GBK_ENCODED = 5,
    URL_STEP_UTF8_TO_GBK = 6,
    URL_STEP_BIG5_TO_UTF8_ENCODED = 7,
    URL_STEP_BIG5_TO_UTF8 = 8,
    URL_STEP_END = 9,
};

// 0-9, a-f, A-F.
bool ov_is_hex_char(char c);

// The output is cleared first and always zero-terminated; -1 for null
// pointers, and (all but url_object_decode_ex) at once for an output that
// cannot hold the input and its terminating zero.
//
// Decodes every escape ("%" and two hexadecimal digits) except those of the
// reserved characters $ & + , / : ; = ? @, which stay encoded. Returns the
// number of escapes decoded.
int32_t url_object_decode(const char *text, char *out, uint32_t size);
// Decodes every escape; when the output fills up while input remains, the
// output is cleared and -1 returned.
int32_t url_object_decode_ex(const char *text, char *out, uint32_t size);
// Keeps valid escapes, writes a "%" that starts none as "%25", and escapes
// space " # < > [ \ ] ^ ` { | } ~, control characters, 127 and bytes from
// 0x80 with upper-case digits. Returns the number of characters encoded, or
// -1 when the output cannot hold the result.
int32_t url_object_encode(const char *text, char *out, uint32_t size);
// The same, also escaping the reserved characters (for one URL component).
int32_t url_object_encode_ex(const char *text, char *out, uint32_t size);

// Escapes, in place, the ASCII characters that may not stand raw in a
// request line, as a browser sends them: control characters, space, 127 and
// " < > in the whole path, and ` { } before its "?". Escapes and every "%"
// are kept, so that a path is never encoded twice; bytes from 0x80 stay raw
// for the code-page guess of file names. The number of characters escaped,
// or -1 (path untouched) when the result would not fit in size bytes.
int32_t url_escape_raw_characters(char *path, uint32_t size);

// Encode mode of the first length bytes of text (length under 1024, else 0).
uint32_t url_get_encode_mode(const char *text, uint32_t length);

// Rebuilds text without user and password and with its path decoded by
// url_object_decode (size at least 1024). 0 when the result equals text, else
// the number of escapes decoded (at least 1); -1 when text does not parse.
int32_t url_object_to_noauth_decode_string(const char *text, char *out, uint32_t size);

// Applies one step to the first length bytes of text (under 1024); the
// output is cut to size. -1 for an unknown step or a conversion that yields
// nothing.
int32_t url_convert_format_to_step(const char *text, uint32_t length, char *out, uint32_t size,
                                   uint32_t step);
// Given the last step tried in *step (0 for none), performs the next one that
// applies and stores its number; when none is left stores 9 and returns -1.
int32_t url_convert_format(const char *text, uint32_t length, char *out, uint32_t size,
                           uint32_t *step);
