// An x264 stream cut into sections by the path's rules, written by the
// section muxer and read back by the section reader, must give every
// picture ffmpeg gives, in order: only the key frame shared by two sections
// shows twice.
#include "i264_rules.h"
#include "media_fixture.h"
#include "media_section_reader.h"
#include "mp4muxer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace
{

struct Cut {
    std::vector<int> lengths;        // frames per section
    std::vector<std::string> md5s;   // pictures read back, all sections in order
    std::vector<bool> starts_on_key; // first sample of each section is a sync sample
};

void read_section(const std::string &path, Cut *cut)
{
    auto reader = media::SectionReader::open(path);
    ASSERT_TRUE(reader) << path;
    ASSERT_TRUE(reader->setOutputFormat(media::kPixelFormat420v));
    ASSERT_TRUE(reader->start());
    media::Sample sample;
    while (reader->nextSample(&sample))
        cut->md5s.push_back(nv12_md5(sample.planes, sample.lineSizes, sample.width, sample.height));
    EXPECT_EQ(reader->status(), media::ReaderStatus::Completed);
    // The sync sample table marks the first packet as a key packet ("K_").
    std::string flags =
        probe(path, "-select_streams v -show_entries packet=flags -read_intervals %+#1");
    cut->starts_on_key.push_back(!flags.empty() && flags[0] == 'K');
}

// Cuts the file's video as the prepare thread does: a section ends after the
// first key packet once it holds more frames than its limit, and that packet
// opens the next section too. Key packets are found by their NAL units
// alone (the demuxer's flag is left out) so that the rule is what is tested.
Cut cut_sections(const std::string &movie, int device_width)
{
    Cut cut;
    TempDir dir;
    AVFormatContext *fmt = nullptr;
    EXPECT_GE(avformat_open_input(&fmt, movie.c_str(), nullptr, nullptr), 0);
    if (fmt == nullptr)
        return cut;
    avformat_find_stream_info(fmt, nullptr);
    const AVStream *st = fmt->streams[0];
    const AVCodecParameters *par = st->codecpar;
    EXPECT_TRUE(i264_config_is_avcc(par->extradata, par->extradata_size));
    const int length_size = i264_nal_length_size(par->extradata, par->extradata_size);
    i264_section_limits limits = i264_limits_for_width(par->width, device_width);
    int limit = limits.initial;
    const AVRational ms = {1, 1000};

    AVPacket *held = nullptr;
    AVPacket *pkt = av_packet_alloc();
    bool more = true;
    for (int index = 0; more; index++) {
        std::string path = dir.path() + "/t" + std::to_string(index) + ".m4v";
        mp4muxer *mux = nullptr;
        EXPECT_EQ(mp4muxer_create_mp4_h264(&mux, path.c_str(), 4000, par->width, par->height,
                                           par->extradata, par->extradata_size),
                  0);
        int frames = 0;
        for (;;) {
            if (held != nullptr) {
                av_packet_move_ref(pkt, held);
                av_packet_free(&held);
            } else if (av_read_frame(fmt, pkt) < 0) {
                more = false;
                break;
            }
            // The muxer may rewrite the sample in place.
            EXPECT_EQ(av_packet_make_writable(pkt), 0);
            int key = i264_packet_is_key(0, pkt->data, pkt->size, length_size);
            EXPECT_EQ(key, (pkt->flags & AV_PKT_FLAG_KEY) ? 1 : 0);
            EXPECT_EQ(mp4muxer_push_h264_sample(mux, pkt->data, pkt->size, key,
                                                av_rescale_q(pkt->dts, st->time_base, ms),
                                                av_rescale_q(pkt->pts, st->time_base, ms)),
                      0);
            frames++;
            if (frames > limit && key) {
                held = av_packet_clone(pkt);
                av_packet_unref(pkt);
                limit = i264_next_limit(limit, limits.maximum);
                break;
            }
            av_packet_unref(pkt);
        }
        EXPECT_EQ(mp4muxer_write2file(mux, 0), 0);
        cut.lengths.push_back(frames);
        read_section(path, &cut);
    }
    av_packet_free(&held);
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return cut;
}

// The reader's pictures must be ffmpeg's, in order, none missing. The key
// frame that closes a section is the last picture of that section in
// display order and the first of the next one, so it may show twice in a row.
void expect_every_picture_in_order(const std::vector<std::string> &got,
                                   const std::vector<std::string> &want)
{
    size_t at = 0;
    for (const std::string &md5 : got) {
        // A repeat of the picture just shown (the shared key frame) is allowed.
        if (at > 0 && md5 == want[at - 1])
            continue;
        ASSERT_LT(at, want.size());
        ASSERT_EQ(md5, want[at]) << "picture " << at;
        at++;
    }
    EXPECT_EQ(at, want.size());
}

} // namespace

TEST(I264Sections, CutWriteAndReadGiveEveryPicture)
{
    struct Case {
        const char *name;
        const char *args;
        std::vector<int> lengths;
    } cases[] = {
        // Key frame every 10: sections of 51, 61 … 101 frames, each closing
        // key frame shared with the next; the last one runs to the end.
        {"keyint10_640x360.mp4",
         "-f lavfi -i testsrc=size=640x360:rate=25 -frames:v 500 -c:v libx264 -bf 3 -g 10 "
         "-keyint_min 10 -sc_threshold 0 -pix_fmt yuv420p",
         {51, 61, 71, 81, 91, 101, 50}},
        // Wide video: 221-frame sections.
        {"keyint10_1280x720.mp4",
         "-f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 300 -c:v libx264 -bf 3 -g 10 "
         "-keyint_min 10 -sc_threshold 0 -pix_fmt yuv420p -preset ultrafast",
         {221, 80}},
        // Delimiters and repeated parameter sets lead every IDR picture.
        {"aud_repeat_headers.mp4",
         "-f lavfi -i testsrc=size=320x240:rate=25 -frames:v 150 -c:v libx264 -bf 2 -g 25 "
         "-keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p -x264-params aud=1:repeat-headers=1",
         {51, 76, 25}},
        // One key frame for 1500 frames: with tables large enough the
        // section carries them all and loses nothing.
        {"keyint1500.mp4",
         "-f lavfi -i testsrc=size=64x64:rate=25 -frames:v 1500 -c:v libx264 -bf 2 -g 1500 "
         "-pix_fmt yuv420p -preset ultrafast",
         {1500}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string movie = make_media(c.name, c.args);
        Cut cut = cut_sections(movie, 1024);
        EXPECT_EQ(cut.lengths, c.lengths);
        for (size_t i = 0; i < cut.starts_on_key.size(); i++)
            EXPECT_TRUE(cut.starts_on_key[i]) << "section " << i;
        expect_every_picture_in_order(cut.md5s, frame_md5s_nv12(movie));
    }
}
