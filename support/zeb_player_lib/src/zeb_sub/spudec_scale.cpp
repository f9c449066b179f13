// Placing and drawing the current sub-picture on an output whose size may
// differ from the DVD frame: the bounding box, and bilinear resampling of
// the grey and alpha planes.
#include <cstdlib>
#include <cstring>

#include "spudec_internal.h"

namespace
{

unsigned int clamp_uint(uint64_t v)
{
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned int>(v);
}

unsigned int scale_by(uint32_t v, uint64_t factor)
{
    return clamp_uint((static_cast<uint64_t>(v) * factor) >> 8);
}

bool frame_differs(const spu_decoder *spu, unsigned int dxs, unsigned int dys)
{
    return spu->frame_width != 0 && spu->frame_height != 0 &&
           (spu->frame_width != dxs || spu->frame_height != dys);
}

// Source sample and weights for one destination position on one axis.
struct axis_tap {
    uint32_t index;
    uint32_t next;
    uint32_t weight; // of index; the next sample gets 65536 - weight
};

axis_tap *build_axis(uint32_t src, uint32_t dst)
{
    axis_tap *taps = static_cast<axis_tap *>(malloc(sizeof(axis_tap) * dst));
    if (taps == nullptr)
        return nullptr;
    uint64_t step = ((static_cast<uint64_t>(src) - 1) * 65536 / (dst - 1)) & ~1ull;
    for (uint32_t k = 0; k < dst; ++k) {
        uint64_t pos = k * step;
        uint64_t index = pos >> 16;
        taps[k].index = static_cast<uint32_t>(index < src - 1 ? index : src - 1);
        taps[k].next = taps[k].index + 1 < src ? taps[k].index + 1 : taps[k].index;
        taps[k].weight = 65536 - static_cast<uint32_t>(pos & 0xFFFE);
    }
    return taps;
}

// Each of the 2 x 2 source pixels counts by its area weight times its
// opacity; the result keeps grey at or below the opacity.
void resample(spu_decoder *spu, const axis_tap *xs, const axis_tap *ys)
{
    for (uint32_t y = 0; y < spu->scaled_height; ++y) {
        const uint32_t rows[2] = {ys[y].index, ys[y].next};
        const uint64_t wy[2] = {ys[y].weight, 65536u - ys[y].weight};
        uint8_t *grey_out = spu->scaled_grey + static_cast<size_t>(y) * spu->scaled_stride;
        uint8_t *alpha_out = spu->scaled_alpha + static_cast<size_t>(y) * spu->scaled_stride;
        for (uint32_t x = 0; x < spu->scaled_width; ++x) {
            const uint32_t cols[2] = {xs[x].index, xs[x].next};
            const uint64_t wx[2] = {xs[x].weight, 65536u - xs[x].weight};
            uint64_t sum_weight = 0, sum_grey = 0;
            for (int j = 0; j < 2; ++j) {
                for (int i = 0; i < 2; ++i) {
                    size_t at = static_cast<size_t>(rows[j]) * spu->stride + cols[i];
                    uint64_t opacity = (256u - spu->alpha_plane[at]) & 0xFF;
                    uint64_t weight = (wx[i] * wy[j] >> 16) * opacity;
                    sum_weight += weight;
                    sum_grey += weight * spu->grey_plane[at];
                }
            }
            uint64_t grey = sum_grey >> 24, opacity = sum_weight >> 16;
            if (opacity != 0) {
                grey_out[x] = static_cast<uint8_t>(grey < opacity ? grey : opacity);
                alpha_out[x] = static_cast<uint8_t>((256 - opacity) & 0xFF);
            } else {
                grey_out[x] = static_cast<uint8_t>(grey);
                alpha_out[x] = 0;
            }
        }
    }
}

bool grow_scaled(spu_decoder *spu, size_t size)
{
    if (size > spu->scaled_capacity) {
        uint8_t *grey = static_cast<uint8_t *>(realloc(spu->scaled_grey, size));
        if (grey != nullptr)
            spu->scaled_grey = grey;
        uint8_t *alpha = static_cast<uint8_t *>(realloc(spu->scaled_alpha, size));
        if (alpha != nullptr)
            spu->scaled_alpha = alpha;
        if (grey == nullptr || alpha == nullptr)
            return false;
        spu->scaled_capacity = size;
    }
    memset(spu->scaled_grey, 0, size);
    memset(spu->scaled_alpha, 0, size);
    return true;
}

// Makes the scaled picture for a dxs x dys output; false when there is
// none to draw.
bool rescale(spu_decoder *spu, unsigned int dxs, unsigned int dys)
{
    // The vertical factor follows the output width (movie aspect 1.0).
    uint64_t sx = static_cast<uint64_t>(dxs) * 256 / spu->frame_width;
    uint64_t sy =
        static_cast<uint64_t>(23.0 * 256.0 * dxs / (32.0 * static_cast<double>(spu->frame_height)));
    spu->scaled_for_width = spu->scaled_for_height = 0;
    spu->scaled_left = scale_by(spu->left, sx);
    spu->scaled_top = scale_by(spu->top, sy);
    spu->scaled_width = scale_by(spu->width, sx);
    spu->scaled_height = scale_by(spu->height, sy);
    uint64_t stride = (static_cast<uint64_t>(spu->scaled_width) + 7) & ~7ull;
    uint64_t size = stride * spu->scaled_height;
    // A picture larger than the output could not be shown on it, and
    // resampling the largest area a unit can claim for each output size
    // would hold the player's thread for seconds.
    uint64_t area = static_cast<uint64_t>(spu->scaled_width) * spu->scaled_height;
    if (size == 0 || size > SPU_MAX_SCALED_AREA || area > static_cast<uint64_t>(dxs) * dys)
        return false;
    spu->scaled_stride = static_cast<uint32_t>(stride);
    if (!grow_scaled(spu, size))
        return false;
    if (spu->scaled_width > 1 && spu->scaled_height > 1) {
        axis_tap *xs = build_axis(spu->width, spu->scaled_width);
        axis_tap *ys = build_axis(spu->height, spu->scaled_height);
        if (xs != nullptr && ys != nullptr)
            resample(spu, xs, ys);
        free(xs);
        free(ys);
        if (xs == nullptr || ys == nullptr)
            return false;
    }
    spu->scaled_for_width = dxs;
    spu->scaled_for_height = dys;
    return true;
}

} // namespace

