// The FFmpeg back end on media files that ffmpeg makes for the test,
// checked against what ffprobe reports of the same files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media_fixture.h"
#include "temp_dir.h"
#include "zeb_decoder.h"
#include "zeb_ffdec.h"
#include "zeb_port.h"
#include "zeb_yuv2rgb.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace
{

// Argument fragments that get joined as they are, so the space at the end is needed.
const char *kVideo = "-f lavfi -i testsrc=size=320x240:rate=25 ";
const char *kStereo = "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 ";

std::string mp4_h264_aac()
{
    // A key frame every 25 pictures at 25 a second puts one on each full second;
    // SeekToTheMiddleDecodesFromThere counts on that in all three files with video.
    return make_media("h264_aac.mp4", std::string(kVideo) + kStereo +
                                          "-t 3 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac");
}

std::string mkv_mpeg4_mp3()
{
    return make_media("mpeg4_mp3.mkv",
                      std::string(kVideo) + kStereo + "-t 3 -c:v mpeg4 -g 25 -c:a libmp3lame");
}

std::string flv_h264_mp3()
{
    return make_media("h264_mp3.flv",
                      std::string(kVideo) + kStereo +
                          "-t 3 -c:v libx264 -g 25 -pix_fmt yuv420p -c:a libmp3lame");
}

std::string m4a_aac()
{
    return make_media("audio.m4a", std::string(kStereo) + "-t 2 -c:a aac");
}

// Sum of the decoded audio samples per channel, as ffprobe decodes them.
int64_t probe_audio_samples(const std::string &path)
{
    std::string out = probe(path, "-select_streams a:0 -show_entries frame=nb_samples");
    int64_t total = 0;
    for (const char *p = out.c_str(); *p != '\0';) {
        // strtoll stops at the line end, and end + 1 steps over it. Text that is not a number adds
        // 0 and moves on by one character, so the loop still comes to an end.
        char *end;
        total += strtoll(p, &end, 10);
        p = *end != '\0' ? end + 1 : end;
    }
    return total;
}

// owner.player is set to point back at this struct, so it must stay in place while a decoder uses
// it.
struct buffers {
    std::vector<uint8_t> memory;
    zeb_frame_buffer buffer = {};
    zeb_dec_owner owner;
    // The last picture may still hold the decoder's own.
    ~buffers() { zeb_frame_buffer_release(&buffer); }
};

// The callback through which the decoder asks for somewhere to put a picture. It hands out the
// same buffer each time, so a picture has to be read before the next decode call. Pointer and
// capacity are taken afresh from memory, which lets a test resize it between calls.
zeb_frame_buffer *provide(zeb_dec_owner *owner)
{
    buffers *b = static_cast<buffers *>(owner->player);
    b->buffer.data = b->memory.data();
    b->buffer.capacity = uint32_t(b->memory.size());
    return &b->buffer;
}

// A timestamp of -1 means that nothing has come out yet. The two flags start true and one bad
// chunk turns them false for good.
struct decoded {
    int pictures = 0;
    int64_t first_video_ts = -1;
    int64_t last_video_ts = -1;
    uint64_t audio_bytes = 0;
    int64_t first_audio_ts = -1;
    bool audio_timestamps_rise = true;
    bool stereo_sides_equal = true;
};

// Demultiplexes to the end, then decodes every queued packet and drains the
// video decoder.
decoded decode_all(void *dec, buffers &b)
{
    queue_new *video = queue_create_new(5000);
    queue_new *audio = queue_create_new(5000);
    queue_new *subtitle = queue_create_new(10);
    int turns = 0;
    // Everything is queued before anything is decoded, so the queues must have room for the whole
    // file. The turn limit keeps a demultiplexer that does not report the end from hanging the
    // test.
    while (dec_separate_packet(dec, video, audio, subtitle) == 0 && ++turns < 100000) {
    }
    EXPECT_LT(turns, 100000);
    decoded out;
    auto take_picture = [&](zeb_frame_buffer *picture) {
        // Null is not an error here: a decoder that reorders pictures takes in some packets before
        // it gives one back.
        if (picture == nullptr)
            return false;
        if (out.first_video_ts < 0)
            out.first_video_ts = picture->timestamp;
        // Pictures have to come out in display order with no timestamp repeated. As last_video_ts
        // starts at -1, the first one must be 0 or later.
        EXPECT_GT(picture->timestamp, out.last_video_ts);
        EXPECT_LE(picture->length, picture->capacity);
        out.last_video_ts = picture->timestamp;
        ++out.pictures;
        return true;
    };
    while (void *packet = queue_pop_new(video)) {
        take_picture(dec_decode_next_video_frame(dec, packet, provide, &b.owner));
        dec_free_packet(packet);
    }
    // A null packet asks for the pictures still held back. This has to follow the last queued
    // packet, and the first null result ends it.
    while (take_picture(dec_decode_next_video_frame(dec, nullptr, provide, &b.owner))) {
    }
    int64_t previous = -1;
    while (void *packet = queue_pop_new(audio)) {
        zeb_audio_chunk *chunk = dec_decode_next_audio_frame(dec, packet);
        dec_free_packet(packet);
        // Not each packet has to yield sound; those without a chunk are passed over and show up
        // only in the byte total.
        if (chunk == nullptr)
            continue;
        if (out.first_audio_ts < 0)
            out.first_audio_ts = chunk->timestamp;
        out.audio_timestamps_rise &= chunk->timestamp > previous;
        previous = chunk->timestamp;
        out.audio_bytes += chunk->length;
        const int16_t *s = reinterpret_cast<const int16_t *>(chunk->data);
        // length counts bytes, so length / 2 is the number of 16-bit samples, left and right in
        // turn. The i + 1 bound keeps the pair inside the chunk.
        for (uint32_t i = 0; i + 1 < chunk->length / 2; i += 2)
            out.stereo_sides_equal &= s[i] == s[i + 1];
        zeb_audio_chunk_free(chunk);
    }
    while (void *packet = queue_pop_new(subtitle))
        dec_free_packet(packet);
    queue_destory_new(video);
    queue_destory_new(audio);
    queue_destory_new(subtitle);
    return out;
}

class ZebFfdec : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(dec_init(nullptr), 0);
        // Room for a 1920x1080 picture at 4 bytes a pixel, more than any size and output type used
        // below needs.
        b.memory.resize(1920 * 1080 * 4);
        b.owner.player = &b;
    }

    void *open(const std::string &path)
    {
        // The owner given here is the one that provide later finds the buffers through. The test
        // destroys the decoder itself.
        void *dec = dec_create(path.c_str(), &b.owner);
        EXPECT_NE(dec, nullptr);
        return dec;
    }

    buffers b;
};

} // namespace

