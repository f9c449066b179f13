// Unscaled YUV 4:2:0 / NV12 to RGBA with the player's fixed-point matrix, and
// the choice between these converters and libswscale.
#include "zeb_yuv2rgb.h"

#include <cstdlib>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace
{

// The arithmetic mirrors eight-lane saturating 16-bit steps: every partial
// sum is clamped to 0..65535 in the order below, which is why blue tops out
// at 235 and why the offsets are what they are.
inline int sat16(int x)
{
    return x < 0 ? 0 : (x > 65535 ? 65535 : x);
}

inline uint8_t out8(int x)
{
    int v = (x + 64) >> 7;
    return (uint8_t)(v > 255 ? 255 : v);
}

inline void yuv_pixel(int y, int cb, int cr, uint8_t *rgba)
{
    int l = 149 * y;
    rgba[0] = out8(sat16(sat16(l + 148 * cr) - 21376));
    rgba[1] = out8(sat16(sat16(l + 17152) - (49 * cb + 104 * cr)));
    rgba[2] = out8(sat16(sat16(l + 258 * cb) - 35456));
    rgba[3] = 255;
}

// One layout of the chroma samples: planar (Cb and Cr in their own planes,
// step 1) or interleaved (Cr right after Cb, step 2).
struct chroma_rows {
    const uint8_t *cb;
    const uint8_t *cr;
    int step;
    int cb_stride;
    int cr_stride;
};

// Converts slice_h / 2 row pairs of width / 8 groups of 8 pixels; each chroma
// sample covers a 2 x 2 block.
int convert_row_pairs(int width, const uint8_t *luma, int luma_stride, chroma_rows chroma,
                      int slice_h, uint8_t *dst, int dst_stride)
{
    int columns = (width / 8) * 8;
    for (int pair = 0; pair < slice_h / 2; pair++) {
        const uint8_t *y0 = luma;
        const uint8_t *y1 = luma + luma_stride;
        uint8_t *d0 = dst;
        uint8_t *d1 = dst + dst_stride;
        for (int x = 0; x < columns; x++) {
            int cb = chroma.cb[(x / 2) * chroma.step];
            int cr = chroma.cr[(x / 2) * chroma.step];
            yuv_pixel(y0[x], cb, cr, d0 + 4 * x);
            yuv_pixel(y1[x], cb, cr, d1 + 4 * x);
        }
        luma += 2 * (ptrdiff_t)luma_stride;
        chroma.cb += chroma.cb_stride;
        chroma.cr += chroma.cr_stride;
        dst += 2 * (ptrdiff_t)dst_stride;
    }
    return slice_h;
}

bool is_planar_yuv_for_rgb(AVPixelFormat f)
{
    return f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVA420P || f == AV_PIX_FMT_YUV422P;
}

bool is_rgb_format(AVPixelFormat f)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(f);
    return d && (d->flags & AV_PIX_FMT_FLAG_RGB);
}

} // namespace

int yuv2rgb_c_32_neon(int width, const uint8_t *const src[], const int src_stride[],
                      int src_slice_y, int src_slice_h, uint8_t *const dst[],
                      const int dst_stride[])
{
    chroma_rows chroma = {src[1], src[2], 1, src_stride[1], src_stride[2]};
    return convert_row_pairs(width, src[0], src_stride[0], chroma, src_slice_h,
                             dst[0] + (ptrdiff_t)src_slice_y * dst_stride[0], dst_stride[0]);
}

int nv122rgb_c_32_neon(int width, const uint8_t *const src[], const int src_stride[],
                       int src_slice_y, int src_slice_h, uint8_t *const dst[],
                       const int dst_stride[])
{
    chroma_rows chroma = {src[1], src[1] + 1, 2, src_stride[1], src_stride[1]};
    return convert_row_pairs(width, src[0], src_stride[0], chroma, src_slice_h,
                             dst[0] + (ptrdiff_t)src_slice_y * dst_stride[0], dst_stride[0]);
}

