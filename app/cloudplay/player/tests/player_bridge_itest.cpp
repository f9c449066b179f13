// The player bridge playing ffmpeg-made files through the real player
// library: pictures drawn by the GLES 2 renderer in a headless video view
// (surfaceless EGL) and read back, sound through OpenAL Soft's wave back
// end into a WAV file. A paused seek's picture is ffmpeg's frame at that
// time converted with BT.601 video range; the WAV holds the movie's two
// tones for its length; the observer hears every step in order. A copy of
// a frame read back during playback (PNG) and of the sound (WAV) is left
// in player_bridge_artifacts/ of the build folder beside the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio_service.h"
#include "bridge_recorder_helper.h"
#include "fnd_clock.h"
#include "fnd_device.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "media_fixture.h"
#include "nb_modular_player.h"
#include "openal_wave.h"
#include "temp_dir.h"
#include "ui_gl_layer.h"
#include "ui_image.h"
#include "ui_window.h"
#include "video_view.h"
#include "zeb_obj_api.h"

namespace
{

constexpr int kRate = 44100;

struct Movie {
    const char *name;
    int width, height;
    std::string args;
};

std::string tones()
{
    // 440 Hz on the left, 1 kHz on the right.
    return "-f lavfi -i sine=frequency=440:sample_rate=44100 "
           "-f lavfi -i sine=frequency=1000:sample_rate=44100 "
           "-filter_complex [1:a][2:a]amerge=inputs=2[a] -map 0:v -map [a] ";
}

std::string movie(const Movie &m)
{
    return make_media(m.name, "-f lavfi -i testsrc=size=" + std::to_string(m.width) + "x" +
                                  std::to_string(m.height) + ":rate=25 " + tones() + m.args);
}

const Movie kMovies[] = {
    {"bridge_h264_aac.mp4", 320, 240, "-t 3 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac"},
    {"bridge_mpeg4_mp3.avi", 320, 240, "-t 3 -c:v mpeg4 -g 25 -q:v 2 -c:a libmp3lame"},
    {"bridge_h264_aac_720.mp4", 1280, 720, "-t 3 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac"},
};

// The subtitle tests' movie: long enough that its cue and the time after
// it each last seconds (see subtitleShowsAtItsTimesAndClears).
const Movie kSubtitledMovie = {"bridge_h264_aac_12s.mp4", 320, 240,
                               "-t 12 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac"};

// ffmpeg's picture at `seconds`, converted as the renderer converts.
std::string ffmpegRgb(const std::string &path, int seconds)
{
    std::string out;
    run_command("ffmpeg -v error -ss " + std::to_string(seconds) + " -i " + path +
                    " -frames:v 1 -vf scale=in_range=tv:in_color_matrix=bt601,format=rgb24 "
                    "-f rawvideo -",
                &out);
    return out;
}

// Pixels of the read-back frame against ffmpeg's, in flat 9 x 9 areas (so
// that chroma, which the two upsample differently, is flat there too);
// the renderer puts the picture 2 texels into its canvas. Answers the
// number compared, or -1 at the first one off by more than 3.
int compareFlat(const ui::Image &frame, const std::string &rgb, int width, int height,
                std::string *why)
{
    auto at = [&](int x, int y, int c) {
        return int(uint8_t(rgb[(size_t(y) * width + x) * 3 + c]));
    };
    int compared = 0;
    for (int y = 4; y < height - 6; y += 3)
        for (int x = 4; x < width - 6; x += 3) {
            bool flat = true;
            for (int dy = -4; dy <= 4 && flat; ++dy)
                for (int dx = -4; dx <= 4 && flat; ++dx)
                    for (int c = 0; c < 3; ++c)
                        flat = flat && std::abs(at(x + dx, y + dy, c) - at(x, y, c)) <= 1;
            if (!flat)
                continue;
            ui::Color got = frame.pixelAt(x + 2, y + 2);
            int g[3] = {int(std::lround(got.red * 255)), int(std::lround(got.green * 255)),
                        int(std::lround(got.blue * 255))};
            for (int c = 0; c < 3; ++c)
                if (std::abs(g[c] - at(x, y, c)) > 3) {
                    *why = "at " + std::to_string(x) + "," + std::to_string(y) + " channel " +
                           std::to_string(c) + ": " + std::to_string(g[c]) + " vs " +
                           std::to_string(at(x, y, c));
                    return -1;
                }
            compared++;
        }
    return compared;
}

// One channel of the WAV in 10 ms blocks: a block sounds when it holds a
// sample above 1000. The tone is counted in sounding stretches only, as
// crossings from below -500 to above 0 (the near-silence of a paused
// source does not count), over the time from each stretch's first crossing
// to its last: whole blocks would count the silent part of the blocks at
// either end of a stretch as tone.
struct Channel {
    double seconds = 0;  // sounding in all
    double last_run = 0; // the last unbroken sounding stretch
    double hertz = 0;
};

Channel measure(const std::vector<int16_t> &samples, int channel)
{
    constexpr size_t kBlock = kRate / 100;
    std::vector<int16_t> s;
    for (size_t i = size_t(channel); i < samples.size(); i += 2)
        s.push_back(samples[i]);
    Channel out;
    size_t sounding = 0, run = 0;
    // The crossings of the current stretch, then of all ended stretches.
    size_t first = 0, last = 0;
    int crossings = 0;
    double periods = 0, span = 0;
    bool low = false;
    auto endStretch = [&] {
        if (crossings > 1) {
            periods += crossings - 1;
            span += double(last - first) / kRate;
        }
        crossings = 0;
        low = false;
    };
    for (size_t b = 0; b + kBlock <= s.size(); b += kBlock) {
        bool loud = false;
        for (size_t i = b; i < b + kBlock; ++i)
            loud = loud || std::abs(int(s[i])) > 1000;
        if (!loud) {
            run = 0;
            endStretch();
            continue;
        }
        sounding++;
        run++;
        out.last_run = double(run) / 100;
        for (size_t i = b; i < b + kBlock; ++i) {
            if (s[i] < -500)
                low = true;
            else if (low && s[i] >= 0) {
                if (crossings++ == 0)
                    first = i;
                last = i;
                low = false;
            }
        }
    }
    endStretch();
    out.seconds = double(sounding) / 100;
    out.hertz = span > 0 ? periods / span : 0;
    return out;
}

std::vector<int16_t> samplesOf(const std::string &path)
{
    std::string pcm = decode_s16le(path, 2);
    std::vector<int16_t> samples(pcm.size() / 2);
    memcpy(samples.data(), pcm.data(), samples.size() * 2);
    return samples;
}

class PlayerBridge : public ::testing::TestWithParam<Movie>
{
  protected:
    // The library's own folders go under the application's home, and the
    // hardware path fixes its section folder at its first use for the rest
    // of the process: every test has the program's own home.
    static TempDir &programHome()
    {
        static TempDir home;
        return home;
    }
    static void SetUpTestSuite() { fnd::setHomeDirectory(programHome().path()); }
    // The library's threads end with it.
    static void TearDownTestSuite() { NBModularPlayer::init()->zebUnInit(); }

