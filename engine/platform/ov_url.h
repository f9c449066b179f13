// URL objects: parsing a URL (or the service's wrapped "galvor://" link)
// into the fixed-size URL_OBJECT that pipes and resource records work from,
// and classifying URLs and file suffixes.
#pragma once

#include <cstdint>

// URL types; the numbering is shared with every record that stores one.
// Parsing yields only HTTP, FTP, HTTPS or (refused) UNKNOWN; the others name
// schemes and ports for rebuilding text.
enum : uint32_t {
    URL_TYPE_HTTP = 0,
    URL_TYPE_FTP = 1,
    URL_TYPE_MMS = 2,
    URL_TYPE_HTTPS = 3,
    URL_TYPE_MMST = 4,
    URL_TYPE_PEER = 5,
    URL_TYPE_RTSP = 6,
    URL_TYPE_RTSPT = 7,
    URL_TYPE_FTPS = 8,
    URL_TYPE_SFTP = 9,
    URL_TYPE_UNKNOWN = 10,
};

enum : uint32_t {
    URL_MIN_LENGTH = 9,
    URL_MAX_LENGTH = 1023,
    URL_USER_SIZE = 64,
    URL_PASSWORD_SIZE = 64,
    URL_HOST_SIZE = 128,
    URL_PATH_SIZE = 1024,
    URL_SUFFIX_SIZE = 16,
};

// directory and file_name point into path: a copied object must have them
// recomputed (ov_url_object_set_path) before use.
struct URL_OBJECT {
    uint32_t type;
    char user[URL_USER_SIZE];         // percent-decoded
    char password[URL_PASSWORD_SIZE]; // percent-decoded
    char host[URL_HOST_SIZE];
    uint32_t port;            // the type's default when the URL names none or 0
    char path[URL_PATH_SIZE]; // raw, "/" when the URL has none
    char *directory;          // up to and including the last "/" before any "?"
    uint32_t directory_len;
    char *file_name; // null when there is none
    uint32_t file_name_len;
    char suffix[URL_SUFFIX_SIZE]; // such as ".mp4"; ".html" by default
    uint32_t directory_encode_mode;
    uint32_t file_name_encode_mode;
    uint32_t has_query;    // the path holds a "?" after a "/"
    uint32_t known_suffix; // the suffix is one of ov_is_binary_file's
};

// Scheme text ("http://", ..., "UNKNOWN") and default port of a type.
const char *ov_url_type_scheme(uint32_t type);
uint32_t ov_url_type_default_port(uint32_t type);

// 0, or -1 for anything it cannot take; length must be 9 to 1023. The
// object is zeroed first and left partly filled on a refusal.
int32_t ov_url_to_object(const char *text, uint32_t length, URL_OBJECT *url);
// Looks only at the first nine characters, lower-cased.
uint32_t ov_get_url_type(const char *text, uint32_t length);
// Where the first URL in text starts ("http://", then "ftp://", then
// "https://", in that order of preference), or null.
const char *ov_find_url_head(const char *text, uint32_t length);
// 0 when host holds a "." that is not its first character and is followed
// by at least one character; else -1.
int32_t ov_url_check_host(const char *host);
// Replaces the path (length 1 to 1023, else -1) and recomputes has-query,
// directory, file name, encode modes and suffix.
int32_t ov_url_object_set_path(URL_OBJECT *url, const char *path, uint32_t length);
// Recomputes suffix and known-suffix flag; -1 when decoding fails.
int32_t ov_get_file_suffix(URL_OBJECT *url);
// Lower-cases text in place and reports the first known suffix that occurs
// anywhere in it (copied into suffix, of URL_SUFFIX_SIZE bytes, when given):
// 1 when found, else 0.
int32_t ov_is_binary_file(char *text, char *suffix);
