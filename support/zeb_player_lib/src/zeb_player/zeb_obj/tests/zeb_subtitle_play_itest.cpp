// Subtitles of a playing movie, asked for as the host asks: the text shown
// at each rendered picture's time must be the cue that ffprobe places
// there, for the embedded SRT and ASS streams of an ffmpeg-made MKV (after
// seeking back) and for a Big5 SRT file found beside the movie.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media_fixture.h"
#include "player_recording_host.h"
#include "spu_unit_helper.h"
#include "sub_match.h"
#include "temp_dir.h"
#include "zeb_obj_internal.h"
#include "zeb_platform.h"

namespace
{

// The first cue is shorter than half a second: cut to whole seconds it
// would never show.
const char kSrt[] = "1\n00:00:00,600 --> 00:00:00,900\nShort one\n\n"
                    "2\n00:00:01,800 --> 00:00:02,700\nSecond cue\n\n";
const std::vector<std::string> kSrtTexts = {"Short one", "Second cue"};
// Long enough for the charset detector to name Big5.
const char kBig5Srt[] = "1\n00:00:00,600 --> 00:00:00,900\n這是繁體中文字幕的第一句對白\n\n"
                        "2\n00:00:01,800 --> 00:00:02,700\n我們明天早上在車站見面好嗎\n\n";
const std::vector<std::string> kBig5Texts = {"這是繁體中文字幕的第一句對白",
                                             "我們明天早上在車站見面好嗎"};
const char kAss[] =
    "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,"
    "0,1,1,0,2,10,10,10,1\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:00.40,0:00:01.50,Default,,0,0,0,,Ass line\n";
const std::vector<std::string> kAssTexts = {"Ass line"};

// A cue's edges are kept in whole centiseconds or frames of its file, and a
// picture's time in microseconds: a picture on an edge may fall either side.
constexpr double kMargin = 0.1;

struct Cue {
    double start;
    double end;
    std::string text;
};

struct Sample {
    double t;
    std::string text;       // a text answer
    subtitle_info_tag info; // as answered
    uint8_t first_pixel[4]; // of a picture answer
};

// The cues of subtitle stream `stream` as ffprobe times them; the empty
// samples an MP4 puts between cues (a zero text length) are no cues.
std::vector<Cue> probe_cues(const std::string &path, int stream,
                            const std::vector<std::string> &texts)
{
    std::istringstream lines(probe(path, "-select_streams s:" + std::to_string(stream) +
                                             " -show_entries packet=pts_time,duration_time,size"));
    std::vector<Cue> cues;
    std::string line;
    while (std::getline(lines, line) && cues.size() < texts.size()) {
        double start = 0, duration = 0;
        long size = 0;
        if (sscanf(line.c_str(), "%lf,%lf,%ld", &start, &duration, &size) != 3 || size <= 2)
            continue;
        cues.push_back({start, start + duration, texts[cues.size()]});
    }
    EXPECT_EQ(cues.size(), texts.size());
    return cues;
}

// Cues written in an SRT: the reader's times, not a container's.
std::vector<Cue> srt_cues(const std::vector<std::string> &texts)
{
    return {{0.6, 0.9, texts[0]}, {1.8, 2.7, texts[1]}};
}

void expect_shown_as(const std::vector<Sample> &samples, const std::vector<Cue> &cues)
{
    for (const Cue &cue : cues) {
        bool seen = false;
        for (const Sample &s : samples)
            seen = seen || (s.t >= cue.start && s.t < cue.end && s.text == cue.text);
        EXPECT_TRUE(seen) << cue.text << " at " << cue.start;
    }
    for (const Sample &s : samples) {
        const Cue *inside = nullptr;
        bool near = false;
        for (const Cue &cue : cues) {
            if (s.t >= cue.start + kMargin && s.t <= cue.end - kMargin)
                inside = &cue;
            if (s.t > cue.start - kMargin && s.t < cue.end + kMargin)
                near = true;
        }
        if (inside != nullptr) {
            EXPECT_EQ(s.text, inside->text) << "at " << s.t;
        } else if (!near) {
            EXPECT_EQ(s.text, "") << "at " << s.t;
        }
    }
}

// The subtitle report of the n-th load.
zeb_subtitle_report report_of(PlayerRecordingHost &host, size_t n)
{
    zeb_subtitle_report report = {};
    std::vector<std::string> reports = host.subtitle_reports();
    if (n < reports.size())
        memcpy(&report, reports[n].data(), sizeof(report));
    return report;
}

// film.idx and film.sub in dir: one 720 x 130 white sub-picture on a
// 720 x 480 frame, shown from 1 s for 88 x 1024 ticks (about 1 s).
void write_vobsub(const TempDir &dir)
{
    spu_bitmap bitmap{720, 130, std::vector<uint8_t>(720 * 130, 3)};
    const uint8_t palette[4] = {15, 10, 5, 0};
    const uint8_t alpha[4] = {15, 15, 8, 0};
    sub_writer sub;
    size_t at = sub.subtitle(
        0, 90000, spu_make_unit(bitmap, 0, 340, palette, alpha, {{0, {0x01}}, {88, {0x02}}}));
    dir.write("film.sub", sub.bytes);
    std::string colours;
    for (int i = 0; i < 16; ++i)
        colours += std::string(i > 0 ? ", " : "") + (i == 15 ? "ffffff" : "000000");
    char line[96];
    snprintf(line, sizeof(line), "timestamp: 00:00:01:000, filepos: %09zx\n", at);
    dir.write("film.idx",
              "size: 720x480\npalette: " + colours + "\nlangidx: 0\nid: en, index: 0\n" + line);
}

// The picture answers: none outside the sub-picture's second, and at
// least one inside it, whole and placed on the 1024 x 768 screen below the
// letterboxed 720 x 480 picture.
void expect_dvd_picture(const std::vector<Sample> &samples)
{
    bool drawn = false;
    for (const Sample &s : samples) {
        bool shown = s.info.subtitle_buf != nullptr;
        if (s.t < 0.9 || s.t > 2.2) {
            EXPECT_FALSE(shown) << "at " << s.t;
        }
        if (!shown)
            continue;
        drawn = true;
        EXPECT_EQ(s.info.subtitle_type, ZEB_SUBTITLE_TYPE_PICTURE);
        EXPECT_EQ(s.info.subtitle_width, 720);
        EXPECT_EQ(s.info.subtitle_height, 130);
        EXPECT_EQ(s.info.left, 0);
        EXPECT_EQ(s.info.right, 1024);
        EXPECT_EQ(s.info.bottom, 709); // 682 shown rows, centred, 16 up
        EXPECT_EQ(s.info.top, 525);    // 130 of 480 rows of 682
        EXPECT_GT(s.first_pixel[0], 15);
        EXPECT_NE(s.first_pixel[3], 0);
    }
    EXPECT_TRUE(drawn);
}

class ZebSubtitlePlay : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        static int host_runs_engine;
        ASSERT_EQ(zeb_obj_init(&host_runs_engine), 0);
    }
    void TearDown() override { zeb_obj_uninit(); }

    static std::unique_ptr<PlayerRecordingHost> open(const std::string &path)
    {
        zeb_obj_handle h = 0;
        for (int i = 0; i < 1000 && zeb_obj_creat(&h) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto host = std::make_unique<PlayerRecordingHost>(h);
        EXPECT_EQ(zeb_obj_load(h, path.c_str()), 0);
        EXPECT_TRUE(host->wait_for([&] { return host->cmd_calls(ZEB_CMD_SLOT_OPENED) == 1; }));
        EXPECT_EQ(zeb_obj_play(h), 0);
        EXPECT_TRUE(host->wait_for([&] { return !host->pictures().empty(); }));
        return host;
    }

    static double rendered(zeb_obj_handle h)
    {
        return double(zeb_find_player(h)->last_rendered_video_ts.load()) / 1000000.0;
    }

    // Seeks to the start and waits until the seek is carried out: the
    // movie plays from 0 again, whether it was still playing or had ended.
    static void play_from_start(PlayerRecordingHost &host)
    {
        zeb_obj_handle h = host.handle();
        int seeks = host.cmd_calls(ZEB_CMD_SLOT_SEEK);
        zeb_obj_seek(h, 0);
        EXPECT_TRUE(host.wait_for([&] { return host.cmd_calls(ZEB_CMD_SLOT_SEEK) == seeks + 1; }));
        EXPECT_TRUE(host.wait_for([&] { return rendered(h) < 0.3; }));
    }

    // The subtitle shown at the rendered time: the render thread is held at
    // its next picture meanwhile, so that the time the answer is for stays
    // the one read, however long the answer takes.
    static Sample sample_shown(PlayerRecordingHost &host, subtitle_info_tag *info)
    {
        zeb_obj_handle h = host.handle();
        host.close_picture_gate();
        EXPECT_TRUE(host.wait_for([&] { return host.picture_waiting(); }));
        double t = rendered(h);
        int shown = zeb_obj_get_subtitle_info(h, info);
        host.open_picture_gate();
        Sample sample = {t, "", *info, {}};
        if (shown && info->subtitle_type == ZEB_SUBTITLE_TYPE_TEXT)
            sample.text = info->subtitle_buf;
        else if (shown)
            memcpy(sample.first_pixel, info->subtitle_buf, 4);
        return sample;
    }

    // Loads while the movie plays from the start (the subtitle thread
    // carries a load out only during play), waits for the load's callback,
    // then plays from the start again and polls the shown subtitle every
    // 20 ms up to `until` seconds.
    static std::vector<Sample> load_and_play(PlayerRecordingHost &host,
                                             const zeb_subtitle_load_info &load, double until)
    {
        zeb_obj_handle h = host.handle();
        play_from_start(host);
        int loads = host.subtitle_loads();
        EXPECT_EQ(zeb_obj_load_subtitle(h, &load), 0);
        EXPECT_TRUE(host.wait_for([&] { return host.subtitle_loads() == loads + 1; }));
        play_from_start(host);
        subtitle_info_tag info = {};
        info.screen_width = 1024;
        info.screen_height = 768;
        std::vector<Sample> samples;
        for (int i = 0; i < 2000; ++i) {
            samples.push_back(sample_shown(host, &info));
            if (samples.back().t >= until)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        zeb_free(info.subtitle_buf_bak);
        return samples;
    }
};

TEST_F(ZebSubtitlePlay, EmbeddedStreamsAndBig5FileShowTheirCuesOnTime)
{
    TempDir sources;
    std::string srt = sources.write("in.srt", kSrt);
    std::string ass = sources.write("in.ass", kAss);
    std::string made = make_media(
        "subtitled.mkv", "-f lavfi -i testsrc=size=320x240:rate=25 -i '" + srt + "' -i '" + ass +
                             "' -t 6 -map 0:v -map 1 -map 2 -c:v libx264 -g 25 "
                             "-pix_fmt yuv420p -c:s:0 srt -c:s:1 ass -metadata:s:s:1 title=Signs");
    // Long enough that every load below comes while it still plays.
    TempDir dir;
    std::string movie = dir.file("Movie.2012.mkv");
    ASSERT_EQ(run_command("cp '" + made + "' '" + movie + "'"), 0);
    std::string big5 = dir.file("Movie.2012.chs.srt");
    ASSERT_EQ(run_command("printf '%s' '" + std::string(kBig5Srt) +
                          "' | iconv -f UTF-8 -t BIG5 > '" + big5 + "'"),
              0);
    dir.write("movie.2012.srt", kSrt); // another case: listed after the matches
    dir.write("Movie.2012.txt", kSrt); // not a subtitle extension

    auto host = open(movie);
    zeb_obj_handle h = host->handle();

    ASSERT_EQ(zeb_obj_found_subtitle_files(h, 0), 0);
    ASSERT_TRUE(host->wait_for([&] { return host->searches() == 1; }));
    EXPECT_EQ(host->match_inner_count(), 2);
    std::vector<std::string> expected = {"内嵌字幕 - 0", "内嵌字幕 - Signs", big5,
                                         dir.file("movie.2012.srt")};
    EXPECT_EQ(host->match_files(), expected);

    zeb_subtitle_load_info load = {};
    load.stream_index = 0;
    std::vector<Sample> samples = load_and_play(*host, load, 3.0);
    EXPECT_EQ(zeb_obj_get_subtitle_exist_type(h), ZEB_SUBTITLE_KIND_INNER_TEXT);
    ASSERT_EQ(host->subtitle_reports().size(), 1u);
    EXPECT_STREQ(report_of(*host, 0).source, "in");
    EXPECT_STREQ(report_of(*host, 0).format, "TEXT");
    expect_shown_as(samples, probe_cues(movie, 0, kSrtTexts));

    // The ASS stream, played again from the start: its cue shows again.
    load.stream_index = 1;
    samples = load_and_play(*host, load, 2.0);
    EXPECT_STREQ(report_of(*host, 1).format, "SSA");
    expect_shown_as(samples, probe_cues(movie, 1, kAssTexts));

    load.by_path = 1;
    snprintf(load.path, sizeof(load.path), "%s", big5.c_str());
    samples = load_and_play(*host, load, 3.0);
    EXPECT_EQ(zeb_obj_get_subtitle_exist_type(h), ZEB_SUBTITLE_KIND_TEXT_FILE);
    EXPECT_STREQ(report_of(*host, 2).source, "srt");
    expect_shown_as(samples, srt_cues(kBig5Texts));
    std::string copy = read_whole_file(std::string(zeb_getcwd()) + "tmp/Movie.2012.chs.srt");
    EXPECT_NE(copy.find(kBig5Texts[1]), std::string::npos);

    // A name without a three-letter extension loads nothing.
    int loads = host->subtitle_loads();
    snprintf(load.path, sizeof(load.path), "%s", dir.file("Movie.2012.en").c_str());
    ASSERT_EQ(zeb_obj_load_subtitle(h, &load), 0);
    ASSERT_TRUE(host->wait_for([&] { return zeb_obj_get_subtitle_exist_type(h) == 0; }));
    close_and_wait(*host);
    EXPECT_EQ(host->subtitle_loads(), loads);
}

// A 720 x 130 sub-picture on a 720 x 480 movie needs more than a quarter
// of the frame's pixels in RGBA: it is drawn whole and placed on the
// 1024 x 768 screen below the letterboxed picture.
TEST_F(ZebSubtitlePlay, LargeVobSubPictureIsDrawnAndPlaced)
{
    std::string movie = make_media("dvd_size.mkv", "-f lavfi -i testsrc=size=720x480:rate=25 -t 6 "
                                                   "-c:v libx264 -g 25 -pix_fmt yuv420p");
    TempDir dir;
    write_vobsub(dir);

    auto host = open(movie);
    zeb_subtitle_load_info load = {};
    load.by_path = 1;
    snprintf(load.path, sizeof(load.path), "%s", dir.file("film.sub").c_str());
    std::vector<Sample> samples = load_and_play(*host, load, 2.5);
    EXPECT_EQ(zeb_obj_get_subtitle_exist_type(host->handle()), ZEB_SUBTITLE_KIND_VOBSUB);
    EXPECT_STREQ(report_of(*host, 0).format, "sub");
    expect_dvd_picture(samples);
    close_and_wait(*host);
}

// An MP4's mov_text track, then a MicroDVD file counted in frames of the
// movie's 10 frames a second (at the reader's default 25 it would show at
// 0.24 s and 0.72 s).
TEST_F(ZebSubtitlePlay, MovTextTrackAndMicroDvdAtTheVideoRate)
{
    TempDir dir;
    std::string srt = dir.write("in.srt", kSrt);
    std::string movie =
        make_media("mov_text.mp4", "-f lavfi -i testsrc=size=320x240:rate=10 -i '" + srt +
                                       "' -t 6 -map 0:v -map 1 -c:v libx264 -g 10 "
                                       "-pix_fmt yuv420p -c:s mov_text");
    std::string microdvd = dir.write("film.sub", "{6}{9}Short one\n{18}{27}Second cue\n");
    auto host = open(movie);
    zeb_subtitle_load_info load = {};
    std::vector<Sample> samples = load_and_play(*host, load, 3.0);
    EXPECT_STREQ(report_of(*host, 0).format, "MOV_TEXT");
    expect_shown_as(samples, probe_cues(movie, 0, kSrtTexts));

    load.by_path = 1;
    snprintf(load.path, sizeof(load.path), "%s", microdvd.c_str());
    samples = load_and_play(*host, load, 3.0);
    EXPECT_EQ(zeb_obj_get_subtitle_exist_type(host->handle()), ZEB_SUBTITLE_KIND_TEXT_FILE);
    expect_shown_as(samples, srt_cues(kSrtTexts));
    close_and_wait(*host);
}

// The same sub-picture muxed by ffmpeg as a DVD track of an MKV.
TEST_F(ZebSubtitlePlay, EmbeddedDvdTrackIsDrawnAtItsTime)
{
    TempDir dir;
    write_vobsub(dir);
    std::string movie = dir.file("dvd.mkv");
    ASSERT_EQ(run_command("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=720x480:rate=25 -i '" +
                          dir.file("film.idx") +
                          "' -t 6 -map 0:v -map 1 -c:v libx264 -g 25 -pix_fmt yuv420p -c:s copy '" +
                          movie + "'"),
              0);
    auto host = open(movie);
    zeb_subtitle_load_info load = {};
    std::vector<Sample> samples = load_and_play(*host, load, 2.5);
    EXPECT_EQ(zeb_obj_get_subtitle_exist_type(host->handle()), ZEB_SUBTITLE_KIND_INNER_DVD);
    EXPECT_STREQ(report_of(*host, 0).format, "DVD_SUBTITLE");
    expect_dvd_picture(samples);
    close_and_wait(*host);
}

TEST_F(ZebSubtitlePlay, CloseDuringSearchAndLoadJoinsEverything)
{
    std::string movie = make_media("plain.mkv", "-f lavfi -i testsrc=size=320x240:rate=25 -t 2 "
                                                "-c:v libx264 -pix_fmt yuv420p");
    auto host = open(movie);
    zeb_obj_handle h = host->handle();
    zeb_subtitle_load_info load = {};
    load.by_path = 1;
    snprintf(load.path, sizeof(load.path), "%s", movie.c_str());
    ASSERT_EQ(zeb_obj_found_subtitle_files(h, 0), 0);
    ASSERT_EQ(zeb_obj_load_subtitle(h, &load), 0);
    close_and_wait(*host);
    // The search and the subtitle thread were joined before slot 3: a
    // search answers at most once, and the load either ran or never will.
    EXPECT_LE(host->searches(), 1);
    EXPECT_LE(host->subtitle_loads(), 1);
}

} // namespace
