// Link records of a page: name, file type, size and keys taken from a link,
// the page's special site and the link map.
#include "em_detect.h"
#include "em_link.h"
#include "gq_api.h"
#include "ov_charset.h"
#include "ov_checksum.h"
#include "ov_file_name.h"
#include "ov_format.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "ov_time.h"
#include "ov_url_code.h"

namespace
{

// Fills a link record from its URL and files it in the page's map. The link kind picks one of
// three parsers; each writes the record's name, file type and url_hash and gives back a separate
// key. The caller then passes that key with the record to em_detect_insert, which keeps one record
// per key. Names go through UTF-8 conversion on the way, with a fixed fallback name when that
// fails. The remaining functions are lookups on page URLs and names that change no record.
const char kUnknownName[] = "Unknown file name";
const char *const kDefinitions[] = {"320p", "480p", "720p", "1080p"};

uint32_t hash_of(const char *text)
{
    uint32_t hash = 0;
    ov_get_url_hash_value(text, ov_strlen(text), &hash);
    return hash;
}

// Converts text (size bytes of room) to UTF-8 in place; false when the
// conversion fails.
bool to_utf8(char *text, uint32_t size)
{
    uint32_t length = ov_strlen(text);
    if (length == 0)
        return true;
    // On failure the text stays as it was, so callers choose the fallback. Input that would fill
    // the buffer is refused before the conversion.
    char converted[EM_DETECT_URL_SIZE] = {};
    uint32_t out = sizeof converted - 1;
    if (length >= sizeof converted || ov_any_format_to_utf8(text, length, converted, &out) != 0)
        return false;
    converted[out < size - 1 ? out : size - 1] = 0;
    ov_strncpy(text, converted, size);
    return true;
}

// The file type of a name by the text from its last ".".
int32_t type_of_name(const char *name)
{
    const char *dot = ov_strrchr(name, '.');
    return dot != nullptr ? em_get_file_type(dot) : EM_FILE_OTHER;
}

int32_t parse_ed2k(EM_DOWNLOADABLE_URL *r, uint32_t *key)
{
    // The key comes from the file hash and url_hash from the link text. Two links that spell the
    // name differently but carry the same hash therefore share a key, and the page lists the file
    // once.
    GQ_ED2K_LINK_INFO info = {};
    if (gq_extract_ed2k_url(r->url, &info) != 0)
        return GQM_ERR_BAD_LINK;
    ov_strncpy(r->name, info.file_name, sizeof info.file_name);
    em_detect_clean_name(r->name);
    // The type is read after cleaning, because decoding can change the text behind the last dot.
    r->file_type = type_of_name(r->name);
    r->file_size = info.file_size;
    char hex[2 * sizeof info.file_hash + 1] = {};
    str2hex(info.file_hash, sizeof info.file_hash, hex, sizeof hex);
    *key = hash_of(hex);
    r->url_hash = hash_of(r->url);
    return 0;
}

int32_t parse_magnet(EM_DOWNLOADABLE_URL *r, uint32_t *key)
{
    uint8_t hash[EM_INFO_HASH_SIZE];
    uint64_t size = 0;
    if (em_parse_magnet_url(r->url, hash, r->name, &size) != 0)
        return GQM_ERR_BAD_LINK;
    r->file_type = type_of_name(r->name);
    r->file_size = size;
    char hex[2 * EM_INFO_HASH_SIZE + 1] = {};
    str2hex(hash, sizeof hash, hex, sizeof hex);
    // Upper case gives the key one fixed spelling of the hash, whichever letter case str2hex
    // writes.
    for (char *c = hex; *c != 0; ++c)
        *c = static_cast<char>(ov_toupper(*c));
    *key = hash_of(hex);
    r->url_hash = hash_of(r->url);
    return 0;
}

// HTTP, FTP and torrent URLs; target is the URL the name comes from (the
// decoded one of a "galvor://" link, which keeps its own text).
int32_t parse_url(EM_DOWNLOADABLE_URL *r, int32_t kind, char *target, uint32_t *key)
{
    // target must be a buffer of EM_DETECT_URL_SIZE bytes, since it is rewritten in place. If the
    // conversion fails, the unconverted text is used further on.
    to_utf8(target, EM_DETECT_URL_SIZE);
    char name[OV_FILE_NAME_SIZE] = {};
    if (ov_get_file_name_from_url(target, ov_strlen(target), name) != 0)
        ov_strncpy(name, kUnknownName, sizeof name);
    ov_strncpy(r->name, name, sizeof name);
    if (!to_utf8(r->name, sizeof r->name))
        ov_strncpy(r->name, kUnknownName, sizeof r->name);
    r->url_type = kind;
    if (em_name_ends_with(r->name, ".torrent"))
        r->url_type = EM_URL_HTTP_TORRENT;
    if (em_is_forum_download(target)) {
        // The forum's download pages are torrents, named apart by the clock.
        r->url_type = EM_URL_HTTP_TORRENT;
        // The old extension goes first so that only ".torrent" remains: "attach.php" at clock
        // value 6699 becomes "attach_1A2B.torrent". The file type below is read from this final
        // name.
        char *dot = ov_strrchr(r->name, '.');
        if (dot != nullptr)
            *dot = 0;
        uint32_t now = 0;
        ov_time_ms(&now);
        char suffix[32];
        ov_snprintf(suffix, sizeof suffix, "_%X.torrent", now);
        ov_strcat(r->name, suffix, sizeof r->name - 1 - ov_strlen(r->name));
    }
    r->file_type = type_of_name(r->name);
    *key = hash_of(target);
    // For a wrapped link this is the hash of the inner URL, so the wrapped and the plain form of
    // one address can meet under the same key.
    r->url_hash = *key;
    return 0;
}

} // namespace

