// What the FFmpeg decoder back end tells the subtitle code about the
// subtitle streams of a player's open file. The back end owns these; the
// subtitle file search only lists what they answer.
#pragma once

#include <cstddef>

// Number of subtitle streams in the player's open file; 0 without one.
int zeb_decoder_subtitle_stream_count(void *player);
// The "title" metadata of subtitle stream number (0-based, counted from the
// file's first subtitle stream), copied into title. Non-zero when the
// stream has a title.
int zeb_decoder_subtitle_stream_title(void *player, int number, char *title, size_t size);
