// The subtitle manager: one library-wide subtitle state (the text list, the
// embedded line buffer, the sub-picture decoder and the VobSub reader) that
// loads subtitles and answers what to show at a play time. Everything but
// init, uninit and the cancel call runs under the player's subtitle mutex.
#pragma once

#include <cstdint>

#include "zeb_subtitle_types.h"

struct zeb_player;

int zeb_subtitle_init(void);
int zeb_subtitle_uninit(void);
int zeb_subtitle_open(void);
int zeb_subtitle_close(void);

// Loads a text file (through its UTF-8 copy) or a VobSub pair: 0 with the
// kind code set to 3 or 4, or -1 with it left at 0. source 1 names an
// online subtitle of the match list, downloaded first.
int zeb_subtitle_load_by_path(zeb_player *player, int source, const char *path);
// Cancels a running online download; callable from any thread.
void zeb_subtitle_cancel_load_by_path(void);
// Starts the engine's fetch of url into folder/name; 0, or -1.
int zeb_subtitle_download_file(const char *url, const char *folder, const char *name);

// Fills info with what to show at the play time (microseconds).
void zeb_subtitle_get_text_at_time(zeb_player *player, int64_t microseconds,
                                   subtitle_info_tag *info);
// The host draws text itself: the attributes change nothing here.
void zeb_subtitle_set_text_attribute(zeb_player *player, const zeb_subtitle_attribute *attribute);

// Consumes the embedded text packets due at t (seconds, delay applied).
void decode_subtitles_inner_txt(zeb_player *player, double t);
// Feeds the sub-picture decoder up to now (seconds): embedded DVD packets
// or the VobSub reader's.
void decode_subtitles_rgba(zeb_player *player, double now);
// Forgets what is shown and pending (seek, stream change); the VobSub
// reader goes to resume (seconds), where play goes on.
void flush_subtitles_buffer(zeb_player *player, double resume);
