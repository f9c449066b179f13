// The player's unscaled converters on known sample values, their edges, and
// which conversions they take over from libswscale.
#include "zeb_yuv2rgb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace
{

// A planar 4:2:0 picture of one sample value per plane, and its RGBA target
// filled with a marker so that unwritten pixels show.
struct Planar {
    int w, h;
    // The order matters: members are initialised as declared, and cr takes its size from cb.
    std::vector<uint8_t> y, cb, cr, rgba;
    // Chroma sizes round up, so 188 x 7 gets 94 x 4 samples and an odd last row or column still
    // has its own.
    Planar(int width, int height, uint8_t yv, uint8_t cbv, uint8_t crv)
        : w(width), h(height), y(width * height, yv),
          cb(((width + 1) / 2) * ((height + 1) / 2), cbv), cr(cb.size(), crv),
          rgba(width * height * 4, 0x5A)
    {
    }
    // Converts from row 0 and passes on the converter's return value, which is slice_h even when
    // an odd last row was left unwritten.
    int convert(int slice_h)
    {
        const uint8_t *src[3] = {y.data(), cb.data(), cr.data()};
        int stride[3] = {w, (w + 1) / 2, (w + 1) / 2};
        uint8_t *dst[1] = {rgba.data()};
        int dst_stride[1] = {w * 4};
        return yuv2rgb_c_32_neon(w, src, stride, 0, slice_h, dst, dst_stride);
    }
    const uint8_t *pixel(int x, int row) const { return &rgba[(row * w + x) * 4]; }
};

struct PixelCase {
    uint8_t y, cb, cr;
    uint8_t r, g, b;
};

TEST(ZebYuv2Rgb, KnownSampleValues)
{
    // Worked for {128, 128, 200}: the luma term is 149 * 128 = 19072. Red is 19072 + 148 * 200 -
    // 21376 = 27296, and (27296 + 64) >> 7 = 213. Green is 19072 + 17152 - (49 * 128 + 104 * 200)
    // = 9152, giving 72. Blue is 19072 + 258 * 128 - 35456 = 16640, giving 130.
    const PixelCase cases[] = {
        {235, 128, 128, 255, 255, 235}, // blue sum clamps at 65535 before the offset
        {16, 128, 128, 0, 0, 0},        {128, 128, 200, 213, 72, 130},
        {41, 240, 128, 29, 0, 235}, // 258 x Cb taken in full, then clamped
        {81, 90, 240, 205, 0, 0},
    };
    for (const PixelCase &c : cases) {
        // 8 x 2 is the smallest picture that gets converted: one group of columns and one pair of
        // rows. Pixel (3, 1) is in the pair's second row, so the shared chroma is checked there
        // too.
        Planar p(8, 2, c.y, c.cb, c.cr);
        EXPECT_EQ(p.convert(2), 2);
        const uint8_t *px = p.pixel(3, 1);
        EXPECT_EQ(px[0], c.r) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
        EXPECT_EQ(px[1], c.g) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
        EXPECT_EQ(px[2], c.b) << int(c.y) << "," << int(c.cb) << "," << int(c.cr);
        EXPECT_EQ(px[3], 255);
    }
}

TEST(ZebYuv2Rgb, RightColumnsAndOddLastRowStayUnwritten)
{
    // 188 / 8 gives 23 whole groups, so columns 0 to 183 are written; 7 / 2 gives 3 row pairs, so
    // rows 0 to 5 are.
    Planar p(188, 7, 235, 128, 128);
    EXPECT_EQ(p.convert(7), 7);
    for (int row = 0; row < 7; row++) {
        for (int x : {0, 183, 184, 187}) {
            bool written = row < 6 && x < 184;
            // Alpha tells the two apart: the converter stores 255 in it, and the fill left 0x5A.
            EXPECT_EQ(p.pixel(x, row)[3], written ? 255 : 0x5A) << x << "," << row;
        }
    }
}

TEST(ZebYuv2Rgb, SliceWritesFromItsFirstRow)
{
    Planar p(8, 4, 16, 128, 128);
    const uint8_t *src[3] = {p.y.data(), p.cb.data(), p.cr.data()};
    int stride[3] = {8, 4, 4};
    uint8_t *dst[1] = {p.rgba.data()};
    int dst_stride[1] = {32};
    // Source pointers already stand at the slice, so only the destination moves, here by 2 * 32 =
    // 64 bytes. Row 1 must keep its marker while rows 2 and 3 are written.
    EXPECT_EQ(yuv2rgb_c_32_neon(8, src, stride, 2, 2, dst, dst_stride), 2);
    EXPECT_EQ(p.pixel(0, 1)[3], 0x5A);
    // Luma 16 with neutral chroma gives red 0, which differs from the marker and so proves the
    // write.
    EXPECT_EQ(p.pixel(0, 2)[0], 0);
    EXPECT_EQ(p.pixel(7, 3)[3], 255);
}

// Every pixel gets its own luma and each 2 x 2 block its own chroma, so any
// mix-up of planes, strides or offsets changes the result.
TEST(ZebYuv2Rgb, Nv12MatchesPlanarAndChromaCoversTwoByTwo)
{
    const int w = 16, h = 4;
    Planar p(w, h, 0, 0, 0);
    // The ramps stay within a byte: luma ends at 16 + 63 * 3 = 205, Cb at 60 + 15 * 9 = 195 and Cr
    // at 200 - 15 * 7 = 95.
    for (int i = 0; i < w * h; i++)
        p.y[i] = (uint8_t)(16 + i * 3);
    for (size_t i = 0; i < p.cb.size(); i++) {
        p.cb[i] = (uint8_t)(60 + i * 9);
        p.cr[i] = (uint8_t)(200 - i * 7);
    }
    p.convert(h);

    std::vector<uint8_t> uv;
    for (size_t i = 0; i < p.cb.size(); i++) {
        uv.push_back(p.cb[i]);
        uv.push_back(p.cr[i]);
    }
    // Filled with 0 where the planar target holds 0x5A, so a pixel that both converters skipped
    // would still fail the comparison.
    std::vector<uint8_t> rgba(w * h * 4, 0);
    const uint8_t *src[2] = {p.y.data(), uv.data()};
    // Eight Cb Cr pairs make 16 bytes, so the interleaved plane has the same line size as luma.
    int stride[2] = {w, w};
    uint8_t *dst[1] = {rgba.data()};
    int dst_stride[1] = {w * 4};
    EXPECT_EQ(nv122rgb_c_32_neon(w, src, stride, 0, h, dst, dst_stride), h);
    EXPECT_EQ(rgba, p.rgba);

    // Pixel (5, 3) uses luma 16 + 53 * 3 and chroma sample (2, 1) = index 10.
    Planar one(8, 2, (uint8_t)(16 + 53 * 3), (uint8_t)(60 + 10 * 9), (uint8_t)(200 - 10 * 7));
    one.convert(2);
    EXPECT_EQ(0, memcmp(p.pixel(5, 3), one.pixel(0, 0), 4));
}

TEST(ZebYuv2Rgb, Planar422UsesEverySecondChromaRow)
{
    const int w = 8, h = 4;
    std::vector<uint8_t> y(w * h, 128), cb(4 * h, 128), cr(4 * h, 128);
    // Rows 1 and 3 hold 140 and 220, values that must not show up in the result.
    for (int row = 0; row < h; row++)
        for (int x = 0; x < 4; x++)
            cr[row * 4 + x] = (uint8_t)(100 + row * 40); // chroma rows 0 and 2: 100, 180
    std::vector<uint8_t> rgba(w * h * 4, 0);
    zeb_sws_context *c =
        zeb_sws_get_context(w, h, AV_PIX_FMT_YUV422P, w, h, AV_PIX_FMT_RGBA, SWS_BICUBIC);
    ASSERT_NE(c, nullptr);
    // Without this, libswscale could do the conversion and the checks below would say nothing
    // about the wrapper.
    ASSERT_EQ(c->convert_unscaled, yuv2rgb_c_32_neon_c_wrapper);
    const uint8_t *src[3] = {y.data(), cb.data(), cr.data()};
    int stride[3] = {w, 4, 4};
    uint8_t *dst[1] = {rgba.data()};
    int dst_stride[1] = {w * 4};
    EXPECT_EQ(zeb_sws_scale(c, src, stride, 0, h, dst, dst_stride), h);
    zeb_sws_free_context(c);
    EXPECT_EQ(stride[1], 4); // the caller's line sizes are left alone

    Planar r100(8, 2, 128, 128, 100), r180(8, 2, 128, 128, 180);
    r100.convert(2);
    r180.convert(2);
    // Row 1 shares chroma row 0 with the row above it, hence Cr 100. Row 2 starts the next pair,
    // and the doubled line size of 8 takes it to chroma row 2, Cr 180; an undoubled one would give
    // 140.
    EXPECT_EQ(0, memcmp(&rgba[(1 * w) * 4], r100.pixel(0, 0), 4));
    EXPECT_EQ(0, memcmp(&rgba[(2 * w) * 4], r180.pixel(0, 0), 4));
}

struct ChoiceCase {
    AVPixelFormat src;
    AVPixelFormat dst;
    int w, h, dst_w, dst_h, flags;
    // Null means that the conversion is left to libswscale.
    zeb_sws_convert_func expected;
};

TEST(ZebYuv2Rgb, ChoiceOfConverter)
{
    // The planar lookup logs a warning even when it returns a converter; this level hides those
    // lines.
    av_log_set_level(AV_LOG_ERROR);
    const int bicubic = SWS_BICUBIC;
    const ChoiceCase cases[] = {
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, 64, 48, 64, 48, bicubic, yuv2rgb_c_32_neon_c_wrapper},
        {AV_PIX_FMT_YUV422P, AV_PIX_FMT_RGBA, 64, 48, 64, 48, bicubic, yuv2rgb_c_32_neon_c_wrapper},
        {AV_PIX_FMT_NV12, AV_PIX_FMT_RGBA, 64, 48, 64, 48, bicubic, nv122rgb_c_32_neon_c_wrapper},
        // An odd height is still taken for NV12, as the scaler's added rule says.
        {AV_PIX_FMT_NV12, AV_PIX_FMT_RGBA, 64, 47, 64, 47, bicubic, nv122rgb_c_32_neon_c_wrapper},
        {AV_PIX_FMT_YUVA420P, AV_PIX_FMT_RGBA, 64, 48, 64, 48, bicubic, nullptr},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, 64, 48, 64, 48, bicubic, nullptr},
        {AV_PIX_FMT_NV12, AV_PIX_FMT_BGRA, 64, 48, 64, 48, bicubic, nullptr},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, 64, 47, 64, 47, bicubic, nullptr},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, 64, 48, 64, 48, bicubic | SWS_ACCURATE_RND, nullptr},
        {AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGBA, 64, 48, 32, 24, bicubic, nullptr},
        {AV_PIX_FMT_YUV444P, AV_PIX_FMT_RGBA, 64, 48, 64, 48, bicubic, nullptr},
    };
    for (const ChoiceCase &k : cases) {
        zeb_sws_context *c = zeb_sws_get_context(k.w, k.h, k.src, k.dst_w, k.dst_h, k.dst, k.flags);
        ASSERT_NE(c, nullptr) << av_get_pix_fmt_name(k.src) << " " << k.h;
        EXPECT_EQ(c->convert_unscaled, k.expected)
            << av_get_pix_fmt_name(k.src) << " to " << av_get_pix_fmt_name(k.dst) << " " << k.h;
        // A context holds either one of our converters or a libswscale context, not both.
        EXPECT_EQ(c->sws != nullptr, k.expected == nullptr);
        zeb_sws_free_context(c);
    }
    // Refused before a context is allocated, so there is nothing to free.
    EXPECT_EQ(zeb_sws_get_context(0, 48, AV_PIX_FMT_YUV420P, 64, 48, AV_PIX_FMT_RGBA, bicubic),
              nullptr);
    EXPECT_EQ(zeb_sws_get_context(64, 48, AV_PIX_FMT_NONE, 64, 48, AV_PIX_FMT_RGBA, bicubic),
              nullptr);
}

} // namespace
