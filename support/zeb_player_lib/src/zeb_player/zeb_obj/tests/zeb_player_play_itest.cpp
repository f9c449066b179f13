// Players playing ffmpeg-made files to a recording host: every picture
// that reaches slot 4 is one ffmpeg decodes, in order and with the last
// one; the sound handed to the audio slots is ffmpeg's decode; the end comes
// once, paced on the clock; seeks, video refresh and the reports at close.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "fnd_device.h"
#include "media_fixture.h"
#include "player_recording_host.h"
#include "temp_dir.h"
#include "zeb_play_report.h"

namespace
{

const std::string kVideo = "-f lavfi -i testsrc=size=320x240:rate=25 ";
const std::string kStereo = "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 ";

struct Fixture {
    const char *name;
    std::string args;
    bool video;
    bool audio;
};

const std::vector<Fixture> &fixtures()
{
    static const std::vector<Fixture> all = {
        {"h264_aac.mp4",
         kVideo + kStereo + "-t 3 -c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -c:a aac", true, true},
        {"mpeg4_mp3.avi", kVideo + kStereo + "-t 3 -c:v mpeg4 -g 25 -c:a libmp3lame", true, true},
        {"h264_mp3.mkv",
         kVideo + kStereo + "-t 3 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a libmp3lame", true, true},
        {"flv1_mp3.flv", kVideo + kStereo + "-t 3 -c:v flv -g 25 -c:a libmp3lame", true, true},
        {"sound.mp3", kStereo + "-t 3 -c:a libmp3lame", false, true},
        {"silent.mp4", kVideo + "-t 3 -c:v libx264 -g 25 -pix_fmt yuv420p", true, false},
        // Pictures the decoder lays out as the output: the player hands
        // them on without a copy.
        {"h264_aac_720p.mp4",
         "-f lavfi -i testsrc=size=1280x720:rate=25 " + kStereo +
             "-t 3 -c:v libx264 -bf 2 -g 25 -pix_fmt yuv420p -c:a aac",
         true, true},
    };
    return all;
}

std::string fixture(const char *name)
{
    for (const Fixture &f : fixtures())
        if (strcmp(f.name, name) == 0)
            return make_media(f.name, f.args);
    return "";
}

double probe_duration(const std::string &path)
{
    return strtod(probe(path, "-show_entries format=duration").c_str(), nullptr);
}

// Whether `got` appears in `all` in the same order.
bool in_play_order(const std::vector<std::string> &got, const std::vector<std::string> &all)
{
    size_t at = 0;
    for (const std::string &h : got) {
        while (at < all.size() && all[at] != h)
            ++at;
        if (at == all.size())
            return false;
        ++at;
    }
    return true;
}

uint32_t le32(const std::string &bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | uint8_t(bytes[at + size_t(i)]);
    return v;
}

// Stands in for a device whose screen is this many points wide while it
// lives.
class DeviceScreen
{
  public:
    explicit DeviceScreen(int width) : saved_(fnd::deviceInfo())
    {
        fnd::DeviceInfo device = saved_;
        device.screenWidth = width;
        device.screenHeight = width * 3 / 4;
        fnd::setDeviceInfo(device);
    }
    ~DeviceScreen() { fnd::setDeviceInfo(saved_); }

  private:
    fnd::DeviceInfo saved_;
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class ZebPlayerPlay : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static int host_runs_engine;
        ASSERT_EQ(zeb_obj_init(&host_runs_engine), 0);
        zeb_global_video_refresh_enabled(0);
        PlayerRecordingHost::take_engine_reports();
    }
    void TearDown() override
    {
        players_.close_open();
        zeb_global_video_refresh_enabled(1);
        zeb_enable_video_refresh(1);
        zeb_obj_uninit();
    }

    // A new player, once the last one has ended its control thread.
    static zeb_obj_handle create()
    {
        zeb_obj_handle h = 0;
        for (int i = 0; i < 1000 && zeb_obj_creat(&h) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(h, 0);
        return h;
    }

    // A new player with its host, kept until the test ends.
    PlayerRecordingHost *new_host() { return players_.keep(create()); }

    // A player with its host, opened on path.
    PlayerRecordingHost *open(const std::string &path)
    {
        PlayerRecordingHost *host = new_host();
        zeb_obj_handle h = host->handle();
        EXPECT_EQ(zeb_obj_load(h, path.c_str()), 0);
        EXPECT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_OPENED) == 1; }));
        EXPECT_EQ(host->cmd_code(ZEB_CMD_SLOT_OPENED), 0);
        return host;
    }

    static int state(PlayerRecordingHost &host)
    {
        int s = -1;
        zeb_obj_get_state(host.handle(), &s);
        return s;
    }

    void play_to_end(const char *name);

    TestPlayers players_;
};

