/*
 * Keeps one linked list of screen objects, which vo_init_osd builds and the update and draw passes
 * share. An object is laid out again when the output size differs from its last one or
 * vo_osd_changed has set its force flag. A sub-picture that appears or ends in vo_spudec is
 * therefore not noticed by itself at an unchanged size; vo_osd_changed(OSDTYPE_SPU) has to be
 * called. vo_draw_text runs the update, draws, and then clears the changed flags, so that a later
 * update reports new changes.
 */
#include "sub_osd.h"

#include <cstdlib>
#include <cstring>

spu_decoder *vo_spudec = nullptr;

namespace
{

osd_object *vo_osd_list = nullptr;

// When nothing is showing, the old box values stay in obj->bbox, but without OSDFLAG_BBOX, which
// the caller has already cleared.
void update_spu(osd_object *obj, int w, int h)
{
    if (vo_spudec != nullptr && spudec_visible(vo_spudec)) {
        unsigned int bbox[4];
        spudec_calc_bbox(vo_spudec, static_cast<unsigned>(w), static_cast<unsigned>(h), bbox);
        // The decoder gives x0, x1, y0, y1.
        obj->bbox[0] = static_cast<int>(bbox[0]);
        obj->bbox[1] = static_cast<int>(bbox[2]);
        obj->bbox[2] = static_cast<int>(bbox[1]);
        obj->bbox[3] = static_cast<int>(bbox[3]);
        obj->flags |= OSDFLAG_VISIBLE | OSDFLAG_CHANGED | OSDFLAG_BBOX;
    } else {
        obj->flags &= static_cast<uint16_t>(~OSDFLAG_VISIBLE);
    }
}

} // namespace

void vo_init_osd(void)
{
    free_osd_list();
    // Built by prepending, so the list reads teletext first.
    const uint8_t types[] = {OSDTYPE_OSD, OSDTYPE_SUBTITLE, OSDTYPE_PROGBAR, OSDTYPE_SPU,
                             OSDTYPE_TELETEXT};
    for (uint8_t type : types) {
        osd_object *obj = static_cast<osd_object *>(calloc(1, sizeof(osd_object)));
        if (obj == nullptr)
            continue;
        obj->type = type;
        obj->next = vo_osd_list;
        vo_osd_list = obj;
    }
}

void free_osd_list(void)
{
    while (vo_osd_list != nullptr) {
        osd_object *next = vo_osd_list->next;
        free(vo_osd_list);
        vo_osd_list = next;
    }
}

void vo_osd_changed(int type)
{
    for (osd_object *obj = vo_osd_list; obj != nullptr; obj = obj->next) {
        if (obj->type == type)
            obj->flags |= OSDFLAG_FORCE_UPDATE;
    }
}

int vo_update_osd_ext(int w, int h)
{
    int changed = 0;
    for (osd_object *obj = vo_osd_list; obj != nullptr; obj = obj->next) {
        // calloc left the size at 0 x 0, so the first update for a real output size gets past this
        // test.
        if (w == obj->frame_width && h == obj->frame_height && !(obj->flags & OSDFLAG_FORCE_UPDATE))
            continue;
        uint16_t visible_before = obj->flags & OSDFLAG_VISIBLE;
        obj->flags &= static_cast<uint16_t>(~OSDFLAG_BBOX);
        if (obj->type == OSDTYPE_SPU) {
            update_spu(obj, w, h);
        } else {
            // Text, progress bar and teletext need a font: never shown.
            obj->flags &= static_cast<uint16_t>(~OSDFLAG_VISIBLE);
        }
        // Catches the object that has just vanished: update_spu marks a visible one as changed,
        // but not one that goes from shown to hidden.
        if ((obj->flags & OSDFLAG_VISIBLE) != visible_before)
            obj->flags |= OSDFLAG_CHANGED;
        obj->frame_width = w;
        obj->frame_height = h;
        obj->flags &= static_cast<uint16_t>(~OSDFLAG_FORCE_UPDATE);
        // The sub-picture, type 4, is reported as bit value 16.
        if (obj->flags & OSDFLAG_CHANGED)
            changed |= 1 << obj->type;
    }
    return changed;
}

void vo_draw_text(int w, int h, spu_draw_func draw, void *target)
{
    vo_update_osd_ext(w, h);
    for (osd_object *obj = vo_osd_list; obj != nullptr; obj = obj->next) {
        if ((obj->flags & OSDFLAG_VISIBLE) && obj->type == OSDTYPE_SPU && vo_spudec != nullptr)
            spudec_draw_scaled(vo_spudec, static_cast<unsigned>(w), static_cast<unsigned>(h), draw,
                               target);
        memcpy(obj->old_bbox, obj->bbox, sizeof(obj->bbox));
        obj->flags |= OSDFLAG_OLD_BBOX;
        obj->flags &= static_cast<uint16_t>(~OSDFLAG_CHANGED);
    }
}
