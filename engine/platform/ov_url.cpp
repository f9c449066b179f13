// Parsing URLs into URL_OBJECTs, and URL and suffix classification.
#include "ov_url.h"

#include <initializer_list>

#include "ov_base_codec.h"
#include "ov_string.h"
#include "ov_url_code.h"

namespace
{

struct URL_TYPE_INFO {
    const char *scheme;
    uint32_t port;
};

const URL_TYPE_INFO kUrlTypes[] = {
    {"http://", 80},   {"ftp://", 21},    {"mms://", 1755}, {"https://", 443},
    {"mmst://", 1755}, {"peer://", 3077}, {"rtsp://", 554}, {"rtspt://", 554},
    {"ftps://", 21},   {"sftp://", 80},   {"UNKNOWN", 80},
};

// Known file suffixes; the order decides which one a text reports.
const char *const kKnownSuffixes[] = {
    ".jpg", ".png",  ".gif",  ".bmp", ".tiff", ".raw",     ".chm", ".doc",  ".docx", ".pdf",
    ".txt", ".xls",  ".xlsx", ".ppt", ".pptx", ".aac",     ".ape", ".amr",  ".mp3",  ".ogg",
    ".wav", ".wma",  ".avi",  ".asf", ".mpeg", ".mpga",    ".mpg", ".mp4",  ".m3u",  ".mov",
    ".wmv", ".rmvb", ".rm",   ".3gp", ".dat",  ".flv",     ".mkv", ".qzmv", ".swf",  ".exe",
    ".msi", ".jar",  ".ipa",  ".apk", ".img",  ".dmg",     ".rar", ".zip",  ".iso",  ".bz2",
    ".tar", ".ra",   ".gz",   ".7z",  ".bin",  ".torrent",
};

const char kWrapPrefix[] = "galvor://";
const char kDomainQuery[] = "?domain=";
const char kDefaultSuffix[] = ".html";

// Suffix lengths (with the dot) that count as a file suffix.
enum : uint32_t { SUFFIX_MIN = 2, SUFFIX_MAX = URL_SUFFIX_SIZE - 1 };

const char *find_in(const char *begin, const char *end, char c)
{
    for (const char *p = begin; p < end; ++p)
        if (*p == c)
            return p;
    return nullptr;
}

const char *find_last_in(const char *begin, const char *end, char c)
{
    for (const char *p = end; p > begin; --p)
        if (p[-1] == c)
            return p - 1;
    return nullptr;
}

// Copies [begin, end) into out (of size bytes) with a terminating zero;
// false when it does not fit.
bool copy_span(const char *begin, const char *end, char *out, uint32_t size)
{
    uint32_t n = static_cast<uint32_t>(end - begin);
    if (n >= size)
        return false;
    ov_memcpy(out, begin, n);
    out[n] = 0;
    return true;
}

// An HTTP(S) path as a browser sends it (see url_escape_raw_characters);
// false when it no longer fits. FTP paths go to the server as they are.
bool escape_for_http(URL_OBJECT *url)
{
    if (url->type != URL_TYPE_HTTP && url->type != URL_TYPE_HTTPS)
        return true;
    return url_escape_raw_characters(url->path, sizeof url->path) >= 0;
}

// The URL a wrapped link carries: base64 after the prefix, which decodes to
// two extra characters, the URL and two more.
int32_t unwrap_link(const char *text, uint32_t length, char *url)
{
    char encoded[URL_MAX_LENGTH + 1];
    uint8_t decoded[OV_BASE64_DECODE_SIZE(URL_MAX_LENGTH) + 1];
    uint32_t prefix = sizeof kWrapPrefix - 1;
    uint32_t produced = 0;
    if (!copy_span(text + prefix, text + length, encoded, sizeof encoded) ||
        ov_base64_decode(encoded, decoded, &produced) != 0)
        return -1;
    produced = produced > 0 ? produced - 1 : 0; // the decoder counts one more
    if (produced < 4)
        return -1;
    const char *inner = reinterpret_cast<const char *>(decoded);
    if (!copy_span(inner + 2, inner + produced - 2, url, URL_MAX_LENGTH + 1))
        return -1;
    return ov_strnicmp(url, "ed2k://", 7) == 0 ? -1 : 0;
}

// The URL part of text, zero-terminated in url (URL_MAX_LENGTH + 1 bytes).
int32_t extract_url(const char *text, uint32_t length, char *url)
{
    if (ov_strncmp(text, kWrapPrefix, sizeof kWrapPrefix - 1) == 0)
        return unwrap_link(text, length, url);
    const char *head = ov_find_url_head(text, length);
    if (head == nullptr)
        return -1;
    return copy_span(head, text + length, url, URL_MAX_LENGTH + 1) ? 0 : -1;
}

// Where the authority starts: just after the scheme found in the first
// nine characters.
char *after_scheme(char *url, uint32_t type)
{
    char head[URL_MIN_LENGTH + 1] = {};
    ov_strncpy(head, url, URL_MIN_LENGTH);
    ov_string_to_low_case(head);
    const char *scheme = kUrlTypes[type].scheme;
    const char *at = ov_strstr(head, scheme, 0);
    return url + (at - head) + ov_strlen(scheme);
}

// Query handling of HTTP and HTTPS: sets has_query, and for the "?domain="
// form gives where the authority ends. -1 for a "?" the parser cannot take.
int32_t scan_query(const char *rest, URL_OBJECT *url, const char **domain_at)
{
    const char *mark = ov_strchr(rest, '?', 0);
    const char *slash = ov_strchr(rest, '/', 0);
    *domain_at = nullptr;
    if (mark == nullptr)
        return 0;
    if (slash != nullptr && slash < mark) {
        url->has_query = 1;
        return 0;
    }
    if (ov_strncmp(mark, kDomainQuery, sizeof kDomainQuery - 1) != 0)
        return -1;
    *domain_at = mark;
    const char *further = ov_strchr(mark + 1, '?', 0);
    if (further == nullptr)
        return 0;
    if (slash == nullptr || slash > further)
        return -1;
    url->has_query = 1;
    return 0;
}

int32_t decode_credential(const char *begin, const char *end, char *out, uint32_t size)
{
    char raw[URL_USER_SIZE];
    if (static_cast<uint32_t>(end - begin) >= size || !copy_span(begin, end, raw, sizeof raw))
        return -1;
    return url_object_decode_ex(raw, out, size) < 0 ? -1 : 0;
}

// User information and where the host starts, within [rest, end).
int32_t parse_authority(const char *rest, const char *end, URL_OBJECT *url, const char **host)
{
    *host = rest;
    const char *at = find_last_in(rest, end, '@');
    if (at != nullptr) {
        const char *colon = find_in(rest, at, ':');
        *host = at + 1;
        if (colon == nullptr)
            return decode_credential(rest, at, url->user, sizeof url->user);
        if (decode_credential(rest, colon, url->user, sizeof url->user) != 0)
            return -1;
        return decode_credential(colon + 1, at, url->password, sizeof url->password);
    }
    const char *colon = find_in(rest, end, ':');
    if (colon == nullptr)
        return 0;
    const char *last_dot = find_last_in(rest, end, '.');
    if (last_dot == nullptr || colon > last_dot)
        return 0; // a port (a single-label host such as localhost has no dot)
    // "name:host.tld" without "@" names a user.
    *host = colon + 1;
    return decode_credential(rest, colon, url->user, sizeof url->user);
}

// Host and port in [host, end).
int32_t parse_host(const char *host, const char *end, URL_OBJECT *url)
{
    const char *slash = find_in(host, end, '/');
    const char *host_end = slash != nullptr ? slash : end;
    const char *colon = find_in(host, host_end, ':');
    if (colon != nullptr)
        host_end = colon;
    uint32_t n = static_cast<uint32_t>(host_end - host);
    if (n == 0 || n >= URL_HOST_SIZE)
        return -1;
    copy_span(host, host_end, url->host, sizeof url->host);
    // A single label names a machine (localhost, a LAN host); a dotted name
    // must have a label on each side of its last dot.
    if (find_in(host, host_end, '.') != nullptr && ov_url_check_host(url->host) != 0)
        return -1;
    if (colon == nullptr)
        return 0;
    uint32_t port = 0;
    for (const char *p = colon + 1; p < (slash != nullptr ? slash : end); ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        port = port * 10 + static_cast<uint32_t>(*p - '0');
        if (port > 65535) // no such port: refuse rather than wrap
            return -1;
    }
    if (port != 0)
        url->port = port;
    return 0;
}

bool ends_with_script_page(const char *name, uint32_t len)
{
    for (const char *page : {".php", ".htm", ".html", ".shtml"}) {
        uint32_t n = ov_strlen(page);
        if (len >= n && ov_strnicmp(name + len - n, page, n) == 0)
            return true;
    }
    return false;
}

// A script page's query that names a file (id=1&file=movie.mp4): the text
// after the "=" before the first known suffix, up to the end of the suffix.
void file_name_from_script_query(char *query, URL_OBJECT *url)
{
    char copy[URL_PATH_SIZE];
    char suffix[URL_SUFFIX_SIZE];
    ov_strncpy(copy, query, sizeof copy - 1);
    copy[sizeof copy - 1] = 0;
    if (!ov_is_binary_file(copy, suffix))
        return;
    const char *found = ov_strstr(copy, suffix, 0);
    const char *eq = find_last_in(copy, found, '=');
    if (eq == nullptr || eq == copy)
        return;
    url->file_name = query + (eq - copy) + 1;
    url->file_name_len = static_cast<uint32_t>((found - eq) - 1 + ov_strlen(suffix));
}

// File name of a path whose query mark follows its last "/" directly.
void file_name_from_query(char *query, URL_OBJECT *url)
{
    const char *last_mark = ov_strrchr(query - 1, '?');
    char *eq = const_cast<char *>(ov_strchr(last_mark, '=', 0));
    if (eq != nullptr && eq[1] != 0) {
        url->file_name = eq + 1;
        url->file_name_len = ov_strlen(eq + 1);
        return;
    }
    char *underscore = ov_strchr(query, '_', 0);
    url->file_name = query;
    if (underscore != nullptr && underscore > query && find_in(query, underscore, '.'))
        url->file_name_len = static_cast<uint32_t>(underscore - query);
    else
        url->file_name_len = ov_strlen(query);
}

void clear_file_name(URL_OBJECT *url)
{
    url->file_name = nullptr;
    url->file_name_len = 0;
    ov_strncpy(url->suffix, kDefaultSuffix, sizeof url->suffix);
    url->has_query = 0;
    url->known_suffix = 0;
}

enum : uint32_t {
    PATH_SCRIPT_RULE = 1, // look into script pages' queries for a file name
    PATH_FTP_RULE = 2,    // a path without a file name names itself
};

// Directory, file name, encode modes and suffix of url->path.
int32_t analyse_path(URL_OBJECT *url, uint32_t rules)
{
    char *path = url->path;
    uint32_t len = ov_strlen(path);
    char *mark = url->has_query ? ov_strchr(path, '?', 0) : nullptr;
    char *end = mark != nullptr ? mark : path + len;
    const char *last_slash = find_last_in(path, end, '/');
    char *after = last_slash != nullptr ? path + (last_slash - path) + 1 : path;
    url->directory = nullptr;
    url->directory_len = 0;
    url->file_name = nullptr;
    url->file_name_len = 0;
    if (after - path > 1) {
        url->directory = path;
        url->directory_len = static_cast<uint32_t>(after - path);
    }
    if (*after == 0) { // nothing after the last "/"
        if ((rules & PATH_FTP_RULE) == 0) {
            clear_file_name(url);
            return 0;
        }
        url->directory = url->file_name = path;
        url->directory_len = url->file_name_len = len;
    } else if (after == mark) {
        file_name_from_query(mark + 1, url);
    } else {
        url->file_name = after;
        url->file_name_len = static_cast<uint32_t>(end - after);
        if ((rules & PATH_SCRIPT_RULE) && mark != nullptr &&
            ends_with_script_page(after, url->file_name_len))
            file_name_from_script_query(mark + 1, url);
    }
    if (url->file_name_len == 0)
        url->file_name = nullptr;
    if (url->directory != nullptr)
        url->directory_encode_mode = url_get_encode_mode(url->directory, url->directory_len);
    if (url->file_name != nullptr)
        url->file_name_encode_mode = url_get_encode_mode(url->file_name, url->file_name_len);
    return ov_get_file_suffix(url);
}

bool is_known_suffix(const char *suffix)
{
    for (const char *known : kKnownSuffixes)
        if (ov_strcmp(suffix, known) == 0)
            return true;
    return false;
}

// The last "."-part of [name, name + len) into the suffix, when it is 2 to
// 15 characters long.
bool take_suffix(const char *name, uint32_t len, URL_OBJECT *url)
{
    const char *dot = find_last_in(name, name + len, '.');
    if (dot == nullptr)
        return false;
    uint32_t n = static_cast<uint32_t>(name + len - dot);
    if (n < SUFFIX_MIN || n > SUFFIX_MAX)
        return false;
    return copy_span(dot, name + len, url->suffix, sizeof url->suffix);
}

} // namespace