TEST_F(ZebFfdec, StreamInformationMatchesFfprobe)
{
    struct media {
        std::string path;
        int video_codec;
        int audio_codec;
        const char *container;
    };
    for (const media &m : {media{mp4_h264_aac(), AV_CODEC_ID_H264, AV_CODEC_ID_AAC, "mp4"},
                           media{mkv_mpeg4_mp3(), AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, "mkv"},
                           media{flv_h264_mp3(), AV_CODEC_ID_H264, AV_CODEC_ID_MP3, "flv"}}) {
        SCOPED_TRACE(m.container);
        void *dec = open(m.path);
        ASSERT_EQ(dec_analyze_info(dec), 1);
        EXPECT_EQ(dec_get_video_codec_id(dec), m.video_codec);
        EXPECT_EQ(dec_get_audio_codec_id(dec), m.audio_codec);
        EXPECT_EQ(dec_get_width(dec), 320);
        EXPECT_EQ(dec_get_height(dec), 240);
        EXPECT_EQ(dec_get_frame_per_second(dec), 25);
        EXPECT_EQ(dec_get_sample_rate(dec),
                  probe_int(m.path, "-select_streams a:0 -show_entries stream=sample_rate"));
        EXPECT_EQ(dec_get_num_of_channels(dec), 2);
        double duration = strtod(probe(m.path, "-show_entries format=duration").c_str(), nullptr);
        // The length is compared with a tolerance of a second because it comes in whole seconds
        // while ffprobe gives fractions.
        EXPECT_NEAR(double(dec_get_length_by_seconds(dec)), duration, 1.0);
        EXPECT_EQ(dec_get_file_size(dec), int64_t(read_whole_file(m.path).size()));
        EXPECT_EQ(dec_get_container_type(dec), std::string(m.container) == "flv" ? 0 : 255);
        // -2 is neither an index nor the -1 for a missing stream, so an output left unwritten
        // fails the checks.
        int v = -2, a = -2, s = -2;
        dec_get_stream_info(dec, &v, &a, &s);
        EXPECT_GE(v, 0);
        EXPECT_GE(a, 0);
        EXPECT_EQ(s, -1);
        zeb_video_geometry g = {};
        EXPECT_EQ(dec_get_value(dec, 0, &g), 0);
        EXPECT_EQ(g.y_stride, 320);
        EXPECT_EQ(g.u_stride, 160);
        dec_destroy(dec);
    }
}

