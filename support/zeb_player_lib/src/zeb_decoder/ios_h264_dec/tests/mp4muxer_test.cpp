// The section muxer's file, box by box.
#include "mp4muxer.h"
#include "ov_byte_order.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

// A box of the written file found by its type (every type we write is
// unique): its payload, after the 8-byte header.
struct Box {
    std::string payload;
    bool found = false;
    // The caller keeps at + 4 within the payload: nothing is checked here, and a box that was not
    // found has an empty payload.
    uint32_t u32(size_t at) const { return ov_load_be32((const uint8_t *)payload.data() + at); }
    uint32_t u16(size_t at) const { return ((uint8_t)payload[at] << 8) | (uint8_t)payload[at + 1]; }
    // The words after a full box's version and flags (or from first).
    std::vector<uint32_t> table(size_t first = 4) const
    {
        std::vector<uint32_t> out;
        // Stops before a tail shorter than a word. A first of 0 keeps the version and flags word
        // in the result, as the vmhd and url checks need.
        for (size_t at = first; at + 4 <= payload.size(); at += 4)
            out.push_back(u32(at));
        return out;
    }
};

Box find_box(const std::string &file, const char *type)
{
    Box b;
    // Media data starts at 48: 32 bytes of ftyp, 8 of free and the 8-byte mdat header. Searching
    // the other types from moov on keeps sample bytes from passing for a box type. Without a moov
    // the position is npos, the next search fails as well and found stays false.
    size_t moov = file.find("moov", 48);
    size_t at = file.find(type, std::string(type) == "mdat" ? 0 : moov);
    if (at == std::string::npos || at < 4)
        return b;
    // The size stands in the 4 bytes before the type and counts the 8-byte header. For mdat in
    // OneKeySample at is 44, the size read at 40 is 1008, and the payload is the 1000 bytes from
    // 48.
    uint32_t size = ov_load_be32((const uint8_t *)file.data() + at - 4);
    b.payload = file.substr(at + 4, size - 8);
    b.found = true;
    return b;
}

// The configuration given to each muxer in these tests; OneKeySample expects it back byte for byte
// as the avcC payload.
const std::vector<uint8_t> CONFIG = {1, 0x64, 0, 0x1f, 0xff, 0xe1, 0, 4, 0x67, 1,
                                     2, 3,    1, 0,    4,    0x68, 9, 9, 9,    9};

// Writes one complete file and returns its bytes. times holds a (dts, pts) pair for each sample
// and must be at least as long as samples. Only the first sample is flagged as a key frame.
std::string mux(const std::string &path, const std::vector<std::vector<uint8_t>> &samples,
                const std::vector<std::pair<int64_t, int64_t>> &times, int width = 640,
                int height = 360)
{
    mp4muxer *m = nullptr;
    EXPECT_EQ(mp4muxer_create_mp4_h264(&m, path.c_str(), 0, width, height, CONFIG.data(),
                                       (uint32_t)CONFIG.size()),
              0);
    for (size_t i = 0; i < samples.size(); i++) {
        std::vector<uint8_t> s = samples[i];
        EXPECT_EQ(mp4muxer_push_h264_sample(m, s.data(), (uint32_t)s.size(), i == 0, times[i].first,
                                            times[i].second),
                  0);
    }
    EXPECT_EQ(mp4muxer_write2file(m, 0), 0);
    return read_whole_file(path);
}