    void SetUp() override
    {
        openal_wave_file(kRate);
        fnd::RunLoop::main().bindToCurrentThread();
        fnd::RunLoop::main().reset();
        fnd::UserDefaults::setStandardPath(dir_.file("defaults.plist"));
        bridge_ = NBModularPlayer::init();
        recorder_ = std::make_shared<BridgeRecorder>();
        bridge_->playerSetObservation(recorder_);
    }
    void TearDown() override
    {
        zeb_global_video_refresh_enabled(1);
        // A test that failed half way still frees its player slot.
        if (bridge_ && bridge_->getCurrentZebHandle() > 0 && bridge_->close() == 0)
            waitFor([&] { return recorder_->count("close") > 0; }, 10);
        bridge_.reset();
        window_.reset();
        fnd::RunLoop::main().reset();
        // The next test's library chooses its back end on the machine's
        // own device again.
        if (savedDevice_) {
            NBModularPlayer::init()->zebUnInit();
            fnd::setDeviceInfo(*savedDevice_);
        }
    }

    // The library started again on a device of that system version, which
    // chooses the decoder back end at the library's start (a tablet
    // version from 4.1 on takes the hardware H.264 path).
    void restartOnSystemVersion(const std::string &version)
    {
        if (!savedDevice_)
            savedDevice_ = fnd::deviceInfo();
        fnd::DeviceInfo device = *savedDevice_;
        device.systemVersion = version;
        fnd::setDeviceInfo(device);
        bridge_.reset();
        NBModularPlayer::init()->zebUnInit();
        bridge_ = NBModularPlayer::init();
        bridge_->playerSetObservation(recorder_);
    }

    // A key window of the movie's size holding a video view of that size.
    void showView(int width, int height)
    {
        window_ = std::make_shared<ui::Window>(ui::Rect(0, 0, width, height));
        window_->makeKeyAndVisible();
        view_ = videoView::initWithFrame(ui::Rect(0, 0, width, height));
        ASSERT_TRUE(view_->renderer()) << "no GLES 2 on surfaceless EGL";
        window_->addSubview(view_);
        bridge_->setVideoRenderObject(view_);
    }

