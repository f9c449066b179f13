// Images against ImageMagick and pngcheck: pictures made by ImageMagick
// decode to the sizes `identify` reports, and the kit's encodings are files
// that `identify` and `pngcheck` accept. Remote pictures come from nginx
// into the shared cache, and a bad or missing one fails cleanly.
#include <gtest/gtest.h>

#include <sstream>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "nginx_server.h"
#include "temp_dir.h"
#include "ui_image.h"
#include "ui_image_view.h"
#include "ui_remote_image.h"

using namespace ui;

namespace
{

const char *const kConvert = "/usr/bin/convert";

// identify's "width height" of the first frame.
std::string identifySize(const std::string &path)
{
    std::string out;
    // The "[0]" picks one frame. Without it identify prints every frame's size with no break
    // between them, so the three 8x6 frames of frames.gif would give "8 68 68 6". A failed run
    // gives a word that can never equal a size from sizeText.
    if (run_command("identify -format '%w %h' '" + path + "[0]' 2>/dev/null", &out) != 0)
        return "unreadable";
    return out;
}

// Uses the same form as identifySize, two numbers with one space between, so the two results
// compare as plain strings.
std::string sizeText(const Image &image)
{
    std::ostringstream s;
    s << image.pixelWidth() << " " << image.pixelHeight();
    return s.str();
}

} // namespace

TEST(UiImageTools, ImageMagickFixturesDecodeToIdentifysSizes)
{
    TempDir dir;
    struct Fixture {
        const char *name;
        const char *args;
    } fixtures[] = {
        {"gradient.png", "-size 37x21 gradient:red-blue"},
        {"alpha.png", "-size 16x9 xc:'rgba(0,128,255,0.5)'"},
        {"grey.png", "-size 5x7 gradient: -colorspace Gray"},
        {"indexed.png", "-size 12x12 plasma:fractal -colors 8 PNG8:"},
        {"photo.jpg", "-size 64x48 plasma:fractal -quality 80"},
        {"progressive.jpg", "-size 33x17 gradient:green-yellow -interlace Plane"},
        {"one-frame.gif", "-size 20x10 xc:orange"},
        {"frames.gif", "-delay 10 -size 8x6 xc:red xc:green xc:blue"},
        {"picture.bmp", "-size 9x4 xc:purple"},
    };
    for (const Fixture &f : fixtures) {
        std::string path = dir.file(f.name);
        std::string args = f.args;
        // "PNG8:" style prefixes go on the output name.
        std::string prefix;
        // Only arguments that end in a colon are split, at their last space. For indexed.png,
        // "PNG8:" leaves the arguments and the output becomes 'PNG8:<path>'. The arguments of
        // grey.png also hold a word ending in a colon, "gradient:", but end in "Gray" and so stay
        // whole.
        if (auto colon = args.rfind(' '); args.back() == ':' && colon != std::string::npos)
            prefix = args.substr(colon + 1), args = args.substr(0, colon);
        ASSERT_EQ(run_command(std::string(kConvert) + " " + args + " '" + prefix + path + "'"), 0)
            << f.name;
        ImagePtr image = Image::fromFile(path);
        ASSERT_TRUE(image) << f.name;
        EXPECT_EQ(sizeText(*image), identifySize(path)) << f.name;
    }
    // A translucent fixture keeps its alpha.
    ImagePtr alpha = Image::fromFile(dir.file("alpha.png"));
    // A half alpha has no exact 8-bit value (127 and 128 lie on either side), hence the tolerance.
    // Blue is expected near 1, not 0.5: pixelAt answers the colour without alpha multiplied into
    // it.
    EXPECT_NEAR(alpha->pixelAt(3, 3).alpha, 0.5, 0.01);
    EXPECT_NEAR(alpha->pixelAt(3, 3).blue, 1, 0.01);
    // The first frame of an animation is what an image holds.
    ImagePtr frames = Image::fromFile(dir.file("frames.gif"));
    // The frames are red, green, blue in that order, and (4, 3) lies inside the 8 x 6 picture.
    // High red with hardly any green rules out both later frames.
    EXPECT_GT(frames->pixelAt(4, 3).red, 0.9);
    EXPECT_LT(frames->pixelAt(4, 3).green, 0.1);
}

