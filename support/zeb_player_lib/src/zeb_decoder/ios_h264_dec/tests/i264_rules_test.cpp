// The hardware path's rules: which media, configurations and packets it
// takes, how long its sections are, and when delivery catches up.
#include "i264_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// An avcC header (version 1, profile, compatibility, level, length size - 1)
// with one SPS and one PPS.
Bytes avcc(uint8_t length_size_minus_one)
{
    // Fifteen bytes in all, the length the callers below pass by hand. The low two bits of byte 4
    // hold the length size less one, under six set bits: 3 gives 0xff, 1 gives 0xfd. In 0xe1 the
    // low five bits count one SPS; each parameter set follows a two-byte length of 2.
    return {1,    0x64, 0, 0x1e, static_cast<uint8_t>(0xfc | length_size_minus_one),
            0xe1, 0,    2, 0x67, 0x64,
            1,    0,    2, 0x68, 0xee};
}

} // namespace

TEST(I264Rules, OnlyARealAvccRecordTakesTheHardwarePath)
{
    // The check is on shape, not content: seven bytes starting with version 1 pass even with no
    // parameter sets in them, while six bytes fail. Start-code data fails since its first byte is
    // 0.
    struct {
        const char *name;
        Bytes config;
        int usable;
    } cases[] = {
        {"avcC", avcc(3), 1},
        {"bare 7-byte avcC", {1, 0x42, 0, 0x1e, 0xff, 0xe0, 0}, 1},
        {"empty", {}, 0},
        {"too short", {1, 0x42, 0, 0x1e, 0xff, 0xe1}, 0},
        {"two 4-byte start codes", {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce}, 0},
        {"two 3-byte start codes", {0, 0, 1, 0x67, 0x42, 0x00, 0x1e, 0, 0, 1, 0x68, 0xce}, 0},
        {"one of each", {0, 0, 0, 1, 0x67, 0x42, 0x00, 0, 0, 1, 0x68, 0xce}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(i264_config_is_avcc(c.config.data(), c.config.size()), c.usable);
    }
    // The length of 7 would be enough by itself, so this case rests on the null pointer.
    EXPECT_EQ(i264_config_is_avcc(nullptr, 7), 0);
}

TEST(I264Rules, NalLengthSizeComesFromTheAvcc)
{
    EXPECT_EQ(i264_nal_length_size(avcc(3).data(), 15), 4);
    EXPECT_EQ(i264_nal_length_size(avcc(1).data(), 15), 2);
    EXPECT_EQ(i264_nal_length_size(avcc(0).data(), 15), 1);
    // With no record to read, the size falls back to 4.
    EXPECT_EQ(i264_nal_length_size(nullptr, 0), 4);
}

TEST(I264Rules, KeyPacketsByFlagOrAnyIdrSlice)
{
    // Each unit is a big-endian length, then its bytes. The low five bits of the first byte give
    // the NAL type: 0x09 is 9, 0x06 is 6, 0x67 is 7, 0x65 is 5 (IDR) and 0x41 is 1.
    const Bytes aud = {0, 0, 0, 2, 0x09, 0x10};
    const Bytes sei = {0, 0, 0, 3, 0x06, 0x05, 0x80};
    const Bytes sps = {0, 0, 0, 3, 0x67, 0x64, 0x00};
    const Bytes idr = {0, 0, 0, 3, 0x65, 0x88, 0x84};
    const Bytes slice = {0, 0, 0, 3, 0x41, 0x9a, 0x02};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The demuxer's flag is enough even for a plain slice. Without it, a broken length ends the
    // search: a unit claiming 9 bytes with 2 left is not key despite its 0x65, and a zero length
    // hides the IDR behind it.
    struct {
        const char *name;
        int flag;
        Bytes packet;
        int key;
    } cases[] = {
        {"IDR alone", 0, idr, 1},
        {"delimiter first", 0, join({aud, idr}), 1},
        {"SEI and parameter sets first", 0, join({aud, sei, sps, idr}), 1},
        {"non-IDR slice", 0, join({aud, slice}), 0},
        {"flagged by the demuxer", 1, slice, 1},
        {"length past the end", 0, {0, 0, 0, 9, 0x65, 0x88}, 0},
        {"zero length then IDR", 0, join({{0, 0, 0, 0}, idr}), 0},
        {"truncated length field", 0, {0, 0, 0}, 0},
        {"empty", 0, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(i264_packet_is_key(c.flag, c.packet.data(), c.packet.size(), 4), c.key);
    }
    // Two-byte length fields, as an avcC may ask for.
    const Bytes short_fields = {0, 2, 0x09, 0x10, 0, 3, 0x65, 0x88, 0x84};
    EXPECT_EQ(i264_packet_is_key(0, short_fields.data(), short_fields.size(), 2), 1);
    // Read with four-byte fields, the same nine bytes begin with length 0x00020910, far past the
    // end, so the IDR is not found.
    EXPECT_EQ(i264_packet_is_key(0, short_fields.data(), short_fields.size(), 4), 0);
}

TEST(I264Rules, PathChoiceKeepsWhatTheSectionsCannotCarryInSoftware)
{
    // The table below keeps raw pointers into these two vectors, so they must outlive it.
    const Bytes config = avcc(3);
    const Bytes annex_b = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce};
    // The numbers after the container name are the H.264 flag and the reference frame count; 15 is
    // accepted and 16 refused. The AVI rows differ from an accepted one in the container, whose
    // name matches in either case.
    struct {
        const char *name;
        i264_media media;
        int hardware;
    } cases[] = {
        {"MP4 with avcC", {"mov,mp4,m4a,3gp,3g2,mj2", 1, 4, config.data(), config.size()}, 1},
        {"MKV with avcC", {"matroska,webm", 1, 15, config.data(), config.size()}, 1},
        {"AVI", {"avi", 1, 1, config.data(), config.size()}, 0},
        {"AVI in capitals", {"AVI", 1, 1, config.data(), config.size()}, 0},
        {"not H.264", {"mov,mp4,m4a,3gp,3g2,mj2", 0, 1, config.data(), config.size()}, 0},
        {"16 refs", {"mov,mp4,m4a,3gp,3g2,mj2", 1, 16, config.data(), config.size()}, 0},
        {"Annex B", {"mpegts", 1, 1, annex_b.data(), annex_b.size()}, 0},
        {"no configuration", {"h264", 1, 1, nullptr, 0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(i264_use_hardware_path(&c.media), c.hardware);
    }
    EXPECT_EQ(i264_use_hardware_path(nullptr), 0);
}

TEST(I264Rules, SectionLimitsGrowToTheirMaximum)
{
    i264_section_limits narrow = i264_limits_for_width(640, 1024);
    EXPECT_EQ(narrow.initial, 50);
    EXPECT_EQ(narrow.maximum, 100);
    // A width equal to the device's still counts as narrow.
    EXPECT_EQ(i264_limits_for_width(1024, 1024).maximum, 100);
    i264_section_limits wide = i264_limits_for_width(1280, 1024);
    EXPECT_EQ(wide.initial, 220);
    EXPECT_EQ(wide.maximum, 220);
    std::vector<int> limits = {narrow.initial};
    // Each step adds 10 until the maximum holds: 90 gives 100, and 100 stays 100.
    while (limits.size() < 8)
        limits.push_back(i264_next_limit(limits.back(), narrow.maximum));
    EXPECT_EQ(limits, (std::vector<int>{50, 60, 70, 80, 90, 100, 100, 100}));
    // Wide video starts at its maximum, so a step must not carry it past 220.
    EXPECT_EQ(i264_next_limit(220, 220), 220);
}

TEST(I264Rules, OnlyAMovieWithSoundSkipsToCatchUp)
{
    // Times are in microseconds. A skip needs sound, empty queues and a frame less than 20000
    // ahead of the clock: 1019000 against 1000000 skips, 1020000 does not.
    struct {
        const char *name;
        int has_audio;
        int queues_empty;
        int64_t frame;
        int64_t clock;
        int skip;
    } cases[] = {
        {"silent movie at frame 0", 0, 1, 0, 0, 0},
        {"silent movie far behind", 0, 1, 0, 5000000, 0},
        {"sound drained, frame behind", 1, 1, 1000000, 1000000, 1},
        {"sound drained, frame 19 ms ahead", 1, 1, 1019000, 1000000, 1},
        {"sound drained, frame 20 ms ahead", 1, 1, 1020000, 1000000, 0},
        {"sound still queued", 1, 0, 0, 1000000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(i264_skip_rest_of_section(c.has_audio, c.queues_empty, c.frame, c.clock), c.skip);
    }
}

// The reference frames come out of the first SPS; a record whose SPS is cut
// short or runs past the record gives -1 (and so the software path).
TEST(I264Rules, ReferenceFramesComeFromTheSps)
{
    // Baseline SPS: id 0, log2_max_frame_num - 4 = 0, POC type 2, 3 refs.
    const Bytes sps = {0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x20};
    // The declared length is separate from the real one, so a record can claim more SPS bytes than
    // it has.
    auto record = [](const Bytes &unit, uint8_t declared) {
        Bytes r = {1, 0x42, 0xc0, 0x1e, 0xff, 0xe1, 0, declared};
        r.insert(r.end(), unit.begin(), unit.end());
        return r;
    };
    // In the good SPS the fields start at 0xd9 0x20, bits 1 1 011 00100: id 0, frame number size
    // 0, POC type 2, then 3 references. Failures expect -1 rather than 0, so they can't pass for a
    // stream with no reference frames.
    struct {
        const char *name;
        Bytes config;
        int refs;
    } cases[] = {
        {"baseline, 3 refs", record(sps, 6), 3},
        {"SPS longer than the record", record(sps, 40), -1},
        {"SPS cut after its profile", record({0x67, 0x64, 0, 0x1e}, 4), -1},
        {"no SPS", {1, 0x42, 0xc0, 0x1e, 0xff, 0xe0, 0, 0}, -1},
        {"Annex B", {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x20}, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(i264_avcc_refs(c.config.data(), c.config.size()), c.refs) << c.name;
}