TEST_F(ZebFfdec, EveryPictureAndSampleIsDecoded)
{
    for (const std::string &path : {mp4_h264_aac(), mkv_mpeg4_mp3(), flv_h264_mp3()}) {
        SCOPED_TRACE(path);
        void *dec = open(path);
        ASSERT_EQ(dec_analyze_info(dec), 1);
        decoded d = decode_all(dec, b);
        EXPECT_EQ(
            d.pictures,
            probe_int(path,
                      "-select_streams v:0 -count_frames -show_entries stream=nb_read_frames"));
        // A stereo sample takes 4 bytes, two channels of 16 bits, so the quotient is samples per
        // channel, as ffprobe counts them.
        EXPECT_EQ(int64_t(d.audio_bytes / 4), probe_audio_samples(path));
        EXPECT_TRUE(d.audio_timestamps_rise);
        // The size of the planar picture: 320 x 240 luma bytes and half as many for both chroma
        // planes, 115200.
        EXPECT_EQ(dec_get_decoded_frame_length(dec), 320 * 240 * 3 / 2);
        dec_destroy(dec);
    }
}

TEST_F(ZebFfdec, PicturesConvertToEveryOutputType)
{
    void *dec = open(mp4_h264_aac());
    ASSERT_EQ(dec_analyze_info(dec), 1);
    queue_new *video = queue_create_new(500);
    // Reads on until a video packet turns up, since audio may come first. The null queues stand
    // for streams this test does not use.
    while (queue_is_empty_new(video))
        ASSERT_EQ(dec_separate_packet(dec, video, nullptr, nullptr), 0);
    void *packet = queue_pop_new(video);
    // factor is the reported length in bytes per pixel. For type 3 that is 2, giving 153600,
    // although the planes fill only the first 115200.
    const struct {
        int type;
        int factor;
    } types[] = {{3, 2}, {2, 3}, {5, 2}, {6, 3}, {7, 2}, {8, 4}, {9, 4}, {10, 4}, {11, 4}, {1, 3}};
    for (const auto &t : types) {
        // The same first packet serves for all types, so the decoder is taken back to the start
        // before each one.
        dec_seek(dec, 0);
        dec_set_dst_video_frame_type(dec, t.type);
        // The decoder may hold pictures back, so the packet is fed again until one comes out; 50
        // tries bound the loop.
        zeb_frame_buffer *picture = nullptr;
        for (int i = 0; i < 50 && picture == nullptr; ++i)
            picture = dec_decode_next_video_frame(dec, packet, provide, &b.owner);
        ASSERT_NE(picture, nullptr) << t.type;
        EXPECT_EQ(picture->length, uint32_t(320 * 240 * t.factor)) << t.type;
        EXPECT_EQ(dec_get_video_frame_type(dec), t.type);
    }
    // A buffer too small for the picture gets nothing written.
    b.memory.resize(1000);
    dec_seek(dec, 0);
    zeb_frame_buffer *picture = nullptr;
    for (int i = 0; i < 50 && picture == nullptr; ++i)
        picture = dec_decode_next_video_frame(dec, packet, provide, &b.owner);
    // All 50 tries have to fail, as 1000 bytes hold no 320x240 picture of any type.
    EXPECT_EQ(picture, nullptr);
    dec_free_packet(packet);
    while (void *p = queue_pop_new(video))
        dec_free_packet(p);
    queue_destory_new(video);
    dec_destroy(dec);
}

