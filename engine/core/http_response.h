// The reader of HTTP reply heads. It works in place on the receive buffer:
// every text it finds is a pointer and a length into the raw bytes, and it
// copies at most one line and one field name at a time.
#pragma once

#include <cstdint>

enum : int {
    HTTP_READ_MORE = 9229,       // the head is not complete yet: read more and call again
    HTTP_ERR_BAD_STATUS = 9230,  // malformed status line
    HTTP_ERR_STATUS_ZERO = 9231, // status code 0
};

enum : uint32_t { HTTP_FILE_NAME_MAX = 504 };

struct HTTP_RESPONSE_HEADER {
    char *raw;         // the receive buffer (from the HTTP head buffer pool); null when none
    uint32_t size;     // its capacity
    uint32_t received; // bytes held
    uint32_t status;
    uint32_t binary;  // 1 unless the content type starts with "text/html"
    uint32_t chunked; // Transfer-Encoding starts with "chunked"
    const char *location;
    uint64_t content_range_total; // the number after the last '/' of Content-Range
    uint64_t content_length;
    uint32_t accept_ranges; // 0 when Accept-Ranges names anything but "bytes"
    const char *file_name;  // Content-Disposition file name
    uint32_t keep_alive;    // 0 when Connection starts with "close"
    const char *last_modified;
    // From the "Cookie:" inside the first Set-Cookie line to the end of the
    // last Set-Cookie value. Read single cookies with http_header_next_set_cookie.
    const char *set_cookie;
    const char *content_encoding;
    const char *body_start; // first byte after the head
    uint32_t body_bytes;    // body bytes already held after the head
    uint32_t has_content_range;
    uint32_t has_content_length;
    // Content-Length lines that disagree, or a value that is not a decimal
    // number of bytes (a sign, garbage, more than 64 bits): the body's end
    // cannot be known.
    uint32_t content_length_bad;
    uint32_t location_length;
    uint32_t file_name_length;
    uint32_t last_modified_length;
    uint32_t set_cookie_length;
    uint32_t content_encoding_length;
    uint32_t wap_page; // the content type contains "vnd.wap."
    const char *etag;  // the ETag value (with its quotes) inside the raw buffer
    uint32_t etag_length;
    // "bytes FIRST-LAST/" of Content-Range when it reads so, LAST not below
    // FIRST: the bytes a ranged answer carries.
    uint32_t has_content_range_span;
    uint64_t content_range_first;
    uint64_t content_range_last;
};

// The header names the reader acts on, by index.
extern const char *const g_http_head_field_name[13];

// 0 when the head is complete and read; HTTP_READ_MORE, HTTP_ERR_BAD_STATUS
// or HTTP_ERR_STATUS_ZERO.
int http_parse_header(HTTP_RESPONSE_HEADER *header);
// Gives the raw buffer back to its pool, clears the record and sets binary,
// accept ranges and keep-alive to 1.
int http_reset_respn_header(HTTP_RESPONSE_HEADER *header);
// Between reads of an incomplete head: drops what comes before the first
// "HTTP/" (everything when there is none) and every complete Set-Cookie
// line, so that a long head fits the buffer.
int http_header_discard_excrescent(HTTP_RESPONSE_HEADER *header);
int http_header_discard_cookies(HTTP_RESPONSE_HEADER *header);
// Walks the Set-Cookie lines of a read head, one at a time: *cursor starts
// null; each call gives the next line's value (trimmed) and answers 1, then
// 0 when there are no more.
int http_header_next_set_cookie(const HTTP_RESPONSE_HEADER *header, const char **cursor,
                                const char **value, uint32_t *length);