int32_t em_parse_file_name_and_hash_value_from_url(EM_DOWNLOADABLE_URL *r, int32_t kind,
                                                   uint32_t *key)
{
    if (kind < 0 || kind > EM_URL_HTTP_TORRENT)
        return GQM_ERR_BAD_LINK;
    r->url_type = kind;
    char target[EM_DETECT_URL_SIZE];
    // Work on a copy, because unwrapping rewrites the text while r->url may have to keep the
    // wrapped form.
    ov_strncpy(target, r->url, sizeof target);
    target[sizeof target - 1] = 0;
    if (kind == EM_URL_GALVOR) {
        uint32_t length = ov_strlen(target);
        // One closing slash is not part of the wrapped text and is cut before unwrapping; length
        // has to follow the cut.
        if (length > 0 && target[length - 1] == '/')
            target[--length] = 0;
        char inner[EM_LINK_MAX_LENGTH + 1];
        if (!em_unwrap_galvor_link(target, length, inner))
            return GQM_ERR_BAD_LINK;
        ov_strncpy(target, inner, sizeof target);
        // A wrapped ed2k link becomes an ordinary one: the record takes the inner text and the new
        // kind, so the switch below sends it to parse_ed2k.
        if (ov_strnicmp(target, "ed2k://", 7) == 0) {
            ov_replace_7c(target);
            ov_strncpy(r->url, target, sizeof r->url);
            r->url_type = kind = EM_URL_ED2K;
        }
    }
    switch (kind) {
    case EM_URL_ED2K:
        return parse_ed2k(r, key);
    case EM_URL_MAGNET:
        return parse_magnet(r, key);
    default:
        if (kind != EM_URL_GALVOR)
            to_utf8(r->url, sizeof r->url);
        return parse_url(r, kind, kind == EM_URL_GALVOR ? target : r->url, key);
    }
}

void em_detect_insert(EM_DETECT_PAGE *page, uint32_t key, EM_DOWNLOADABLE_URL *record)
{
    // Takes ownership of record in either case. The caller must not touch it afterwards, as it is
    // already freed when the insertion fails.
    PAIR pair = {key, reinterpret_cast<uintptr_t>(record)};
    if (map_insert_node(&page->links, &pair) != 0)
        ov_free(record); // the first record under a key stays
}

int32_t em_get_special_website_id(const char *page_url)
{
    struct SITE {
        const char *key;
        const char *before;
        const char *after;
    };
    // The row index is the returned site id, so the order of the rows is part of the result.
    const SITE sites[] = {
        {EM_SETTING_DETECT_DOWNLOAD_HOST, "http://", "/"},
        {EM_SETTING_DETECT_RESOURCE_HOST, "", "/"},
        {EM_SETTING_DETECT_FILM_HOST, "http://", "/"},
        {EM_SETTING_DETECT_SHARING_HOST, "http://", ""},
        {EM_SETTING_DETECT_OUTSIDE_HOST, "http://", ""},
    };
    if (page_url == nullptr)
        return EM_SITE_NONE;
    // Just the first EM_SITE_ROOT_SIZE - 1 characters are searched, so a host named further along
    // in the URL does not count.
    char head[EM_SITE_ROOT_SIZE] = {};
    ov_strncpy(head, page_url, sizeof head - 1);
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof sites / sizeof sites[0]); ++i) {
        char host[SETTINGS_TEXT_SIZE] = {};
        settings_get_str_item(sites[i].key, host);
        // Without this skip, an unset host would leave only the fixed text around it to search
        // for.
        if (host[0] == 0)
            continue;
        char text[SETTINGS_TEXT_SIZE + 16];
        ov_snprintf(text, sizeof text, "%s%s%s", sites[i].before, host, sites[i].after);
        if (ov_strstr(head, text, 0) != nullptr)
            return i;
    }
    return EM_SITE_NONE;
}

int32_t em_check_movie_definition(const char *text, uint32_t length)
{
    if (text == nullptr)
        return -1;
    // The table order decides, not the position in the text: "1080p or 720p" gives 2, because 720p
    // is tried before 1080p.
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof kDefinitions / sizeof kDefinitions[0]);
         ++i) {
        uint32_t n = ov_strlen(kDefinitions[i]);
        for (uint32_t at = 0; at + n <= length && text[at] != 0; ++at)
            if (ov_strnicmp(text + at, kDefinitions[i], n) == 0)
                return i;
    }
    return -1;
}

bool em_name_ends_with(const char *text, const char *tail)
{
    // The length test comes before a - b, which is unsigned and would wrap for a text shorter than
    // the tail.
    uint32_t a = ov_strlen(text), b = ov_strlen(tail);
    return b > 0 && a >= b && ov_stricmp(text + a - b, tail) == 0;
}

void em_detect_clean_name(char *name)
{
    // name must have EM_DETECT_NAME_SIZE bytes of room. A failed or empty decoding keeps the given
    // name.
    char decoded[EM_DETECT_NAME_SIZE] = {};
    if (url_object_decode_ex(name, decoded, sizeof decoded) >= 0 && decoded[0] != 0)
        ov_strncpy(name, decoded, EM_DETECT_NAME_SIZE);
    name[OV_FILE_NAME_SIZE - 1] = 0; // the platform's name buffers
    ov_get_valid_name(name, "");
    if (!to_utf8(name, EM_DETECT_NAME_SIZE))
        ov_strncpy(name, kUnknownName, EM_DETECT_NAME_SIZE);
}

const char *em_definition_text(int32_t index)
{
    // The 4 is the number of entries in kDefinitions and has to change with it. The -1 of
    // em_check_movie_definition ends up as an empty text here.
    return index >= 0 && index < 4 ? kDefinitions[index] : "";
}
