// Link utilities of the engine manager layer: the kind of a download link,
// whether an HTTP URL points at a downloadable file, file names taken out of
// any kind of link (URL, magnet, ed2k, wrapped "galvor://"), file-type codes
// of extensions, human-written file sizes and the manager's version checks.
// Every function runs on the caller's thread. Links come from users and web
// pages: every parser bounds what it copies by its buffers and answers bad
// input with an error or "none", never by reading past the text.
#pragma once

#include "ov_api_errors.h"
#include <cstdint>

// URL kinds (em_get_url_type).
enum : int32_t {
    EM_URL_NONE = -1, // anything else, a web page included
    EM_URL_HTTP_FILE = 0,
    EM_URL_FTP = 1,
    EM_URL_GALVOR = 2,
    EM_URL_ED2K = 3,
    EM_URL_MAGNET = 4,
    EM_URL_HTTP_TORRENT = 5,
    EM_URL_RELATIVE_FILE = 6,
    EM_URL_RELATIVE_TORRENT = 7,
};

// File-type codes (em_get_file_type); 2 is never produced.
enum : int32_t {
    EM_FILE_OTHER = 0,
    EM_FILE_VIDEO = 1,
    EM_FILE_AUDIO = 3,
    EM_FILE_ARCHIVE = 4,
    EM_FILE_DOCUMENT = 5,
    EM_FILE_APPLICATION = 6,
};

enum : uint32_t {
    EM_SCHEME_COUNT = 5,     // scheme indexes 0 to 4: http, ftp, galvor, ed2k, magnet
    EM_FILE_NAME_SIZE = 512, // names handed out, terminating zero included
    EM_INFO_HASH_SIZE = 20,  // BitTorrent info hash
    EM_LINK_MAX_LENGTH = 1023,
    EM_VERSION_TEXT_MIN = 64, // a buffer that holds both versions
};

// Settings (the engine's settings store) naming the service hosts whose URLs
// count as downloadable whatever their extension; empty (the default) means
// the form is not recognised.
#define EM_SETTING_GATEWAY_HOST "link.offline_gateway_host"
#define EM_SETTING_FILE_SEND_HOST "link.file_send_host_suffix"
#define EM_SETTING_FORUM_HOST "link.forum_host"

// 1 when url begins (any case) with "http://", the host named by the setting
// key, then after; false when the host is not configured.
bool em_begins_with_host_form(const char *url, const char *key, const char *after);
// A download page of the film forum (EM_SETTING_FORUM_HOST): a torrent.
bool em_is_forum_download(const char *url);

// Scheme header text of an index (0 to 4), or null.
const char *em_scheme_header(int32_t scheme_index);
int32_t em_get_url_type(const char *url);
// 1 when the URL has at least 9 characters and a kind other than -1, else 0.
int32_t em_is_url_downloadable(const char *url);
// The HTTP test (scheme index 0) lower-cases the URL's text from its last "."
// in place; any other scheme index answers 1.
int32_t em_is_downloadable_url(char *url, int32_t scheme_index);
// 1 when the URL is longer than 10 characters and the header of scheme_index
// does not occur again after the start.
int32_t em_is_legal_url(const char *url, int32_t scheme_index);
// Chooses the detectable extension list: 1 for the short list (product ids
// 39, 48, 49), 0 for the long one (every other id, and the default).
int32_t set_detect_file_suffixs_by_product_id(int32_t product_id);
// Extension with or without its dot, any case.
int32_t em_get_file_type(const char *extension);

// The UTF-8 file name of a link (the first length bytes of text), or null.
// The name lives in a buffer of EM_FILE_NAME_SIZE bytes of the calling thread,
// overwritten by its next call of this function or em_parse_ed2k_url.
const char *em_get_file_name_from_url(const char *text, uint32_t length);
// The name of an ed2k file link, in the same buffer, or null.
const char *em_parse_ed2k_url(const char *link);
// Info hash into hash (20 bytes), name into name (EM_FILE_NAME_SIZE bytes),
// the exact length into *size when size is given. 0; GQM_ERR_BAD_LINK
// without "btih:" and 32 characters after it; -1 for a hash that is neither
// hexadecimal nor base32; OV_ERR_INVALID_ARGUMENT for a null argument or a
// length that is not a decimal number; -1 when the name does not convert to
// UTF-8.
int32_t em_parse_magnet_url(const char *link, uint8_t *hash, char *name, uint64_t *size);
// Decodes the first length characters (at most 1023) of standard base64,
// padding it with "=", into out of out_size bytes (three for every group of
// four); the output is not terminated. 0, or -1 for a null pointer, a longer
// text or a buffer too small.
int32_t em_base64_decode(const char *text, uint32_t length, uint8_t *out, uint32_t out_size);

// The link that a "galvor://" link of length characters wraps (base64 of two
// characters, the link and two more), zero-terminated into inner
// (EM_LINK_MAX_LENGTH + 1 bytes); false when it does not decode.
bool em_unwrap_galvor_link(const char *link, uint32_t length, char *inner);

// "12,345KB" and the like as a byte count: leading digits times the unit.
uint64_t em_filesize_str_to_u64(const char *text);
// Removes every "," in place; 0.
int32_t em_clear_commas(char *text);
// Replaces "%7C" and "%7c" by "|" in place; 0.
int32_t em_replace_7c(char *text);

// "1.9.0", then " -- " and the core engine's version (read from the core
// engine directly: the manager's bridge only forwards it) when both fit. 0,
// or OV_ERR_INVALID_ARGUMENT for no buffer.
int32_t em_get_version(char *buffer, uint32_t size);
// 1 when the core engine's version is at least 1.3.3, else 0.
int32_t em_is_gq_version_ok(void);
// The rule em_is_gq_version_ok applies to a version text: a number counts
// only when a "." follows it.
int32_t em_is_version_text_ok(const char *version);