    // A player slot frees once the last player's control thread has ended,
    // a little after its close was reported.
    bool load(const std::string &path)
    {
        return waitFor([&] { return bridge_->load(path) == 0; }, 10);
    }

    bool waitFor(const std::function<bool()> &cond, double seconds = 30)
    {
        return fnd::RunLoop::main().runUntil(cond, seconds);
    }

    bool reported(const std::string &name, int times = 1)
    {
        return waitFor([&] { return recorder_->count(name) >= times; });
    }

    int state()
    {
        int s = -1;
        bridge_->getCurPlayState(&s);
        return s;
    }

    void closeAndWaitForSound()
    {
        ASSERT_EQ(bridge_->close(), 0);
        ASSERT_TRUE(reported("close"));
        // The sound output goes with the close; the WAV is then complete.
        ASSERT_TRUE(waitFor([] { return is_init_audio_service() == 0; }));
    }

    TempDir dir_;
    std::optional<fnd::DeviceInfo> savedDevice_;
    std::shared_ptr<NBModularPlayer> bridge_;
    std::shared_ptr<BridgeRecorder> recorder_;
    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<videoView> view_;
};

TEST_P(PlayerBridge, PlaysPicturesAndSoundInOrder)
{
    const Movie &m = GetParam();
    std::string path = movie(m);
    showView(m.width, m.height);
    ASSERT_TRUE(load(path));
    ASSERT_TRUE(reported("load"));
    EXPECT_EQ(recorder_->reports[0].code, 0);
    EXPECT_TRUE(bridge_->setVideoRect());

    ASSERT_EQ(bridge_->play(), 0);
    ASSERT_TRUE(reported("play"));
    auto layer = view_->glLayer();
    ASSERT_TRUE(waitFor([&] { return layer->latestFrame() != nullptr; }));
    std::filesystem::create_directories(PLAYER_BRIDGE_ARTIFACTS);
    std::string stem = std::string(PLAYER_BRIDGE_ARTIFACTS "/") + m.name;
    fnd::Data png = layer->latestFrame()->pngData();
    EXPECT_TRUE(write_whole_file(stem + ".png", std::string(png.begin(), png.end())));

    ASSERT_EQ(bridge_->pause(), 0);
    ASSERT_TRUE(reported("pause"));
    ASSERT_TRUE(waitFor([&] { return state() == ZEB_STATE_PAUSED; }));
    ASSERT_EQ(bridge_->setSeek(1), 0);
    ASSERT_TRUE(reported("seek"));
    // The paused seek's picture, once drawn, stays: wait until it matches.
    std::string want = ffmpegRgb(path, 1);
    ASSERT_EQ(want.size(), size_t(m.width) * m.height * 3);
    std::string why;
    int compared = -1;
    waitFor(
        [&] {
            compared = compareFlat(*layer->latestFrame(), want, m.width, m.height, &why);
            return compared > 0;
        },
        20);
    EXPECT_GT(compared, 500) << why;
    int64_t position = -1;
    EXPECT_EQ(bridge_->getCurrentPos(&position), 0);
    EXPECT_EQ(position, 1);

    ASSERT_EQ(bridge_->play(), 0);
    ASSERT_TRUE(reported("end"));
    closeAndWaitForSound();
    EXPECT_EQ(recorder_->sequence(), "load play pause seek play end close");

    // The sound: both tones, on their own sides, for as long as ffmpeg's
    // decode of what was played.
    std::filesystem::copy_file(openal_wave_file(), stem + ".wav",
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<int16_t> heard = samplesOf(openal_wave_file());
    Channel left = measure(heard, 0), right = measure(heard, 1);
    double decoded = double(samplesOf(path).size()) / 2 / kRate;
    EXPECT_NEAR(left.hertz, 440, 8);
    EXPECT_NEAR(right.hertz, 1000, 15);
    // From the seek at 1 s to the end, unbroken (how much sounded before
    // the pause depends on how soon it came).
    EXPECT_NEAR(left.last_run, decoded - 1, 0.1);
    EXPECT_NEAR(right.last_run, decoded - 1, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Movies, PlayerBridge, ::testing::ValuesIn(kMovies),
                         [](const ::testing::TestParamInfo<Movie> &info) {
                             std::string name = info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !isalnum(c); }, '_');
                             return name;
                         });

class PlayerBridgeControl : public PlayerBridge
{
  protected:
    // An .srt loaded while the H.264 movie plays shows its text in the
    // overlay label at its times and clears after; the tick runs on the
    // main run loop's clock.
    //
    // The tick asks for the text at the time of the last picture shown, and
    // the player keeps time by the sound: on a loaded machine whose decoder
    // falls behind, the late pictures are dropped and the picture (so the
    // text's time) jumps by a second or more. The cue therefore lasts four
    // seconds and is entered by a seek, whose target is the shown time at
    // once and whose first picture always shows; the movie then plays on
    // for six and a half seconds after the cue's end.
    void subtitleShowsAtItsTimesAndClears()
    {
        fnd::clockUseVirtual(true);
        std::string path = movie(kSubtitledMovie);
        std::string srt = dir_.write("bridge.srt", "1\n00:00:01,500 --> 00:00:05,500\n"
                                                   "Hello from the bridge\n\n");
        showView(320, 240);
        ASSERT_TRUE(load(path));
        ASSERT_TRUE(reported("load"));
        zeb_get_video_frame_type(&pictureType_);
        ASSERT_TRUE(bridge_->setVideoRect());
        // The player loads subtitles while it plays.
        ASSERT_EQ(bridge_->play(), 0);
        ASSERT_EQ(bridge_->loadSubtitleWithPath(srt), 0);
        ASSERT_TRUE(waitFor([&] { return bridge_->hasSubtitleTimer(); }));
        EXPECT_EQ(bridge_->getSubtitleExistType(), 3);
        // Into the cue, still playing: the tick (on the main run loop's
        // clock, moved at every look) shows the cue while its time plays,
        // then clears it.
        bridge_->setSeek(2);
        ASSERT_TRUE(reported("seek"));
        auto shows = [&](const std::string &text) {
            return waitFor(
                [&] {
                    fnd::RunLoop::main().advance(200);
                    auto label = view_->subtitleLabel();
                    return label && label->text() == text && !label->isHidden();
                },
                20);
        };
        ASSERT_TRUE(shows("Hello from the bridge"));
        int64_t position = -1;
        bridge_->getCurrentPos(&position);
        EXPECT_GE(position, 2);
        EXPECT_LE(position, 5);
        EXPECT_EQ(view_->subtitleLabel()->frame().origin.y, 548);
        ASSERT_TRUE(shows(""));
        bridge_->getCurrentPos(&position);
        EXPECT_GE(position, 5);

        bridge_->unloadSubtitle();
        EXPECT_FALSE(bridge_->hasSubtitleTimer());
        EXPECT_FALSE(view_->subtitleLabel());
        closeAndWaitForSound();
        fnd::clockUseVirtual(false);
    }