TEST_F(ZebFfdec, SeekToTheMiddleDecodesFromThere)
{
    for (const std::string &path : {mp4_h264_aac(), mkv_mpeg4_mp3(), flv_h264_mp3()}) {
        SCOPED_TRACE(path);
        void *dec = open(path);
        ASSERT_EQ(dec_analyze_info(dec), 1);
        int total = int(probe_int(
            path, "-select_streams v:0 -count_frames -show_entries stream=nb_read_frames"));
        // Takes seconds and returns microseconds, the unit of the picture and chunk timestamps
        // checked below.
        EXPECT_EQ(dec_seek(dec, 1), 1000000);
        decoded d = decode_all(dec, b);
        EXPECT_GT(d.pictures, 0);
        // Fewer pictures than the whole file has shows that decoding did not restart at the
        // beginning.
        EXPECT_LT(d.pictures, total);
        // Keyframes are a second apart: the first picture is the one at 1 s.
        EXPECT_NEAR(double(d.first_video_ts), 1000000.0, 100000.0);
        EXPECT_NEAR(double(d.first_audio_ts), 1000000.0, 200000.0);
        dec_destroy(dec);
    }
}

TEST_F(ZebFfdec, AudioOnlyAndMultichannelSound)
{
    std::string m4a = m4a_aac();
    void *dec = open(m4a);
    ASSERT_EQ(dec_analyze_info(dec), 1);
    // Each start value differs from the expected answer, so the checks prove that the outputs were
    // written.
    int v = 0, a = -1, s = 0;
    dec_get_stream_info(dec, &v, &a, &s);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(a, 0);
    decoded d = decode_all(dec, b);
    // With no video stream the drain in decode_all still runs and has to return null at once.
    EXPECT_EQ(d.pictures, 0);
    EXPECT_EQ(int64_t(d.audio_bytes / 4), probe_audio_samples(m4a));
    dec_destroy(dec);

    // 5.1 sound comes out as stereo with equal sides.
    std::string surround =
        make_media("surround.mkv",
                   "-f lavfi -i sine=frequency=300:sample_rate=48000 -ac 6 -t 1 -c:a pcm_s16le");
    dec = open(surround);
    ASSERT_EQ(dec_analyze_info(dec), 1);
    // The reported count is that of the output, not the 6 channels in the file.
    EXPECT_EQ(dec_get_num_of_channels(dec), 2);
    d = decode_all(dec, b);
    EXPECT_EQ(int64_t(d.audio_bytes / 4), probe_audio_samples(surround));
    // The source is a single tone, so the left and right side of the down-mix have to agree sample
    // for sample.
    EXPECT_TRUE(d.stereo_sides_equal);
    dec_destroy(dec);
}

TEST_F(ZebFfdec, CoverPictureAndOddWidths)
{
    // An MP3 whose only picture is a JPEG cover plays as sound only.
    std::string cover = make_media("cover.jpg", "-f lavfi -i testsrc=size=64x64 -frames:v 1");
    std::string mp3 = make_media(
        "cover.mp3",
        std::string(kStereo) + "-i '" + cover +
            "' -t 1 -map 0 -map 1 -c:a libmp3lame -c:v mjpeg -disposition:v attached_pic");
    void *dec = open(mp3);
    ASSERT_EQ(dec_analyze_info(dec), 1);
    int v = 0, a = -1, s = 0;
    dec_get_stream_info(dec, &v, &a, &s);
    EXPECT_EQ(v, -1);
    EXPECT_GE(a, 0);
    dec_destroy(dec);

    std::string wide =
        make_media("wide.mkv", "-f lavfi -i testsrc=size=1366x200:rate=5 -t 1 -c:v mpeg4");
    dec = open(wide);
    ASSERT_EQ(dec_analyze_info(dec), 1);
    // 1366 is 170 x 8 + 6 and comes back as 170 x 8. The 328-wide file further down is a multiple
    // of 8 already and keeps its width.
    EXPECT_EQ(dec_get_width(dec), 1360);
    decoded d = decode_all(dec, b);
    EXPECT_EQ(d.pictures, 5);
    dec_destroy(dec);
}

