// Sections muxed from the H.264 samples of an ffmpeg-made file open in
// ffprobe with every frame decodable, whether the samples came length-prefixed
// or with start codes.
#include "mp4muxer.h"
#include "ov_byte_order.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace
{

// Both times are in milliseconds, the unit read_samples converts to and the muxer is given.
struct Sample {
    std::vector<uint8_t> data;
    bool key;
    int64_t dts_ms, pts_ms;
};

// The video packets (length-prefixed NAL units) and the avcC configuration.
bool read_samples(const std::string &path, std::vector<Sample> *samples,
                  std::vector<uint8_t> *config, int *width, int *height)
{
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return false;
    avformat_find_stream_info(fmt, nullptr);
    // Stream 0 is taken as the video and the loop below does not filter by stream index, so the
    // file must hold this one stream only.
    const AVStream *st = fmt->streams[0];
    config->assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    *width = st->codecpar->width;
    *height = st->codecpar->height;
    AVPacket *pkt = av_packet_alloc();
    AVRational ms = {1, 1000};
    while (av_read_frame(fmt, pkt) >= 0) {
        // The bytes are copied because av_packet_unref drops the packet's data before the next
        // read. Times go from the stream's time base to milliseconds.
        samples->push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size),
                            (pkt->flags & AV_PKT_FLAG_KEY) != 0,
                            av_rescale_q(pkt->dts, st->time_base, ms),
                            av_rescale_q(pkt->pts, st->time_base, ms)});
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return true;
}

// Length prefixes turned into four-byte start codes, as a raw stream has them.
std::vector<uint8_t> with_start_codes(std::vector<uint8_t> s)
{
    for (size_t at = 0; at + 4 <= s.size();) {
        // The length has to be read before the next two lines overwrite it. A unit of 5 bytes at 0
        // turns bytes 0 to 3 into 0 0 0 1 and moves at to 9, the next prefix. Prefix and start
        // code are equally long, so nothing shifts.
        uint32_t len = ov_load_be32(&s[at]);
        s[at] = s[at + 1] = s[at + 2] = 0;
        s[at + 3] = 1;
        at += 4 + len;
    }
    return s;
}

std::string probe(const std::string &entries, const std::string &path)
{
    std::string out;
    // -count_frames makes ffprobe decode the stream, which is what fills nb_read_frames. nw=1 and
    // nk=1 leave bare values, one on each line, so several entries come back joined by newlines.
    run_command("ffprobe -v error -count_frames -select_streams v:0 " + entries +
                    " -of default=nw=1:nk=1 " + path,
                &out);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(Mp4MuxerFfprobe, MuxedSectionsDecodeFrameForFrame)
{
    TempDir dir;
    std::string src = dir.file("src.mp4");
    // B-frames give composition offsets; a key frame every 12 frames.
    ASSERT_EQ(run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi "
                          "-i testsrc=size=160x120:rate=25:duration=2 -c:v libx264 -g 12 -bf 2 "
                          "-pix_fmt yuv420p " +
                          src),
              0);
    std::vector<Sample> samples;
    std::vector<uint8_t> config;
    int width = 0, height = 0;
    ASSERT_TRUE(read_samples(src, &samples, &config, &width, &height));
    // 2 seconds at 25 frames a second, with one packet for each frame.
    ASSERT_EQ(samples.size(), 50u);

    for (bool start_codes : {false, true}) {
        std::string out = dir.file(start_codes ? "annexb.mp4" : "avcc.mp4");
        mp4muxer *m = nullptr;
        ASSERT_EQ(mp4muxer_create_mp4_h264(&m, out.c_str(), 0, width, height, config.data(),
                                           (uint32_t)config.size()),
                  0);
        for (const Sample &s : samples) {
            // A fresh copy goes to each push, so both passes start from the same samples whatever
            // happens to the buffer handed over.
            std::vector<uint8_t> bytes = start_codes ? with_start_codes(s.data) : s.data;
            ASSERT_EQ(mp4muxer_push_h264_sample(m, bytes.data(), (uint32_t)bytes.size(), s.key,
                                                s.dts_ms, s.pts_ms),
                      0);
        }
        ASSERT_EQ(mp4muxer_write2file(m, 0), 0);
        EXPECT_EQ(probe("-show_entries stream=codec_name,width,height", out), "h264\n160\n120");
        EXPECT_EQ(probe("-show_entries stream=nb_read_frames", out), "50") << out;
    }
}

} // namespace
