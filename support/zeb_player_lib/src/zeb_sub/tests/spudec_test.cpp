#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "spu_unit_helper.h"
#include "spudec.h"
#include "sub_osd.h"

namespace
{

// What the decoder handed to the draw function.
struct drawn {
    int calls = 0;
    int x = 0, y = 0, w = 0, h = 0, stride = 0;
    std::vector<uint8_t> grey, alpha;
};

void record(void *target, int x0, int y0, int w, int h, unsigned char *src, unsigned char *srca,
            int stride)
{
    drawn *d = static_cast<drawn *>(target);
    ++d->calls;
    d->x = x0;
    d->y = y0;
    d->w = w;
    d->h = h;
    d->stride = stride;
    d->grey.assign(src, src + static_cast<size_t>(stride) * h);
    d->alpha.assign(srca, srca + static_cast<size_t>(stride) * h);
}

drawn draw(spu_decoder *spu, unsigned w = 720, unsigned h = 576)
{
    drawn d;
    spudec_draw_scaled(spu, w, h, record, &d);
    return d;
}

// Palette words with the luma in bits 16-23: index i has luma 16 * i.
std::vector<uint32_t> grey_ramp()
{
    std::vector<uint32_t> p(16);
    for (uint32_t i = 0; i < 16; ++i)
        p[i] = (i * 16) << 16;
    return p;
}

const uint8_t kPalette[4] = {15, 10, 5, 0}; // slot i: colour index (codes 3, 2, 1, 0)
const uint8_t kAlpha[4] = {15, 15, 8, 0};   // background (code 0) transparent

// A picture whose first row is all background and whose runs need every
// code length: 1, 2, 3 and 4 nibbles and the run to the row end.
spu_bitmap test_bitmap()
{
    spu_bitmap b{300, 7, std::vector<uint8_t>(300 * 7, 0)};
    for (int y = 1; y < b.height; ++y) {
        uint8_t *row = &b.codes[static_cast<size_t>(y) * b.width];
        int x = 0;
        for (int len : {1, 2, 5, 20, 100, 3})
            for (int i = 0; i < len; ++i, ++x)
                row[x] = static_cast<uint8_t>((x + y + len) % 4);
        for (; x < b.width; ++x)
            row[x] = static_cast<uint8_t>(y % 4);
    }
    return b;
}

std::vector<spu_sequence> show_between(uint16_t start, uint16_t stop)
{
    return {{start, {0x01}}, {stop, {0x02}}};
}

void assemble(spu_decoder *spu, const std::vector<uint8_t> &unit, int64_t t)
{
    spudec_assemble(spu, unit.data(), unit.size(), t);
}

} // namespace

TEST(Spudec, DecodesKnownBitmapAndCropsEmptyRows)
{
    std::vector<uint32_t> palette = grey_ramp();
    spu_decoder *spu = spudec_new(palette.data());
    spu_bitmap b = test_bitmap();
    assemble(spu, spu_make_unit(b, 10, 20, kPalette, kAlpha, show_between(0, 100)), 9000);
    spudec_heartbeat(spu, 9000);
    ASSERT_TRUE(spudec_visible(spu));
    drawn d = draw(spu);
    ASSERT_EQ(d.calls, 1);
    // The empty first row is cut off: the picture starts one row lower.
    EXPECT_EQ(d.x, 10);
    EXPECT_EQ(d.y, 21);
    EXPECT_EQ(d.w, 300);
    EXPECT_EQ(d.h, 6);
    EXPECT_EQ(d.stride, 304);
    // Per code: slot 3 - code, its colour's luma capped at the opacity.
    const uint8_t grey_of[4] = {0, 80, 160, 240};
    const uint8_t alpha_of[4] = {0, 120, 1, 1};
    for (int y = 0; y < d.h; ++y) {
        for (int x = 0; x < d.stride; ++x) {
            size_t at = static_cast<size_t>(y) * d.stride + x;
            if (x >= d.w) {
                ASSERT_EQ(d.alpha[at], 0) << x << "," << y;
                continue;
            }
            uint8_t code = b.codes[static_cast<size_t>(y + 1) * b.width + x];
            uint8_t opacity = kAlpha[3 - code] * 17;
            uint8_t grey = grey_of[code] < opacity ? grey_of[code] : opacity;
            ASSERT_EQ(d.grey[at], grey) << x << "," << y;
            ASSERT_EQ(d.alpha[at], alpha_of[code]) << x << "," << y;
        }
    }
    unsigned int bbox[4];
    spudec_calc_bbox(spu, 720, 576, bbox);
    EXPECT_EQ(std::vector<unsigned>(bbox, bbox + 4), (std::vector<unsigned>{10, 310, 21, 27}));
    spudec_free(spu);
}

