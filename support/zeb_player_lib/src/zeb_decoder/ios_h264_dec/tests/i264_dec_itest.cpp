// The hardware back end driven as the player drives it (the test thread
// plays the control and video decode threads) on x264 files: the pictures
// delivered are ffmpeg's NV12 pictures in order, the sections follow their
// limits and start on sync samples, the path falls back to software where it
// must, and a refusing reader leaves time running without pictures.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "i264_dec.h"
#include "i264_rules.h"
#include "media_fixture.h"
#include "temp_dir.h"
#include "zeb_dec_backends.h"
#include "zeb_platform.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace
{

std::string md5_hex(const uint8_t *data, size_t length)
{
    uint8_t digest[16];
    av_md5_sum(digest, data, length);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

std::string x264(const char *name, const char *size, int frames, const std::string &extra)
{
    return make_media(name, std::string("-f lavfi -i testsrc=size=") + size +
                                ":rate=25 -frames:v " + std::to_string(frames) +
                                " -c:v libx264 -pix_fmt yuv420p " + extra);
}

struct Played {
    std::vector<std::string> pictures;
    std::vector<int64_t> times;
    std::vector<int> section_lengths;
    std::vector<bool> sections_start_on_key;
    int format = 0;
};

class I264Dec : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        home_ = new TempDir();
        zeb_set_app_home(home_->path().c_str());
    }
    static void TearDownTestSuite()
    {
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override
    {
        hwdec_fill_ops(&ops_);
        ASSERT_EQ(ops_.init(nullptr), 1);
        g_zeb_device_width.store(1024);
        owner_.player = this;
        owner_.video_packets = video_ = queue_create_new(200);
        owner_.audio_packets = audio_ = queue_create_new(2000);
        owner_.subtitle_packets = subtitle_ = queue_create_new(400);
        owner_.decoded_audio = decoded_ = queue_create_new(50);
        buffer_.resize(1920 * 1088 * 2);
        frame_ = {};
        frame_.data = buffer_.data();
        frame_.capacity = uint32_t(buffer_.size());
    }
    void TearDown() override
    {
        for (queue_new *q : {video_, audio_, subtitle_}) {
            while (void *p = queue_pop_new(q))
                ops_.free_packet(p);
            queue_destory_new(q);
        }
        queue_destory_new(decoded_);
        i264_set_refusing_reader(0);
        i264_dec_set_hardware_broken(0);
        ops_.uninit();
    }

    static zeb_frame_buffer *provide(zeb_dec_owner *owner)
    {
        return &static_cast<I264Dec *>(owner->player)->frame_;
    }

    // Opens path and delivers every picture, as the video decode thread
    // would, the control thread's part done in between.
    Played play(const std::string &path, int type = I264_NATIVE_TYPE);

    static TempDir *home_;
    zeb_dec_ops ops_ = {};
    zeb_dec_owner owner_;
    queue_new *video_ = nullptr, *audio_ = nullptr, *subtitle_ = nullptr, *decoded_ = nullptr;
    std::vector<uint8_t> buffer_;
    zeb_frame_buffer frame_;
};

TempDir *I264Dec::home_ = nullptr;

Played I264Dec::play(const std::string &path, int type)
{
    Played out;
    void *dec = ops_.create(path.c_str(), &owner_);
    EXPECT_NE(dec, nullptr);
    if (dec == nullptr)
        return out;
    EXPECT_EQ(ops_.analyze_info(dec), 1);
    out.format = ops_.get_decoder_format(dec);
    static std::atomic<int> buffering;
    buffering = 0;
    ops_.set_blocked_start_func(dec, [](void *) { buffering++; }, nullptr);
    ops_.set_dst_video_frame_type(dec, type);
    i264_dec *d = static_cast<i264_dec *>(dec);
    if (out.format == ZEB_DEC_FORMAT_HW) {
        // The control thread's turn: it waits here for the first section
        // (which may hold the whole movie).
        ops_.separate_packet(dec, video_, audio_, subtitle_);
        // NV12 pictures are reported 2 x width x height long; the picture
        // is the first 1.5 x width x height bytes (no padding at these sizes).
        const size_t bytes = size_t(ops_.get_width(dec)) * size_t(ops_.get_height(dec)) * 3 / 2;
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!owner_.video_finished.load() && std::chrono::steady_clock::now() < limit) {
            zeb_frame_buffer *picture =
                ops_.decode_next_video_frame(dec, nullptr, provide, &owner_);
            if (picture == nullptr) {
                zeb_sleep(1000);
                continue;
            }
            const i264_section &current = d->sections[d->current.load()];
            if (current.next_index.load() == 1) {
                // The first picture of a section: its file stays until the
                // next delivery asks for the section after it.
                out.section_lengths.push_back(current.frame_count.load());
                std::string flags = probe(current.path, "-select_streams v -show_entries "
                                                        "packet=flags -read_intervals %+#1");
                out.sections_start_on_key.push_back(!flags.empty() && flags[0] == 'K');
            }
            EXPECT_GE(picture->length, bytes);
            out.pictures.push_back(md5_hex(picture->data, bytes));
            out.times.push_back(picture->timestamp);
        }
        EXPECT_TRUE(owner_.video_finished.load());
        // The wait for the first section at the initial open ran without
        // the buffering callbacks.
        EXPECT_EQ(buffering.load(), 0);
        EXPECT_EQ(ops_.separate_packet(dec, video_, audio_, subtitle_), -1);
    } else {
        auto take = [&](void *packet) {
            zeb_frame_buffer *picture = ops_.decode_next_video_frame(dec, packet, provide, &owner_);
            if (picture != nullptr)
                out.pictures.push_back(md5_hex(picture->data, picture->length));
            return picture != nullptr;
        };
        while (ops_.separate_packet(dec, video_, audio_, subtitle_) == 0)
            while (void *packet = queue_pop_new(video_)) {
                take(packet);
                ops_.free_packet(packet);
            }
        while (take(nullptr)) {
        }
    }
    std::string first = d->sections[0].path;
    ops_.close(dec);
    ops_.destroy(dec);
    struct stat st;
    EXPECT_NE(stat(first.c_str(), &st), 0) << "destroy leaves " << first;
    return out;
}