TEST(UiImageTools, EncodingsAreAcceptedByIdentifyAndPngcheck)
{
    TempDir dir;
    std::vector<uint8_t> px;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 50; x++)
            px.insert(px.end(), {uint8_t(x * 5), uint8_t(y * 8), 128, uint8_t(x < 25 ? 255 : 100)});
    ImagePtr image = Image::fromRgba(px.data(), px.size(), 50, 30);
    ASSERT_TRUE(image);

    fnd::Data png = image->pngData();
    std::string png_path = dir.write("out.png", std::string(png.begin(), png.end()));
    EXPECT_EQ(run_command("pngcheck -q '" + png_path + "' >/dev/null"), 0);
    EXPECT_EQ(identifySize(png_path), "50 30");
    std::string format;
    run_command("identify -format '%m' '" + png_path + "'", &format);
    EXPECT_EQ(format, "PNG");

    fnd::Data jpeg = image->jpegData(0.7);
    std::string jpg_path = dir.write("out.jpg", std::string(jpeg.begin(), jpeg.end()));
    EXPECT_EQ(identifySize(jpg_path), "50 30");
    std::string jpeg_format;
    run_command("identify -format '%m %Q' '" + jpg_path + "'", &jpeg_format);
    // The quality is a fraction on the kit's side and a percentage in identify, which works it out
    // from the file's quantization tables: 0.7 has to come back as 70.
    EXPECT_EQ(jpeg_format, "JPEG 70");
}

namespace
{

class RemoteImageTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fnd::RunLoop::main().bindToCurrentThread();
        fnd::RunLoop::main().reset();
        // The cache is shared by the whole process, so a picture left by an earlier test could
        // answer a request before the server is asked.
        RemoteImageCache::shared().removeAll();
        ASSERT_TRUE(nginx.start());
        ImagePtr red = Image::withColor(Color::redColor(), {7, 5});
        fnd::Data png = red->pngData();
        write_whole_file(nginx.root() + "/red.png", std::string(png.begin(), png.end()));
        write_whole_file(nginx.root() + "/garbage.png", "this is no picture");
    }
    void TearDown() override
    {
        RemoteImageCache::shared().removeAll();
        fnd::RunLoop::main().reset();
    }
    TestNginx nginx;
};

} // namespace

TEST_F(RemoteImageTest, ImageViewLoadsAUrlIntoTheSharedCache)
{
    auto view = std::make_shared<ImageView>(Rect(0, 0, 10, 10));
    ImagePtr placeholder = Image::withColor(Color::gray(), {1, 1});
    ImagePtr loaded;
    bool failed = false;
    std::string url = nginx.url("/red.png");
    view->setImageWithUrl(
        url, placeholder, [&](const ImagePtr &i) { loaded = i; },
        [&](const fnd::Error &) { failed = true; });
    EXPECT_EQ(view->image(), placeholder);
    // Either callback ends the wait, so a failed load shows at once instead of after 20 seconds.
    // The next assertion tells which of the two came.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return loaded || failed; }, 20));
    ASSERT_TRUE(loaded);
    // These compare pointers, not pixels: the view, the callback and the cache must all hold the
    // same image object.
    EXPECT_EQ(view->image(), loaded);
    EXPECT_EQ(loaded->size(), (Size{7, 5}));
    EXPECT_EQ(RemoteImageCache::shared().imageForKey(url), loaded);

    // The second time it comes from the cache, without the server.
    nginx.stop();
    auto again = std::make_shared<ImageView>();
    ImagePtr cached;
    again->setImageWithUrl(url, nullptr, [&](const ImagePtr &i) { cached = i; });
    // A cached picture is in the view before the run loop turns. The callback is checked only
    // after the pending work has run.
    EXPECT_EQ(again->image(), loaded);
    fnd::RunLoop::main().runPending();
    EXPECT_EQ(cached, loaded);
}

TEST_F(RemoteImageTest, BadAndMissingPicturesFail)
{
    // The first path is served but does not decode, the second is not on the server. Both must end
    // in the same error domain, with the placeholder still in the view and no cache entry for the
    // URL.
    for (const char *path : {"/garbage.png", "/missing.png"}) {
        auto view = std::make_shared<ImageView>();
        ImagePtr placeholder = Image::withColor(Color::gray(), {1, 1});
        fnd::Error error;
        bool failed = false, loaded = false;
        view->setImageWithUrl(
            nginx.url(path), placeholder, [&](const ImagePtr &) { loaded = true; },
            [&](const fnd::Error &e) { failed = true, error = e; });
        ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return loaded || failed; }, 20)) << path;
        EXPECT_TRUE(failed) << path;
        EXPECT_EQ(error.domain, kImageErrorDomain);
        EXPECT_EQ(view->image(), placeholder);
        EXPECT_FALSE(RemoteImageCache::shared().imageForKey(nginx.url(path)));
    }
}