TEST_F(ZebFfdec, BrokenInputFailsCleanly)
{
    TempDir dir;
    std::string text = dir.write("notes.txt", std::string(5000, 'x'));
    std::string empty = dir.write("empty.mp4", "");
    std::string mp4 = read_whole_file(mp4_h264_aac());
    std::string mkv = read_whole_file(mkv_mpeg4_mp3());
    std::string flv = read_whole_file(flv_h264_mp3());
    // Without its index at the end a cut MP4 cannot be analysed.
    std::string cut_mp4 = dir.write("cut.mp4", mp4.substr(0, mp4.size() / 2));
    // Opening works for all four, even the missing one; the analysis is what fails.
    for (const std::string &path : {text, empty, cut_mp4, dir.file("missing.mkv")}) {
        void *dec = open(path);
        EXPECT_EQ(dec_analyze_info(dec), 0) << path;
        dec_close(dec);
        // After a close there is no input to read, which gives -1 and not a crash, and the decoder
        // can still be destroyed.
        EXPECT_EQ(dec_separate_packet(dec, nullptr, nullptr, nullptr), -1);
        dec_destroy(dec);
    }
    // Cut or damaged streams still open and decode what is there, to the end.
    std::string damaged = mkv;
    // The first third stays intact so that the headers can be read. From there each 97th byte is
    // changed; an XOR with a non-zero value cannot leave it as it was.
    for (size_t i = damaged.size() / 3; i < damaged.size(); i += 97)
        damaged[i] = char(damaged[i] ^ 0x5a);
    for (const std::string &path :
         {dir.write("cut.mkv", mkv.substr(0, mkv.size() / 2)),
          dir.write("cut.flv", flv.substr(0, flv.size() / 2)), dir.write("damaged.mkv", damaged)}) {
        SCOPED_TRACE(path);
        void *dec = open(path);
        ASSERT_EQ(dec_analyze_info(dec), 1);
        decoded d = decode_all(dec, b);
        EXPECT_GT(d.pictures, 0);
        dec_destroy(dec);
    }
}

namespace
{

// Input hooks over local files, standing in for the network input layer.
struct hooked_file {
    // hook_open makes one for each input and hook_close deletes it. While interrupt_reads is set,
    // hook_read fails without touching the file position.
    FILE *file;
    int interrupt_reads;
};

void *hook_open(const char *name)
{
    // Cuts off the scheme and host, which leaves the absolute path. The name must begin with
    // exactly that text, as nothing checks it.
    const char *path = name + strlen("http://test");
    FILE *f = fopen(path, "rb");
    return f != nullptr ? new hooked_file{f, 0} : nullptr;
}

void hook_close(void *input)
{
    hooked_file *h = static_cast<hooked_file *>(input);
    fclose(h->file);
    delete h;
}

int hook_read(uint8_t *buffer, int size, void *input)
{
    hooked_file *h = static_cast<hooked_file *>(input);
    // -2 stands for an interrupted read. The end of the file is different: there fread gives 0.
    if (h->interrupt_reads)
        return -2;
    return int(fread(buffer, 1, size_t(size), h->file));
}

int64_t hook_seek(int64_t offset, void *input)
{
    hooked_file *h = static_cast<hooked_file *>(input);
    // Success returns the new position, which may be 0, so failure has to be negative.
    return fseeko(h->file, offset, SEEK_SET) == 0 ? offset : -1;
}

int64_t hook_length(void *input)
{
    hooked_file *h = static_cast<hooked_file *>(input);
    struct stat st;
    return fstat(fileno(h->file), &st) == 0 ? st.st_size : 0;
}

} // namespace

