/*
 * Opens subtitle sources by path or URL, reads them line by line and seeks in them. open_stream
 * picks the kind from the protocol and reports a format through its second argument,
 * stream_read_until takes lines from a buffer filled from the file, and free_stream ends the life
 * of a stream. The last test is separate and checks that the on-screen display draws nothing
 * without a decoder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "sub_osd.h"
#include "subtitle_stream.h"
#include "temp_dir.h"

// Puts "#" after each piece, so the result shows where one call ended and the next began. size
// must not exceed the 256 bytes of buf. Mode 0 reads plain bytes, 1 and 2 read UTF-16 little- and
// big-endian and return UTF-8.
static std::string read_all_lines(subtitle_stream *s, int mode, char delim = '\n', int size = 256)
{
    std::string all;
    char buf[256];
    while (stream_read_until(s, buf, size, delim, mode) != nullptr)
        all += std::string(buf) + "#";
    return all;
}

TEST(SubtitleStream, FileUrlAndPlainPathOpenTheSameFile)
{
    TempDir dir;
    std::string path = dir.write("a.srt", "one\ntwo\n");
    // The protocol is recognised in either case, and all three names reach the same file.
    for (std::string name : {path, "file://" + path, "FILE://" + path}) {
        // A value no check here expects, so the test fails if open_stream leaves the format unset.
        int format = -5;
        subtitle_stream *s = open_stream(name.c_str(), &format);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_EQ(format, DEMUXER_TYPE_UNKNOWN);
        EXPECT_EQ(s->type, STREAMTYPE_FILE);
        EXPECT_EQ(s->end_pos, 8);
        EXPECT_EQ(read_all_lines(s, 0), "one\n#two\n#");
        free_stream(s);
    }
}

TEST(SubtitleStream, KindsByProtocol)
{
    TempDir dir;
    std::string path = dir.write("a.srt", "x");
    int format = 0;
    // A CUE sheet is never a subtitle: the CUE kind opens nothing.
    EXPECT_EQ(open_stream(("cue://" + path).c_str(), &format), nullptr);
    EXPECT_EQ(open_stream("http://127.0.0.1/a.srt", &format), nullptr);
    EXPECT_EQ(open_stream(dir.file("missing.srt").c_str(), &format), nullptr);
    // These kinds open successfully but have no data: the caller gets a stream whose first read
    // already returns null.
    for (const char *empty : {"null://x", "bd://x"}) {
        subtitle_stream *s = open_stream(empty, &format);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->type, STREAMTYPE_NONE);
        char buf[16];
        EXPECT_EQ(stream_read_until(s, buf, sizeof(buf), '\n', 0), nullptr);
        free_stream(s);
    }
    subtitle_stream *mf = open_stream("mf://*.png", &format);
    ASSERT_NE(mf, nullptr);
    EXPECT_EQ(mf->type, STREAMTYPE_MF);
    // Here opening sets a definite format, while a plain file leaves DEMUXER_TYPE_UNKNOWN.
    EXPECT_EQ(format, DEMUXER_TYPE_MF);
    free_stream(mf);
}

// A FIFO would block the reader until some writer came: only regular files.
TEST(SubtitleStream, RefusesWhatIsNotARegularFile)
{
    TempDir dir;
    // Nobody opens the other end, so an implementation that waited for a writer would hang here.
    std::string fifo = dir.file("pipe.srt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int format = 0;
    EXPECT_EQ(open_stream(fifo.c_str(), &format), nullptr);
    EXPECT_EQ(open_stream(dir.path().c_str(), &format), nullptr);
}

TEST(SubtitleStream, SeeksWithinTheBufferAndAcrossBlocks)
{
    TempDir dir;
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data += "line " + std::to_string(i) + "\n";
    std::string path = dir.write("big.srt", data);
    int format = 0;
    subtitle_stream *s = open_stream(path.c_str(), &format);
    ASSERT_NE(s, nullptr);
    char buf[64];
    ASSERT_NE(stream_read_until(s, buf, sizeof(buf), '\n', 0), nullptr);
    ASSERT_NE(stream_read_until(s, buf, sizeof(buf), '\n', 0), nullptr);
    // Rewinding to the start within the first block touches no file offset.
    int64_t file_pos = s->pos;
    EXPECT_EQ(stream_seek(s, 0), 1);
    EXPECT_EQ(s->pos, file_pos);
    ASSERT_NE(stream_read_until(s, buf, sizeof(buf), '\n', 0), nullptr);
    EXPECT_STREQ(buf, "line 0\n");
    // Far ahead and back again.
    size_t at = data.find("line 700\n");
    EXPECT_EQ(stream_seek(s, static_cast<int64_t>(at)), 1);
    ASSERT_NE(stream_read_until(s, buf, sizeof(buf), '\n', 0), nullptr);
    EXPECT_STREQ(buf, "line 700\n");
    EXPECT_EQ(stream_seek(s, 7), 1);
    EXPECT_EQ(stream_tell(s), 7);
    ASSERT_NE(stream_read_until(s, buf, sizeof(buf), '\n', 0), nullptr);
    EXPECT_STREQ(buf, "line 1\n");
    // Past the end: no position there.
    EXPECT_EQ(stream_seek_long(s, static_cast<int64_t>(data.size()) + 5000), 0);
    free_stream(s);
}

TEST(SubtitleStream, ReadUntilBoundsAndUtf16)
{
    TempDir dir;
    // A line longer than the buffer comes in pieces of size - 1 bytes.
    std::string path = dir.write("long.txt", "abcdefghij\nk");
    int format = 0;
    subtitle_stream *s = open_stream(path.c_str(), &format);
    ASSERT_NE(s, nullptr);
    // Size 5 leaves four bytes for text and one for the terminator. The delimiter is kept in the
    // piece, and the last line is returned although it has no newline.
    EXPECT_EQ(read_all_lines(s, 0, '\n', 5), "abcd#efgh#ij\n#k#");
    free_stream(s);

    // "Hi 😀\n" and "é" in UTF-16 little- and big-endian.
    const std::string le("H\0i\0 \0\x3D\xD8\x00\xDE\n\0\xE9\0", 14);
    const std::string be("\0H\0i\0 \xD8\x3D\xDE\x00\0\n\0\xE9", 14);
    for (int mode : {1, 2}) {
        path = dir.write("u16.txt", mode == 1 ? le : be);
        s = open_stream(path.c_str(), &format);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(read_all_lines(s, mode), "Hi \xF0\x9F\x98\x80\n#\xC3\xA9#") << mode;
        free_stream(s);
    }
}

static int draws = 0;
// Stands in for the real drawing callback and only counts its calls.
static void count_draw(void *, int, int, int, int, unsigned char *, unsigned char *, int)
{
    ++draws;
}

// Without a sub-picture decoder every object stays invisible and nothing is
// drawn.
TEST(SubtitleOsd, NothingVisibleWithoutADecoder)
{
    vo_init_osd();
    EXPECT_EQ(vo_update_osd_ext(1280, 720), 0);
    // Marking the sub-picture object as changed must not make it visible either.
    vo_osd_changed(OSDTYPE_SPU);
    vo_draw_text(1280, 720, count_draw, nullptr);
    EXPECT_EQ(draws, 0);
    EXPECT_EQ(vo_update_osd_ext(640, 480), 0);
    free_osd_list();
}
