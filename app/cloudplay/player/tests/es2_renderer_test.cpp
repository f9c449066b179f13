// The GLES 2 renderer on Mesa's surfaceless EGL, read back: the canvas
// figures of a landscape screen over a 16:9 movie and a portrait one over
// 4:3, the part of the canvas each size mode shows (named pixels of a bar
// picture), and one picture as planar YUV, NV12 and RGBA giving the same
// colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "es2_renderer.h"
#include "ui_gl_layer.h"
#include "ui_test_support.h"
#include "ui_view.h"

namespace
{

int g_type = 3;
int testPictureType(int *type)
{
    *type = g_type;
    return 0;
}

struct Yuv {
    uint8_t y, u, v;
};

// Eight bars of 160 pixels across a 1280 x 720 picture.
const Yuv kBars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {60, 100, 180}};
constexpr int kWidth = 1280, kHeight = 720;

// The shader's BT.601 video-range conversion.
ui::Color rgbOf(Yuv c)
{
    double y = c.y / 255.0 - 0.0625, u = c.u / 255.0 - 0.5, v = c.v / 255.0 - 0.5;
    auto clamp = [](double x) { return std::clamp(x, 0.0, 1.0); };
    return ui::Color::rgba(clamp(1.164 * y + 1.596 * v), clamp(1.164 * y - 0.391 * u - 0.813 * v),
                           clamp(1.164 * y + 2.018 * u));
}

std::vector<uint8_t> planar()
{
    std::vector<uint8_t> p(kWidth * kHeight * 3 / 2);
    uint8_t *u = p.data() + kWidth * kHeight, *v = u + kWidth * kHeight / 4;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const Yuv &c = kBars[x / 160];
            p[y * kWidth + x] = c.y;
            if (y % 2 == 0 && x % 2 == 0) {
                u[(y / 2) * (kWidth / 2) + x / 2] = c.u;
                v[(y / 2) * (kWidth / 2) + x / 2] = c.v;
            }
        }
    return p;
}

std::vector<uint8_t> nv12()
{
    std::vector<uint8_t> p = planar(), out(p.size());
    std::copy_n(p.begin(), kWidth * kHeight, out.begin());
    const uint8_t *u = p.data() + kWidth * kHeight, *v = u + kWidth * kHeight / 4;
    uint8_t *uv = out.data() + kWidth * kHeight;
    for (int i = 0; i < kWidth * kHeight / 4; ++i) {
        uv[2 * i] = u[i];
        uv[2 * i + 1] = v[i];
    }
    return out;
}

std::vector<uint8_t> rgba()
{
    std::vector<uint8_t> p(kWidth * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            ui::Color c = rgbOf(kBars[x / 160]);
            uint8_t *px = &p[(y * kWidth + x) * 4];
            px[0] = uint8_t(std::lround(c.red * 255));
            px[1] = uint8_t(std::lround(c.green * 255));
            px[2] = uint8_t(std::lround(c.blue * 255));
            px[3] = 255;
        }
    return p;
}

class ES2RendererTest : public uitest::UiTest
{
  protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ES2Renderer::setPictureTypeSource(testPictureType);
        g_type = 3;
    }
    void TearDown() override
    {
        ES2Renderer::setPictureTypeSource(nullptr);
        UiTest::TearDown();
    }

    // A renderer drawing into a layer of the given size.
    std::unique_ptr<ES2Renderer> make(int width, int height)
    {
        layer_ = std::make_shared<ui::GLLayer>();
        view_ = std::make_shared<ui::View>(ui::Rect(0, 0, width, height), layer_);
        auto renderer = ES2Renderer::create(layer_);
        if (renderer) {
            EXPECT_TRUE(renderer->resizeFromLayer());
        }
        return renderer;
    }

    // Draws one picture on a thread of its own, as the video render
    // thread does, and answers the frame read back.
    ui::ImagePtr draw(ES2Renderer &renderer, const std::vector<uint8_t> &picture, int ystride,
                      int ustride, int vstride)
    {
        std::thread([&] {
            renderer.render_buffer(picture.data(), kHeight, ystride, ustride, vstride);
        }).join();
        return layer_->latestFrame();
    }

    std::shared_ptr<ui::GLLayer> layer_;
    ui::ViewPtr view_;
};

