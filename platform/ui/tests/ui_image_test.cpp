// Images: pixels survive their way in and out, bad bytes give no image, and
// a resizable image keeps its corners when drawn larger. The main bundle
// finds resources by name and type, its Info values and nested bundles.
#include <gtest/gtest.h>

#include <vector>

#include "temp_dir.h"
#include "ui_bundle.h"
#include "ui_graphics.h"
#include "ui_image.h"
#include "ui_test_support.h"

using namespace ui;
using uitest::PixelIs;

namespace
{

std::vector<uint8_t> rgbaPattern()
{
    // 2 x 2: red, half-transparent green / blue, clear.
    return {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 0, 0, 0, 0};
}

std::string asText(const fnd::Data &d)
{
    return std::string(d.begin(), d.end());
}

} // namespace

TEST(UiImage, RgbaPixelsSurviveAPngRoundTrip)
{
    auto bytes = rgbaPattern();
    ImagePtr image = Image::fromRgba(bytes.data(), bytes.size(), 2, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (Size{2, 2}));
    EXPECT_TRUE(PixelIs(*image, 0, 0, Color::redColor()));
    EXPECT_TRUE(PixelIs(*image, 1, 0, Color::rgba(0, 1, 0, 128 / 255.0)));
    EXPECT_TRUE(PixelIs(*image, 1, 1, Color::clear()));

    ImagePtr decoded = Image::fromData(asText(image->pngData()));
    ASSERT_TRUE(decoded);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++)
            EXPECT_TRUE(uitest::SameColor(decoded->pixelAt(x, y), image->pixelAt(x, y)));
}

TEST(UiImage, JpegEncodingDecodesToTheSameSizeAndColour)
{
    ImagePtr blue = Image::withColor(Color::blueColor(), {16, 8});
    ASSERT_TRUE(blue);
    ImagePtr decoded = Image::fromData(asText(blue->jpegData(0.9)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), (Size{16, 8}));
    EXPECT_TRUE(PixelIs(*decoded, 8, 4, Color::blueColor(), 12.0 / 255));
}

TEST(UiImage, BadInputGivesNoImage)
{
    auto bytes = rgbaPattern();
    std::string png = asText(Image::fromRgba(bytes.data(), bytes.size(), 2, 2)->pngData());
    EXPECT_FALSE(Image::fromData(""));
    EXPECT_FALSE(Image::fromData("not a picture at all"));
    EXPECT_FALSE(Image::fromData(png.substr(0, png.size() / 2)));
    EXPECT_FALSE(Image::fromFile("/nonexistent/picture.png"));
    EXPECT_FALSE(Image::fromRgba(bytes.data(), bytes.size() - 1, 2, 2));
    EXPECT_FALSE(Image::fromRgba(bytes.data(), bytes.size(), 0, 2));
    EXPECT_FALSE(Image::withColor(Color::black(), {0, 10}));
}

TEST(UiImage, ScalingAndColourImages)
{
    ImagePtr red = Image::withColor(Color::redColor(), {10, 10});
    ImagePtr big = red->scaledTo({25, 5});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), (Size{25, 5}));
    EXPECT_TRUE(PixelIs(*big, 12, 2, Color::redColor()));
}

// A 20 x 20 picture with a colour of its own in each of its nine pieces
// (insets of 5), stretched to 100 x 30: corners stay 5 x 5, edges stretch
// along their length, the middle both ways.
TEST(UiImage, CapInsetsStretchTheNinePieces)
{
    const Color colors[3][3] = {
        {Color::rgba(1, 0, 0), Color::rgba(0, 1, 0), Color::rgba(0, 0, 1)},
        {Color::rgba(1, 1, 0), Color::rgba(0, 1, 1), Color::rgba(1, 0, 1)},
        {Color::rgba(0.5, 0, 0), Color::rgba(0, 0.5, 0), Color::rgba(0, 0, 0.5)}};
    auto piece = [](int v) { return v < 5 ? 0 : v < 15 ? 1 : 2; };
    std::vector<uint8_t> px;
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 20; x++) {
            const Color &c = colors[piece(y)][piece(x)];
            px.insert(px.end(), {uint8_t(c.red * 255 + 0.5), uint8_t(c.green * 255 + 0.5),
                                 uint8_t(c.blue * 255 + 0.5), 255});
        }
    ImagePtr source = Image::fromRgba(px.data(), px.size(), 20, 20);
    ImagePtr resizable = source->resizable({5, 5, 5, 5});
    ImageContext canvas({100, 30});
    canvas.context().drawImage(*resizable, Rect(0, 0, 100, 30));
    ImagePtr out = canvas.image();

    const int xs[3] = {2, 50, 97}, ys[3] = {2, 15, 27};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            EXPECT_TRUE(PixelIs(*out, xs[c], ys[r], colors[r][c], 3.0 / 255));
    // The corner keeps its size: 5 x 5 exactly.
    EXPECT_TRUE(PixelIs(*out, 4, 4, colors[0][0], 3.0 / 255));
    EXPECT_TRUE(PixelIs(*out, 5, 5, colors[1][1], 3.0 / 255));
    EXPECT_TRUE(PixelIs(*out, 95, 25, colors[2][2], 3.0 / 255));
    EXPECT_TRUE(PixelIs(*out, 94, 24, colors[1][1], 3.0 / 255));
}

