// Sub-picture decoding: the two interlaced run-length fields into palette
// slots, then the slots through the palette into grey and alpha planes,
// cropped to the rows that show something.
#include <cstdlib>
#include <cstring>

#include "spudec_internal.h"

namespace
{

// Reads one field's nibbles, never at or past its limit.
struct nibble_reader {
    const uint8_t *bytes;
    uint32_t pos;
    uint32_t limit;
    bool over;
};

uint32_t next_nibble(nibble_reader *r)
{
    if (r->pos >= r->limit) {
        r->over = true;
        return 0;
    }
    uint8_t byte = r->bytes[r->pos / 2];
    uint32_t v = (r->pos & 1) ? byte & 15u : byte >> 4u;
    ++r->pos;
    return v;
}

// A run code of 1 to 4 nibbles: length in the upper bits, colour in the
// lowest two.
uint32_t next_code(nibble_reader *r)
{
    uint32_t v = next_nibble(r);
    if (v >= 4)
        return v;
    v = v << 4 | next_nibble(r);
    if (v >= 0x10)
        return v;
    v = v << 4 | next_nibble(r);
    if (v >= 0x40)
        return v;
    return v << 4 | next_nibble(r);
}

// Each run writes slot 3 - colour; rows alternate between the top field
// (even rows) and the bottom field (odd rows). Rows the data does not
// reach keep colour 0, the background.
void decode_runs(spu_decoder *spu, const spu_item *item)
{
    uint32_t w = item->width, stride = item->stride;
    memset(spu->index_plane, 3, static_cast<size_t>(stride) * item->height);
    uint32_t pixel_end = item->control_offset * 2;
    if (item->field_pos[0] >= item->field_pos[1] || item->field_pos[1] >= pixel_end)
        return;
    const uint8_t *bytes = item->unit_copy->bytes;
    nibble_reader fields[2] = {{bytes, item->field_pos[0], item->field_pos[1], false},
                               {bytes, item->field_pos[1], pixel_end, false}};
    for (uint32_t y = 0; y < item->height; ++y) {
        nibble_reader *r = &fields[y & 1];
        uint8_t *row = spu->index_plane + static_cast<size_t>(y) * stride;
        for (uint32_t x = 0; x < w;) {
            uint32_t code = next_code(r);
            if (r->over)
                return;
            uint32_t len = code >> 2;
            if (len == 0 || len > w - x)
                len = w - x;
            memset(row + x, static_cast<int>(3 - (code & 3)), len);
            x += len;
        }
        r->pos = (r->pos + 1) & ~1u;
    }
}

// Grey levels for a picture without a palette: the colours in use, in
// slot order, spread from dark to light.
void derive_palette(spu_decoder *spu, const spu_item *item)
{
    uint32_t used[4];
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i) {
        if (item->slot_alpha[i] == 0)
            continue;
        uint32_t colour = item->slot_colour[i] & 15;
        bool seen = false;
        for (uint32_t j = 0; j < count; ++j)
            seen = seen || used[j] == colour;
        if (!seen)
            used[count++] = colour;
    }
    for (uint32_t j = 0; j < count; ++j) {
        uint32_t luma =
            count == 1 ? 128 : spu->darkest_level + j * (240 - spu->darkest_level) / (count - 1);
        spu->colour_table[used[j]] = luma << 16;
    }
}

// Palette slots to grey and alpha, then the empty rows at top and bottom
// cut off.
void apply_palette_crop(spu_decoder *spu, const spu_item *item)
{
    uint8_t grey[4], alpha[4];
    for (int i = 0; i < 4; ++i) {
        uint32_t opacity = (item->slot_alpha[i] & 15) * 17;
        uint32_t colour;
        if (spu->use_custom) {
            colour = spu->custom_colour[i];
            if (colour & SPU_CUSTOM_TRANSPARENT)
                opacity = 0;
        } else {
            colour = spu->colour_table[item->slot_colour[i] & 15];
        }
        uint32_t luma = (colour >> 16) & 0xFF;
        grey[i] = static_cast<uint8_t>(luma < opacity ? luma : opacity);
        alpha[i] = static_cast<uint8_t>((256 - opacity) & 0xFF);
    }
    uint32_t w = spu->width, stride = spu->stride;
    int first = -1, last = -1;
    for (uint32_t y = 0; y < spu->height; ++y) {
        size_t at = static_cast<size_t>(y) * stride;
        bool visible = false;
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t slot = spu->index_plane[at + x] & 3;
            spu->grey_plane[at + x] = grey[slot];
            spu->alpha_plane[at + x] = alpha[slot];
            visible = visible || alpha[slot] != 0;
        }
        memset(spu->grey_plane + at + w, 0, stride - w);
        memset(spu->alpha_plane + at + w, 0, stride - w);
        if (visible) {
            if (first < 0)
                first = static_cast<int>(y);
            last = static_cast<int>(y);
        }
    }
    if (first < 0) {
        spu->height = 0;
    } else {
        size_t shift = static_cast<size_t>(first) * stride;
        size_t keep = static_cast<size_t>(last - first + 1) * stride;
        memmove(spu->grey_plane, spu->grey_plane + shift, keep);
        memmove(spu->alpha_plane, spu->alpha_plane + shift, keep);
        spu->top += static_cast<uint32_t>(first);
        spu->height = static_cast<uint32_t>(last - first + 1);
    }
    spu->scaled_for_width = spu->scaled_for_height = 0;
}

bool grow_planes(spu_decoder *spu, size_t size)
{
    if (size <= spu->plane_capacity)
        return true;
    uint8_t *planes[3] = {spu->grey_plane, spu->alpha_plane, spu->index_plane};
    for (uint8_t *&plane : planes) {
        uint8_t *grown = static_cast<uint8_t *>(realloc(plane, size));
        if (grown == nullptr) {
            spu->grey_plane = planes[0];
            spu->alpha_plane = planes[1];
            spu->index_plane = planes[2];
            return false;
        }
        plane = grown;
    }
    spu->grey_plane = planes[0];
    spu->alpha_plane = planes[1];
    spu->index_plane = planes[2];
    spu->plane_capacity = size;
    return true;
}

} // namespace

void spudec_decode_item(spu_decoder *spu, const spu_item *item)
{
    if (spu->derive_palette)
        derive_palette(spu, item);
    spu->left = spu->index_left = item->left;
    spu->top = spu->index_top = item->top;
    spu->width = spu->index_width = item->width;
    spu->height = spu->index_height = item->height;
    spu->stride = item->stride;
    spu->scaled_for_width = spu->scaled_for_height = 0;
    size_t size = static_cast<size_t>(item->stride) * item->height;
    if (size == 0 || !grow_planes(spu, size)) {
        spu->height = 0;
        return;
    }
    decode_runs(spu, item);
    apply_palette_crop(spu, item);
}