// Plays the fixture to its end and checks what the host got against
// ffmpeg's decode, and the reports at close.
void ZebPlayerPlay::play_to_end(const char *name)
{
    for (const Fixture &f : fixtures()) {
        if (strcmp(f.name, name) != 0)
            continue;
        SCOPED_TRACE(f.name);
        std::string path = make_media(f.name, f.args);
        auto host = open(path);
        double duration = probe_duration(path);
        int64_t length = 0;
        EXPECT_EQ(zeb_obj_get_file_len_by_second(host->handle(), &length), 0);
        EXPECT_EQ(length, int64_t(duration));
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(zeb_obj_play(host->handle()), 0);
        ASSERT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_END) == 1; }));
        // One-sided: only play that does not follow the clock ends early.
        EXPECT_GE(seconds_since(start), duration - 0.5);
        EXPECT_EQ(state(*host), ZEB_STATE_ENDED);
        int64_t position = -1;
        EXPECT_EQ(zeb_obj_get_play_pos_by_second(host->handle(), &position), 0);
        EXPECT_EQ(position, length);

        if (f.video) {
            std::vector<std::string> all = frame_md5s(path);
            std::vector<std::string> shown = host->pictures();
            ASSERT_FALSE(shown.empty());
            EXPECT_TRUE(in_play_order(shown, all));
            EXPECT_EQ(shown.back(), all.back());
            // How many pictures are shown is not checked: the renderer drops
            // those that are late while a newer one waits, so the share
            // shown is a figure of the machine's speed (ThreadSanitizer on
            // a loaded machine showed 54 of 75), not of the player's rules.
        }
        if (f.audio) {
            std::string want = decode_s16le(path, 2);
            std::string got = host->pcm();
            ASSERT_EQ(got.size(), want.size());
            const int16_t *a = reinterpret_cast<const int16_t *>(got.data());
            const int16_t *b = reinterpret_cast<const int16_t *>(want.data());
            size_t off = 0;
            for (size_t i = 0; i < got.size() / 2; ++i)
                off += std::abs(a[i] - b[i]) > 1 ? 1 : 0;
            EXPECT_EQ(off, 0u);
            // Each chunk is stamped with the time of its first sample.
            double first =
                strtod(probe(path, "-select_streams a:0 -read_intervals %+#1 -show_entries "
                                   "frame=best_effort_timestamp_time")
                           .c_str(),
                       nullptr);
            double start_time =
                strtod(probe(path, "-show_entries format=start_time").c_str(), nullptr);
            for (const RecordedChunk &c : host->chunks()) {
                double want_s = first - start_time + double(c.offset) / (44100.0 * 4);
                EXPECT_NEAR(double(c.timestamp) / 1e6, want_s, 0.03) << c.offset;
            }
        }
        close_and_wait(*host);
        EXPECT_EQ(host->cmd_calls(ZEB_CMD_SLOT_END), 1);
        EXPECT_EQ(host->cmd_calls(ZEB_CMD_SLOT_CLOSING), 1);

        std::vector<std::string> reports = host->play_reports();
        ASSERT_EQ(reports.size(), 1u);
        zeb_play_report report;
        memcpy(&report, reports[0].data(), sizeof(report));
        EXPECT_EQ(report.open_started, 1);
        EXPECT_EQ(report.result, 0);
        EXPECT_EQ(report.duration, int32_t(duration));
        EXPECT_GE(report.seconds_watched, int32_t(duration) - 1);
        std::string format = probe(path, "-show_entries format=format_name");
        format.erase(std::remove(format.begin(), format.end(), '"'), format.end());
        EXPECT_EQ(std::string(report.format_name), format);
        if (f.video) {
            EXPECT_STREQ(report.picture_size, "320x240");
            EXPECT_GE(report.last_video_position, int32_t(duration) - 1);
            EXPECT_LE(report.last_video_position, int32_t(duration));
        }

        // The player report, sent before and after the threads stop.
        std::vector<EngineReport> sent = PlayerRecordingHost::take_engine_reports();
        ASSERT_EQ(sent.size(), 2u);
        for (const EngineReport &r : sent) {
            EXPECT_EQ(r.kind, 201u);
            EXPECT_EQ(r.value, 10u);
            ASSERT_EQ(r.bytes.size(), 68u);
            EXPECT_EQ(le32(r.bytes, 0), 0u);
            std::string extension = std::string(f.name).substr(std::string(f.name).find('.') + 1);
            EXPECT_EQ(std::string(r.bytes.c_str() + 4), extension);
            EXPECT_EQ(le32(r.bytes, 16), 0u);
            EXPECT_EQ(le32(r.bytes, 20), 0u);
            EXPECT_EQ(le32(r.bytes, 24), 0u);
            EXPECT_EQ(le32(r.bytes, 48), uint32_t(read_whole_file(path).size()));
            EXPECT_EQ(le32(r.bytes, 56), f.video ? 320u : 0u);
            EXPECT_EQ(le32(r.bytes, 60), f.video ? 240u : 0u);
            EXPECT_EQ(le32(r.bytes, 64), uint32_t(duration));
        }
    }
}

