// Kinds of links, the detectable extension lists and file-type codes.
#include <atomic>

#include "em_link.h"
#include "ov_format.h"
#include "ov_settings.h"
#include "ov_string.h"

namespace
{

// Lower-case headers, compared with a lower-cased copy of a URL's start.
const char *const kSchemeHeaders[EM_SCHEME_COUNT] = {
    "http://", "ftp://", "galvor://", "ed2k://", "magnet:?",
};
// An absolute HTTPS URL is classified as HTTP, never as a relative link.
const char kHttpsHeader[] = "https://";
enum : uint32_t { HEADER_COPY = 15 }; // characters of a URL that headers look at

// Both lists end with ".torrent", whose match gives the torrent kinds. The
// first entry that matches wins, so ".mp3pro" stands before ".mp3".
const char *const kShortList[] = {
    ".avi",  ".asf", ".mpeg", ".mpga", ".mpg", ".mp4", ".m3u", ".mov",     ".wmv",
    ".rmvb", ".rm",  ".3gp",  ".dat",  ".flv", ".mkv", ".ts",  ".torrent",
};
const char *const kLongList[] = {
    ".chm",  ".doc", ".docx",   ".pdf", ".txt", ".xls", ".xlsx", ".ppt", ".pptx",    ".aac",
    ".ape",  ".amr", ".mp3pro", ".mp3", ".ogg", ".wav", ".wma",  ".avi", ".asf",     ".mpeg",
    ".mpga", ".mpg", ".mp4",    ".m3u", ".mov", ".wmv", ".rmvb", ".rm",  ".3gp",     ".dat",
    ".flv",  ".mkv", ".ts",     ".exe", ".msi", ".jar", ".ipa",  ".apk", ".img",     ".rar",
    ".zip",  ".iso", ".bz2",    ".tar", ".ra",  ".gz",  ".7z",   ".bin", ".torrent",
};

struct SUFFIX_LIST {
    const char *const *entries;
    uint32_t count;
};
const SUFFIX_LIST kShort = {kShortList, sizeof kShortList / sizeof kShortList[0]};
const SUFFIX_LIST kLong = {kLongList, sizeof kLongList / sizeof kLongList[0]};
// Chosen on the manager thread, read on any thread.
std::atomic<const SUFFIX_LIST *> g_suffixes{&kLong};

struct FILE_TYPE {
    const char *extension;
    int32_t type;
};
const FILE_TYPE kFileTypes[] = {
    {"avi", EM_FILE_VIDEO},       {"rmvb", EM_FILE_VIDEO},      {"rm", EM_FILE_VIDEO},
    {"mpg", EM_FILE_VIDEO},       {"mpeg", EM_FILE_VIDEO},      {"flv", EM_FILE_VIDEO},
    {"3gp", EM_FILE_VIDEO},       {"mp4", EM_FILE_VIDEO},       {"mpga", EM_FILE_VIDEO},
    {"mkv", EM_FILE_VIDEO},       {"mov", EM_FILE_VIDEO},       {"asf", EM_FILE_VIDEO},
    {"m3u", EM_FILE_VIDEO},       {"wmv", EM_FILE_VIDEO},       {"dat", EM_FILE_VIDEO},
    {"mp3", EM_FILE_AUDIO},       {"wav", EM_FILE_AUDIO},       {"wma", EM_FILE_AUDIO},
    {"amr", EM_FILE_AUDIO},       {"ogg", EM_FILE_AUDIO},       {"ape", EM_FILE_AUDIO},
    {"aac", EM_FILE_AUDIO},       {"rar", EM_FILE_ARCHIVE},     {"zip", EM_FILE_ARCHIVE},
    {"bz2", EM_FILE_ARCHIVE},     {"tar", EM_FILE_ARCHIVE},     {"ra", EM_FILE_ARCHIVE},
    {"gz", EM_FILE_ARCHIVE},      {"7z", EM_FILE_ARCHIVE},      {"txt", EM_FILE_DOCUMENT},
    {"pdf", EM_FILE_DOCUMENT},    {"doc", EM_FILE_DOCUMENT},    {"chm", EM_FILE_DOCUMENT},
    {"docx", EM_FILE_DOCUMENT},   {"xls", EM_FILE_DOCUMENT},    {"xlsx", EM_FILE_DOCUMENT},
    {"ppt", EM_FILE_DOCUMENT},    {"pptx", EM_FILE_DOCUMENT},   {"exe", EM_FILE_APPLICATION},
    {"msi", EM_FILE_APPLICATION}, {"jar", EM_FILE_APPLICATION}, {"ipa", EM_FILE_APPLICATION},
    {"apk", EM_FILE_APPLICATION}, {"img", EM_FILE_APPLICATION},
};

// A service URL form: "http://" host and rest, built from a host setting.
// Empty when the host is not configured.
struct SERVICE_FORM {
    char text[8 + SETTINGS_TEXT_SIZE + 32];
};

void read_form(const char *key, const char *before, const char *after, SERVICE_FORM *form)
{
    char host[SETTINGS_TEXT_SIZE] = {};
    settings_get_str_item(key, host);
    form->text[0] = 0;
    if (host[0] != 0)
        ov_snprintf(form->text, sizeof form->text, "%s%s%s", before, host, after);
}

bool holds_file_send_host(const char *url)
{
    SERVICE_FORM form;
    read_form(EM_SETTING_FILE_SEND_HOST, "", "", &form);
    return form.text[0] != 0 && ov_strstr(url, form.text, 0) != nullptr;
}

// The service's own download URLs, downloadable whatever their extension.
bool is_service_download(const char *url)
{
    if (em_begins_with_host_form(url, EM_SETTING_GATEWAY_HOST, "/") || holds_file_send_host(url))
        return true;
    return ov_strstr(url, "&fid=", 0) != nullptr && ov_strstr(url, "&threshold=", 0) != nullptr &&
           ov_strstr(url, "&tid=", 0) != nullptr;
}

enum SUFFIX_MATCH { SUFFIX_NONE, SUFFIX_FILE, SUFFIX_TORRENT };

// Matches the URL's text from its last "." against the chosen list: an entry
// matches when the extension begins with it and the URL ends, or goes on with
// "/" or "?", right after it.
SUFFIX_MATCH match_suffix(const char *url)
{
    const char *dot = ov_strrchr(url, '.');
    if (dot == nullptr)
        return SUFFIX_NONE;
    char extension[HEADER_COPY + 1] = {};
    ov_strncpy(extension, dot, HEADER_COPY);
    ov_string_to_low_case(extension);
    const SUFFIX_LIST *list = g_suffixes.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < list->count; ++i) {
        uint32_t n = ov_strlen(list->entries[i]);
        if (ov_strncmp(extension, list->entries[i], n) != 0)
            continue;
        char after = dot[n];
        if (after != 0 && after != '/' && after != '?')
            continue;
        return i + 1 == list->count ? SUFFIX_TORRENT : SUFFIX_FILE;
    }
    return SUFFIX_NONE;
}

