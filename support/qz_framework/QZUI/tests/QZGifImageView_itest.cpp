// The GIF view against the reference tools: fixtures made by ImageMagick
// and gifsicle (each disposal method, local colour tables, transparency,
// interlacing, GIF87a by patching the signature, a loop block, zero
// delays, an optimised stream); every standalone frame file must decode
// with ImageMagick's identify, and every composited picture must equal
// `convert -coalesce` pixel for pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "QZGifImageView.h"
#include "qzui_test_support.h"

namespace
{

const char *const kConvert = "/usr/bin/convert";
const char *const kIdentify = "/usr/bin/identify";

std::string shellQuoted(const std::string &path)
{
    return "'" + path + "'";
}

// Four frames over a red screen: a blue block, a white square with
// transparent surroundings, a green block, a yellow block. The red screen
// itself is kept (disposal None): what "restore to previous" means for a
// first frame is where decoders part ways (ImageMagick keeps the frame,
// the view's compositing goes back to the empty canvas).
std::string imageMagickFrames(const std::string &dispose, const std::string &extra = "")
{
    return std::string(kConvert) + " -delay 10 -dispose None " + extra +
           " -size 16x16 xc:red -dispose " + dispose +
           " \\( -size 6x6 xc:blue -repage +2+3 \\)"
           " \\( -size 6x6 xc:none -fill white -draw 'rectangle 1,1,4,4' -repage +5+1 \\)"
           " \\( -size 5x5 xc:green -repage +8+8 \\)"
           " \\( -size 4x4 xc:yellow -repage +1+9 \\) -loop 0 ";
}

class GifReferenceTest : public qzuitest::WidgetTest
{
  protected:
    std::string make(const std::string &name, const std::string &command)
    {
        std::string path = bundle.file(name);
        std::string full = command + " " + shellQuoted(path);
        EXPECT_EQ(run_command(full), 0) << full;
        return path;
    }

    // The frames of `convert -coalesce` as straight RGBA bytes.
    std::vector<std::string> coalesced(const std::string &path, int width, int height,
                                       size_t frames)
    {
        std::string raw = bundle.file("coalesced.rgba");
        std::string cmd = std::string(kConvert) + " " + shellQuoted(path) +
                          " -coalesce -depth 8 rgba:" + shellQuoted(raw);
        EXPECT_EQ(run_command(cmd), 0) << cmd;
        std::string bytes = read_whole_file(raw);
        size_t each = size_t(width) * height * 4;
        EXPECT_EQ(bytes.size(), each * frames) << path;
        std::vector<std::string> out;
        for (size_t i = 0; i < frames && (i + 1) * each <= bytes.size(); i++)
            out.push_back(bytes.substr(i * each, each));
        return out;
    }

    void checkAgainstReference(const std::string &path, size_t wantFrames)
    {
        SCOPED_TRACE(path);
        std::string data = read_whole_file(path);
        auto view = QZGifImageView::initWithGIFData(data);
        ASSERT_TRUE(view);
        ASSERT_EQ(view->GIF_frames().size(), wantFrames);
        std::string identify = kIdentify;
        for (size_t i = 0; i < wantFrames; i++) {
            std::string frameFile = bundle.file("frame" + std::to_string(i) + ".gif");
            ASSERT_TRUE(write_whole_file(frameFile, *view->getFrameAsDataAtIndex(i)));
            identify += " " + shellQuoted(frameFile);
        }
        std::string listing;
        EXPECT_EQ(run_command(identify, &listing), 0) << "a frame file does not decode:\n"
                                                      << listing;
        const auto &pictures = view->animationImages();
        ASSERT_EQ(pictures.size(), wantFrames);
        int w = pictures[0]->pixelWidth(), h = pictures[0]->pixelHeight();
        auto reference = coalesced(path, w, h, wantFrames);
        ASSERT_EQ(reference.size(), wantFrames);
        for (size_t i = 0; i < wantFrames; i++) {
            int mismatches = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const uint8_t *ref =
                        reinterpret_cast<const uint8_t *>(reference[i].data()) + (y * w + x) * 4;
                    ui::Color got = pictures[i]->pixelAt(x, y);
                    auto byte = [](double v) { return int(std::lround(v * 255)); };
                    bool same =
                        byte(got.alpha) == ref[3] &&
                        (ref[3] == 0 || (byte(got.red) == ref[0] && byte(got.green) == ref[1] &&
                                         byte(got.blue) == ref[2]));
                    if (!same && mismatches++ < 3)
                        ADD_FAILURE()
                            << "frame " << i << " at " << x << "," << y << ": got rgba("
                            << byte(got.red) << "," << byte(got.green) << "," << byte(got.blue)
                            << "," << byte(got.alpha) << ") want (" << int(ref[0]) << ","
                            << int(ref[1]) << "," << int(ref[2]) << "," << int(ref[3]) << ")";
                }
            EXPECT_EQ(mismatches, 0) << "frame " << i;
        }
    }
};

TEST_F(GifReferenceTest, ImageMagickDisposalMethods)
{
    for (const char *dispose : {"Undefined", "None", "Background", "Previous"})
        checkAgainstReference(
            make(std::string("im_") + dispose + ".gif", imageMagickFrames(dispose)), 5);
    checkAgainstReference(make("im_interlaced.gif", imageMagickFrames("None", "-interlace GIF")),
                          5);
}

TEST_F(GifReferenceTest, GifsicleStreams)
{
    std::string source = make("source.gif", imageMagickFrames("Previous"));
    // Zero delays with a loop count, every frame disposed to background.
    std::string zero = make("gs_zero.gif", "gifsicle --delay 0 --loopcount=3 --disposal "
                                           "background " +
                                               shellQuoted(source) + " -o");
    checkAgainstReference(zero, 5);
    auto view = QZGifImageView::initWithGIFData(read_whole_file(zero));
    EXPECT_DOUBLE_EQ(view->animationDuration(), 5 * 10 / 1.0 / 100) << "zero delays play as 10";
    // Optimised: transparency and cropped frames over one global table.
    checkAgainstReference(
        make("gs_opt.gif", "gifsicle -O2 --colors 4 " + shellQuoted(source) + " -o"), 5);
    // Frames of two files with their own palettes: local colour tables.
    std::string other =
        make("other.gif", std::string(kConvert) + " -delay 20 -size 16x16 xc:purple"
                                                  " \\( -size 8x8 xc:orange -repage +4+4 \\)");
    checkAgainstReference(make("gs_merged.gif", "gifsicle --no-warnings " + shellQuoted(source) +
                                                    " " + shellQuoted(other) + " -o"),
                          7);
}

TEST_F(GifReferenceTest, Gif87aAnimatesLikeGif89a)
{
    std::string source = make("source.gif", imageMagickFrames("Background"));
    std::string data = read_whole_file(source);
    data.replace(0, 6, "GIF87a");
    std::string patched = bundle.file("patched87a.gif");
    ASSERT_TRUE(write_whole_file(patched, data));
    checkAgainstReference(patched, 5);
}

} // namespace
