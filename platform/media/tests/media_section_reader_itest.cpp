// The section reader against files made by ffmpeg: its NV12 pictures must be
// ffmpeg's own, picture for picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_fixture.h"
#include "media_section_reader.h"

namespace
{

struct ReadResult {
    std::vector<std::string> md5s;
    std::vector<int64_t> times;
    media::ReaderStatus status = media::ReaderStatus::Unknown;
};

ReadResult read_all(const std::string &path, uint32_t format = media::kPixelFormat420v)
{
    ReadResult result;
    std::string error;
    auto reader = media::SectionReader::open(path, &error);
    EXPECT_TRUE(reader) << error;
    if (!reader)
        return result;
    EXPECT_TRUE(reader->setOutputFormat(format));
    EXPECT_TRUE(reader->start());
    media::Sample sample;
    while (reader->nextSample(&sample)) {
        EXPECT_EQ(sample.width, reader->width());
        EXPECT_EQ(sample.height, reader->height());
        EXPECT_GE(sample.lineSizes[0], sample.width);
        result.md5s.push_back(
            nv12_md5(sample.planes, sample.lineSizes, sample.width, sample.height));
        result.times.push_back(sample.timeMs);
    }
    result.status = reader->status();
    return result;
}

const char *kX264 = "-c:v libx264 -bf 3 -g 10 -pix_fmt yuv420p ";

} // namespace

// B-frames reorder pictures: the reader must give them in display order and
// every picture exactly as ffmpeg converts it to NV12. 360 lines and 1280
// columns also give line sizes wider than the picture on some sizes.
TEST(SectionReader, GivesFfmpegsNv12PicturesInDisplayOrder)
{
    struct Case {
        const char *name;
        const char *size;
    } cases[] = {{"bframes_640x360.mp4", "640x360"},
                 {"bframes_1280x720.mp4", "1280x720"},
                 {"bframes_342x190.mp4", "342x190"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = make_media(c.name, std::string("-f lavfi -i testsrc=size=") + c.size +
                                                  ":rate=25 -t 1.2 " + kX264);
        ReadResult got = read_all(path);
        EXPECT_EQ(got.status, media::ReaderStatus::Completed);
        EXPECT_EQ(got.md5s, frame_md5s_nv12(path));
        ASSERT_EQ(got.times.size(), 30u);
        for (size_t i = 0; i < got.times.size(); i++)
            EXPECT_EQ(got.times[i], static_cast<int64_t>(i) * 40);
    }
}

// A raw Annex B stream is H.264 too; the reader decodes it the same way.
TEST(SectionReader, ReadsRawAnnexBStream)
{
    std::string path = make_media("raw.h264", "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.4 "
                                              "-c:v libx264 -bf 2 -pix_fmt yuv420p -f h264");
    ReadResult got = read_all(path);
    EXPECT_EQ(got.status, media::ReaderStatus::Completed);
    EXPECT_EQ(got.md5s, frame_md5s_nv12(path));
}

// Full range output stretches video-range luma: black (16) becomes 0.
TEST(SectionReader, FullRangeOutputStretchesLuma)
{
    std::string path = make_media(
        "black.mp4", "-f lavfi -i color=black:size=64x64:rate=25 -t 0.08 " + std::string(kX264));
    for (uint32_t format : {media::kPixelFormat420v, media::kPixelFormat420f}) {
        auto reader = media::SectionReader::open(path);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(reader->setOutputFormat(format));
        ASSERT_TRUE(reader->start());
        media::Sample sample;
        ASSERT_TRUE(reader->nextSample(&sample));
        EXPECT_EQ(sample.planes[0][0], format == media::kPixelFormat420f ? 0 : 16);
    }
}

TEST(SectionReader, OutputFormatIsChosenOnceBeforeStart)
{
    std::string path = make_media(
        "black.mp4", "-f lavfi -i color=black:size=64x64:rate=25 -t 0.08 " + std::string(kX264));
    auto reader = media::SectionReader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->status(), media::ReaderStatus::Unknown);
    EXPECT_FALSE(reader->setOutputFormat(media::fourcc('B', 'G', 'R', 'A')));
    ASSERT_TRUE(reader->start());
    EXPECT_EQ(reader->status(), media::ReaderStatus::Reading);
    EXPECT_FALSE(reader->setOutputFormat(media::kPixelFormat420f));
    EXPECT_FALSE(reader->start());
}

// What the reader cannot read it refuses at open, with a reason.
TEST(SectionReader, RefusesWhatItCannotRead)
{
    std::string garbage = make_media("garbage.mp4", "-f lavfi -i sine -t 0.1 -f u8");
    std::string cases[] = {
        "/nonexistent/section.m4v",
        make_media("mpeg4.mp4", "-f lavfi -i testsrc=size=64x64:rate=25 -t 0.2 -c:v mpeg4"),
        make_media("sound.m4a", "-f lavfi -i sine -t 0.2 -c:a aac"),
        garbage,
    };
    for (const std::string &path : cases) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_FALSE(media::SectionReader::open(path, &error));
        EXPECT_FALSE(error.empty());
    }
}

// A section cut short (the prepare side died mid-write) must end the track
// with a clear status, never a crash.
TEST(SectionReader, TruncatedFileEndsCleanly)
{
    std::string path = make_media("whole.ts", "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.8 " +
                                                  std::string(kX264) + "-f mpegts");
    std::string cut = path + ".cut.ts";
    FILE *in = fopen(path.c_str(), "rb");
    FILE *out = fopen(cut.c_str(), "wb");
    ASSERT_TRUE(in && out);
    std::vector<char> bytes(1 << 20);
    size_t n = fread(bytes.data(), 1, bytes.size(), in);
    fwrite(bytes.data(), 1, n / 2, out);
    fclose(in);
    fclose(out);
    ReadResult got = read_all(cut);
    EXPECT_NE(got.status, media::ReaderStatus::Reading);
    EXPECT_GT(got.md5s.size(), 0u);
    EXPECT_LT(got.md5s.size(), 20u);
}