// Drawn under a fractional scale (a window scaled down to fit its screen),
// the nine pieces of an opaque picture still meet on whole pixels: no
// pixel inside is left part-covered, which showed as faint grid lines
// across buttons.
TEST(UiImage, UnderAFractionalScaleThePiecesMeetWithoutSeams)
{
    std::vector<uint8_t> px;
    for (int i = 0; i < 20 * 20; i++)
        px.insert(px.end(), {40, 120, 230, 255});
    ImagePtr button = Image::fromRgba(px.data(), px.size(), 20, 20)->resizable({6, 6, 6, 6});
    for (double scale : {0.967, 0.78125, 1.0}) {
        SCOPED_TRACE(scale);
        ImageContext canvas({120, 60});
        canvas.context().scale(scale, scale);
        const Rect place(3.3, 5.7, 93.1, 41.3);
        canvas.context().drawImage(*button, place);
        ImagePtr out = canvas.image();
        int seams = 0;
        for (int y = int(place.minY() * scale) + 2; y < int(place.maxY() * scale) - 1; y++)
            for (int x = int(place.minX() * scale) + 2; x < int(place.maxX() * scale) - 1; x++)
                seams += out->pixelAt(x, y).alpha < 0.999;
        EXPECT_EQ(seams, 0);
    }
}

// Caps asked for a larger picture than the one drawn (a 24 x 48 bar
// background given caps of 25 and 30) and places smaller than two caps: the
// picture still covers its whole place, each end keeps its own colour, and
// nothing is left unpainted in the middle.
TEST(UiImage, CapsLargerThanThePictureOrThePlaceStillCoverIt)
{
    // Left half red, right half blue, one column of green between.
    const int w = 24, h = 48;
    std::vector<uint8_t> px;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const bool mid = x == w / 2;
            px.insert(px.end(), {uint8_t(!mid && x < w / 2 ? 255 : 0), uint8_t(mid ? 255 : 0),
                                 uint8_t(!mid && x > w / 2 ? 255 : 0), 255});
        }
    ImagePtr bar = Image::fromRgba(px.data(), px.size(), w, h)->resizable({25, 30, 25, 30});
    struct Case {
        double width, height;
    } cases[] = {{944, 47}, {100, 60}, {30, 20}, {10, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(int(c.width)) + "x" + std::to_string(int(c.height)));
        ImageContext canvas({c.width, c.height});
        canvas.context().drawImage(*bar, Rect(0, 0, c.width, c.height));
        ImagePtr out = canvas.image();
        int unpainted = 0;
        for (int y = 0; y < int(c.height); y++)
            for (int x = 0; x < int(c.width); x++)
                unpainted += out->pixelAt(x, y).alpha < 0.99;
        EXPECT_EQ(unpainted, 0);
        EXPECT_TRUE(PixelIs(*out, 0, int(c.height) / 2, Color::rgba(1, 0, 0), 3.0 / 255));
        EXPECT_TRUE(
            PixelIs(*out, int(c.width) - 1, int(c.height) / 2, Color::rgba(0, 0, 1), 3.0 / 255));
    }
}

TEST(UiBundle, ResourcesInfoNestedBundlesAndNamedImages)
{
    TempDir dir;
    ImagePtr red = Image::withColor(Color::redColor(), {3, 4});
    dir.write("logo.png", asText(red->pngData()));
    dir.write("Info.json", R"({"CFBundleVersion": "1.2.3"})");
    dir.write("Skin.bundle/button.png", asText(red->pngData()));
    dir.write("broken.png", "garbage");
    Bundle::setMainPath(dir.path());
    Image::clearNamedCache();

    Bundle &main = Bundle::main();
    EXPECT_EQ(main.pathForResource("logo", "png"), dir.file("logo.png"));
    EXPECT_EQ(main.pathForResource("logo.png", ""), dir.file("logo.png"));
    EXPECT_EQ(main.pathForResource("missing", "png"), "");
    EXPECT_EQ(main.pathForResource("../etc/passwd", ""), "");
    EXPECT_EQ(main.infoValue("CFBundleVersion").asString(), "1.2.3");
    EXPECT_TRUE(main.infoValue("Absent").isNull());
    auto skin = main.nestedBundle("Skin");
    ASSERT_TRUE(skin);
    EXPECT_NE(skin->pathForResource("button", "png"), "");
    EXPECT_FALSE(main.nestedBundle("None"));

    ImagePtr logo = Image::named("logo");
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->size(), (Size{3, 4}));
    EXPECT_EQ(logo->name(), "logo");
    EXPECT_EQ(Image::named("logo"), logo); // from the shared cache
    EXPECT_FALSE(Image::named("broken"));
    EXPECT_FALSE(Image::named("missing"));
    Image::clearNamedCache();
    Bundle::setMainPath(".");
}
