// Picture composition: a list of screen objects that tracks which of them
// changed and draws the visible ones. Only the sub-picture object ever has
// content (text objects need a font, and none is loaded), so composing means
// handing the current DVD sub-picture, scaled, to a draw function.
#pragma once

#include <cstdint>

#include "spudec.h"

// Screen object types, each also a bit in vo_update_osd_ext's answer.
enum : uint8_t {
    OSDTYPE_OSD = 1,
    OSDTYPE_SUBTITLE = 2,
    OSDTYPE_PROGBAR = 3,
    OSDTYPE_SPU = 4,
    OSDTYPE_TELETEXT = 6,
};

enum : uint16_t {
    OSDFLAG_VISIBLE = 1,
    OSDFLAG_CHANGED = 2,
    OSDFLAG_BBOX = 4,
    OSDFLAG_OLD_BBOX = 8,
    OSDFLAG_FORCE_UPDATE = 16,
};

struct osd_object {
    osd_object *next;
    uint8_t type;
    uint16_t flags;
    int x;
    int y;
    int frame_width; // the output size it was laid out for
    int frame_height;
    int bbox[4]; // x1, y1, x2, y2
    int old_bbox[4];
};

// The sub-picture decoder the composition shows; set by the subtitle manager.
extern spu_decoder *vo_spudec;

// Builds the objects: teletext, sub-picture, progress bar, subtitle text,
// on-screen text, in that order.
void vo_init_osd(void);
void free_osd_list(void);
// Asks for an update of every object of the type.
void vo_osd_changed(int type);
// Updates the objects for an output of w x h: a bit (1 << type) for each
// object that changed.
int vo_update_osd_ext(int w, int h);
// Updates, then draws every visible object over the whole output.
void vo_draw_text(int w, int h, spu_draw_func draw, void *target);