void spudec_calc_bbox(spu_decoder *spu, unsigned int dxs, unsigned int dys, unsigned int *bbox)
{
    if (frame_differs(spu, dxs, dys)) {
        uint64_t sx = static_cast<uint64_t>(dxs) * 256 / spu->frame_width;
        uint64_t sy = static_cast<uint64_t>(dys) * 256 / spu->frame_height;
        bbox[0] = scale_by(spu->left, sx);
        bbox[1] = clamp_uint(static_cast<uint64_t>(bbox[0]) + scale_by(spu->width, sx));
        bbox[2] = scale_by(spu->top, sy);
        bbox[3] = clamp_uint(static_cast<uint64_t>(bbox[2]) + scale_by(spu->height, sy));
    } else {
        bbox[0] = spu->left;
        bbox[1] = spu->left + spu->width;
        bbox[2] = spu->top;
        bbox[3] = spu->top + spu->height;
    }
}

void spudec_draw_scaled(spu_decoder *spu, unsigned int dxs, unsigned int dys, spu_draw_func draw,
                        void *target)
{
    if (!spudec_visible(spu) || (spu->forced_only && !spu->current_forced))
        return;
    if (!frame_differs(spu, dxs, dys)) {
        draw(target, static_cast<int>(spu->left), static_cast<int>(spu->top),
             static_cast<int>(spu->width), static_cast<int>(spu->height), spu->grey_plane,
             spu->alpha_plane, static_cast<int>(spu->stride));
        spu->changed = 0;
        return;
    }
    if ((spu->scaled_for_width != dxs || spu->scaled_for_height != dys) && !rescale(spu, dxs, dys))
        return;
    draw(target, static_cast<int>(spu->scaled_left), static_cast<int>(spu->scaled_top),
         static_cast<int>(spu->scaled_width), static_cast<int>(spu->scaled_height),
         spu->scaled_grey, spu->scaled_alpha, static_cast<int>(spu->scaled_stride));
    spu->changed = 0;
}