TEST(Spudec, ShowTimesFromControlSequences)
{
    spu_bitmap b{8, 2, std::vector<uint8_t>(16, 3)};
    struct {
        std::vector<spu_sequence> seqs;
        uint32_t until; // relative to t
    } cases[] = {
        {show_between(0, 100), 102400},
        {{{0, {0x01}}, {50, {}}}, 51199}, // no stop: ends before the next sequence
    };
    for (auto &c : cases) {
        spu_decoder *spu = spudec_new(nullptr);
        const uint32_t t = 90000;
        assemble(spu, spu_make_unit(b, 0, 0, kPalette, kAlpha, c.seqs), t);
        spudec_heartbeat(spu, t - 1);
        EXPECT_FALSE(spudec_visible(spu));
        spudec_heartbeat(spu, t);
        EXPECT_TRUE(spudec_visible(spu));
        EXPECT_TRUE(spudec_changed(spu));
        spudec_heartbeat(spu, t + c.until - 1);
        EXPECT_TRUE(spudec_visible(spu));
        spudec_heartbeat(spu, t + c.until);
        EXPECT_FALSE(spudec_visible(spu)) << c.until;
        spudec_free(spu);
    }
}

TEST(Spudec, AlphaNibblesToAlphaBytes)
{
    // One pixel per slot: codes 3, 2, 1, 0 are slots 0, 1, 2, 3. Two rows:
    // a picture needs data in both fields.
    spu_bitmap b{4, 2, {3, 2, 1, 0, 3, 2, 1, 0}};
    const uint8_t alpha[4] = {0, 15, 8, 0};
    const uint8_t palette[4] = {15, 15, 15, 15};
    std::vector<uint32_t> ramp = grey_ramp();
    spu_decoder *spu = spudec_new(ramp.data());
    assemble(spu, spu_make_unit(b, 0, 0, palette, alpha, show_between(0, 10)), 0);
    spudec_heartbeat(spu, 0);
    drawn d = draw(spu);
    ASSERT_EQ(d.calls, 1);
    EXPECT_EQ(std::vector<uint8_t>(d.alpha.begin(), d.alpha.begin() + 4),
              (std::vector<uint8_t>{0, 1, 120, 0}));
    EXPECT_EQ(std::vector<uint8_t>(d.grey.begin(), d.grey.begin() + 4),
              (std::vector<uint8_t>{0, 240, 136, 0}));
    spudec_free(spu);
}

TEST(Spudec, FragmentsGatherIntoOneUnit)
{
    spu_bitmap b{16, 4, std::vector<uint8_t>(64, 2)};
    std::vector<uint8_t> unit = spu_make_unit(b, 0, 0, kPalette, kAlpha, show_between(0, 10));
    spu_decoder *spu = spudec_new(nullptr);
    size_t third = unit.size() / 3;
    spudec_assemble(spu, unit.data(), third, 0);
    spudec_assemble(spu, unit.data() + third, third, 0);
    spudec_heartbeat(spu, 0);
    EXPECT_FALSE(spudec_visible(spu));
    spudec_assemble(spu, unit.data() + 2 * third, unit.size() - 2 * third, 0);
    spudec_heartbeat(spu, 0);
    EXPECT_TRUE(spudec_visible(spu));

    // One byte short of the announced size still counts as whole.
    spudec_reset(spu);
    std::vector<uint8_t> longer = unit;
    longer.push_back(0);
    longer[0] = static_cast<uint8_t>(longer.size() >> 8);
    longer[1] = static_cast<uint8_t>(longer.size());
    spudec_assemble(spu, longer.data(), unit.size(), 5);
    spudec_heartbeat(spu, 5);
    EXPECT_TRUE(spudec_visible(spu));
    spudec_free(spu);
}

TEST(Spudec, BadUnitsAreDropped)
{
    spu_bitmap b{16, 4, std::vector<uint8_t>(64, 2)};
    std::vector<uint8_t> good = spu_make_unit(b, 0, 0, kPalette, kAlpha, show_between(0, 10));
    size_t control = good[2] << 8 | good[3];
    std::vector<std::vector<uint8_t>> bad;
    auto with = [&](size_t at, uint8_t hi, uint8_t lo) {
        std::vector<uint8_t> u = good;
        u[at] = hi;
        u[at + 1] = lo;
        bad.push_back(u);
    };
    with(2, 0, 2);                 // control chain starts in the header
    with(2, 0xFF, 0xF0);           // control chain starts past the end
    with(control + 2, 0, 4);       // next sequence goes backwards
    with(control + 2, 0xFF, 0xF0); // next sequence past the end
    bad.push_back({0, 2});         // a unit of only its size
    bad.push_back({0, 1, 0, 0});   // fragment longer than the unit
    for (const auto &u : bad) {
        spu_decoder *spu = spudec_new(nullptr);
        assemble(spu, u, 0);
        spudec_heartbeat(spu, 100000000);
        EXPECT_FALSE(spudec_visible(spu));
        EXPECT_EQ(spu->first_pending, nullptr);
        // The decoder still takes the next good unit.
        assemble(spu, good, 0);
        spudec_heartbeat(spu, 0);
        EXPECT_TRUE(spudec_visible(spu));
        spudec_free(spu);
    }

    // A fragment that would overrun the pending unit discards it.
    spu_decoder *spu = spudec_new(nullptr);
    spudec_assemble(spu, good.data(), 10, 0);
    spudec_assemble(spu, good.data(), good.size(), 0);
    spudec_heartbeat(spu, 0);
    EXPECT_FALSE(spudec_visible(spu));
    spudec_free(spu);
}