    int pictureType_ = -1; // the library's picture type of the movie
};

// A load while rendering is off reports only once it is on again.
TEST_F(PlayerBridgeControl, ALoadInTheBackgroundReportsWhenRenderingComesBack)
{
    std::string path = movie(kMovies[0]);
    showView(320, 240);
    zeb_global_video_refresh_enabled(0);
    ASSERT_TRUE(load(path));
    // Once the movie is open the open handler waits: nothing reaches the
    // observer.
    int width = 0;
    ASSERT_TRUE(waitFor([&] { return bridge_->getMovieWidth(&width) == 0 && width == 320; }));
    fnd::RunLoop::main().runUntil([] { return false; }, 0.3);
    EXPECT_EQ(recorder_->count("load"), 0);
    zeb_global_video_refresh_enabled(1);
    ASSERT_TRUE(reported("load"));
    closeAndWaitForSound();
}

// Rendering goes off during playback while a rectangle change is pending:
// the render thread applies it itself, so switching off returns.
TEST_F(PlayerBridgeControl, APendingChangeWhileRenderingGoesOffReturns)
{
    std::string path = movie(kMovies[2]);
    showView(320, 240);
    ASSERT_TRUE(load(path));
    ASSERT_TRUE(reported("load"));
    ASSERT_TRUE(bridge_->setVideoRect());
    ASSERT_EQ(bridge_->play(), 0);
    ASSERT_TRUE(waitFor([&] { return view_->glLayer()->latestFrame() != nullptr; }));
    OV_RECT rect = {0, 0, 160, 120}, src = {0, 0, 1280, 720};
    view_->update_video_rect(&rect, &src);
    bridge_->setRenderEnable(false); // waits for the renderers to go idle
    bridge_->setRenderEnable(true);
    // A short movie comes back paused: the next picture applies the change.
    ASSERT_EQ(bridge_->play(), 0);
    ASSERT_TRUE(waitFor([&] { return !view_->renderer()->geometry().need_update_rect; }));
    EXPECT_EQ(view_->renderer()->geometry().video_rect.right, 160);
    closeAndWaitForSound();
}

// No report reaches a bridge that went: the observer of a dropped bridge
// hears nothing more, and the library's late callbacks find no bridge.
TEST_F(PlayerBridgeControl, NothingReachesAReleasedBridge)
{
    std::string path = movie(kMovies[0]);
    showView(320, 240);
    ASSERT_TRUE(load(path));
    ASSERT_TRUE(reported("load"));
    ASSERT_TRUE(bridge_->setVideoRect());
    ASSERT_EQ(bridge_->play(), 0);
    int handle = bridge_->getCurrentZebHandle();
    ASSERT_TRUE(waitFor([&] { return view_->glLayer()->latestFrame() != nullptr; }));
    ASSERT_EQ(bridge_->close(), 0);
    bridge_.reset(); // the callbacks of the closing player find no bridge
    size_t before = recorder_->reports.size();
    ASSERT_TRUE(waitFor([&] {
        int s = 0;
        return zeb_obj_get_state(handle, &s) != 0 || s == ZEB_STATE_CLOSED;
    }));
    fnd::RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_EQ(recorder_->reports.size(), before);
    // The bridge took its sound output with it: the next one has sound.
    EXPECT_EQ(is_init_audio_service(), 0);
}

TEST_F(PlayerBridgeControl, SubtitleTextShowsAtItsTimesAndClears)
{
    subtitleShowsAtItsTimesAndClears();
    EXPECT_NE(pictureType_, 7) << "FFmpeg's pictures";
}

// The same on a device whose system version takes the hardware H.264 path:
// the cue follows that path's clock.
TEST_F(PlayerBridgeControl, SubtitleTextShowsAtItsTimesOnTheHardwarePath)
{
    restartOnSystemVersion("4.1");
    subtitleShowsAtItsTimesAndClears();
    EXPECT_EQ(pictureType_, 7) << "the hardware path's pictures";
}

// On a device whose system version takes the hardware H.264 path, the
// section files the path writes go under the application's home, and
// nothing into the folder the program was started in.
TEST_F(PlayerBridgeControl, TheHardwarePathWritesItsSectionsUnderTheHome)
{
    restartOnSystemVersion("4.1");
    std::string started = std::filesystem::current_path().string() + "/tmp/_inner_data_";
    bool there_before = std::filesystem::exists(started);

    std::string path = movie(kMovies[0]);
    showView(320, 240);
    ASSERT_TRUE(load(path));
    ASSERT_TRUE(reported("load"));
    ASSERT_EQ(bridge_->play(), 0);
    ASSERT_TRUE(reported("end"));
    EXPECT_TRUE(std::filesystem::is_directory(programHome().file("tmp/_inner_data_")));
    EXPECT_EQ(std::filesystem::exists(started), there_before);
    closeAndWaitForSound();
}

} // namespace

