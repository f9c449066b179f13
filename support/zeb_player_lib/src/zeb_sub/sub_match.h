// The subtitle search: the list of subtitles that belong to the open movie,
// its embedded subtitle streams first, then subtitle files whose names hold
// the movie's name (then the others) from the movie's folder and the
// application's three fixed folders. The application shows the list and
// passes the chosen entry back for loading.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zeb_subtitle_types.h"

enum : int32_t {
    ZEB_SUBTITLE_MAX_FILES = 100,
    ZEB_SUBTITLE_MAX_NET_URLS = 10,
    ZEB_SUBTITLE_NET_ID_SIZE = 41,
    ZEB_SUBTITLE_NET_EXT_SIZE = 256,
    ZEB_SUBTITLE_EXT_COUNT = 12,
};

// An online subtitle offered for the movie.
struct subtitle_net_url_tag {
    char id[ZEB_SUBTITLE_NET_ID_SIZE];   // not used by the player
    char url[ZEB_SUBTITLE_PATH_SIZE];    // download URL
    char ext[ZEB_SUBTITLE_NET_EXT_SIZE]; // extension for the downloaded file
    char name[ZEB_SUBTITLE_PATH_SIZE];   // the name the caller requests it by
    int32_t reserved;                    // not used by the player
};

// The match list (one for the library; the caller receives its address).
struct subtitle_match_context_tag {
    void *owner; // not used by the player
    char movie_path[ZEB_SUBTITLE_PATH_SIZE];
    char movie_folder[ZEB_SUBTITLE_PATH_SIZE]; // ends in "/"
    char movie_stem[ZEB_SUBTITLE_PATH_SIZE];   // file name without its last extension
    subtitle_net_url_tag net_urls[ZEB_SUBTITLE_MAX_NET_URLS];
    int32_t net_url_count;
    // Embedded stream names first, then full paths of subtitle files.
    char files[ZEB_SUBTITLE_MAX_FILES][ZEB_SUBTITLE_PATH_SIZE];
    int32_t file_count;
    int32_t inner_count;    // embedded streams among files
    uint32_t has_match : 1; // an embedded stream or a file holding the stem
    uint32_t has_other : 1; // a subtitle file not holding the stem
};

// What the open movie's decoder tells the search about its embedded
// subtitle streams: their number, and the "title" of stream number (0-based
// from the first subtitle stream) copied into title, non-zero when it has one.
struct zeb_subtitle_stream_source {
    int (*count)(void *player);
    int (*title)(void *player, int number, char *title, size_t size);
};

// A search, built by the player for its open movie.
struct zeb_subtitle_search_request {
    void *player;
    const zeb_subtitle_stream_source *streams; // null: no embedded streams
    char movie_path[ZEB_SUBTITLE_PATH_SIZE];
    int32_t only_matching; // non-zero: files without the stem stay out
};

extern subtitle_match_context_tag g_match_ctx;
// The accepted extensions; the case must match one exactly.
extern const char *const g_match_type_str[ZEB_SUBTITLE_EXT_COUNT];

// Fills and returns the match list; null for a null request or a network
// movie. A movie path with a ".." component gets no files.
subtitle_match_context_tag *
zeb_subtitle_find_match_file(const zeb_subtitle_search_request *request);
// Marks the search cancelled; a search already running still runs to its
// end, and the player asks the mark before it hands the list on.
void zeb_subtitle_cancel_find_match_file(void);
int zeb_subtitle_find_match_file_cancelled(void);
// Appends the names of the request's embedded subtitle streams.
void zeb_get_inner_subtitle_info(const zeb_subtitle_search_request *request);
// Appends one embedded stream's entry: its title, or its 0-based number
// when it has none.
void subtitle_match_add_inner(int number, const char *title);
