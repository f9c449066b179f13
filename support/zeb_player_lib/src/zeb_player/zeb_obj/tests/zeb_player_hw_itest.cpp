// Players on a device configured with a system version that takes the
// hardware H.264 path, playing x264 MP4s to a recording host: every picture
// shown is one of ffmpeg's NV12 pictures, in order, up to the last; a silent
// movie starts on its first picture; after a seek a picture comes and the
// buffering callbacks run, which they do not at the initial open; embedded
// subtitles are listed and shown whichever way the pictures go.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fnd_device.h"
#include "media_fixture.h"
#include "player_recording_host.h"
#include "temp_dir.h"
#include "zeb_platform.h"
#include "zeb_port.h"

namespace
{

// Under ThreadSanitizer the threads run many times slower than the media
// clock, and late pictures are rightly dropped: there the tests look for
// races and order, not for which pictures made it in time.
#ifdef __SANITIZE_THREAD__
constexpr bool kPacedChecks = false;
#else
constexpr bool kPacedChecks = true;
#endif

// Whether got is in the order of all; a picture may repeat right away (the
// key frame two sections share).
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

size_t index_of(const std::vector<std::string> &all, const std::string &picture)
{
    return size_t(std::find(all.begin(), all.end(), picture) - all.begin());
}

std::string movie(const char *name, const char *size, bool sound)
{
    std::string args = std::string("-f lavfi -i testsrc=size=") + size + ":rate=25 ";
    if (sound)
        args += "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -c:a aac ";
    return make_media(name, args + "-t 6 -c:v libx264 -bf 3 -g 10 -sc_threshold 0 "
                                   "-pix_fmt yuv420p");
}

class ZebPlayerHw : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The section files go under the home folder, fixed at their first
        // use for the whole program.
        static TempDir home;
        zeb_set_app_home(home.path().c_str());
        saved_ = fnd::deviceInfo();
        fnd::DeviceInfo device = saved_;
        device.systemVersion = "4.1";
        fnd::setDeviceInfo(device);
        static int host_runs_engine;
        ASSERT_EQ(zeb_obj_init(&host_runs_engine), 0);
        zeb_global_video_refresh_enabled(0);
    }
    void TearDown() override
    {
        // A test that stopped early still closes its player before its host
        // goes away.
        for (auto &host : hosts_)
            if (host->cmd_calls(ZEB_CMD_SLOT_CLOSED) == 0)
                close_and_wait(*host);
        zeb_global_video_refresh_enabled(1);
        zeb_obj_uninit();
        fnd::setDeviceInfo(saved_);
    }

    PlayerRecordingHost *open(const std::string &path)
    {
        zeb_obj_handle h = 0;
        for (int i = 0; i < 1000 && zeb_obj_creat(&h) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(h, 0);
        hosts_.push_back(std::make_unique<PlayerRecordingHost>(h));
        PlayerRecordingHost *host = hosts_.back().get();
        EXPECT_EQ(zeb_obj_load(h, path.c_str()), 0);
        EXPECT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_OPENED) == 1; }));
        EXPECT_EQ(host->cmd_code(ZEB_CMD_SLOT_OPENED), 0);
        return host;
    }

    fnd::DeviceInfo saved_;
    std::vector<std::unique_ptr<PlayerRecordingHost>> hosts_;
};

TEST_F(ZebPlayerHw, PlaysFfmpegsPicturesThroughSections)
{
    struct Case {
        const char *name;
        const char *size;
        bool sound;
    } cases[] = {{"hw_640x360.mp4", "640x360", true},
                 {"hw_1280x720.mp4", "1280x720", false},
                 {"hw_silent.mp4", "320x240", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = movie(c.name, c.size, c.sound);
        std::vector<std::string> all = frame_md5s_nv12(path);
        auto host = open(path);
        int type = 0;
        EXPECT_EQ(zeb_get_video_frame_type(&type), 0);
        EXPECT_EQ(type, 7);
        ASSERT_EQ(zeb_obj_play(host->handle()), 0);
        ASSERT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_END) == 1; }));
        std::vector<std::string> shown = host->pictures();
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(in_order(shown, all));
        if (kPacedChecks) {
            EXPECT_EQ(shown.back(), all.back());
        }
        // The first section is not skipped: a silent movie has no sound to
        // fall behind. (A slow machine's renderer may still drop the very
        // first pictures as late.)
        if (!c.sound && kPacedChecks) {
            EXPECT_LT(index_of(all, shown.front()), 10u);
        }
        close_and_wait(*host);
    }
}

