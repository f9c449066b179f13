// Content ids (CID and GCID: 20 bytes, written as 40 hexadecimal characters,
// all zero meaning none; a BCID is a byte string of any length), the
// service's play URLs and LAN-share URLs that carry them, private-address
// checks of URLs and the byte sum of a URL.
#pragma once

#include <cstdint>

enum : uint32_t {
    CID_SIZE = 20,
    CID_TEXT_LENGTH = 40,
};

// Parses the first 40 hexadecimal characters of text (either case): 0, 1
// when the id is all zero, -1 for a short text or a non-hexadecimal
// character (out may then be partly written).
int32_t ov_string_to_cid(const char *text, uint8_t *cid);
int32_t ov_is_cid_equal(const uint8_t *a, const uint8_t *b);
int32_t ov_is_cid_valid(const uint8_t *cid);
int32_t ov_is_bcid_equal(const uint8_t *a, uint32_t a_len, const uint8_t *b, uint32_t b_len);

// A play URL: "http://" host "/" segment "/" GCID "/" CID "/" size "/" ...
// "/" file name, the size in hexadecimal (shifted into *size, which callers
// start at 0). name holds 504 bytes. 0, -1, or the id conversion's result.
int32_t ov_parse_miravu_vod_url(const char *text, uint32_t length, uint8_t *gcid, uint8_t *cid,
                                uint64_t *size, char *name);
// A LAN-share URL whose last component is CID "_" decimal size and an
// extension other than ".png". 0 or -1.
int32_t ov_get_cid_filesize_from_lan_url(const char *text, uint8_t *cid, uint64_t *size);

// 1 when the URL's (or the host's) dotted IPv4 address is private, else 0.
int32_t ov_check_if_in_nat_url(const char *text);
int32_t ov_check_if_in_nat_host(const char *host);

// Sum of the first count bytes as signed 8-bit values; -1 for a null text,
// count 0 or a shorter text.
int32_t ov_get_url_sum(const char *text, uint32_t count, int32_t *sum);