const char *ov_url_type_scheme(uint32_t type)
{
    return kUrlTypes[type < URL_TYPE_UNKNOWN ? type : URL_TYPE_UNKNOWN].scheme;
}

uint32_t ov_url_type_default_port(uint32_t type)
{
    return kUrlTypes[type < URL_TYPE_UNKNOWN ? type : URL_TYPE_UNKNOWN].port;
}

uint32_t ov_get_url_type(const char *text, uint32_t length)
{
    if (text == nullptr || length < URL_MIN_LENGTH)
        return URL_TYPE_UNKNOWN;
    char head[URL_MIN_LENGTH + 1] = {};
    ov_strncpy(head, text, URL_MIN_LENGTH);
    ov_string_to_low_case(head);
    for (uint32_t type : {URL_TYPE_HTTP, URL_TYPE_FTP, URL_TYPE_HTTPS})
        if (ov_strstr(head, kUrlTypes[type].scheme, 0) != nullptr)
            return type;
    return URL_TYPE_UNKNOWN;
}

const char *ov_find_url_head(const char *text, uint32_t length)
{
    if (text == nullptr || length < URL_MIN_LENGTH)
        return nullptr;
    // Only the first URL_MAX_LENGTH bytes are searched.
    char copy[URL_MAX_LENGTH + 1] = {};
    ov_strncpy(copy, text, length < URL_MAX_LENGTH ? length : URL_MAX_LENGTH);
    ov_string_to_low_case(copy);
    for (uint32_t type : {URL_TYPE_HTTP, URL_TYPE_FTP, URL_TYPE_HTTPS}) {
        const char *at = ov_strstr(copy, kUrlTypes[type].scheme, 0);
        if (at != nullptr && static_cast<uint32_t>(at - copy) < length - URL_MIN_LENGTH)
            return text + (at - copy);
    }
    return nullptr;
}