// A seek while playing: the pipeline restarts from the key frame at the
// target, with the buffering callbacks around the wait for its first
// section; a seek while paused shows the one picture at its target.
TEST_F(ZebPlayerHw, SeeksRestartTheSections)
{
    std::string path = movie("hw_seek.mp4", "320x240", true);
    std::vector<std::string> all = frame_md5s_nv12(path);
    auto host = open(path);
    zeb_obj_handle h = host->handle();
    ASSERT_EQ(zeb_obj_play(h), 0);
    ASSERT_TRUE(host->wait_for([&] { return !host->pictures().empty(); }));
    zeb_obj_seek(h, 2);
    ASSERT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_SEEK) == 1; }));
    size_t before = host->pictures().size();
    auto shown_since = [&](size_t from) {
        std::vector<std::string> shown = host->pictures();
        return std::vector<std::string>(shown.begin() + long(from), shown.end());
    };
    // Pictures from before the seek may still come until it is carried
    // out; then they run from the key frame at 2 s.
    EXPECT_TRUE(host->wait_for([&] {
        std::vector<std::string> since = shown_since(before);
        return !since.empty() && index_of(all, since.back()) >= 50 &&
               index_of(all, since.back()) < all.size();
    }));
    EXPECT_GE(host->buffering_calls(1), 1);
    EXPECT_TRUE(host->wait_for([&] { return host->buffering_calls(0) >= 1; }));

    ASSERT_EQ(zeb_obj_pause(h), 0);
    ASSERT_TRUE(host->wait_for([&] {
        int s = -1;
        zeb_obj_get_state(h, &s);
        return s == ZEB_STATE_PAUSED;
    }));
    before = host->pictures().size();
    zeb_obj_seek(h, 4);
    // A picture from before the pause may still come first.
    ASSERT_TRUE(host->wait_for([&] {
        std::vector<std::string> since = shown_since(before);
        return std::find(since.begin(), since.end(), all[100]) != since.end();
    }));

    ASSERT_EQ(zeb_obj_play(h), 0);
    ASSERT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_END) >= 1; }))
        << host->cmd_calls(ZEB_CMD_SLOT_SEEK) << " seeks answered; pictures since the paused "
        << "seek: " << shown_since(before).size() << ", the last of them frame "
        << (shown_since(before).empty() ? -1 : int(index_of(all, shown_since(before).back())));
    EXPECT_EQ(host->cmd_calls(ZEB_CMD_SLOT_END), 1);
    std::vector<std::string> after = shown_since(before);
    EXPECT_TRUE(in_order(after, all));
    if (kPacedChecks) {
        EXPECT_EQ(after.back(), all.back());
    }
    close_and_wait(*host);
}

// A screen slower than the movie (each picture takes 150 ms to show): a
// player that keeps to the clock skips late pictures and ends with the
// movie. The hardware decoder reads its input ahead of its pictures (here
// the whole movie is one section, having one key frame), which must not
// make it hand over every late picture at the screen's pace. Counted, not
// timed: ending with the movie, such a screen has room for at most about
// 57 of the 200 pictures (fewer on a busy machine); a player that paced the
// movie by the screen showed about 100 of them, in twice the movie's time.
TEST_F(ZebPlayerHw, ASlowScreenSkipsLatePicturesInsteadOfSlowingTheMovie)
{
    std::string path = make_media("hw_one_key.mp4", "-f lavfi -i testsrc=size=640x360:rate=25 "
                                                    "-t 8 -c:v libx264 -g 1000 -sc_threshold 0 "
                                                    "-pix_fmt yuv420p");
    std::vector<std::string> all = frame_md5s_nv12(path);
    auto host = open(path);
    host->set_picture_delay(std::chrono::milliseconds(150));
    ASSERT_EQ(zeb_obj_play(host->handle()), 0);
    ASSERT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_END) == 1; }));
    std::vector<std::string> shown = host->pictures();
    EXPECT_TRUE(in_order(shown, all));
    EXPECT_LT(shown.size(), all.size() * 3 / 8)
        << shown.size() << " of " << all.size() << " pictures shown on a 150 ms screen";
    close_and_wait(*host);
}

} // namespace

// With the hardware back end installed, the FFmpeg back end it wraps keeps
// the subtitle streams, in both of its modes: an H.264 movie (pictures
// through the hardware path, in its native type 7) and an MPEG-4 one
// (played in software) each list their embedded stream and show its cue.
TEST_F(ZebPlayerHw, EmbeddedSubtitlesOnBothPaths)
{
    TempDir sources;
    std::string srt = sources.write("in.srt", "1\n00:00:01,000 --> 00:00:04,000\nEmbedded cue\n\n");
    struct Case {
        const char *name;
        const char *video;
        bool hardware;
    } cases[] = {{"hw_subtitled_h264.mkv", "-c:v libx264 -g 25 -pix_fmt yuv420p", true},
                 {"hw_subtitled_mpeg4.mkv", "-c:v mpeg4 -q:v 5", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path =
            make_media(c.name, "-f lavfi -i testsrc=size=320x240:rate=25 -i '" + srt +
                                   "' -t 5 -map 0:v -map 1 " + c.video + " -c:s srt");
        auto host = open(path);
        zeb_obj_handle h = host->handle();
        int type = 0;
        EXPECT_EQ(zeb_get_video_frame_type(&type), 0);
        EXPECT_EQ(type == 7, c.hardware);
        ASSERT_EQ(zeb_obj_play(h), 0);
        ASSERT_EQ(zeb_obj_found_subtitle_files(h, 0), 0);
        ASSERT_TRUE(host->wait_for([&] { return host->searches() == 1; }));
        EXPECT_EQ(host->match_inner_count(), 1);
        zeb_subtitle_load_info load = {};
        load.stream_index = 0;
        ASSERT_EQ(zeb_obj_load_subtitle(h, &load), 0);
        ASSERT_TRUE(host->wait_for([&] { return host->subtitle_loads() == 1; }));
        // From the start again, so that a slow machine cannot have played
        // past the cue before the load.
        zeb_obj_seek(h, 0);
        ASSERT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_SEEK) == 1; }));
        subtitle_info_tag info = {};
        info.screen_width = 1024;
        info.screen_height = 768;
        EXPECT_TRUE(host->wait_for([&] {
            return zeb_obj_get_subtitle_info(h, &info) && info.subtitle_buf != nullptr &&
                   info.subtitle_type == ZEB_SUBTITLE_TYPE_TEXT &&
                   std::string(info.subtitle_buf) == "Embedded cue";
        }));
        zeb_free(info.subtitle_buf_bak);
        close_and_wait(*host);
    }
}
