// Media information and preview pictures of files that ffmpeg makes,
// checked against ffprobe and against the known colours of the patterns.
#include "gmt_collector_helper.h"
#include "ov_byte_order.h"
#include "temp_dir.h"
#include "zeb_get_mediainfo_thumbnail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace
{

const char *const FFMPEG = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

class ZebGmtMedia : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        // SMPTE bars with a tone: 10 s, 320 x 240, H.264 and AAC.
        make("-f lavfi -i smptebars=size=320x240:rate=25:duration=10 -f lavfi "
             "-i sine=frequency=440:duration=10 -c:v libx264 -pix_fmt yuv420p -c:a aac "
             "-shortest " +
             path("bars.mp4"));
        // Red for 4 s, green for 2 s, blue for 4 s, a key frame every 0.5 s.
        make("-f lavfi -i color=red:s=64x48:r=10:d=4 -f lavfi -i color=green:s=64x48:r=10:d=2 "
             "-f lavfi -i color=blue:s=64x48:r=10:d=4 -filter_complex concat=n=3:v=1:a=0 "
             "-c:v libx264 -g 5 -pix_fmt yuv420p " +
             path("colours.mp4"));
        make("-f lavfi -i sine=frequency=1000:duration=3 -c:a pcm_s16le -ar 22050 " +
             path("tone.wav"));
        make("-f lavfi -i color=white:s=64x48:r=10:d=0.1 -frames:v 1 -c:v libx264 "
             "-pix_fmt yuv420p " +
             path("single.mp4"));
        make("-f lavfi -i smptebars=size=320x240:rate=25:duration=10 -c:v mpeg2video " +
             path("bars.ts"));
        std::string ts = read_whole_file(path("bars.ts"));
        write_whole_file(path("cut.ts"), ts.substr(0, ts.size() / 3));
        std::string mp4 = read_whole_file(path("bars.mp4"));
        write_whole_file(path("cut.mp4"), mp4.substr(0, mp4.size() / 2));
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(zeb_gmt_init(), ZEB_GMT_OK); }
    void TearDown() override { EXPECT_EQ(zeb_gmt_uninit(), ZEB_GMT_OK); }

    static std::string path(const std::string &name) { return dir_->file(name); }
    static void make(const std::string &args)
    {
        ASSERT_EQ(run_command(std::string(FFMPEG) + args), 0) << args;
    }
    static std::string probe(const std::string &entries, const std::string &file)
    {
        std::string out;
        run_command("ffprobe -v error " + entries + " -of default=nw=1:nk=1 " + path(file), &out);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    // Queues the requests and waits until they all have been delivered.
    std::vector<GmtResult> serve(GmtCollector &c, const std::vector<zeb_gmt_request> &reqs)
    {
        size_t before = c.results().size();
        for (const zeb_gmt_request &r : reqs)
            EXPECT_EQ(zeb_gmt_add_task(&r), ZEB_GMT_OK);
        EXPECT_TRUE(c.wait_for(before + reqs.size()));
        return c.results();
    }
    static TempDir *dir_;
};

TempDir *ZebGmtMedia::dir_ = nullptr;

TEST_F(ZebGmtMedia, InformationMatchesFfprobe)
{
    GmtCollector c;
    std::string bars = path("bars.mp4"), tone = path("tone.wav");
    std::vector<GmtResult> r = serve(c, {c.request(bars, 2, 0, 0), c.request(tone, 0, 0, 0)});
    ASSERT_EQ(r.size(), 2u);

    const GmtResult &v = r[0];
    EXPECT_EQ(v.status, ZEB_GMT_HAVE_INFO); // no picture asked for
    EXPECT_EQ(v.format_name, probe("-show_entries format=format_name", "bars.mp4"));
    EXPECT_EQ(v.general.file_size, std::stoull(probe("-show_entries format=size", "bars.mp4")));
    EXPECT_EQ(v.general.duration,
              (int64_t)std::stod(probe("-show_entries format=duration", "bars.mp4")));
    EXPECT_EQ(v.general.bit_rate, std::stoi(probe("-show_entries format=bit_rate", "bars.mp4")));
    EXPECT_EQ(v.general.has_subtitle, 0);
    EXPECT_EQ(v.video_codec, "h264");
    EXPECT_EQ(v.video.width, 320);
    EXPECT_EQ(v.video.height, 240);
    EXPECT_EQ(v.video.duration, (int64_t)std::stod(probe("-select_streams v:0 -show_entries "
                                                         "stream=duration",
                                                         "bars.mp4")));
    EXPECT_EQ(v.video.bit_rate,
              std::stoi(probe("-select_streams v:0 -show_entries stream=bit_rate", "bars.mp4")));
    EXPECT_FLOAT_EQ(v.video.frame_rate, 25.0f);
    EXPECT_EQ(v.audio_codec, "aac");
    EXPECT_EQ(v.audio.channels, 1);
    EXPECT_EQ(v.audio.sample_rate, 44100);

    const GmtResult &a = r[1];
    EXPECT_EQ(a.status, ZEB_GMT_HAVE_INFO);
    EXPECT_EQ(a.format_name, "wav");
    EXPECT_EQ(a.general.duration, 3);
    EXPECT_EQ(a.general.bit_rate, std::stoi(probe("-show_entries format=bit_rate", "tone.wav")));
    EXPECT_EQ(a.audio_codec, "pcm_s16le");
    EXPECT_EQ(a.audio.sample_rate, 22050);
    EXPECT_EQ(a.audio.bit_rate, 22050 * 16);
}