TEST_F(ZebFfdec, NetworkNamesAreReadThroughTheInputHooks)
{
    const zeb_io_hooks hooks = {hook_open, hook_close, hook_read, hook_seek, hook_length};
    ASSERT_NE(dec_init(&hooks), 0);
    std::string path = mkv_mpeg4_mp3();
    void *dec = open("http://test" + path);
    ASSERT_EQ(dec_analyze_info(dec), 1);
    EXPECT_EQ(dec_get_file_size(dec), int64_t(read_whole_file(path).size()));
    EXPECT_EQ(dec_get_video_codec_id(dec), AV_CODEC_ID_MPEG4);
    // An interrupted read is tried again, not taken as the end of the input.
    ffdec *d = static_cast<ffdec *>(dec_get_context(dec));
    // d->input is the object hook_open returned, so the test can make reads fail while the decoder
    // is in use.
    static_cast<hooked_file *>(d->input)->interrupt_reads = 1;
    queue_new *video = queue_create_new(5000);
    queue_new *audio = queue_create_new(5000);
    // One more turn than the retry limit. Only the first FFDEC_READ_RETRIES - 1 results are
    // compared; each must be 0, which means carry on.
    int results[FFDEC_READ_RETRIES + 1];
    for (int &r : results)
        r = dec_separate_packet(dec, video, audio, nullptr);
    static_cast<hooked_file *>(d->input)->interrupt_reads = 0;
    // Only 40 failed reads in a row end the input.
    for (int i = 0; i < FFDEC_READ_RETRIES - 1; ++i)
        EXPECT_EQ(results[i], 0) << i;
    while (void *p = queue_pop_new(video))
        dec_free_packet(p);
    while (void *p = queue_pop_new(audio))
        dec_free_packet(p);
    queue_destory_new(video);
    queue_destory_new(audio);
    // Back to the start with working reads: the count below covers the whole file, so the failed
    // reads must have left the decoder usable.
    dec_seek(dec, 0);
    decoded out = decode_all(dec, b);
    EXPECT_EQ(
        out.pictures,
        probe_int(path, "-select_streams v:0 -count_frames -show_entries stream=nb_read_frames"));
    dec_destroy(dec);
    // No hook input: the open fails.
    dec = open("http://test/nonexistent");
    EXPECT_EQ(dec_analyze_info(dec), 0);
    dec_destroy(dec);
    // Takes the hooks out of use before their table, a local of this test, goes away.
    ASSERT_NE(dec_init(nullptr), 0);
}

namespace
{

std::string md5_of(const uint8_t *data, size_t length)
{
    uint8_t sum[16];
    av_md5_sum(sum, data, int(length));
    std::string hex;
    for (uint8_t byte : sum) {
        // Two digits and the terminator. The 02 in the format keeps a leading zero, so 0x0a gives
        // 0a and the hash has 32 digits.
        char two[3];
        snprintf(two, sizeof(two), "%02x", byte);
        hex += two;
    }
    return hex;
}

// Demultiplexes to the end and decodes every picture, drained at the end:
// the hash of each picture's first `bytes`.
std::vector<std::string> decoded_md5s(void *dec, buffers &b, size_t bytes)
{
    queue_new *video = queue_create_new(5000);
    while (dec_separate_packet(dec, video, nullptr, nullptr) == 0) {
    }
    std::vector<std::string> hashes;
    auto take = [&](zeb_frame_buffer *picture) {
        if (picture != nullptr)
            hashes.push_back(md5_of(picture->data, bytes));
        return picture != nullptr;
    };
    while (void *packet = queue_pop_new(video)) {
        take(dec_decode_next_video_frame(dec, packet, provide, &b.owner));
        dec_free_packet(packet);
    }
    while (take(dec_decode_next_video_frame(dec, nullptr, provide, &b.owner))) {
    }
    queue_destory_new(video);
    return hashes;
}

} // namespace