TEST_F(ES2RendererTest, TheCanvasFiguresOfTheWorkedExamples)
{
    auto renderer = make(64, 48);
    ASSERT_TRUE(renderer) << "no GLES 2 on surfaceless EGL";

    OV_RECT dst = {0, 0, 1024, 768}, src = {0, 0, 1280, 720};
    ASSERT_EQ(renderer->set_video_rect(&dst, &src), 0);
    ES2RendererGeometry g = renderer->geometry();
    EXPECT_FLOAT_EQ(g.g_magnify_ratio, 0.8f);
    EXPECT_FLOAT_EQ(g.vec_ratio, 0.75f);
    EXPECT_EQ(g.sub_img_width, 1280);
    EXPECT_EQ(g.sub_img_height, 960);
    EXPECT_EQ(g.texture_size_x, 2048);
    EXPECT_EQ(g.texture_size_y, 1024);
    EXPECT_FLOAT_EQ(g.sprite_tex_x, 0.625f);
    EXPECT_FLOAT_EQ(g.sprite_tex_y, 0.9375f);
    EXPECT_EQ(renderer->set_video_rect(&dst, &src), 1); // unchanged: textures kept

    OV_RECT portrait = {0, 0, 768, 1024}, vga = {0, 0, 640, 480};
    ASSERT_EQ(renderer->set_video_rect(&portrait, &vga), 0);
    g = renderer->geometry();
    EXPECT_FLOAT_EQ(g.g_magnify_ratio, 1.2f);
    EXPECT_NEAR(g.vec_ratio, 0.5625f, 1e-6);
    EXPECT_EQ(g.sub_img_width, 640);
    EXPECT_EQ(g.sub_img_height, 853);
    // Native: a window of 1.2 times the canvas, centred.
    renderer->set_size_mode(2);
    g = renderer->geometry();
    float tx = g.sprite_tex_x, ty = g.sprite_tex_y;
    EXPECT_FLOAT_EQ(g.sprite_texcoords[0], (tx - 1.2f * tx) / 2);
    EXPECT_FLOAT_EQ(g.sprite_texcoords[7], (ty + 1.2f * ty) / 2);
    // An unknown mode is stored and leaves the coordinates.
    renderer->set_size_mode(5);
    EXPECT_EQ(renderer->get_size_mode(), 5);
    EXPECT_FLOAT_EQ(renderer->geometry().sprite_texcoords[7], (ty + 1.2f * ty) / 2);

    // A pending change is dropped by a direct change with a source.
    ASSERT_EQ(renderer->update_video_rect(&dst, &src), 0);
    EXPECT_TRUE(renderer->geometry().need_update_rect);
    EXPECT_EQ(renderer->set_video_rect(&portrait, &vga), 1);
    EXPECT_FALSE(renderer->geometry().need_update_rect);
    OV_RECT empty = {0, 0, 0, 10};
    EXPECT_EQ(renderer->set_video_rect(&empty, &vga), 1);
    EXPECT_EQ(renderer->set_video_rect(nullptr, &vga), 1);
}

// Named pixels of the bar picture in a 1024 x 768 view: fit shows the
// whole 1280 x 960 canvas (the picture from canvas row 120, column 2),
// fill its centred 960 x 720 part, native a 1024 x 768 window of it.
TEST_F(ES2RendererTest, EachSizeModeShowsItsPartOfTheCanvas)
{
    auto renderer = make(1024, 768);
    ASSERT_TRUE(renderer);
    OV_RECT dst = {0, 0, 1024, 768}, src = {0, 0, kWidth, kHeight};
    ASSERT_EQ(renderer->set_video_rect(&dst, &src), 0);
    std::vector<uint8_t> picture = planar();

    struct Mode {
        int mode;
        double scale, x0, y0; // canvas = (x0, y0) + view * scale
    } modes[] = {{0, 1.25, 0, 0}, {1, 0.9375, 160, 120}, {2, 1.0, 128, 96}};
    for (const Mode &m : modes) {
        renderer->set_size_mode(m.mode);
        ui::ImagePtr frame = draw(*renderer, picture, kWidth, kWidth / 2, kWidth / 2);
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->pixelWidth(), 1024);
        int named = 0;
        for (int vy = 4; vy < 768; vy += 41)
            for (int vx = 3; vx < 1024; vx += 37) {
                double cx = m.x0 + vx * m.scale, cy = m.y0 + vy * m.scale;
                double px = cx - 2, py = cy - 120; // the picture's pixel there
                // Leave out the pixels that filtering blends across an edge.
                double bar = std::fmod(px, 160);
                if (std::fabs(py) < 3 || std::fabs(py - kHeight) < 3 || bar < 3 || bar > 157 ||
                    std::fabs(px - kWidth) < 3)
                    continue;
                bool inside = px >= 0 && px < kWidth && py >= 0 && py < kHeight;
                ui::Color want = inside ? rgbOf(kBars[int(px) / 160]) : ui::Color::black();
                EXPECT_TRUE(uitest::PixelIs(*frame, vx, vy, want, 3.0 / 255)) << "mode " << m.mode;
                named++;
            }
        EXPECT_GT(named, 300);
    }
    // The edges themselves: fit puts the picture's top at view row 96.
    renderer->set_size_mode(0);
    ui::ImagePtr frame = draw(*renderer, picture, kWidth, kWidth / 2, kWidth / 2);
    EXPECT_TRUE(uitest::PixelIs(*frame, 500, 94, ui::Color::black(), 3.0 / 255));
    EXPECT_TRUE(uitest::PixelIs(*frame, 500, 98, rgbOf(kBars[3]), 3.0 / 255)); // picture x 623
}