TEST(Spudec, ScalesDvdFrameToOutput)
{
    spu_bitmap b{64, 32, std::vector<uint8_t>(64 * 32, 3)};
    const uint8_t opaque[4] = {15, 15, 15, 15};
    const uint8_t palette[4] = {12, 12, 12, 12}; // luma 192
    std::vector<uint32_t> ramp = grey_ramp();
    spu_decoder *spu = spudec_new(ramp.data());
    assemble(spu, spu_make_unit(b, 100, 200, palette, opaque, show_between(0, 10)), 0);
    spudec_heartbeat(spu, 0);
    drawn d = draw(spu, 1280, 720);
    ASSERT_EQ(d.calls, 1);
    // sx = 1280 * 256 / 720 = 455, sy = 23 * 256 * 1280 / (32 * 576) = 408.
    EXPECT_EQ(d.x, 100 * 455 >> 8);
    EXPECT_EQ(d.y, 200 * 408 >> 8);
    EXPECT_EQ(d.w, 64 * 455 >> 8);
    EXPECT_EQ(d.h, 32 * 408 >> 8);
    EXPECT_EQ(d.stride, (d.w + 7) & ~7);
    // A uniform opaque picture stays nearly uniform: the first pixel takes
    // one source pixel whole (grey 192 x 255 / 256); the weights of the
    // others lose a little to rounding.
    EXPECT_EQ(d.grey[0], 191);
    EXPECT_EQ(d.alpha[0], 1);
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.stride; ++x) {
            size_t at = static_cast<size_t>(y) * d.stride + x;
            if (x >= d.w) {
                ASSERT_EQ(d.alpha[at], 0);
                continue;
            }
            ASSERT_GE(d.grey[at], 189) << x << "," << y;
            ASSERT_TRUE(d.alpha[at] == 1 || d.alpha[at] == 2) << x << "," << y;
        }
    unsigned int bbox[4];
    spudec_calc_bbox(spu, 1280, 720, bbox);
    // The box scales rows by the output height: 720 * 256 / 576 = 320.
    EXPECT_EQ(std::vector<unsigned>(bbox, bbox + 4),
              (std::vector<unsigned>{177, 177 + 113, 250, 250 + 40}));
    spudec_free(spu);
}

TEST(Spudec, PictureLargerThanItsOutputIsNotDrawn)
{
    // 2000 x 2000 on a DVD frame would scale to 3554 x 3187 for a 1280 x 720
    // output: nothing of it could be shown there, and resampling it for
    // every output size a player asks for held the thread for seconds.
    spu_bitmap b{2000, 2000, std::vector<uint8_t>(2000 * 2000, 3)};
    const uint8_t opaque[4] = {15, 15, 15, 15};
    std::vector<uint32_t> ramp = grey_ramp();
    spu_decoder *spu = spudec_new(ramp.data());
    assemble(spu, spu_make_unit(b, 0, 0, kPalette, opaque, show_between(0, 10)), 0);
    spudec_heartbeat(spu, 0);
    EXPECT_EQ(draw(spu, 1280, 720).calls, 0);
    EXPECT_EQ(draw(spu, 720, 576).calls, 1) << "unscaled, the frame's own size is drawn as it is";
    spudec_free(spu);
}