TEST(Mp4Muxer, OneKeySample)
{
    TempDir dir;
    std::string f = mux(dir.file("a.mp4"), {std::vector<uint8_t>(1000, 0x41)}, {{0, 80}});
    const uint8_t ftyp[40] = {0,   0,   0,   32,  'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0,   0,
                              2,   0,   'i', 's', 'o', 'm', 'i', 's', 'o', '2', 'a', 'v', 'c', '1',
                              'm', 'p', '4', '1', 0,   0,   0,   8,   'f', 'r', 'e', 'e'};
    ASSERT_GT(f.size(), 1048u);
    EXPECT_EQ(f.substr(0, 40), std::string((const char *)ftyp, 40));
    EXPECT_EQ(ov_load_be32((const uint8_t *)f.data() + 40), 1008u);
    EXPECT_EQ(f.substr(44, 4), "mdat");
    EXPECT_EQ(f.substr(1048, 8).substr(4), "moov");

    EXPECT_EQ(find_box(f, "stts").table(), (std::vector<uint32_t>{1, 0, 0}));
    EXPECT_EQ(find_box(f, "stss").table(), (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(find_box(f, "ctts").table(), (std::vector<uint32_t>{1, 1, 80}));
    EXPECT_EQ(find_box(f, "stsc").table(), (std::vector<uint32_t>{1, 1, 1, 1}));
    EXPECT_EQ(find_box(f, "stsz").table(), (std::vector<uint32_t>{0, 1, 1000}));
    // The chunk offset counts from the start of the file, so the first sample is at 48, not at 0.
    EXPECT_EQ(find_box(f, "stco").table(), (std::vector<uint32_t>{1, 48}));
    Box mdhd = find_box(f, "mdhd"), mvhd = find_box(f, "mvhd"), tkhd = find_box(f, "tkhd");
    EXPECT_EQ(mdhd.u32(12), 1000u); // time scale
    // A lone sample has no earlier time to subtract, so it lasts the default 40 ms.
    EXPECT_EQ(mdhd.u32(16), 40u);   // duration
    EXPECT_EQ(mdhd.u16(20), 0x7FFFu);
    EXPECT_EQ(mvhd.payload.size(), 100u);
    EXPECT_EQ(mvhd.u32(12), 1000u);
    EXPECT_EQ(mvhd.u32(16), 40u);
    EXPECT_EQ(mvhd.u32(96), 2u); // next track id
    EXPECT_EQ(mvhd.u32(4), mvhd.u32(8));
    EXPECT_GT(mvhd.u32(4), 3600000000u); // seconds since 1904: past 2018
    EXPECT_EQ(tkhd.payload.size(), 84u);
    EXPECT_EQ(tkhd.u32(0), 7u);
    EXPECT_EQ(tkhd.u32(12), 1u);
    EXPECT_EQ(tkhd.u32(20), 40u);
    // Track width and height are 16.16 fixed point: 640 is 0x280 and 360 is 0x168, each in the
    // upper half of the word. The 0x00480000 in avc1 is 72 dots per inch in the same form.
    EXPECT_EQ(tkhd.u32(76), 0x02800000u);
    EXPECT_EQ(tkhd.u32(80), 0x01680000u);
    Box hdlr = find_box(f, "hdlr");
    EXPECT_EQ(hdlr.payload.substr(8, 4), "vide");
    // The explicit length of 13 keeps the terminating zero, which is part of the box.
    EXPECT_EQ(hdlr.payload.substr(24), std::string("VideoHandler\0", 13));
    EXPECT_EQ(find_box(f, "vmhd").table(0), (std::vector<uint32_t>{1, 0, 0}));
    EXPECT_EQ(find_box(f, "dref").payload.size(), 20u);
    // Flag 1 says that the media is in this same file, so the box carries no location.
    EXPECT_EQ(find_box(f, "url ").table(0), (std::vector<uint32_t>{1}));
    Box avc1 = find_box(f, "avc1");
    EXPECT_EQ(avc1.u16(6), 1u);
    EXPECT_EQ(avc1.u16(24), 640u);
    EXPECT_EQ(avc1.u16(26), 360u);
    EXPECT_EQ(avc1.u32(28), 0x00480000u);
    EXPECT_EQ(avc1.u16(40), 1u);
    EXPECT_EQ(avc1.u16(74), 0x18u);
    EXPECT_EQ(avc1.u16(76), 0xFFFFu);
    EXPECT_EQ(find_box(f, "avcC").payload, std::string(CONFIG.begin(), CONFIG.end()));
    // The whole movie box fits the bound the muxer allocates for it.
    EXPECT_LE(f.size() - 1048, 683u + CONFIG.size() + 3 * 4 + 2 * 8 + 12);
}

TEST(Mp4Muxer, DeltasAreCodedOneSampleLate)
{
    TempDir dir;
    std::vector<std::vector<uint8_t>> s(6, std::vector<uint8_t>(10, 7));
    // dts 0 counts as no previous time: deltas 40, 40, 100, 100, 100, 30.
    std::string f = mux(dir.file("b.mp4"), s,
                        {{0, 0}, {100, -5}, {200, 260}, {300, 360}, {400, 460}, {430, 430}});
    // The first word counts the (count, delta) pairs after it. The delta of the first sample is
    // not in the table; the second gives 1 x 40, the next three fold into 3 x 100, the last is 1 x
    // 30, and a 0, 0 pair closes the list.
    EXPECT_EQ(find_box(f, "stts").table(), (std::vector<uint32_t>{4, 1, 40, 3, 100, 1, 30, 0, 0}));
    // The duration adds up all six deltas, the first sample's included: 40 + 40 + 100 + 100 + 100
    // + 30.
    EXPECT_EQ(find_box(f, "mdhd").u32(16), 410u);
    // pts 0 or below gives offset 0; equal offsets extend the last entry.
    EXPECT_EQ(find_box(f, "ctts").table(), (std::vector<uint32_t>{3, 2, 0, 3, 60, 1, 0}));
    // One chunk for each sample, 10 bytes apart from 48 on. The mdat size checked next is 8 + 6 x
    // 10.
    EXPECT_EQ(find_box(f, "stco").table(), (std::vector<uint32_t>{6, 48, 58, 68, 78, 88, 98}));
    EXPECT_EQ(ov_load_be32((const uint8_t *)f.data() + 40), 68u);
}

TEST(Mp4Muxer, StartCodesBecomeLengths)
{
    TempDir dir;
    // Units of 3, 2 and 5 bytes. A length takes the 4 bytes of the start code it replaces, so the
    // sample stays 22 bytes long and the second one follows at 70.
    std::vector<uint8_t> s = {0,    0, 0, 1, 0x67, 1, 2,    0, 0, 0, 1,
                              0x68, 3, 0, 0, 0,    1, 0x65, 9, 8, 7, 6};
    std::vector<uint8_t> prefixed = {0,    0, 0, 3, 0x67, 1, 2,    0, 0, 0, 2,
                                     0x68, 3, 0, 0, 0,    5, 0x65, 9, 8, 7, 6};
    std::vector<uint8_t> already = {0, 0, 0, 2, 0x41, 5};
    std::string f = mux(dir.file("c.mp4"), {s, already}, {{0, 0}, {40, 0}});
    EXPECT_EQ(f.substr(48, prefixed.size()), std::string(prefixed.begin(), prefixed.end()));
    EXPECT_EQ(f.substr(48 + prefixed.size(), 6), std::string(already.begin(), already.end()));
}

TEST(Mp4Muxer, CapacityAbortAndFailures)
{
    TempDir dir;
    // Starts as a non-null value, so the check for nullptr below shows that a failed create clears
    // it.
    mp4muxer *m = (mp4muxer *)1;
    EXPECT_EQ(mp4muxer_create_mp4_h264(&m, dir.file("no/dir/x.mp4").c_str(), 2, 64, 48,
                                       CONFIG.data(), (uint32_t)CONFIG.size()),
              MP4MUXER_ERR_OPEN);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(mp4muxer_create_mp4_h264(&m, dir.file("x.mp4").c_str(), 2, 0, 48, CONFIG.data(),
                                       (uint32_t)CONFIG.size()),
              MP4MUXER_ERR_BAD_ARG);

    ASSERT_EQ(mp4muxer_create_mp4_h264(&m, dir.file("d.mp4").c_str(), 2, 64, 48, CONFIG.data(),
                                       (uint32_t)CONFIG.size()),
              0);
    uint8_t sample[4] = {0, 0, 0, 0};
    EXPECT_EQ(mp4muxer_push_h264_sample(m, sample, 4, 1, 0, 0), 0);
    EXPECT_EQ(mp4muxer_push_h264_sample(m, sample, 4, 0, 40, 0), 0);
    // With a capacity of 2 the third push is refused, and the two samples already taken stay in
    // the file.
    EXPECT_EQ(mp4muxer_push_h264_sample(m, sample, 4, 0, 80, 0), MP4MUXER_ERR_FULL);
    EXPECT_EQ(mp4muxer_write2file(m, 1), 0);
    std::string f = read_whole_file(dir.file("d.mp4"));
    // 48 bytes of headers and two samples of 4 bytes.
    EXPECT_EQ(f.size(), 56u); // no movie box, media data size left 0
    EXPECT_EQ(ov_load_be32((const uint8_t *)f.data() + 40), 0u);

    // Capacity 0 means 1000.
    ASSERT_EQ(mp4muxer_create_mp4_h264(&m, dir.file("e.mp4").c_str(), 0, 64, 48, CONFIG.data(),
                                       (uint32_t)CONFIG.size()),
              0);
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(mp4muxer_push_h264_sample(m, sample, 4, 0, 40 * i, 0), 0) << i;
    EXPECT_EQ(mp4muxer_push_h264_sample(m, sample, 4, 0, 40000, 0), MP4MUXER_ERR_FULL);
    EXPECT_EQ(mp4muxer_write2file(m, 0), 0);
    // Word 8 of stsz is the sample count: the refused push is not in it, and the file could still
    // be finished after the refusal.
    EXPECT_EQ(find_box(read_whole_file(dir.file("e.mp4")), "stsz").u32(8), 1000u);
}

} // namespace
