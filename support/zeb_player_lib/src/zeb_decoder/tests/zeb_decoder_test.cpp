/*
 * Checks the decoder proxy and the helpers of the FFmpeg back end without decoding a media file:
 * inputs are built in memory and results are compared with worked values. The proxy test sets up
 * the table of operations and asks a decoder with no usable file for its answers. Metadata bodies
 * are put together by the put_ writers and parsed into a table_holder or a decoder's own table,
 * while avcc and annex_b build packets for the skip tests. The packet-dropping test depends on the
 * global h264_skip_index and has to reset it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zeb_decoder.h"
#include "zeb_ffdec.h"

TEST(ZebDecoderProxy, BackEndFollowsTheSystemVersion)
{
    // Of the versions tried, 4.1 is the lowest to get the hardware back end. A null version, as
    // when none is configured, falls back to software.
    EXPECT_EQ(dec_use_hardware("4.0.2"), 0);
    EXPECT_EQ(dec_use_hardware("4.1"), 1);
    EXPECT_EQ(dec_use_hardware("5.0"), 1);
    EXPECT_EQ(dec_use_hardware(nullptr), 0);
}

TEST(ZebDecoderProxy, InitFillsEverySlotButTheFirst)
{
    // No system version is configured: the FFmpeg back end serves every slot.
    ASSERT_NE(dec_init(nullptr), 0);
    const zeb_dec_ops *ops = dec_get_ops();
    EXPECT_EQ(ops->unused, nullptr);
    // Reads the struct as an array of pointers, which holds only while each member is one pointer
    // wide. The bound of 41 has to follow the number of members, or a new slot goes unchecked.
    void *const *slots = reinterpret_cast<void *const *>(ops);
    for (int i = 1; i < 41; ++i)
        EXPECT_NE(slots[i], nullptr) << "slot " << i;
    EXPECT_EQ(ops->free_packet, ffdec_free_packet);
    // Creating a decoder succeeds even for a file that does not exist. The failure shows only when
    // dec_analyze_info returns 0, so callers have to check that result and not just the pointer.
    void *dec = dec_create("/nonexistent/movie.mp4", nullptr);
    ASSERT_NE(dec, nullptr);
    // With this back end the context is the decoder itself; other tests rely on that when they
    // cast it to ffdec.
    EXPECT_EQ(dec_get_context(dec), dec);
    EXPECT_EQ(dec_get_decoder_format(dec), ZEB_DEC_FORMAT_FFMPEG);
    EXPECT_EQ(dec_get_video_frame_type(dec), 3);
    EXPECT_EQ(dec_analyze_info(dec), 0);
    EXPECT_EQ(dec_get_keytimes_by_filepos(dec, 100), ZEB_DEC_NO_KEYFRAME_TABLE);
    EXPECT_EQ(dec_get_filepos_by_keytimes(dec, 100), ZEB_DEC_NO_KEYFRAME_TABLE);
    EXPECT_EQ(dec_call_func(dec, ZEB_DEC_CALL_VIDEO_START, nullptr), 0);
    EXPECT_EQ(dec_call_func(dec, ZEB_DEC_CALL_STOP, nullptr), ZEB_DEC_NOT_HANDLED);
    EXPECT_EQ(dec_get_value(dec, 7, nullptr), ZEB_DEC_NOT_HANDLED);
    EXPECT_EQ(dec_get_buffered_percents(dec), 100);
    EXPECT_EQ(dec_get_decoded_frame_length(dec), 0);
    // Zero could be a real stream index, so starting from it shows that -1 is written for each
    // missing stream.
    int v = 0, a = 0, s = 0;
    dec_get_stream_info(dec, &v, &a, &s);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(a, -1);
    EXPECT_EQ(s, -1);
    EXPECT_EQ(dec_separate_packet(dec, nullptr, nullptr, nullptr), -1);
    dec_destroy(dec);
}

TEST(ZebDecoderSkip, AreaClassAndDeviceChooseTheLevels)
{
    // cpus and screen describe the device, and applied is the expected return value. loop and
    // frame are FFmpeg discard levels: 8 skips non-reference pictures, 16 bidirectional ones, 32
    // all but key frames, 48 everything.
    struct row {
        int codec, width, height, cpus, screen, applied, loop, frame;
    };
    const row rows[] = {
        // Below the first threshold nothing is touched.
        {AV_CODEC_ID_H264, 320, 240, 4, 320, 0, 0, 0},
        {AV_CODEC_ID_H264, 640, 480, 4, 320, 1, 8, 8},
        {AV_CODEC_ID_H264, 1920, 1080, 4, 320, 1, 48, 32},
        {AV_CODEC_ID_RV40, 800, 600, 4, 320, 1, 48, 16},
        // Two processors use their own thresholds: 480x400 is class 1 only there.
        {AV_CODEC_ID_MPEG4, 1920, 1080, 2, 2048, 1, 48, 8},
        {AV_CODEC_ID_MPEG4, 480, 400, 2, 320, 0, 0, 0},
        {AV_CODEC_ID_MPEG4, 1920, 1080, 4, 800, 1, 48, 32},
        {AV_CODEC_ID_H264, 800, 600, 4, 1024, 1, 48, 8},
        // Codecs outside the table get all levels cleared.
        {AV_CODEC_ID_VP8, 1920, 1080, 4, 320, 1, 0, 0},
        {AV_CODEC_ID_H264, -5, 1080, 4, 320, 0, 0, 0},
    };
    for (const row &r : rows) {
        int loop = -1, frame = -1;
        int applied =
            ffdec_skip_levels(r.codec, r.width, r.height, r.cpus, r.screen, &loop, &frame);
        EXPECT_EQ(applied, r.applied) << r.codec << " " << r.width << "x" << r.height;
        // When nothing is applied the two outputs have no expected value, so the zeros in those
        // rows are only fillers.
        if (applied) {
            EXPECT_EQ(loop, r.loop) << r.codec << " " << r.width;
            EXPECT_EQ(frame, r.frame) << r.codec << " " << r.width;
        }
    }
}

namespace
{

// AMF writers for metadata bodies.
void put_be(std::string &out, uint64_t value, int bytes)
{
    // Highest byte first: the value 3 in 4 bytes becomes 0 0 0 3.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(char(value >> (8 * i)));
}

// A two-byte length and the characters, with no type marker. Member names are written just so; a
// string value needs its marker 2 pushed first.
void put_name(std::string &out, const std::string &name)
{
    put_be(out, name.size(), 2);
    out += name;
}

void put_number(std::string &out, double value)
{
    uint64_t bits;
    // Copies the bit pattern of the double, which AMF stores as 8 big-endian bytes after marker 0.
    memcpy(&bits, &value, 8);
    out.push_back(0);
    put_be(out, bits, 8);
}

// declared goes into the header as it is and may exceed the number of values written, which is how
// a cut array is made.
void put_strict_array(std::string &out, const std::vector<double> &values, size_t declared)
{
    out.push_back(10);
    put_be(out, declared, 4);
    for (double v : values)
        put_number(out, v);
}

// "onMetaData" with duration, a string member and the keyframes object.
std::string metadata(const std::vector<double> &positions, const std::vector<double> &times,
                     bool cut_times = false)
{
    std::string body;
    body.push_back(2);
    put_name(body, "onMetaData");
    // Marker 8 opens an array of named members and 4 bytes announce how many: duration, encoder
    // and keyframes. Marker 3 further down opens the nested keyframes object.
    body.push_back(8);
    put_be(body, 3, 4);
    put_name(body, "duration");
    put_number(body, 10.0);
    put_name(body, "encoder");
    body.push_back(2);
    put_name(body, "x");
    put_name(body, "keyframes");
    body.push_back(3);
    put_name(body, "filepositions");
    put_strict_array(body, positions, positions.size());
    put_name(body, "times");
    // The cut form announces 5 more times than follow and leaves out the end markers, so the data
    // stops in the middle of the array.
    put_strict_array(body, times, cut_times ? times.size() + 5 : times.size());
    if (!cut_times)
        body += std::string("\0\0\x09\0\0\x09", 6);
    return body;
}

std::vector<double> series(int count, double step, double start = 0)
{
    std::vector<double> v;
    for (int i = 0; i < count; ++i)
        v.push_back(start + i * step);
    return v;
}

// Owns one table across several parses and frees it at the end. It is not cleared in between, so
// the count after a later parse also shows that the earlier result was replaced.
struct table_holder {
    ffdec_keyframes table = {};
    ~table_holder() { ffdec_free_keyframes(&table); }
    void parse(const std::string &body)
    {
        ffdec_parse_flv_metadata(reinterpret_cast<const uint8_t *>(body.data()), body.size(),
                                 &table);
    }
};

} // namespace

TEST(ZebFlvMetadata, KeyframeTableTakesTheShorterArray)
{
    table_holder h;
    h.parse(metadata(series(100, 1000, 500), series(100, 2.0)));
    EXPECT_EQ(h.table.count, 100);
    EXPECT_EQ(h.table.positions[99], 99500.0);
    // The last of 100 times is 0 + 99 x 2.0, and the last position 500 + 99 x 1000.
    EXPECT_EQ(h.table.times[99], 198.0);
    // The times array cut short by the end of the tag.
    h.parse(metadata(series(10, 1000), series(6, 1.0), true));
    // Ten positions but only 6 of the 11 announced times are there, so 6 pairs remain.
    EXPECT_EQ(h.table.count, 6);
    // Broken values end the list; nothing usable gives no table.
    h.parse(metadata({std::nan(""), 5}, {0, 1}));
    EXPECT_EQ(h.table.count, 0);
    EXPECT_EQ(h.table.times, nullptr);
    h.parse(metadata(series(3, 1000), series(3, 1.0)));
    EXPECT_EQ(h.table.count, 3);
}

TEST(ZebFlvMetadata, EveryCutOfABodyIsSafe)
{
    std::string body = metadata(series(20, 1000), series(20, 1.0));
    table_holder h;
    // Takes in both the empty body and the whole one. A cut may give fewer keyframes but not more
    // than the 20 written.
    for (size_t n = 0; n <= body.size(); ++n) {
        h.parse(body.substr(0, n));
        EXPECT_LE(h.table.count, 20);
    }
    // Nesting deeper than the walker follows stops it.
    std::string deep;
    for (int i = 0; i < 10000; ++i) {
        // One level takes 4 bytes: the object marker, a name length of 0 1 and the letter. The
        // body nests 10000 objects in 40000 bytes and has no keyframes in it.
        deep.push_back(3);
        put_name(deep, "a");
    }
    h.parse(deep);
    EXPECT_EQ(h.table.count, 0);
}

TEST(ZebFlvMetadata, LookupsBetweenPositionsAndTimes)
{
    ffdec *d = static_cast<ffdec *>(ffdec_create("x.flv", nullptr));
    ASSERT_NE(d, nullptr);
    std::string body = metadata({1000, 5000, 9000, 13000}, {0.5, 2.0, 4.0, 6.0});
    // Fills the decoder's own table directly, so the lookups need no media file. Times go in as
    // seconds, while the lookups speak milliseconds.
    ffdec_parse_flv_metadata(reinterpret_cast<const uint8_t *>(body.data()), body.size(),
                             &d->keyframes);
    ASSERT_EQ(d->keyframes.count, 4);
    EXPECT_EQ(ffdec_get_keytimes_by_filepos(d, 0), 500);
    EXPECT_EQ(ffdec_get_keytimes_by_filepos(d, 5000), 2000);
    // The first keyframe at or after the position counts: 5000 is met exactly and gives 2000 ms,
    // while 5001 moves on to 9000 and gives 4000 ms. The last position, 13000, is already reported
    // as beyond.
    EXPECT_EQ(ffdec_get_keytimes_by_filepos(d, 5001), 4000);
    EXPECT_EQ(ffdec_get_keytimes_by_filepos(d, 13000), ZEB_DEC_BEYOND_LAST_KEYFRAME);
    EXPECT_EQ(ffdec_get_filepos_by_keytimes(d, 0), 1000);
    EXPECT_EQ(ffdec_get_filepos_by_keytimes(d, 3000), 9000);
    EXPECT_EQ(ffdec_get_filepos_by_keytimes(d, 4000), 9000);
    // Past the last time the lookup stays on the last keyframe, unlike the lookup by position,
    // which returns an error code.
    EXPECT_EQ(ffdec_get_filepos_by_keytimes(d, 60000), 13000);
    const double *times = nullptr;
    EXPECT_EQ(ffdec_get_keyframe_times(d, &times), 4);
    EXPECT_EQ(times[1], 2.0);
    ffdec_destroy(d);
}

namespace
{

// Length-prefixed units (4-byte lengths) from NAL header bytes, each unit
// two bytes long.
std::vector<uint8_t> avcc(std::initializer_list<uint8_t> headers)
{
    std::vector<uint8_t> out;
    for (uint8_t h : headers)
        out.insert(out.end(), {0, 0, 0, 2, h, 0x80});
    return out;
}

std::vector<uint8_t> annex_b(std::initializer_list<uint8_t> headers)
{
    std::vector<uint8_t> out;
    for (uint8_t h : headers)
        out.insert(out.end(), {0, 0, 0, 1, h, 0x80});
    return out;
}

// NAL header bytes: delimiter, SEI, IDR slice, referenced and
// non-referenced slices.
constexpr uint8_t kAud = 0x09;
constexpr uint8_t kSei = 0x06;
constexpr uint8_t kIdr = 0x65;
// The low five bits give the unit type and the two above them the reference level. 0x41 and 0x01
// are both type 1 and differ only there: 2 against 0.
constexpr uint8_t kRefSlice = 0x41;
constexpr uint8_t kNonRefSlice = 0x01;

} // namespace

TEST(ZebDecoderSkip, PictureKindComesFromAllItsSlices)
{
    struct {
        std::vector<uint8_t> bytes;
        // The number of bytes in each length prefix; 0 stands for start codes.
        int nal_length_size;
        int kind;
    } cases[] = {
        {avcc({kAud, kSei, kNonRefSlice, kNonRefSlice, kNonRefSlice, kNonRefSlice}), 4,
         FFDEC_H264_NON_REFERENCE},
        {avcc({kAud, kRefSlice, kRefSlice}), 4, FFDEC_H264_REFERENCE},
        {avcc({kAud, kIdr}), 4, FFDEC_H264_REFERENCE},
        {avcc({kAud, kSei}), 4, FFDEC_H264_NO_PICTURE},
        {annex_b({kAud, kSei, kNonRefSlice, kNonRefSlice}), 0, FFDEC_H264_NON_REFERENCE},
        {annex_b({kRefSlice}), 0, FFDEC_H264_REFERENCE},
        // A length running past the packet ends the walk.
        {{0, 0, 0, 9, kNonRefSlice}, 4, FFDEC_H264_NO_PICTURE},
        {{}, 4, FFDEC_H264_NO_PICTURE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ffdec_h264_picture_kind(c.bytes.data(), c.bytes.size(), c.nal_length_size),
                  c.kind);
}

TEST(ZebDecoderSkip, EverySecondNonReferencePictureIsDroppedWhole)
{
    std::vector<uint8_t> nonref = avcc({kAud, kNonRefSlice, kNonRefSlice, kNonRefSlice});
    std::vector<uint8_t> ref = avcc({kAud, kRefSlice, kRefSlice});
    std::vector<uint8_t> sei = avcc({kSei});
    // The counter is global and lives on between tests, so without this reset the first picture
    // might be kept instead of dropped.
    h264_skip_index = 0;
    std::vector<bool> dropped;
    for (const std::vector<uint8_t> *p : {&nonref, &ref, &sei, &nonref, &nonref, &sei, &nonref})
        dropped.push_back(ffdec_h264_skip_packet(p->data(), p->size(), 4));
    // Only non-reference pictures move the alternation: the four of them go drop, keep, drop,
    // keep. The reference picture and the SEI packets between them are kept and do not shift it.
    EXPECT_EQ(dropped, (std::vector<bool>{true, false, false, false, true, false, false}));
}

TEST(ZebFfdecConvert, PlanarCopyWritesExactlyThePlanes)
{
    // Sources whose planes are copied whole (the stride is the width), into
    // buffers at odd addresses, down to planes of a few bytes; and a source
    // with padded rows, copied row by row.
    const struct {
        int width, height, padding, offset;
    } cases[] = {{320, 240, 0, 0}, {320, 240, 0, 5},  {72, 10, 0, 3},
                 {8, 2, 0, 1},     {328, 240, 56, 7}, {1288, 6, 0, 63}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " padding " << c.padding
                                        << " offset " << c.offset);
        const int widths[3] = {c.width, c.width / 2, c.width / 2};
        const int rows[3] = {c.height, c.height / 2, c.height / 2};
        std::vector<uint8_t> source[3];
        AVFrame *frame = av_frame_alloc();
        ASSERT_NE(frame, nullptr);
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = c.width;
        frame->height = c.height;
        // The planes one after the other without row padding, which is how the output has to look.
        std::vector<uint8_t> expected;
        for (int p = 0; p < 3; ++p) {
            // The padding is added to each plane in full: 328 wide with 56 gives rows of 384 bytes
            // for luma and 220 for chroma.
            int stride = widths[p] + c.padding;
            // Padding bytes hold a value no picture byte has.
            source[p].assign(size_t(stride) * size_t(rows[p]), 0xee);
            for (int y = 0; y < rows[p]; ++y)
                for (int x = 0; x < widths[p]; ++x) {
                    // Stays below 0xe0, so a padding byte of 0xee copied by mistake shows up in
                    // the comparison.
                    uint8_t v = uint8_t((p * 71 + y * 13 + x * 7) % 0xe0);
                    source[p][size_t(y) * size_t(stride) + size_t(x)] = v;
                    expected.push_back(v);
                }
            frame->data[p] = source[p].data();
            frame->linesize[p] = stride;
        }
        ffdec d{};
        d.width = c.width;
        d.height = c.height;
        // Larger than the picture on purpose: 320x240 has 153600 bytes of capacity for 115200 of
        // picture. The unused part and the 64 bytes behind it must keep their 0xaa.
        uint32_t capacity = uint32_t(c.width * c.height * 2);
        std::vector<uint8_t> memory(size_t(c.offset) + capacity + 64, 0xaa);
        zeb_frame_buffer buffer = {};
        buffer.data = memory.data() + c.offset;
        buffer.capacity = capacity;
        EXPECT_GE(ffdec_convert_picture(&d, frame, &buffer, 3), 0);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data));
        auto untouched = [](uint8_t v) { return v == 0xaa; };
        EXPECT_TRUE(std::all_of(memory.begin(), memory.begin() + c.offset, untouched));
        EXPECT_TRUE(
            std::all_of(buffer.data + expected.size(), memory.data() + memory.size(), untouched));
        // Frees the frame alone: its data pointers were set by hand and the bytes belong to the
        // source vectors.
        av_frame_free(&frame);
    }
}