TEST_F(ES2RendererTest, PlanarNv12AndRgbaGiveTheSameColours)
{
    auto renderer = make(320, 180);
    ASSERT_TRUE(renderer);
    OV_RECT dst = {0, 0, 320, 180}, src = {0, 0, kWidth, kHeight};
    struct Case {
        int type;
        std::vector<uint8_t> picture;
        int ystride, ustride, vstride;
    } cases[] = {{3, planar(), kWidth, kWidth / 2, kWidth / 2},
                 {7, nv12(), kWidth, kWidth, kWidth},
                 {8, rgba(), kWidth * 4, 0, 0}};
    for (const Case &c : cases) {
        g_type = c.type;
        // The picture type is read when the rectangles are set.
        OV_RECT other = {0, 0, 321, 180};
        ASSERT_EQ(renderer->set_video_rect(&other, &src), 0);
        ASSERT_EQ(renderer->set_video_rect(&dst, &src), 0);
        ui::ImagePtr frame = draw(*renderer, c.picture, c.ystride, c.ustride, c.vstride);
        ASSERT_TRUE(frame);
        for (int bar = 0; bar < 8; ++bar)
            EXPECT_TRUE(uitest::PixelIs(*frame, bar * 40 + 20, 90, rgbOf(kBars[bar]), 3.0 / 255))
                << "type " << c.type << " bar " << bar;
    }
}

// The render thread applies a pending change itself, under its lock: it
// needs no turn of the main thread.
TEST_F(ES2RendererTest, APendingChangeIsAppliedByTheRenderThread)
{
    auto renderer = make(320, 240);
    ASSERT_TRUE(renderer);
    OV_RECT small = {0, 0, 160, 120}, dst = {0, 0, 320, 240}, src = {0, 0, kWidth, kHeight};
    ASSERT_EQ(renderer->set_video_rect(&small, &src), 0);
    renderer->update_video_rect(&dst, &src);
    std::vector<uint8_t> picture = planar();
    ui::ImagePtr frame = draw(*renderer, picture, kWidth, kWidth / 2, kWidth / 2);
    ES2RendererGeometry g = renderer->geometry();
    EXPECT_FALSE(g.need_update_rect);
    EXPECT_EQ(g.video_rect.right, 320);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(uitest::PixelIs(*frame, 100, 120, rgbOf(kBars[2]), 3.0 / 255));
}

// The library asks for a refresh of the picture on show forty times a
// second while paused. A present reads the whole frame back, so a refresh
// that would draw what the layer already shows presents nothing; after
// anything that changed the drawing, it draws the last picture again.
TEST_F(ES2RendererTest, ARefreshPresentsOnlyWhatChanged)
{
    auto renderer = make(320, 180);
    ASSERT_TRUE(renderer);
    OV_RECT dst = {0, 0, 320, 180}, src = {0, 0, kWidth, kHeight};
    ASSERT_EQ(renderer->set_video_rect(&dst, &src), 0);
    ui::ImagePtr shown = draw(*renderer, planar(), kWidth, kWidth / 2, kWidth / 2);
    ASSERT_TRUE(shown);
    auto refresh = [&] {
        std::thread([&] { renderer->refresh_video(); }).join();
        return layer_->latestFrame();
    };
    EXPECT_EQ(refresh(), shown) << "nothing changed: no present";
    EXPECT_EQ(refresh(), shown);

    const uint8_t white[4 * 4 * 4] = {255, 255, 255, 255};
    const OV_RECT corner = {0, 0, 4, 4};
    const OV_SIZE size = {4, 4};
    struct Change {
        const char *what;
        std::function<void()> make;
    } changes[] = {
        {"cleared", [&] { renderer->clear_video_view(); }},
        {"another size mode", [&] { renderer->set_size_mode(1); }},
        {"a logo", [&] { renderer->set_video_logo(&corner, white, &size); }},
        {"a new drawable", [&] { renderer->resizeFromLayer(); }},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        c.make();
        ui::ImagePtr before = layer_->latestFrame();
        ui::ImagePtr again = refresh();
        ASSERT_TRUE(again);
        EXPECT_NE(again, before) << "the refresh draws";
        EXPECT_TRUE(uitest::PixelIs(*again, 180, 90, rgbOf(kBars[4]), 3.0 / 255));
        EXPECT_EQ(refresh(), again) << "and the next has nothing to add";
    }
}

} // namespace
