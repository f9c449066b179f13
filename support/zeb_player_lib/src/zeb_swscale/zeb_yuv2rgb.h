// The player's own unscaled YUV-to-RGBA converters, kept beside FFmpeg's
// picture scaler: the system's libswscale cannot take converters of ours, so
// the player scales through zeb_sws_*, which picks one of these where the
// picture keeps its size and otherwise hands the work to libswscale.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;
struct zeb_sws_context;

// The scaler's unscaled-converter form: source planes pointing at the slice,
// destination planes at the picture; returns the slice height.
typedef int (*zeb_sws_convert_func)(zeb_sws_context *c, const uint8_t *const src[],
                                    const int src_stride[], int src_slice_y, int src_slice_h,
                                    uint8_t *const dst[], const int dst_stride[]);

struct zeb_sws_context {
    int src_w;
    int src_h;
    AVPixelFormat src_format;
    int dst_w;
    int dst_h;
    AVPixelFormat dst_format;
    int flags; // SWS_* flags
    // Our converter when one serves this pair of formats and sizes, else null.
    zeb_sws_convert_func convert_unscaled;
    // libswscale's context for every other case.
    SwsContext *sws;
};

// Both write four bytes per pixel, R G B A with A 255, two rows at a time in
// groups of 8 columns: an odd last row and the last width % 8 columns are
// left as they were.
int yuv2rgb_c_32_neon(int width, const uint8_t *const src[], const int src_stride[],
                      int src_slice_y, int src_slice_h, uint8_t *const dst[],
                      const int dst_stride[]);
// NV12: plane 0 luma, plane 1 interleaved Cb Cr.
int nv122rgb_c_32_neon(int width, const uint8_t *const src[], const int src_stride[],
                       int src_slice_y, int src_slice_h, uint8_t *const dst[],
                       const int dst_stride[]);

int yuv2rgb_c_32_neon_c_wrapper(zeb_sws_context *c, const uint8_t *const src[],
                                const int src_stride[], int src_slice_y, int src_slice_h,
                                uint8_t *const dst[], const int dst_stride[]);
int nv122rgb_c_32_neon_c_wrapper(zeb_sws_context *c, const uint8_t *const src[],
                                 const int src_stride[], int src_slice_y, int src_slice_h,
                                 uint8_t *const dst[], const int dst_stride[]);

zeb_sws_convert_func ff_nv122rgb_get_func_ptr(zeb_sws_context *c);
zeb_sws_convert_func ff_yuv2rgb_get_func_ptr(zeb_sws_context *c);
// Sets c->convert_unscaled to our converter where one applies.
void ff_get_unscaled_swscale(zeb_sws_context *c);

// The scaler the player uses, shaped like sws_getContext / sws_scale /
// sws_freeContext. Null when neither our converters nor libswscale take the
// formats and sizes.
zeb_sws_context *zeb_sws_get_context(int src_w, int src_h, AVPixelFormat src_format, int dst_w,
                                     int dst_h, AVPixelFormat dst_format, int flags);
int zeb_sws_scale(zeb_sws_context *c, const uint8_t *const src[], const int src_stride[],
                  int src_slice_y, int src_slice_h, uint8_t *const dst[], const int dst_stride[]);
void zeb_sws_free_context(zeb_sws_context *c);
