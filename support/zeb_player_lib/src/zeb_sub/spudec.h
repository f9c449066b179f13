// The DVD sub-picture decoder: gathers sub-picture units (the bitmap
// subtitles of DVD-Video, from VobSub files or embedded streams), queues
// their pictures by time, makes the due one current as an 8-bit grey plane
// and an 8-bit alpha plane, and scales it to the output for drawing.
//
// Times are 32-bit counts of a 90 kHz clock. Plane conventions: a grey
// value is the pixel's brightness; an alpha value is 0 for a transparent
// pixel and otherwise (256 - opacity) mod 256, opacity 255 being opaque.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    SPU_PALETTE_SIZE = 16,
    SPU_HEADER_PALETTE_BYTES = 64, // a header of exactly this size is a binary palette
    SPU_CLOCK_PER_DELAY = 1024,    // a control sequence's delay unit, in clock ticks
    SPU_MAX_SIDE = 4096,           // coordinates are 12-bit
    // A scaled picture larger than the largest unscaled one is not drawn:
    // only a nonsensical frame size leads there.
    SPU_MAX_SCALED_AREA = SPU_MAX_SIDE * SPU_MAX_SIDE,
    SPU_CUSTOM_TRANSPARENT = 0x80000000u, // custom_colour bit of a transparent colour
};

// Sub-picture unit commands.
enum : uint8_t {
    SPU_CMD_FORCED_START = 0x00,
    SPU_CMD_START = 0x01,
    SPU_CMD_STOP = 0x02,
    SPU_CMD_PALETTE = 0x03,
    SPU_CMD_ALPHA = 0x04,
    SPU_CMD_AREA = 0x05,
    SPU_CMD_FIELDS = 0x06,
    SPU_CMD_END = 0xFF,
};

// The bytes of one unit, shared by every sub-picture it queued: a unit with
// many control sequences would otherwise hold one copy per sequence.
struct spu_unit {
    uint32_t refs;
    uint32_t length;
    uint8_t bytes[];
};

// One queued sub-picture.
struct spu_item {
    int decoded; // always 0: decoding happens when it becomes current
    spu_unit *unit_copy;
    uint32_t unit_length;
    uint32_t slot_colour[4];
    uint32_t slot_alpha[4];
    uint32_t control_offset; // where the pixel data ends
    uint32_t field_pos[2];   // nibble positions of the top and bottom field
    uint32_t next_field;
    uint32_t left;
    uint32_t top;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint32_t show_from;
    uint32_t show_until;
    spu_item *next;
};

struct spu_decoder {
    spu_item *first_pending; // oldest first
    spu_item *last_pending;
    uint32_t colour_table[SPU_PALETTE_SIZE]; // luma in bits 16-23
    uint32_t frame_width;                    // the frame the positions refer to
    uint32_t frame_height;
    uint32_t base_scale_x;
    uint32_t base_scale_y;
    // The unit being gathered.
    uint8_t *unit_buf;
    uint32_t unit_capacity;
    uint32_t unit_filled;
    uint32_t unit_size; // announced by the unit's first two bytes
    int64_t unit_time;
    uint32_t slot_colour[4];
    uint32_t slot_alpha[4];
    uint32_t custom_colour[4];
    int use_custom;
    uint32_t now_time;
    uint32_t show_from;
    uint32_t show_until;
    // The current picture.
    uint32_t left;
    uint32_t top;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    size_t plane_capacity;
    uint8_t *grey_plane;
    uint8_t *alpha_plane;
    // The current picture as palette slots, before the palette is applied.
    uint32_t index_left;
    uint32_t index_top;
    uint32_t index_width;
    uint32_t index_height;
    uint8_t *index_plane;
    // The current picture scaled for an output; scaled_for_width 0 = none.
    uint32_t scaled_for_width;
    uint32_t scaled_for_height;
    uint32_t scaled_left;
    uint32_t scaled_top;
    uint32_t scaled_width;
    uint32_t scaled_height;
    uint32_t scaled_stride;
    size_t scaled_capacity;
    uint8_t *scaled_grey;
    uint8_t *scaled_alpha;
    int derive_palette; // no palette given: grey levels are made up per picture
    int darkest_level;
    int changed;
    int forced_only;
    int current_forced;
};

// Receives one picture: its place, size, grey and alpha planes and stride.
typedef void (*spu_draw_func)(void *target, int x0, int y0, int w, int h, unsigned char *src,
                              unsigned char *srca, int stride);

// A new decoder, or null when out of memory. The palette (16 words, luma in
// bits 16-23) may be null; the header is either a 64-byte binary palette or
// the text of a VobSub index ("size:", "palette:", "forced subs:",
// "custom colors:" lines). A frame size within 720 x 576 is taken as the
// DVD frame of that height class.
spu_decoder *spudec_new_scaled(const uint32_t *palette, int frame_width, int frame_height,
                               const char *header, size_t header_length);
spu_decoder *spudec_new(const uint32_t *palette);
// Gathers a fragment of a unit delivered at the given time; a complete
// unit with a valid control chain queues its sub-pictures. Bad fragments
// and units are dropped.
void spudec_assemble(spu_decoder *spu, const uint8_t *data, size_t length, int64_t time);
// Makes the sub-pictures due at the time current.
void spudec_heartbeat(spu_decoder *spu, uint32_t time);
// Non-zero when a picture is due now.
int spudec_visible(spu_decoder *spu);
// Non-zero when the picture changed or its time passed.
int spudec_changed(spu_decoder *spu);
// The current picture's bounding box on an output of the given size:
// x0, x1, y0, y1.
void spudec_calc_bbox(spu_decoder *spu, unsigned int dxs, unsigned int dys, unsigned int *bbox);
// Draws the current picture, scaled to the output when the frame differs.
void spudec_draw_scaled(spu_decoder *spu, unsigned int dxs, unsigned int dys, spu_draw_func draw,
                        void *target);
// Drops every queued sub-picture and the unit being gathered.
void spudec_reset(spu_decoder *spu);
void spudec_free(spu_decoder *spu);
