// The GIF view on hand-made streams: standalone frame files byte for byte,
// the frames a stream makes (GIF87a, loop and comment blocks, images
// without a control block, truncation), disposal by disposal compositing
// read back as pixels, the playing time, and still images for other data.
#include <gtest/gtest.h>

#include "QZGifImageView.h"
#include "qzui_test_support.h"

using qzuitest::GifWriter;
using qzuitest::SameColor;

namespace
{

const std::vector<uint32_t> kRGBW = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
const ui::Color kRed = ui::Color::rgba(1, 0, 0), kGreen = ui::Color::rgba(0, 1, 0),
                kBlue = ui::Color::rgba(0, 0, 1), kWhite = ui::Color::whiteColor(),
                kClear = ui::Color::clear();

class GifTest : public qzuitest::WidgetTest
{
};

TEST_F(GifTest, FrameFileCarriesItsOwnTableControlBlockAndData)
{
    std::vector<uint32_t> local = {0x111111, 0x222222, 0x333333, 0x444444};
    std::string gif = GifWriter(4, 4, kRGBW)
                          .control(1, 7, 3)
                          .image(1, 2, 2, 1, {1, 2}, local, /*sorted=*/true)
                          .finish();
    auto frames = QZGifImageView::decodeGIF(gif);
    ASSERT_EQ(frames.size(), 1u);
    const auto &f = *frames[0];
    EXPECT_EQ(f.delay, 7);
    EXPECT_EQ(f.disposalMethod, 1);
    EXPECT_EQ(f.area.origin.x, 1);
    EXPECT_EQ(f.area.origin.y, 2);
    EXPECT_EQ(f.area.width(), 2);
    EXPECT_EQ(f.area.height(), 1);
    EXPECT_EQ(f.header, std::string("\x21\xF9\x04\x05\x07\x00\x03\x00", 8));
    const std::string &d = f.data;
    ASSERT_GT(d.size(), 13u + 12 + 8 + 10);
    EXPECT_EQ(d.substr(0, 6), "GIF89a");
    // Global-table flag, kept colour resolution, the descriptor's sort flag
    // and size bits.
    EXPECT_EQ(uint8_t(d[10]), 0x80 | 0x10 | 0x08 | 0x01);
    EXPECT_EQ(d.substr(13, 3), std::string("\x11\x11\x11", 3))
        << "the local table in the global place";
    EXPECT_EQ(d.substr(25, 8), f.header);
    EXPECT_EQ(d[33], ',');
    EXPECT_EQ(uint8_t(d[42]), 0) << "no local table, sort flag or size bits left";
    EXPECT_EQ(d.back(), ';');
    auto picture = ui::Image::fromData(d);
    ASSERT_TRUE(picture) << "the kit's decoder reads every frame file";
    EXPECT_EQ(picture->pixelWidth(), 4);
}

TEST_F(GifTest, WhichBlocksMakeFrames)
{
    struct Case {
        const char *name;
        std::string stream;
        size_t frames;
    };
    std::string two = GifWriter(2, 2, kRGBW)
                          .loop(0)
                          .comment("made, by hand; !")
                          .control(0, 10)
                          .image(0, 0, 2, 2, {0, 1, 2, 3})
                          .control(0, 20)
                          .image(0, 0, 2, 2, {3, 2, 1, 0})
                          .finish();
    std::string old = two;
    old.replace(0, 6, "GIF87a");
    std::string bare = GifWriter(2, 2, kRGBW).image(0, 0, 2, 2, {0, 1, 2, 3}).finish();
    Case cases[] = {
        {"loop and comment blocks make no frame", two, 2},
        {"GIF87a parses like GIF89a", old, 2},
        {"an image without a control block is dropped", bare, 0},
        {"truncated inside the second image", two.substr(0, two.size() - 8), 2},
        {"truncated inside the screen descriptor", two.substr(0, 10), 0},
        {"truncated inside the global table", two.substr(0, 16), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(QZGifImageView::decodeGIF(c.stream).size(), c.frames) << c.name;
    auto frames = QZGifImageView::decodeGIF(old);
    EXPECT_EQ(frames[1]->data.substr(0, 6), "GIF89a");
}

// Each picture of the animation is the canvas after its frame; the canvas
// then changes as the frame's disposal method says.
TEST_F(GifTest, CompositingFollowsDisposalMethods)
{
    // 0: red everywhere. 1 (disposal 2): green at (0,0), then cleared.
    // 2 (disposal 3): blue at (1,0), then the canvas before it comes back.
    // 3 (disposal 1): white at (1,1) with index 0 transparent elsewhere.
    std::string gif = GifWriter(2, 2, kRGBW)
                          .control(1, 10)
                          .image(0, 0, 2, 2, {0, 0, 0, 0})
                          .control(2, 10)
                          .image(0, 0, 1, 1, {1})
                          .control(3, 10)
                          .image(1, 0, 1, 1, {2})
                          .control(1, 10, /*transparent=*/0)
                          .image(0, 0, 2, 2, {0, 0, 0, 3})
                          .finish();
    auto view = QZGifImageView::initWithGIFData(gif);
    ASSERT_TRUE(view);
    const auto &pictures = view->animationImages();
    ASSERT_EQ(pictures.size(), 4u);
    struct Px {
        size_t picture;
        int x, y;
        ui::Color want;
    };
    Px expected[] = {
        {0, 0, 0, kRed},   {0, 1, 1, kRed},   {1, 0, 0, kGreen},
        {1, 1, 0, kRed},   {2, 0, 0, kClear}, {2, 1, 0, kBlue},
        {3, 0, 0, kClear}, {3, 1, 0, kRed},   {3, 1, 1, kWhite},
    };
    for (const auto &p : expected)
        EXPECT_TRUE(SameColor(pictures[p.picture]->pixelAt(p.x, p.y), p.want))
            << "picture " << p.picture << " at " << p.x << "," << p.y;
    EXPECT_EQ(view->image(), pictures[0]);
    EXPECT_TRUE(view->isAnimating());
    EXPECT_EQ(view->animationRepeatCount(), 0) << "loops for ever";
}

TEST_F(GifTest, PlayingTimeIsTheSumOfDelaysOverTheRate)
{
    std::string uneven = GifWriter(1, 1, kRGBW)
                             .control(0, 10)
                             .image(0, 0, 1, 1, {0})
                             .control(0, 20)
                             .image(0, 0, 1, 1, {1})
                             .control(0, 30)
                             .image(0, 0, 1, 1, {2})
                             .finish();
    auto view = QZGifImageView::initWithGIFData(uneven);
    ASSERT_TRUE(view);
    EXPECT_DOUBLE_EQ(view->animationDuration(), 0.6);

    GifWriter zero(1, 1, kRGBW);
    for (int i = 0; i < 5; i++)
        zero.control(0, 0).image(0, 0, 1, 1, {uint8_t(i % 4)});
    auto fast = QZGifImageView::initWithGIFData(zero.finish());
    ASSERT_TRUE(fast);
    fast->setFSpeedRate(2);
    EXPECT_DOUBLE_EQ(fast->animationDuration(), 5 * 0.05) << "a delay of 0 plays as 10";
    for (float bad : {0.0f, -3.0f, std::nanf("")}) {
        fast->setFSpeedRate(bad);
        EXPECT_EQ(fast->fSpeedRate(), 1.0f);
    }
    EXPECT_DOUBLE_EQ(fast->animationDuration(), 0.5);

    auto single = QZGifImageView::initWithGIFData(
        GifWriter(1, 1, kRGBW).control(0, 50).image(0, 0, 1, 1, {3}).finish());
    ASSERT_TRUE(single);
    EXPECT_EQ(single->animationImages().size(), 1u);
    EXPECT_TRUE(single->isAnimating());
    EXPECT_FALSE(single->getFrameAsDataAtIndex(1)) << "index equal to the count";
    EXPECT_TRUE(single->getFrameAsImageAtIndex(0));
}

TEST_F(GifTest, OtherDataIsAStillImage)
{
    EXPECT_FALSE(QZGifImageView::initWithGIFData("GIF"));
    EXPECT_FALSE(QZGifImageView::initWithGIFFile(bundle.file("missing.gif")));

    auto png = ui::Image::withColor(kBlue, {3, 2})->pngData();
    auto still = QZGifImageView::initWithGIFData(qzuitest::asText(png));
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->GIF_frames().empty());
    EXPECT_FALSE(still->isAnimating());
    ASSERT_TRUE(still->image());
    EXPECT_EQ(still->image()->pixelWidth(), 3);
    EXPECT_TRUE(QZGifImageView::getGifFrames(qzuitest::asText(png)).empty());

    // A GIF without control blocks: the decoder's picture, no animation.
    auto bare = QZGifImageView::initWithGIFData(
        GifWriter(2, 2, kRGBW).image(0, 0, 2, 2, {1, 1, 1, 1}).finish());
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->isAnimating());
    ASSERT_TRUE(bare->image());
    EXPECT_TRUE(SameColor(bare->image()->pixelAt(1, 1), kGreen));

    // A huge logical screen is not decoded into memory: nothing to show.
    std::string huge =
        GifWriter(20000, 20000, kRGBW).control(0, 10).image(0, 0, 1, 1, {0}).finish();
    auto capped = QZGifImageView::initWithGIFData(huge);
    ASSERT_TRUE(capped);
    EXPECT_FALSE(capped->isAnimating());
    EXPECT_FALSE(capped->image());
    // Nor is an image that claims far more than its small screen, whether
    // it is a frame or an image before any control block.
    for (bool framed : {true, false}) {
        GifWriter claim(16, 16, kRGBW);
        if (framed)
            claim.control(0, 10);
        std::string data = claim.image(8, 8, 14409, 24887, {0}).finish();
        EXPECT_EQ(QZGifImageView::largestPicturePixels(data), 14409ull * 24887);
        auto refused = QZGifImageView::initWithGIFData(data);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->image()) << (framed ? "framed" : "bare");
    }
    // Many frames of a moderate screen: a still image, not an animation.
    GifWriter many(2048, 2048, kRGBW);
    for (int i = 0; i < 20; i++)
        many.control(0, 10).image(0, 0, 1, 1, {uint8_t(i % 4)});
    auto still_many = QZGifImageView::initWithGIFData(many.finish());
    ASSERT_TRUE(still_many);
    EXPECT_FALSE(still_many->isAnimating());
    EXPECT_TRUE(still_many->image());
}

} // namespace
