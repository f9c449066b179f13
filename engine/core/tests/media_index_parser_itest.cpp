// The media index parser over files that ffmpeg makes, checked against where
// ffprobe finds the first media packets (the index and header objects lie
// around them) and the streams' bit rates. Heads are fed as the VOD data
// manager feeds them: whole units, one more while the parser asks for more.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <sstream>

#include "media_fixture.h"
#include "media_index_helper.h"
#include "temp_dir.h"

namespace
{

const uint32_t UNIT = 16384;
const uint32_t MAX_HEAD_UNITS = 30;

// Video and sine audio, small and short so that the test stays quick.
const char *SOURCES = "-f lavfi -i testsrc=size=32x32:rate=25:duration=4 "
                      "-f lavfi -i sine=frequency=440:duration=4 -shortest";

class MediaIndexFiles : public ::testing::Test
{
  protected:
    static std::string make(const std::string &name, const std::string &options)
    {
        return make_media(name, std::string(SOURCES) + " " + options);
    }

    // One value a line from ffprobe; "N/A" lines are left out.
    static std::vector<uint64_t> probe_values(const std::string &path, const std::string &entries)
    {
        std::vector<uint64_t> values;
        std::istringstream lines(probe(path, "-show_entries " + entries));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line != "N/A")
                values.push_back(std::stoull(line));
        return values;
    }

    static std::vector<uint64_t> packet_positions(const std::string &path)
    {
        std::vector<uint64_t> positions = probe_values(path, "packet=pos");
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        return positions;
    }

    // The kind as the VOD data manager picks it: by name, then "FLV" bytes.
    static int kind_of(const std::string &path, const std::string &data)
    {
        if (path.find(".rm") != std::string::npos || path.find(".RM") != std::string::npos)
            return IP_KIND_RMVB;
        if (path.find(".wmv") != std::string::npos || path.find(".WMV") != std::string::npos)
            return IP_KIND_WMV;
        return data.compare(0, 3, "FLV") == 0 ? IP_KIND_FLV : 5;
    }

    // Heads of 1, 2 ... units while the parser asks for more; head_units says
    // how many units the answer took.
    static MediaIndexAnswer parse_file(const std::string &path, uint32_t *head_units)
    {
        std::string data = read_whole_file(path);
        MediaIndexAnswer answer{};
        for (uint32_t units = 1; units <= MAX_HEAD_UNITS; ++units) {
            answer =
                parse_media_head(data.substr(0, units * UNIT), data.size(), kind_of(path, data));
            *head_units = units;
            if (answer.ret != IP_ERR_NEED_MORE_HEAD)
                break;
        }
        return answer;
    }

    static std::vector<RANGE> span(uint64_t start, uint64_t end, uint64_t file_size)
    {
        RANGE range;
        pos_length_to_range(&range, start, end - start, file_size);
        return {range};
    }

    TempDir dir_;
};

TEST_F(MediaIndexFiles, FlvKeyframeIndexSpanningTwoUnits)
{
    // One keyframe a frame at 250 frames a second puts about 18 KB of
    // keyframe table into the metadata tag, past the first unit.
    std::string path =
        make_media("keyframes.flv", "-f lavfi -i testsrc=size=16x16:rate=250:duration=4 "
                                    "-f lavfi -i sine=duration=4 -shortest -g 1 -b:v 100k "
                                    "-b:a 64k -flvflags add_keyframe_index");
    uint64_t size = read_whole_file(path).size();
    // The metadata tag is followed by its 4-byte previous-tag size, then the
    // first media tag, where the first packet lies.
    uint64_t tag_end = packet_positions(path).front() - 4;
    ASSERT_GT(tag_end, UNIT);

    uint32_t units = 0;
    MediaIndexAnswer a = parse_file(path, &units);
    ASSERT_EQ(a.ret, 0);
    EXPECT_EQ(units, tag_end / UNIT + 1);
    EXPECT_EQ(a.ranges, span(24, tag_end, size));
    // ffprobe gives the metadata rates (kbit/s) times 1024.
    uint32_t expected = 0;
    for (uint64_t rate : probe_values(path, "stream=bit_rate"))
        expected += static_cast<uint32_t>(rate / 1024 * 1024);
    EXPECT_EQ(a.bit_rate, expected);
}

TEST_F(MediaIndexFiles, AsfNamedWmvIndexFollowsTheDataPackets)
{
    std::string path = make("clip.wmv", "-b:v 200k -b:a 128k");
    uint64_t size = read_whole_file(path).size();
    // Data packets have one size; the last one ends the Data Object, and the
    // index objects run from there to the end of the file.
    std::vector<uint64_t> positions = packet_positions(path);
    ASSERT_GE(positions.size(), 3u);
    uint64_t packet_size = 0;
    for (uint64_t pos : positions)
        packet_size = std::gcd(packet_size, pos - positions.front());
    uint64_t data_end = positions.back() + packet_size;
    ASSERT_LT(data_end, size);

    uint32_t units = 0;
    MediaIndexAnswer a = parse_file(path, &units);
    ASSERT_EQ(a.ret, 0);
    EXPECT_EQ(units, 1u);
    EXPECT_EQ(a.ranges, span(data_end, size, size));
    EXPECT_EQ(a.bit_rate, 328000u); // the streams' rates together
}

TEST_F(MediaIndexFiles, RealMediaRateAndIndex)
{
    std::string path = make("clip.rm", "");
    std::string data = read_whole_file(path);
    uint32_t expected = 0;
    for (uint64_t rate : probe_values(path, "stream=bit_rate"))
        expected += static_cast<uint32_t>(rate);

    // ffmpeg writes no index (offset 0): no index range, the rate still.
    uint32_t units = 0;
    MediaIndexAnswer a = parse_file(path, &units);
    ASSERT_EQ(a.ret, 0);
    EXPECT_TRUE(a.ranges.empty());
    EXPECT_EQ(a.bit_rate, expected);

    // With an (empty) index chunk appended and "PROP" pointing at it, the
    // range runs from the chunk to the end, and ffprobe still reads the file.
    size_t prop = data.find("PROP");
    ASSERT_NE(prop, std::string::npos);
    uint32_t index_offset = static_cast<uint32_t>(data.size());
    for (int i = 0; i < 4; ++i)
        data[prop + 10 + 28 + i] = static_cast<char>(index_offset >> (24 - 8 * i));
    data += std::string("INDX\0\0\0\x14\0\0", 10) + std::string(10, '\0');
    std::string indexed = dir_.file("indexed.rm");
    ASSERT_TRUE(write_whole_file(indexed, data));
    EXPECT_FALSE(probe_values(indexed, "packet=pos").empty());
    a = parse_file(indexed, &units);
    ASSERT_EQ(a.ret, 0);
    EXPECT_EQ(a.ranges, span(index_offset, data.size(), data.size()));
    EXPECT_EQ(a.bit_rate, expected);
}

TEST_F(MediaIndexFiles, Mp4IsUnknownAndGetsTheDefaultRate)
{
    std::string path = make("clip.mp4", "");
    ASSERT_FALSE(probe_values(path, "packet=pos").empty());
    uint32_t units = 0;
    MediaIndexAnswer a = parse_file(path, &units);
    EXPECT_EQ(a.ret, 0);
    EXPECT_EQ(a.ranges, (std::vector<RANGE>{{0, 1}}));
    EXPECT_EQ(a.bit_rate, IP_UNKNOWN_BIT_RATE);
}

} // namespace