int32_t ov_url_check_host(const char *host)
{
    if (host == nullptr)
        return -1;
    for (uint32_t i = 1; host[0] != 0 && host[i] != 0; ++i)
        if (host[i] == '.' && host[i + 1] != 0)
            return 0;
    return -1;
}

int32_t ov_url_to_object(const char *text, uint32_t length, URL_OBJECT *url)
{
    if (text == nullptr || url == nullptr || length < URL_MIN_LENGTH || length > URL_MAX_LENGTH)
        return -1;
    char buf[URL_MAX_LENGTH + 1];
    if (extract_url(text, length, buf) != 0)
        return -1;
    ov_memset(url, 0, sizeof *url);
    url->type = ov_get_url_type(buf, ov_strlen(buf));
    if (url->type == URL_TYPE_UNKNOWN)
        return -1;
    url->port = kUrlTypes[url->type].port;
    char *rest = after_scheme(buf, url->type);
    const char *domain_at = nullptr;
    if (url->type != URL_TYPE_FTP && scan_query(rest, url, &domain_at) != 0)
        return -1;
    // A URL carried inside another one's path starts a new URL.
    char *inner = ov_strstr(rest, "http://", 0);
    if (inner != nullptr && ov_strchr(rest, '?', 0) == nullptr)
        *inner = 0;
    ov_trim_postfix_lws(rest);

    char *path = ov_strchr(rest, '/', 0);
    char *rest_end = rest + ov_strlen(rest);
    const char *auth_end = domain_at != nullptr ? domain_at : (path != nullptr ? path : rest_end);
    const char *host = nullptr;
    if (parse_authority(rest, auth_end, url, &host) != 0 || parse_host(host, auth_end, url) != 0)
        return -1;
    if (path == nullptr)
        ov_strncpy(url->path, "/", sizeof url->path);
    else
        copy_span(path, rest_end, url->path, sizeof url->path);
    if (!escape_for_http(url))
        return -1;
    return analyse_path(url, PATH_SCRIPT_RULE |
                                 (url->type == URL_TYPE_FTP ? uint32_t{PATH_FTP_RULE} : 0u));
}