TEST(Spudec, HeaderTextSetsFrameAndPalette)
{
    std::string idx = "# VobSub index file, v7\n"
                      "size: 1280x720\n"
                      "palette: 000000, ffffff, 808080, ff0000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "
                      "0\n"
                      "forced subs: ON\n";
    spu_decoder *spu = spudec_new_scaled(nullptr, 0, 0, idx.data(), idx.size());
    EXPECT_EQ(spu->frame_width, 1280u);
    EXPECT_EQ(spu->frame_height, 720u);
    EXPECT_FALSE(spu->derive_palette);
    EXPECT_TRUE(spu->forced_only);
    EXPECT_EQ(spu->colour_table[0] >> 16, 16u);
    EXPECT_EQ(spu->colour_table[1] >> 16, 235u);
    EXPECT_EQ(spu->colour_table[2] >> 16, 125u);
    EXPECT_EQ(spu->colour_table[3] >> 16, 48u); // 0.1494 x 255 = 38 -> 38 x 219 / 255 + 16
    // Only forced pictures are drawn.
    spu_bitmap b{8, 2, std::vector<uint8_t>(16, 3)};
    for (uint8_t start : {0x01, 0x00}) {
        assemble(spu, spu_make_unit(b, 0, 0, kPalette, kAlpha, {{0, {start}}, {10, {0x02}}}), 0);
        spudec_heartbeat(spu, 0);
        EXPECT_EQ(draw(spu, 1280, 720).calls, start == 0x00 ? 1 : 0);
    }
    spudec_free(spu);

    // Frame sizes within the DVD frame snap to its height class.
    struct {
        int w, h;
        uint32_t fw, fh;
    } sizes[] = {{0, 0, 720, 576},
                 {352, 240, 720, 480},
                 {720, 480, 720, 480},
                 {704, 576, 720, 576},
                 {1920, 1080, 1920, 1080}};
    for (auto &s : sizes) {
        spu = spudec_new_scaled(nullptr, s.w, s.h, nullptr, 0);
        EXPECT_EQ(spu->frame_width, s.fw);
        EXPECT_EQ(spu->frame_height, s.fh);
        spudec_free(spu);
    }

    std::string custom = "custom colors: ON, tridx: 1000, colors: 000000, ffffff, 808080, 000000\n";
    spu = spudec_new_scaled(nullptr, 0, 0, custom.data(), custom.size());
    EXPECT_TRUE(spu->use_custom);
    EXPECT_EQ(spu->custom_colour[0], SPU_CUSTOM_TRANSPARENT | 16u << 16);
    EXPECT_EQ(spu->custom_colour[1], 235u << 16);
    spudec_free(spu);
}

TEST(Spudec, DerivedGreyLevelsWithoutPalette)
{
    // Slots 0 and 1 visible with different colours: lumas 0 and 240.
    spu_bitmap b{2, 2, {3, 2, 3, 2}};
    const uint8_t alpha[4] = {15, 15, 0, 0};
    const uint8_t palette[4] = {4, 9, 1, 1};
    spu_decoder *spu = spudec_new(nullptr);
    assemble(spu, spu_make_unit(b, 0, 0, palette, alpha, show_between(0, 10)), 0);
    spudec_heartbeat(spu, 0);
    drawn d = draw(spu);
    ASSERT_EQ(d.calls, 1);
    EXPECT_EQ(d.grey[0], 0);
    EXPECT_EQ(d.grey[1], 240);
    spudec_free(spu);
}

TEST(Spudec, ResetDropsQueueAndPendingUnit)
{
    spu_bitmap b{8, 2, std::vector<uint8_t>(16, 3)};
    std::vector<uint8_t> unit = spu_make_unit(b, 0, 0, kPalette, kAlpha, show_between(10, 20));
    spu_decoder *spu = spudec_new(nullptr);
    assemble(spu, unit, 0);
    spudec_assemble(spu, unit.data(), 6, 0);
    spudec_reset(spu);
    EXPECT_EQ(spu->first_pending, nullptr);
    spudec_heartbeat(spu, 15 * 1024);
    EXPECT_FALSE(spudec_visible(spu));
    // The pending half was dropped: a whole unit starts afresh.
    assemble(spu, unit, 0);
    spudec_heartbeat(spu, 15 * 1024);
    EXPECT_TRUE(spudec_visible(spu));
    spudec_free(spu);
}

TEST(Spudec, ComposedThroughTheScreenObjects)
{
    spu_bitmap b{16, 4, std::vector<uint8_t>(64, 3)};
    std::vector<uint32_t> ramp = grey_ramp();
    vo_init_osd();
    vo_spudec = spudec_new(ramp.data());
    assemble(vo_spudec, spu_make_unit(b, 40, 50, kPalette, kAlpha, show_between(0, 10)), 0);
    spudec_heartbeat(vo_spudec, 0);
    drawn d;
    vo_draw_text(720, 576, record, &d);
    EXPECT_EQ(d.calls, 1);
    EXPECT_EQ(d.x, 40);
    EXPECT_EQ(d.y, 50);
    EXPECT_NE(vo_update_osd_ext(1280, 720) & (1 << OSDTYPE_SPU), 0);
    // Past its end the picture goes away.
    spudec_heartbeat(vo_spudec, 20 * 1024);
    vo_osd_changed(OSDTYPE_SPU);
    d = drawn();
    vo_draw_text(720, 576, record, &d);
    EXPECT_EQ(d.calls, 0);
    spudec_free(vo_spudec);
    vo_spudec = nullptr;
    free_osd_list();
}