TEST_F(ZebFfdec, PlanarPicturesAreTheDecodersOwnByteForByte)
{
    // 320 pixels: the decoder's rows are as long as the picture's, so each
    // plane is copied whole; 328: its rows are longer, so they go one by one.
    // 1280x720: the decoder's pictures come from the back end's pool of
    // large blocks, with B pictures referenced from both sides, laid out as
    // the output picture and so handed on without a copy: the last one
    // stays whole after the decoder is gone, until the buffer lets go.
    struct picture_size {
        const char *name;
        int height;
        // Whether the pictures should come from the pool and be handed on without a copy.
        bool large;
    };
    for (picture_size size :
         {picture_size{"320x240", 240, false}, picture_size{"328x240", 240, false},
          picture_size{"1280x720", 720, true}}) {
        SCOPED_TRACE(size.name);
        std::string path = make_media(std::string("planar_") + size.name + ".mp4",
                                      std::string("-f lavfi -i testsrc2=size=") + size.name +
                                          ":rate=25 -t 1 -c:v libx264 -g 10 -pix_fmt yuv420p");
        void *dec = open(path);
        ASSERT_EQ(dec_analyze_info(dec), 1);
        // Without this device's skip levels, which lower large pictures.
        ffdec *d = static_cast<ffdec *>(dec_get_context(dec));
        // Has to come after the analysis, when the codec context exists with its levels set, and
        // before the first packet is decoded. Otherwise skipped filtering would change the hashes.
        d->video_ctx->skip_loop_filter = d->video_ctx->skip_idct = d->video_ctx->skip_frame =
            AVDISCARD_DEFAULT;
        d->h264_alternate_skip = 0;
        int width = dec_get_width(dec);
        // Counts the planes alone, 115200 bytes for 320x240, so that the hashes match those of the
        // bare frames.
        size_t bytes = size_t(width) * size_t(size.height) * 3 / 2;
        std::vector<std::string> decoded = decoded_md5s(dec, b, bytes);
        EXPECT_EQ(d->picture_pool != nullptr, size.large);
        EXPECT_EQ(b.buffer.held != nullptr, size.large);
        // The decoder goes first on purpose: for the large size the buffer still holds a
        // reference, and the hash taken below shows that it keeps the picture's memory alive.
        dec_destroy(dec);
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(md5_of(b.buffer.data, bytes), decoded.back());
        // Lets go of the held picture, after which data points at the test's own memory again,
        // ready for the next size.
        zeb_frame_buffer_release(&b.buffer);
        EXPECT_EQ(b.buffer.data, b.memory.data());
        EXPECT_EQ(decoded, frame_md5s(path, ""));
    }
}