// Paused, sought and paused on for four seconds, then played: the play
// goes on from the seek's target, second by second. The player's clock
// ran from the target while paused, and the decoder, short of buffers,
// skipped every picture up to where it had run: the picture stood still
// for the pause's length, then jumped four seconds on.
TEST_F(PlayerBridgeControl, APlayAfterAPausedSeekGoesOnFromItsTarget)
{
    std::string path = movie(kSubtitledMovie);
    showView(320, 240);
    ASSERT_TRUE(load(path));
    ASSERT_TRUE(reported("load"));
    ASSERT_EQ(bridge_->play(), 0);
    int64_t pos = 0;
    ASSERT_TRUE(waitFor([&] { return bridge_->getCurrentPos(&pos) == 0 && pos >= 1; }));
    ASSERT_EQ(bridge_->pause(), 0);
    ASSERT_TRUE(waitFor([&] { return state() == ZEB_STATE_PAUSED; }));
    ASSERT_EQ(bridge_->setSeek(4), 0);
    ASSERT_TRUE(reported("seek"));
    ASSERT_TRUE(waitFor([&] {
        return state() == ZEB_STATE_PAUSED && bridge_->getCurrentPos(&pos) == 0 && pos == 4;
    }));
    waitFor([] { return false; }, 4);
    ASSERT_EQ(bridge_->play(), 0);
    // The seconds shown from the target on. A loaded machine may drop late
    // pictures, a second's worth at worst; the fault skipped the pause's
    // four.
    std::vector<int64_t> shown{4};
    ASSERT_TRUE(waitFor([&] {
        if (bridge_->getCurrentPos(&pos) == 0 && pos != shown.back())
            shown.push_back(pos);
        return shown.size() >= 3;
    }));
    EXPECT_LE(shown[1], 6) << "after 4: " << shown[1] << ", " << shown[2];
    EXPECT_GT(shown[1], 4);
}
