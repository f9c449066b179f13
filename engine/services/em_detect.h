// Web-page resource detection: the downloadable links of a fetched page
// (file URLs, "galvor://", ed2k and magnet links, torrent URLs), each with a
// name, a file type, a size when the page states one and its link kind.
// Pages of configured sites are read with their rules (em_detect_rule.h);
// other pages are scanned for links. Runs on the engine manager thread.
// Pages are outside input: every scan is bounded by the page's text and
// every copy by its buffer.
#pragma once

#include <cstdint>

#include "ov_api_errors.h"
#include "ov_map.h"

enum : uint32_t {
    EM_DETECT_NAME_SIZE = 512,
    EM_DETECT_URL_SIZE = 1024,
    EM_SITE_ROOT_SIZE = 64,
};

// Special sites (em_get_special_website_id).
enum : int32_t {
    EM_SITE_NONE = -1,
    EM_SITE_DOWNLOAD = 0,
    EM_SITE_RESOURCE_DIRECTORY = 1,
    EM_SITE_FILM = 2,
    EM_SITE_FILE_SHARING = 3,
    EM_SITE_OUTSIDE_DOWNLOAD = 4,
};

// Settings naming the hosts that detection treats specially; empty (the
// default) means the site is not recognised.
#define EM_SETTING_DETECT_DOWNLOAD_HOST "detect.download_site_host"
#define EM_SETTING_DETECT_RESOURCE_HOST "detect.resource_site_host"
#define EM_SETTING_DETECT_FILM_HOST "detect.film_site_host"
#define EM_SETTING_DETECT_SHARING_HOST "detect.file_sharing_host"
#define EM_SETTING_DETECT_OUTSIDE_HOST "detect.outside_download_host"
#define EM_SETTING_DETECT_OLD_DOWNLOAD_HOST "detect.old_download_host"
#define EM_SETTING_DETECT_TORRENT_SEARCH "detect.torrent_search_domain"
#define EM_SETTING_DETECT_TORRENT_SITE "detect.torrent_site_domain"

// The downloadable link record handed to the offline client: 1560 bytes,
// zero-filled.
struct EM_DOWNLOADABLE_URL {
    uint32_t url_hash; // 31-bit hash of the link text
    int32_t url_type;  // link kind after joining: 0 to 5
    int32_t file_type;
    uint32_t status; // 0 from detection
    uint64_t file_size;
    char name[EM_DETECT_NAME_SIZE]; // UTF-8
    char url[EM_DETECT_URL_SIZE];
};
static_assert(sizeof(EM_DOWNLOADABLE_URL) == 1560, "link record size");

// One page being read: its URL, its site root (the URL up to the first "/"
// after "http://") and the links found so far, keyed by a 32-bit key in
// unsigned order (the content hash's hash for ed2k and magnet links, so one
// file reached through several links is listed once; else the URL hash).
struct EM_DETECT_PAGE {
    char url[EM_DETECT_URL_SIZE];
    char root[EM_SITE_ROOT_SIZE];
    int32_t site;
    MAP links; // key -> EM_DOWNLOADABLE_URL *, owned
};

// Reads the page file: 0 with the count and an ov_malloc array of count
// records (none when the count is 0) that the caller frees with ov_free;
// 102441 for an empty file, 102448 for one that is neither HTML nor gzip,
// or a file error.
int em_get_downloadable_url_from_webpage(const char *path, const char *page_url, uint32_t *count,
                                         EM_DOWNLOADABLE_URL **links);
int32_t em_get_special_website_id(const char *page_url);
// Index of the first of "320p", "480p", "720p", "1080p" in text (any case), or -1.
int32_t em_check_movie_definition(const char *text, uint32_t length);

// Steps of the detection, shared with the site rules.
void em_detect_page_init(EM_DETECT_PAGE *page, const char *page_url);
void em_detect_page_clear(EM_DETECT_PAGE *page);
// Offset of a link's end from its start, or -1 when it has none.
int32_t em_get_url_end_pos(const char *link);
// The relative link joined with the page URL into out (EM_DETECT_URL_SIZE
// bytes); -1 when the result is longer than 1023 characters.
int32_t em_joint_url(const EM_DETECT_PAGE *page, const char *relative, char *out);
// Fills record from record->url and kind: name, file type, size, the URL
// hash, and the map key. 102439 for a link that does not parse.
int32_t em_parse_file_name_and_hash_value_from_url(EM_DOWNLOADABLE_URL *record, int32_t kind,
                                                   uint32_t *key);
// Takes the record (an ov_malloc block): kept when its key is new, else freed.
void em_detect_insert(EM_DETECT_PAGE *page, uint32_t key, EM_DOWNLOADABLE_URL *record);
// Negative, 0 or positive: names compared with their numbers read as numbers.
int32_t em_filename_cmp(const char *a, const char *b);
// The map's records, grouped by content and ordered by name, into an
// ov_malloc array.
int em_copy_downloadable_url_to_array(EM_DETECT_PAGE *page, uint32_t *count,
                                      EM_DOWNLOADABLE_URL **links);
// A name percent-decoded, made a valid file name and converted to UTF-8
// ("Unknown file name" when it does not convert).
void em_detect_clean_name(char *name);
// Text of a definition marker index of em_check_movie_definition.
const char *em_definition_text(int32_t index);
// The scans of a page that no configured site claims, by its special site.
void em_detect_generic(EM_DETECT_PAGE *page, const char *text);
// 1 when text ends in tail, ignoring case.
bool em_name_ends_with(const char *text, const char *tail);