int32_t kind_by_suffix(const char *url, int32_t file_kind, int32_t torrent_kind)
{
    switch (match_suffix(url)) {
    case SUFFIX_FILE:
        return file_kind;
    case SUFFIX_TORRENT:
        return torrent_kind;
    default:
        return EM_URL_NONE;
    }
}

// Index of the scheme header the URL begins with (any case), or -1.
int32_t scheme_of(const char *url)
{
    char head[HEADER_COPY + 1] = {};
    ov_strncpy(head, url, HEADER_COPY);
    ov_string_to_low_case(head);
    for (uint32_t i = 0; i < EM_SCHEME_COUNT; ++i)
        if (ov_strncmp(head, kSchemeHeaders[i], ov_strlen(kSchemeHeaders[i])) == 0)
            return static_cast<int32_t>(i);
    if (ov_strncmp(head, kHttpsHeader, sizeof kHttpsHeader - 1) == 0)
        return 0;
    return -1;
}

} // namespace

bool em_begins_with_host_form(const char *url, const char *key, const char *after)
{
    SERVICE_FORM form;
    read_form(key, "http://", after, &form);
    return form.text[0] != 0 && ov_strnicmp(url, form.text, ov_strlen(form.text)) == 0;
}

bool em_is_forum_download(const char *url)
{
    return em_begins_with_host_form(url, EM_SETTING_FORUM_HOST, "/job-htm-action-download-");
}

const char *em_scheme_header(int32_t scheme_index)
{
    if (scheme_index < 0 || scheme_index >= static_cast<int32_t>(EM_SCHEME_COUNT))
        return nullptr;
    return kSchemeHeaders[scheme_index];
}

int32_t em_get_url_type(const char *url)
{
    if (url == nullptr)
        return EM_URL_NONE;
    int32_t scheme = scheme_of(url);
    switch (scheme) {
    case -1:
        return kind_by_suffix(url, EM_URL_RELATIVE_FILE, EM_URL_RELATIVE_TORRENT);
    case 0:
        if (is_service_download(url))
            return EM_URL_HTTP_FILE;
        if (em_is_forum_download(url))
            return EM_URL_HTTP_TORRENT;
        return kind_by_suffix(url, EM_URL_HTTP_FILE, EM_URL_HTTP_TORRENT);
    default:
        return scheme; // FTP, Galvor, ed2k and magnet kinds equal their index
    }
}

int32_t em_is_url_downloadable(const char *url)
{
    return url != nullptr && ov_strlen(url) >= 9 && em_get_url_type(url) != EM_URL_NONE ? 1 : 0;
}

int32_t em_is_downloadable_url(char *url, int32_t scheme_index)
{
    if (scheme_index != 0)
        return 1;
    char *dot = url != nullptr ? ov_strrchr(url, '.') : nullptr;
    if (dot == nullptr)
        return 0;
    ov_string_to_low_case(dot);
    if (em_is_forum_download(url))
        return 1;
    if (ov_strstr(dot, "htm", 0) != nullptr)
        return 0;
    // A page behind a query: "page.html?x=1".
    const char *query = ov_strchr(url, '?', 0);
    if (query != nullptr && query - url > 5) {
        char before[6] = {};
        ov_memcpy(before, query - 5, 5);
        if (ov_strstr(before, "htm", 0) != nullptr || ov_strstr(before, "HTM", 0) != nullptr)
            return 0;
    }
    if (holds_file_send_host(url))
        return 1;
    return match_suffix(url) != SUFFIX_NONE ? 1 : 0;
}

int32_t em_is_legal_url(const char *url, int32_t scheme_index)
{
    const char *header = em_scheme_header(scheme_index);
    if (url == nullptr || header == nullptr || ov_strlen(url) <= 10)
        return 0;
    return ov_strstr(url, header, ov_strlen(header)) == nullptr ? 1 : 0;
}

int32_t set_detect_file_suffixs_by_product_id(int32_t product_id)
{
    bool short_list = product_id == 39 || product_id == 48 || product_id == 49;
    g_suffixes.store(short_list ? &kShort : &kLong, std::memory_order_release);
    return short_list ? 1 : 0;
}

int32_t em_get_file_type(const char *extension)
{
    if (extension == nullptr)
        return EM_FILE_OTHER;
    if (*extension == '.')
        ++extension;
    for (const FILE_TYPE &t : kFileTypes)
        if (ov_stricmp(extension, t.extension) == 0)
            return t.type;
    return EM_FILE_OTHER;
}