TEST_F(ZebPlayerPlay, Mp4WithBFramesPlaysAsFfmpegDecodesIt)
{
    play_to_end("h264_aac.mp4");
}

TEST_F(ZebPlayerPlay, AviPlaysAsFfmpegDecodesIt)
{
    play_to_end("mpeg4_mp3.avi");
}

TEST_F(ZebPlayerPlay, MkvPlaysAsFfmpegDecodesIt)
{
    play_to_end("h264_mp3.mkv");
}

TEST_F(ZebPlayerPlay, FlvPlaysAsFfmpegDecodesIt)
{
    play_to_end("flv1_mp3.flv");
}

TEST_F(ZebPlayerPlay, Mp3PlaysAsFfmpegDecodesIt)
{
    play_to_end("sound.mp3");
}

TEST_F(ZebPlayerPlay, SilentMoviePlaysToItsLastPicture)
{
    play_to_end("silent.mp4");
}

TEST_F(ZebPlayerPlay, SeeksWhilePlayingAndWhilePaused)
{
    // A screen narrower than 1024 points: this device's skip levels leave
    // 720p pictures whole, as ffmpeg decodes them.
    DeviceScreen screen(800);
    // Copied pictures, and the decoder's own held until shown or flushed.
    for (const char *name : {"h264_aac.mp4", "h264_aac_720p.mp4"}) {
        SCOPED_TRACE(name);
        std::string path = fixture(name);
        std::vector<std::string> all = frame_md5s(path);
        auto host = open(path);
        zeb_obj_handle h = host->handle();
        ASSERT_EQ(zeb_obj_play(h), 0);
        ASSERT_TRUE(host->wait_for([&] { return !host->pictures().empty(); }));
        zeb_obj_seek(h, 1);
        ASSERT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_SEEK) == 1; }));
        // Playing on from the keyframe at 1 s.
        size_t before = host->pictures().size();
        auto shown_since = [&](size_t from) {
            std::vector<std::string> shown = host->pictures();
            return std::vector<std::string>(shown.begin() + long(from), shown.end());
        };
        // Pictures from before the seek may still come until it is carried out.
        auto seek_picture_shown = [&] {
            std::vector<std::string> since = shown_since(before);
            return std::find(since.begin(), since.end(), all[25]) != since.end();
        };
        ASSERT_TRUE(host->wait_for(seek_picture_shown));

        ASSERT_EQ(zeb_obj_pause(h), 0);
        ASSERT_TRUE(host->wait_for([&] { return state(*host) == ZEB_STATE_PAUSED; }));
        int empty = host->empty_picture_calls();
        ASSERT_TRUE(host->wait_for([&] { return host->empty_picture_calls() > empty + 2; }));
        before = host->pictures().size();
        zeb_obj_seek(h, 2);
        ASSERT_TRUE(host->wait_for([&] { return host->pictures().size() == before + 1; }));
        // The render thread goes on redrawing without a new picture.
        empty = host->empty_picture_calls();
        ASSERT_TRUE(host->wait_for([&] { return host->empty_picture_calls() > empty + 3; }));
        EXPECT_EQ(host->pictures().size(), before + 1);
        EXPECT_EQ(host->pictures().back(), all[50]);
        EXPECT_EQ(state(*host), ZEB_STATE_PAUSED);
        int64_t position = -1;
        EXPECT_EQ(zeb_obj_get_play_pos_by_second(h, &position), 0);
        EXPECT_EQ(position, 2);

        ASSERT_EQ(zeb_obj_play(h), 0);
        ASSERT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_END) == 1; }));
        std::vector<std::string> after = shown_since(before);
        EXPECT_TRUE(in_play_order(after, all));
        EXPECT_EQ(after.back(), all.back());
        close_and_wait(*host);
    }
}