int yuv2rgb_c_32_neon_c_wrapper(zeb_sws_context *c, const uint8_t *const src[],
                                const int src_stride[], int src_slice_y, int src_slice_h,
                                uint8_t *const dst[], const int dst_stride[])
{
    // 4:2:2 has a chroma row per luma row: skipping every second one lets
    // the 4:2:0 converter serve it.
    int strides[3] = {src_stride[0], src_stride[1], src_stride[2]};
    if (c->src_format == AV_PIX_FMT_YUV422P) {
        strides[1] *= 2;
        strides[2] *= 2;
    }
    return yuv2rgb_c_32_neon(c->dst_w, src, strides, src_slice_y, src_slice_h, dst, dst_stride);
}

int nv122rgb_c_32_neon_c_wrapper(zeb_sws_context *c, const uint8_t *const src[],
                                 const int src_stride[], int src_slice_y, int src_slice_h,
                                 uint8_t *const dst[], const int dst_stride[])
{
    return nv122rgb_c_32_neon(c->dst_w, src, src_stride, src_slice_y, src_slice_h, dst, dst_stride);
}

// Our converters always write R G B A, so only an RGBA destination takes
// them; BGRA, ARGB and ABGR stay with libswscale, which orders them right.
zeb_sws_convert_func ff_nv122rgb_get_func_ptr(zeb_sws_context *c)
{
    return c->dst_format == AV_PIX_FMT_RGBA ? nv122rgb_c_32_neon_c_wrapper : nullptr;
}

zeb_sws_convert_func ff_yuv2rgb_get_func_ptr(zeb_sws_context *c)
{
    av_log(nullptr, AV_LOG_WARNING, "No accelerated colorspace conversion found from %s to %s.\n",
           av_get_pix_fmt_name(c->src_format), av_get_pix_fmt_name(c->dst_format));
    // A YUVA source keeps libswscale's converter, which carries its alpha.
    if (c->dst_format == AV_PIX_FMT_RGBA && c->src_format != AV_PIX_FMT_YUVA420P)
        return yuv2rgb_c_32_neon_c_wrapper;
    return nullptr;
}

void ff_get_unscaled_swscale(zeb_sws_context *c)
{
    c->convert_unscaled = nullptr;
    if (c->src_w != c->dst_w || c->src_h != c->dst_h)
        return;
    if (is_planar_yuv_for_rgb(c->src_format) && is_rgb_format(c->dst_format) &&
        !(c->flags & SWS_ACCURATE_RND) && !(c->dst_h & 1))
        c->convert_unscaled = ff_yuv2rgb_get_func_ptr(c);
    if (c->src_format == AV_PIX_FMT_NV12 && c->dst_format == AV_PIX_FMT_RGBA)
        c->convert_unscaled = ff_nv122rgb_get_func_ptr(c);
}

zeb_sws_context *zeb_sws_get_context(int src_w, int src_h, AVPixelFormat src_format, int dst_w,
                                     int dst_h, AVPixelFormat dst_format, int flags)
{
    // libswscale asserts on formats it does not know: refuse them first.
    if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0 || !sws_isSupportedInput(src_format) ||
        !sws_isSupportedOutput(dst_format))
        return nullptr;
    zeb_sws_context *c = (zeb_sws_context *)calloc(1, sizeof(zeb_sws_context));
    if (!c)
        return nullptr;
    *c = {src_w, src_h, src_format, dst_w, dst_h, dst_format, flags, nullptr, nullptr};
    ff_get_unscaled_swscale(c);
    if (!c->convert_unscaled) {
        c->sws = sws_getContext(src_w, src_h, src_format, dst_w, dst_h, dst_format, flags, nullptr,
                                nullptr, nullptr);
        if (!c->sws) {
            free(c);
            return nullptr;
        }
    }
    return c;
}

int zeb_sws_scale(zeb_sws_context *c, const uint8_t *const src[], const int src_stride[],
                  int src_slice_y, int src_slice_h, uint8_t *const dst[], const int dst_stride[])
{
    if (c->convert_unscaled)
        return c->convert_unscaled(c, src, src_stride, src_slice_y, src_slice_h, dst, dst_stride);
    return sws_scale(c->sws, src, src_stride, src_slice_y, src_slice_h, dst, dst_stride);
}

void zeb_sws_free_context(zeb_sws_context *c)
{
    if (!c)
        return;
    sws_freeContext(c->sws);
    free(c);
}