struct Bmp {
    std::string data;
    int width = 0, height = 0;
    uint32_t row_size = 0;
    explicit Bmp(const std::string &file) : data(read_whole_file(file))
    {
        if (data.size() < 54)
            return;
        const uint8_t *b = (const uint8_t *)data.data();
        width = (int)ov_load_le32(b + 18);
        height = (int)ov_load_le32(b + 22);
        row_size = ((uint32_t)width * 3 + 3) & ~3u;
    }
    // R G B of picture pixel (x, y), y counted from the top.
    std::vector<int> rgb(int x, int y) const
    {
        const uint8_t *p = (const uint8_t *)data.data() + 54 + row_size * (height - 1 - y) + 3 * x;
        return {p[2], p[1], p[0]};
    }
};

void expect_near(const std::vector<int> &got, const std::vector<int> &want, int tolerance,
                 const char *what)
{
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

TEST_F(ZebGmtMedia, PreviewOfColourBarsAsBmp)
{
    GmtCollector c;
    c.save_dir = dir_->path();
    std::string bars = path("bars.mp4");
    // Larger than the video: its own size, converted by the player's
    // unscaled converter. Smaller: scaled by libswscale to exactly 160 x 160.
    std::vector<GmtResult> r =
        serve(c, {c.request(bars, 3, 640, 200), c.request(bars, 3, 160, 160)});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].status, ZEB_GMT_HAVE_INFO | ZEB_GMT_HAVE_PICTURE);
    EXPECT_EQ(r[0].picture_width, 320);
    EXPECT_EQ(r[0].picture_height, 240);
    EXPECT_EQ(r[0].save_result, ZEB_GMT_OK);
    EXPECT_EQ(r[1].picture_width, 160);
    EXPECT_EQ(r[1].picture_height, 160);

    // The second save overwrote the first (same name): check the 160 x 160
    // one, then make the full-size one again under another name.
    Bmp small(path("bars.mp4.bmp"));
    ASSERT_EQ(small.width, 160);
    ASSERT_EQ(small.height, 160);
    EXPECT_EQ(small.data.size(), 54u + 160u * 3 * 160);
    expect_near(small.rgb(34, 40), {191, 191, 0}, 16, "yellow"); // libswscale's BT.601
    expect_near(small.rgb(148, 40), {0, 0, 191}, 16, "blue");

    std::string copy = path("bars_full.mp4");
    write_whole_file(copy, read_whole_file(bars));
    GmtCollector full;
    full.save_dir = dir_->path();
    std::vector<GmtResult> f = serve(full, {full.request(copy, 3, 320, 240)});
    ASSERT_EQ(f.size(), 1u);
    Bmp big(path("bars_full.mp4.bmp"));
    ASSERT_EQ(big.width, 320);
    ASSERT_EQ(big.height, 240);
    EXPECT_EQ(big.data.size(), 54u + 960u * 240);
    // 75% bars through the player's matrix (whose red factor is weaker).
    expect_near(big.rgb(68, 60), {186, 190, 0}, 12, "yellow");
    expect_near(big.rgb(114, 60), {36, 191, 190}, 12, "cyan");
    expect_near(big.rgb(251, 60), {154, 0, 0}, 12, "red");
    expect_near(big.rgb(297, 60), {6, 1, 191}, 12, "blue");
}

TEST_F(ZebGmtMedia, PositionPastTheEndTakesTheMiddle)
{
    GmtCollector c;
    c.save_dir = dir_->path();
    struct Case {
        int64_t position;
        std::vector<int> colour;
    } cases[] = {{1, {205, 0, 0}}, {500, {0, 100, 0}}, {8, {0, 0, 200}}};
    for (const Case &k : cases) {
        std::string copy = path("colours_" + std::to_string(k.position) + ".mp4");
        write_whole_file(copy, read_whole_file(path("colours.mp4")));
        std::vector<GmtResult> r = serve(c, {c.request(copy, k.position, 64, 48)});
        ASSERT_EQ(r.back().status, ZEB_GMT_HAVE_INFO | ZEB_GMT_HAVE_PICTURE) << k.position;
        Bmp bmp(copy + ".bmp");
        ASSERT_EQ(bmp.width, 64);
        std::vector<int> px = bmp.rgb(30, 20);
        // Which channel dominates tells the segment.
        for (int i = 0; i < 3; i++) {
            if (k.colour[i])
                EXPECT_GT(px[i], 80) << k.position;
            else
                EXPECT_LT(px[i], 40) << k.position;
        }
    }
}

TEST_F(ZebGmtMedia, BrokenAndOddFilesNeverFailTheWorker)
{
    GmtCollector c;
    std::vector<GmtResult> r =
        serve(c, {c.request(path("single.mp4"), 0, 32, 32), c.request(path("cut.mp4"), 5, 32, 32),
                  c.request(path("cut.ts"), 9, 32, 32), c.request(path("tone.wav"), 1, 32, 32)});
    ASSERT_EQ(r.size(), 4u);
    // One decodable picture: information but no picture.
    EXPECT_EQ(r[0].status, ZEB_GMT_HAVE_INFO);
    // An MP4 cut before its index cannot be opened.
    EXPECT_EQ(r[1].status, 0);
    // A cut transport stream: what is there is read; the seek past its end
    // falls back to the start.
    EXPECT_EQ(r[2].status, ZEB_GMT_HAVE_INFO | ZEB_GMT_HAVE_PICTURE);
    EXPECT_EQ(r[2].picture_width, 32);
    // Audio only: no picture.
    EXPECT_EQ(r[3].status, ZEB_GMT_HAVE_INFO);
}

} // namespace