TEST_F(ZebPlayerPlay, SilentMovieIsPacedAfterASeek)
{
    std::string path = fixture("silent.mp4");
    std::vector<std::string> all = frame_md5s(path);
    auto host = open(path);
    zeb_obj_handle h = host->handle();
    ASSERT_EQ(zeb_obj_play(h), 0);
    ASSERT_TRUE(host->wait_for([&] { return !host->pictures().empty(); }));
    auto start = std::chrono::steady_clock::now();
    zeb_obj_seek(h, 1);
    ASSERT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_END) == 1; }));
    EXPECT_GE(seconds_since(start), probe_duration(path) - 1 - 0.5);
    EXPECT_EQ(host->pictures().back(), all.back());
    close_and_wait(*host);
}

TEST_F(ZebPlayerPlay, RenderSwitchHandsEachPictureOnceOrTwice)
{
    std::string path = fixture("h264_aac.mp4");
    for (int on : {0, 1}) {
        SCOPED_TRACE(on);
        zeb_global_video_refresh_enabled(on);
        EXPECT_EQ(zeb_is_global_video_refresh_enabled(), on);
        auto host = open(path);
        ASSERT_EQ(zeb_obj_play(host->handle()), 0);
        ASSERT_TRUE(host->wait_for([&] { return host->pictures().size() >= 20; }));
        close_and_wait(*host);
        std::vector<std::string> shown = host->pictures();
        // testsrc changes every picture: runs of one hash are the repeats.
        // The picture the clock starts on is handed over once.
        size_t i = 1;
        while (i < shown.size()) {
            size_t run = 1;
            while (i + run < shown.size() && shown[i + run] == shown[i])
                ++run;
            EXPECT_EQ(run, on ? 2u : 1u) << i;
            i += run;
        }
    }
}

TEST_F(ZebPlayerPlay, VideoRefreshPausesAndComesBack)
{
    // A long movie comes back where it was; a short one is left paused.
    std::string path = make_media("long.avi", "-f lavfi -i testsrc=size=160x120:rate=5 " + kStereo +
                                                  "-t 65 -c:v mpeg4 -g 5 -c:a libmp3lame");
    auto host = open(path);
    zeb_obj_handle h = host->handle();
    ASSERT_EQ(zeb_obj_play(h), 0);
    ASSERT_TRUE(host->wait_for([&] {
        int64_t p = 0;
        zeb_obj_get_play_pos_by_second(h, &p);
        return p >= 1;
    }));
    zeb_enable_video_refresh(0);
    ASSERT_TRUE(host->wait_for([&] { return state(*host) == ZEB_STATE_PAUSED; }));
    int seeks = host->cmd_calls(ZEB_CMD_SLOT_SEEK);
    zeb_enable_video_refresh(1);
    ASSERT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_SEEK) == seeks + 1; }));
    ASSERT_TRUE(host->wait_for([&] { return state(*host) == ZEB_STATE_PLAYING; }));
    size_t shown = host->pictures().size();
    ASSERT_TRUE(host->wait_for([&] { return host->pictures().size() > shown; }));
    close_and_wait(*host);
}

TEST_F(ZebPlayerPlay, VideoRefreshOffReturnsWhileTheHostHoldsAPicture)
{
    std::string path = fixture("h264_aac.mp4");
    auto host = open(path);
    ASSERT_EQ(zeb_obj_play(host->handle()), 0);
    host->close_picture_gate();
    ASSERT_TRUE(host->wait_for([&] { return host->picture_waiting(); }));
    // The render thread waits for the host: the switch must not.
    std::atomic<int> returned{0};
    std::thread off([&] {
        zeb_enable_video_refresh(0);
        returned = 1;
    });
    bool done = host->wait_for([&] { return returned.load() == 1; }, 20);
    host->open_picture_gate();
    off.join();
    EXPECT_TRUE(done);
    ASSERT_TRUE(host->wait_for([&] { return state(*host) == ZEB_STATE_PAUSED; }));
    close_and_wait(*host);
}