int32_t ov_url_object_set_path(URL_OBJECT *url, const char *path, uint32_t length)
{
    if (url == nullptr || path == nullptr || length < 1 || length > URL_MAX_LENGTH)
        return -1;
    copy_span(path, path + length, url->path, sizeof url->path);
    if (!escape_for_http(url))
        return -1;
    length = ov_strlen(url->path);
    url->directory_encode_mode = url->file_name_encode_mode = 0;
    if (length == 1) {
        url->directory = nullptr;
        url->directory_len = 0;
        clear_file_name(url);
        return 0;
    }
    const char *mark = ov_strchr(url->path, '?', 0);
    const char *slash = ov_strchr(url->path, '/', 0);
    // A path ending in "/" names no file, whatever a "?" before it holds.
    url->has_query = mark != nullptr && slash != nullptr && slash < mark && url->path[length - 1] != '/';
    return analyse_path(url, 0);
}

int32_t ov_get_file_suffix(URL_OBJECT *url)
{
    if (url == nullptr)
        return -1;
    ov_memset(url->suffix, 0, sizeof url->suffix);
    url->known_suffix = 0;
    char decoded[URL_PATH_SIZE];
    if (url->has_query) {
        if (url_object_decode_ex(url->path, decoded, sizeof decoded) < 0)
            return -1;
        if (ov_is_binary_file(decoded, url->suffix)) {
            url->known_suffix = 1;
            return 0;
        }
        if (url->file_name != nullptr)
            take_suffix(url->file_name, url->file_name_len, url);
        return 0;
    }
    if (url->file_name == nullptr)
        return 0;
    char raw[URL_PATH_SIZE];
    copy_span(url->file_name, url->file_name + url->file_name_len, raw, sizeof raw);
    if (url_object_decode_ex(raw, decoded, sizeof decoded) < 0)
        return -1;
    if (take_suffix(decoded, ov_strlen(decoded), url)) {
        ov_string_to_low_case(url->suffix);
        url->known_suffix = is_known_suffix(url->suffix);
    }
    return 0;
}

int32_t ov_is_binary_file(char *text, char *suffix)
{
    if (text == nullptr)
        return 0;
    ov_string_to_low_case(text);
    for (const char *known : kKnownSuffixes) {
        if (ov_strstr(text, known, 0) != nullptr) {
            if (suffix != nullptr)
                ov_strncpy(suffix, known, URL_SUFFIX_SIZE);
            return 1;
        }
    }
    return 0;
}