TEST_F(ZebFfdec, NonReferenceLevelDecodesEveryOtherNonReferencePictureWhole)
{
    // Large enough for the non-reference level on a wide screen; four
    // slices a picture, every B picture unreferenced.
    std::string path = make_media(
        "nonref.mp4", "-f lavfi -i testsrc=size=1024x576:rate=25 -t 2 -c:v libx264 -g 25 "
                      "-x264-params bframes=1:b-pyramid=0:slices=4 -pix_fmt yuv420p");
    // The levels depend on the processor count: two processors leave this
    // size untouched, four reach the non-reference level, on any machine.
    struct cpu_count_choice {
        // Sets the count for as long as the object lives. The destructor puts back 0 even when a
        // failed ASSERT leaves the test early, so later tests see the machine's own count.
        explicit cpu_count_choice(int count) { zeb_set_cpu_count_for_testing(count); }
        ~cpu_count_choice() { zeb_set_cpu_count_for_testing(0); }
    };
    {
        cpu_count_choice dual(2);
        void *dec = open(path);
        ASSERT_EQ(dec_analyze_info(dec), 1);
        EXPECT_EQ(static_cast<ffdec *>(dec_get_context(dec))->h264_alternate_skip, 0);
        dec_destroy(dec);
    }
    // The count has to be in place before the analysis, which chooses the levels, and stays to the
    // end of the test.
    cpu_count_choice quad(4);
    void *dec = open(path);
    ASSERT_EQ(dec_analyze_info(dec), 1);
    ASSERT_EQ(static_cast<ffdec *>(dec_get_context(dec))->h264_alternate_skip, 1);
    // One letter for each frame, so counting the B's gives the unreferenced pictures: with
    // b-pyramid=0 no B picture serves as a reference.
    std::string types = probe(path, "-select_streams v:0 -show_entries frame=pict_type");
    int nonref = int(std::count(types.begin(), types.end(), 'B'));
    // A full decode with the same loop-filter skipping as the level's.
    ffdec *d = static_cast<ffdec *>(dec_get_context(dec));
    std::string loop_filter = d->video_ctx->skip_loop_filter == AVDISCARD_ALL       ? "all"
                              : d->video_ctx->skip_loop_filter == AVDISCARD_DEFAULT ? "default"
                                                                                    : "";
    // Only two levels have a name above. Any other would give ffprobe an empty option, so the test
    // stops here.
    ASSERT_FALSE(loop_filter.empty());
    std::vector<std::string> full = frame_md5s(path, "-skip_loop_filter " + loop_filter);
    int total = int(full.size());
    ASSERT_GT(nonref, 4);

    // The alternation is global and must start afresh, so that the first non-reference picture is
    // a dropped one, as the count below expects.
    h264_skip_index = 0;
    std::vector<std::string> decoded = decoded_md5s(dec, b, 1024 * 576 * 3 / 2);
    dec_destroy(dec);
    // Dropping starts with the first, so an odd number rounds up: of 25 non-reference pictures 13
    // go and 12 stay.
    EXPECT_EQ(int(decoded.size()), total - (nonref + 1) / 2);
    // Every picture decoded is whole: it is one the full decode gives.
    size_t at = 0;
    // at only moves forward, so the decoded pictures must be found in the full list in the same
    // order. With A B C D in full and A C decoded, A matches at 0, B is passed over and C matches
    // at 2. A damaged picture runs off the end.
    for (const std::string &hash : decoded) {
        while (at < full.size() && full[at] != hash)
            ++at;
        ASSERT_LT(at, full.size()) << "a damaged or reordered picture";
        ++at;
    }
}

TEST_F(ZebFfdec, RgbaPicturesComeFromThePlayersConverter)
{
    void *dec = open(mp4_h264_aac());
    ASSERT_EQ(dec_analyze_info(dec), 1);
    queue_new *video = queue_create_new(500);
    while (queue_is_empty_new(video))
        ASSERT_EQ(dec_separate_packet(dec, video, nullptr, nullptr), 0);
    void *packet = queue_pop_new(video);
    // Returns a copy of the picture, because the next call writes into the same buffer. On failure
    // it gives an empty vector, which the size check below catches.
    auto first_picture = [&](int type) {
        dec_seek(dec, 0);
        dec_set_dst_video_frame_type(dec, type);
        zeb_frame_buffer *picture = nullptr;
        for (int i = 0; i < 50 && picture == nullptr; ++i)
            picture = dec_decode_next_video_frame(dec, packet, provide, &b.owner);
        EXPECT_NE(picture, nullptr);
        return picture != nullptr
                   ? std::vector<uint8_t>(picture->data, picture->data + picture->length)
                   : std::vector<uint8_t>();
    };
    std::vector<uint8_t> yuv = first_picture(3);
    std::vector<uint8_t> rgba = first_picture(8);
    ASSERT_EQ(rgba.size(), size_t(320 * 240 * 4));
    std::vector<uint8_t> want(rgba.size());
    // Luma takes 76800 bytes and each chroma plane 19200, so U starts at 76800 and V at 96000.
    const uint8_t *planes[3] = {yuv.data(), yuv.data() + 320 * 240, yuv.data() + 320 * 240 * 5 / 4};
    const int strides[3] = {320, 160, 160};
    uint8_t *dst[1] = {want.data()};
    const int dst_stride[1] = {320 * 4};
    // The converter is run here on the planar output, and the return value is the number of rows
    // done. The decoder's type 8 picture has to equal the result byte for byte.
    EXPECT_EQ(yuv2rgb_c_32_neon(320, planes, strides, 0, 240, dst, dst_stride), 240);
    EXPECT_TRUE(rgba == want);
    dec_free_packet(packet);
    while (void *p = queue_pop_new(video))
        dec_free_packet(p);
    queue_destory_new(video);
    dec_destroy(dec);
}
