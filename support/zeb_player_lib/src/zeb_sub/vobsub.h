// The VobSub reader: a text index (.idx), the DVD sub-picture units of an
// MPEG program stream (.sub) and optionally a DVD .ifo with the palette.
// It keeps one time-ordered packet queue per subtitle stream, creates the
// library's sub-picture decoder with the file's palette and frame size, and
// hands out the packets due at a play time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "spudec.h"

enum : uint32_t {
    VOBSUB_TIME_UNKNOWN = 0xFFFFFFFFu, // an entry whose time was negative
    VOBSUB_CLOCK = 90000,              // ticks per second
};

enum : int {
    // Sub-picture streams are numbered by the low five bits of their
    // sub-stream id, so no index names more than 32.
    VOBSUB_MAX_STREAMS = 32,
    VOBSUB_IDX_LINE_MAX = 1000000,  // bytes of one index line
    VOBSUB_IDX_TEXT_MAX = 10000000, // bytes of the whole index
};

struct vobsub_entry {
    uint32_t time;     // 90 kHz clock, or VOBSUB_TIME_UNKNOWN
    uint64_t file_pos; // in the .sub file
    uint32_t size;     // payload bytes
    uint8_t *data;     // payload, owned; null while none was read
};

struct vobsub_stream {
    char *language; // the code of the index's "id:" line, or null
    vobsub_entry *entries;
    int entry_count;
    int entry_capacity;
    int current; // next entry to hand out
};

struct vobsub_reader {
    uint32_t palette[SPU_PALETTE_SIZE]; // from the .ifo file, zero without one
    int have_palette;
    int32_t delay;        // milliseconds, from "delay:"
    uint32_t frame_width; // from the .ifo file, 0 without one
    uint32_t frame_height;
    uint32_t origin_x; // from "org:"; not used for drawing
    uint32_t origin_y;
    vobsub_stream *streams;
    int stream_count;
    int current_stream; // the stream index lines are added to
};

// The stream chosen for display (-1 none) and the open reader; both are
// library-wide, like the decoder they feed.
extern int vobsub_id;
extern vobsub_reader *vo_vobsub;

typedef int (*vobsub_add_func)(const char *base, const char *ifo, int forced, spu_decoder **spu);

// Opens the pair named by the subtitle path without its extension through
// the add function; its result.
int load_vob_subtitle(const char *path, const char *ifo, spu_decoder **spu, vobsub_add_func add);
// Opens a reader into vo_vobsub (replacing any); non-zero on success.
int add_vob_subtitle(const char *base, const char *ifo, int forced, spu_decoder **spu);
// Reads base.ifo (or the given .ifo), base.idx and base.sub; makes *spu a
// new decoder for the file. Null when the .idx or .sub cannot be read.
// With forced set only forced pictures are drawn.
vobsub_reader *vobsub_open(const char *base, const char *ifo, int forced, spu_decoder **spu);
// Chooses the first stream whose language begins with one of the two-letter
// codes (separated by spaces or commas): 0, or -1 when none matched.
int vobsub_set_from_lang(vobsub_reader *reader, const char *langs);
// The next packet of the chosen stream due at t seconds: its size (its
// bytes and 90 kHz time in the out values), or -1 when none is due.
int vobsub_get_packet(vobsub_reader *reader, double t, void **data, uint32_t *timestamp);
// Repositions the chosen stream to t seconds.
void vobsub_seek(vobsub_reader *reader, double t);
void vobsub_close(vobsub_reader *reader);