// A pause made right after play, before anything was shown or while the
// host still draws the first picture, then play: the movie goes on from
// where it stood.
TEST_F(ZebPlayerPlay, APauseRightAfterPlayThenPlayGoesOn)
{
    std::string path = make_media("pause_8s.mp4", kVideo + kStereo +
                                                      "-t 8 -c:v libx264 -g 25 -pix_fmt yuv420p "
                                                      "-c:a aac");
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "while the first picture is drawn" : "before anything is shown");
        auto host = open(path);
        zeb_obj_handle h = host->handle();
        if (held)
            host->close_picture_gate();
        ASSERT_EQ(zeb_obj_play(h), 0);
        if (held)
            ASSERT_TRUE(host->wait_for([&] { return host->picture_waiting(); }));
        ASSERT_EQ(zeb_obj_pause(h), 0);
        ASSERT_TRUE(host->wait_for([&] { return state(*host) == ZEB_STATE_PAUSED; }));
        ASSERT_EQ(zeb_obj_play(h), 0);
        ASSERT_TRUE(host->wait_for([&] { return state(*host) == ZEB_STATE_PLAYING; }));
        host->open_picture_gate();
        int64_t position = -1;
        EXPECT_TRUE(host->wait_for([&] {
            zeb_obj_get_play_pos_by_second(h, &position);
            return position >= 3 && state(*host) == ZEB_STATE_PLAYING;
        })) << "at " << position << " s";
        close_and_wait(*host);
    }
}

std::atomic<float> g_video_effect{0};
std::atomic<float> g_audio_effect{0};

TEST_F(ZebPlayerPlay, EffectAndAudioRestartReachTheRenderThreads)
{
    auto host = open(fixture("h264_aac.mp4"));
    zeb_obj_handle h = host->handle();
    zeb_obj_set_render_callback_function(
        h, ZEB_RDR_VIDEO_EFFECT,
        [](void *, void *record) {
            g_video_effect = static_cast<zeb_video_effect *>(record)->values[0];
        },
        nullptr);
    zeb_obj_set_render_callback_function(
        h, ZEB_RDR_AUDIO_EFFECT,
        [](void *, void *record) {
            g_audio_effect = static_cast<zeb_audio_effect *>(record)->value;
        },
        nullptr);
    ASSERT_EQ(zeb_obj_play(h), 0);
    ASSERT_TRUE(host->wait_for([&] { return host->audio_calls(ZEB_RDR_AUDIO_RENDER) > 0; }));
    int opens = host->audio_calls(ZEB_RDR_AUDIO_OPEN);
    tagPlayEffect effect = {{0.25f, 0.5f, 0.5f, 0.75f}};
    ASSERT_EQ(zeb_set_play_effect(&effect), 0);
    ASSERT_TRUE(host->wait_for([&] { return g_video_effect.load() == 0.25f; }));
    ASSERT_TRUE(host->wait_for([&] { return g_audio_effect.load() == 0.75f; }));
    // A new sound level restarts the output: closed, then opened again.
    ASSERT_TRUE(host->wait_for([&] { return host->audio_calls(ZEB_RDR_AUDIO_OPEN) == opens + 1; }));
    ASSERT_EQ(zeb_obj_restart_audio_service(h), 0);
    ASSERT_TRUE(host->wait_for([&] { return host->audio_calls(ZEB_RDR_AUDIO_OPEN) == opens + 2; }));
    EXPECT_EQ(host->audio_calls(ZEB_RDR_AUDIO_CLOSE), 2);
    close_and_wait(*host);
}

TEST_F(ZebPlayerPlay, FileThatCannotBeOpenedStillReportsAtClose)
{
    TempDir dir;
    std::string path = dir.write("broken.mkv", std::string(5000, 'z'));
    PlayerRecordingHost &host = *new_host();
    zeb_obj_handle h = host.handle();
    ASSERT_EQ(zeb_obj_load(h, path.c_str()), 0);
    ASSERT_TRUE(host.wait_for([&] { return host.cmd_calls(ZEB_CMD_SLOT_OPENED) == 1; }));
    EXPECT_EQ(host.cmd_code(ZEB_CMD_SLOT_OPENED), ZEB_ERR_OPEN);
    close_and_wait(host);
    std::vector<std::string> reports = host.play_reports();
    ASSERT_EQ(reports.size(), 1u);
    zeb_play_report report;
    memcpy(&report, reports[0].data(), sizeof(report));
    EXPECT_EQ(report.result, ZEB_ERR_OPEN);
    EXPECT_STREQ(report.format_name, "mkv");
    std::vector<EngineReport> sent = PlayerRecordingHost::take_engine_reports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(le32(sent[0].bytes, 16), 0u);
    EXPECT_EQ(le32(sent[1].bytes, 16), uint32_t(ZEB_ERR_OPEN));
}

} // namespace
