// Texts of the offline service's replies: task and file names, download
// links on the content-address host, and source links.
#pragma once

#include <cstdint>

// A name from a reply into out (512 bytes): percent-decoded, characters not
// allowed in file names replaced by "_", then (to_utf8) in UTF-8 when a
// conversion succeeds. A raw name over 512 bytes that does not decode into
// 511 is first cut to 511 bytes on a UTF-8 boundary, keeping a short
// extension. Empty when it does not decode.
void lx_decode_name(const char *raw, uint32_t length, char *out, bool to_utf8);
// A download link on the content-address host carrying "fid=", "&h=" and
// "&f=" becomes "http://<h>/<f>?fid=..."; others are copied. out holds 1024.
void lx_handle_pubnet_url(const char *url, char *out, uint32_t size);
// A reply's download link (shorter than 2048 bytes): percent-decoded and
// rewritten into out (1024 bytes); empty when it does not decode.
void lx_decode_download_url(const char *raw, uint32_t length, char *out);
// A reply's source link into out (1024 bytes): percent-decoded, in UTF-8
// when to_utf8 and that conversion succeeds. Its length and URL hash are set
// when the last step succeeded, else left.
void lx_decode_source_url(const char *raw, uint32_t length, bool to_utf8, char *out,
                          uint32_t *out_length, uint32_t *hash);
// Text in UTF-8 (or GBK) when that conversion succeeds, else as it is; out
// has size bytes and ends in a zero.
void lx_to_utf8(const char *text, uint32_t length, char *out, uint32_t size);
void lx_to_gbk(const char *text, uint32_t length, char *out, uint32_t size);