// Whether got is all in order, each picture after the previous one or the
// same again (the key frame two sections share).
bool in_order(const std::vector<std::string> &got, const std::vector<std::string> &all)
{
    size_t at = 0;
    for (const std::string &h : got) {
        if (at > 0 && all[at - 1] == h)
            continue;
        while (at < all.size() && all[at] != h)
            ++at;
        if (at == all.size())
            return false;
        ++at;
    }
    return true;
}

// Every picture ffmpeg gives, in order, with the section key frames twice
// and nothing else; sections of 51, 61 ... frames for narrow video (the
// limit, then the key frame that closes it), 221 for wide; each opens on
// a sync sample.
TEST_F(I264Dec, DeliversFfmpegsPicturesSectionBySection)
{
    struct Case {
        const char *name;
        const char *size;
        int frames;
        std::vector<int> lengths;
    } cases[] = {
        {"dec_bf_640x360.mp4", "640x360", 600, {51, 61, 71, 81, 91, 101, 101, 50}},
        {"dec_bf_1280x720.mp4", "1280x720", 500, {221, 221, 60}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = x264(c.name, c.size, c.frames, "-bf 3 -g 10 -keyint_min 10 -sc_threshold 0");
        Played played = play(path);
        ASSERT_EQ(played.format, ZEB_DEC_FORMAT_HW);
        std::vector<std::string> all = frame_md5s_nv12(path);
        ASSERT_EQ(all.size(), size_t(c.frames));
        EXPECT_EQ(played.pictures.size(), all.size() + c.lengths.size() - 1);
        EXPECT_TRUE(in_order(played.pictures, all));
        ASSERT_FALSE(played.pictures.empty());
        EXPECT_EQ(played.pictures.front(), all.front());
        EXPECT_EQ(played.pictures.back(), all.back());
        EXPECT_EQ(played.section_lengths, c.lengths);
        for (bool key : played.sections_start_on_key)
            EXPECT_TRUE(key);
        for (size_t i = 1; i < played.times.size(); ++i)
            EXPECT_GE(played.times[i], played.times[i - 1]);
    }
}

// Key frames led by delimiters and repeated parameter sets still end the
// sections; a key-frame gap longer than 1000 frames loses no picture.
TEST_F(I264Dec, SectionsEndAtKeyFramesWhateverLeadsThem)
{
    struct Case {
        const char *name;
        int frames;
        std::string options;
        size_t sections;
    } cases[] = {
        {"dec_aud.mp4", 200, "-g 10 -sc_threshold 0 -x264-params aud=1:repeat-headers=1", 4},
        {"dec_keyint1500.mp4", 1300, "-g 1500 -sc_threshold 0 -preset ultrafast", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = x264(c.name, "320x240", c.frames, c.options);
        Played played = play(path);
        ASSERT_EQ(played.format, ZEB_DEC_FORMAT_HW);
        std::vector<std::string> all = frame_md5s_nv12(path);
        EXPECT_EQ(played.section_lengths.size(), c.sections);
        EXPECT_EQ(played.pictures.size(), all.size() + c.sections - 1);
        EXPECT_TRUE(in_order(played.pictures, all));
        ASSERT_FALSE(played.pictures.empty());
        EXPECT_EQ(played.pictures.back(), all.back());
    }
}

// Media the sections cannot carry play through the wrapped FFmpeg back end.
TEST_F(I264Dec, FallsBackToSoftwareWhereSectionsCannotServe)
{
    struct Case {
        const char *name;
        std::string args;
    } cases[] = {
        {"h264.avi", "-c:v libx264 -pix_fmt yuv420p -g 10"},
        {"h264.ts", "-c:v libx264 -pix_fmt yuv420p -g 10"},
        {"mpeg4.mp4", "-c:v mpeg4 -g 10"},
        {"refs16.mp4", "-c:v libx264 -pix_fmt yuv420p -g 10 -refs 16"},
        {"annexb.h264", "-c:v libx264 -pix_fmt yuv420p -g 10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = make_media(c.name, "-f lavfi -i testsrc=size=320x240:rate=25 "
                                              "-frames:v 30 " + c.args);
        Played played = play(path, 3);
        EXPECT_EQ(played.format, ZEB_DEC_FORMAT_HW_SOFTWARE);
        EXPECT_EQ(played.pictures.size(), 30u);
    }
}

// A reader that never starts: no pictures, but every frame still moves
// the player's video time on, and the broken flag reads 1.
TEST_F(I264Dec, RefusingReaderGivesTimeWithoutPictures)
{
    i264_set_refusing_reader(1);
    std::string path = x264("dec_refused.mp4", "320x240", 60, "-g 10 -sc_threshold 0");
    void *dec = ops_.create(path.c_str(), &owner_);
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(ops_.analyze_info(dec), 1);
    ASSERT_EQ(ops_.get_decoder_format(dec), ZEB_DEC_FORMAT_HW);
    ops_.set_dst_video_frame_type(dec, I264_NATIVE_TYPE);
    EXPECT_EQ(ops_.separate_packet(dec, video_, audio_, subtitle_), 0);
    int32_t broken = 0;
    EXPECT_EQ(ops_.get_value(nullptr, 1, &broken), 0);
    EXPECT_EQ(broken, 1);
    EXPECT_EQ(ops_.get_buffered_percents(dec), 100);
    int pictures = 0;
    std::vector<int64_t> times;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!owner_.video_finished.load() && std::chrono::steady_clock::now() < limit) {
        if (ops_.decode_next_video_frame(dec, nullptr, provide, &owner_) != nullptr)
            ++pictures;
        int64_t ts = owner_.last_decoded_video_ts.load();
        if (ts >= 0)
            times.push_back(ts);
        else
            zeb_sleep(1000);
    }
    EXPECT_EQ(pictures, 0);
    // 60 frames and the key frame the two sections share.
    EXPECT_EQ(times.size(), 61u);
    ops_.close(dec);
    ops_.destroy(dec);
}

// Pictures behind the sound: with the sound queues empty and the clock far
// ahead, every section is skipped at its first frame. Each skipped section
// must still ask for the next, so the media reaches its end.
TEST_F(I264Dec, SectionsSkippedBehindTheSoundStillReachTheEnd)
{
    std::string path = make_media("dec_behind.mp4",
                                  "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                                  "sine=frequency=440:sample_rate=44100 -ac 2 -frames:v 150 "
                                  "-c:v libx264 -g 10 -sc_threshold 0 -pix_fmt yuv420p -c:a aac "
                                  "-shortest");
    owner_.last_rendered_audio_ts.store(int64_t(1) << 40);
    void *dec = ops_.create(path.c_str(), &owner_);
    ASSERT_NE(dec, nullptr);
    ASSERT_EQ(ops_.analyze_info(dec), 1);
    ASSERT_EQ(ops_.get_decoder_format(dec), ZEB_DEC_FORMAT_HW);
    ops_.set_dst_video_frame_type(dec, I264_NATIVE_TYPE);
    ops_.separate_packet(dec, video_, audio_, subtitle_);
    int pictures = 0;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!owner_.video_finished.load() && std::chrono::steady_clock::now() < limit) {
        // The sound is taken as fast as it comes.
        while (void *packet = queue_pop_new(audio_))
            ops_.free_packet(packet);
        if (ops_.decode_next_video_frame(dec, nullptr, provide, &owner_) != nullptr)
            ++pictures;
        else
            zeb_sleep(1000);
    }
    EXPECT_TRUE(owner_.video_finished.load());
    EXPECT_EQ(pictures, 0);
    ops_.close(dec);
    ops_.destroy(dec);
}

} // namespace
