/*
 * Builds small VobSub file sets in a temporary directory, opens them through the real reader and
 * compares its entries and handed-out packets with known bytes and times. The index text is
 * written by hand around file positions returned while the .sub bytes are being built, so the .sub
 * content has to be made first. The chosen stream is a library-wide variable, which is why the
 * file helper resets it for every set it writes. Times appear in three units: hh:mm:ss:ms in the
 * index, seconds in requests, and 90 kHz ticks in entries and results.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "spu_unit_helper.h"
#include "temp_dir.h"
#include "vobsub.h"

namespace
{

// The position goes out as nine zero-padded hex digits, the form parse_timestamp scans with
// %09llx.
std::string timestamp_line(const char *time, size_t pos)
{
    char line[96];
    snprintf(line, sizeof(line), "timestamp: %s, filepos: %09zx\n", time, pos);
    return line;
}

// Payloads are told apart by their fill byte alone, so comparing whole vectors shows which packet
// came out and that its length survived.
std::vector<uint8_t> payload(uint8_t fill, size_t n = 20)
{
    return std::vector<uint8_t>(n, fill);
}

struct vobsub_files {
    TempDir dir;
    std::string base;

    vobsub_files(const std::string &idx, const std::string &sub) : base(dir.file("movie"))
    {
        dir.write("movie.idx", idx);
        dir.write("movie.sub", sub);
        // "langidx:" is honoured only while no stream is chosen, so a choice left by an earlier
        // test would hide the one in this index.
        vobsub_id = -1;
    }
};

// Every packet due at t, as the subtitle manager asks for them.
std::vector<std::vector<uint8_t>> due(vobsub_reader *r, double t, std::vector<uint32_t> *times)
{
    std::vector<std::vector<uint8_t>> out;
    void *data;
    uint32_t ts;
    int n;
    // Each call consumes one packet, and -1 ends the loop. The bytes are copied because the
    // pointer refers to memory the reader frees on close.
    while ((n = vobsub_get_packet(r, t, &data, &ts)) > 0) {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        out.emplace_back(p, p + n);
        if (times != nullptr)
            times->push_back(ts);
    }
    return out;
}

} // namespace

TEST(Vobsub, ReadsIndexAndStreamsAndChoosesLangidx)
{
    sub_writer sub;
    size_t a0 = sub.subtitle(0, 90000, payload(0xA0));
    size_t b0 = sub.subtitle(1, 90000, payload(0xB0));
    size_t a1 = sub.subtitle(0, 5400000, payload(0xA1));
    // Without an .ifo file the frame size and palette can only come from this text, which the
    // reader passes on as the decoder's header.
    std::string idx =
        "# VobSub index file, v7\nsize: 720x480\n"
        "palette: 000000, ffffff, 808080, 000000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0\n"
        "org: 10, 20\nlangidx: 1\n\n"
        "id: en, index: 0\n" +
        timestamp_line("00:00:01:000", a0) + timestamp_line("00:01:00:000", a1) +
        "id: de, index: 1\n" + timestamp_line("00:00:01:000", b0);
    vobsub_files files(idx, sub.bytes);
    spu_decoder *spu = nullptr;
    vobsub_reader *r = vobsub_open(files.base.c_str(), nullptr, 0, &spu);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(spu, nullptr);
    EXPECT_EQ(spu->frame_height, 480u);
    // White has luma 235 in video range, so this shows the palette line was converted from RGB.
    EXPECT_EQ(spu->colour_table[1] >> 16, 235u);
    EXPECT_EQ(r->origin_x, 10u);
    EXPECT_EQ(r->origin_y, 20u);
    ASSERT_EQ(r->stream_count, 2);
    EXPECT_STREQ(r->streams[0].language, "en");
    EXPECT_STREQ(r->streams[1].language, "de");
    ASSERT_EQ(r->streams[0].entry_count, 2);
    // One minute is 60 * 90000 = 5400000 ticks.
    EXPECT_EQ(r->streams[0].entries[1].time, 5400000u);

    // langidx chose stream 1; no language list keeps it.
    EXPECT_EQ(vobsub_id, 1);
    EXPECT_EQ(vobsub_set_from_lang(r, nullptr), -1);
    EXPECT_EQ(vobsub_id, 1);
    std::vector<uint32_t> times;
    // 0.5 s is 45000 ticks, before the only entry of stream 1 at 90000.
    EXPECT_TRUE(due(r, 0.5, nullptr).empty());
    EXPECT_EQ(due(r, 1.0, &times), std::vector<std::vector<uint8_t>>{payload(0xB0)});
    EXPECT_EQ(times, std::vector<uint32_t>{90000});

    // No stream begins with "fr", so the search moves on to the second code and finds stream 0.
    EXPECT_EQ(vobsub_set_from_lang(r, "fr, en"), 0);
    EXPECT_EQ(vobsub_id, 0);
    EXPECT_EQ(due(r, 2.0, nullptr), std::vector<std::vector<uint8_t>>{payload(0xA0)});
    // The first packet was already handed out and the next is due at 60 s, so a request at 59 s
    // must not repeat anything.
    EXPECT_TRUE(due(r, 59.0, nullptr).empty());
    EXPECT_EQ(due(r, 61.0, nullptr), std::vector<std::vector<uint8_t>>{payload(0xA1)});
    EXPECT_TRUE(due(r, 62.0, nullptr).empty());
    // Back in time: from the first entry again.
    EXPECT_EQ(due(r, 1.5, nullptr), std::vector<std::vector<uint8_t>>{payload(0xA0)});
    // A jump past several packets hands out only the latest.
    EXPECT_EQ(due(r, 100.0, nullptr), std::vector<std::vector<uint8_t>>{payload(0xA1)});
    // Seeking back repositions to the packet due there.
    vobsub_seek(r, 30.0);
    // Entry 0 had been consumed before the seek. It is the latest one due at 30 s, so the seek has
    // to make it available again.
    EXPECT_EQ(due(r, 30.0, nullptr), std::vector<std::vector<uint8_t>>{payload(0xA0)});
    vobsub_close(r);
    spudec_free(spu);
}

// A delay of -1500 ms moves 1 s to -500 ms, which has no tick value, and 2 s to 500 ms, which is
// 500 * 90 = 45000 ticks.
TEST(Vobsub, DelayShiftsTimesAndNegativeOnesAreUnknown)
{
    sub_writer sub;
    size_t p0 = sub.subtitle(0, 0, payload(1));
    size_t p1 = sub.subtitle(0, 0, payload(2));
    // The delay line stands before the time stamps because each stamp adds the delay known when it
    // is parsed.
    std::string idx = "delay: -00:00:01:500\nid: en, index: 0\n" +
                      timestamp_line("00:00:01:000", p0) + timestamp_line("00:00:02:000", p1);
    vobsub_files files(idx, sub.bytes);
    vobsub_reader *r = vobsub_open(files.base.c_str(), nullptr, 0, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->delay, -1500);
    ASSERT_EQ(r->streams[0].entry_count, 2);
    EXPECT_EQ(r->streams[0].entries[0].time, VOBSUB_TIME_UNKNOWN);
    EXPECT_EQ(r->streams[0].entries[0].data, nullptr); // its payload is dropped
    EXPECT_EQ(r->streams[0].entries[1].time, 45000u);
    // No langidx: nothing is chosen and nothing handed out.
    EXPECT_EQ(vobsub_id, -1);
    EXPECT_TRUE(due(r, 10.0, nullptr).empty());
    // Writing the variable directly is enough to choose a stream; the reader looks at it on every
    // request.
    vobsub_id = 0;
    EXPECT_EQ(due(r, 10.0, nullptr), std::vector<std::vector<uint8_t>>{payload(2)});
    vobsub_close(r);
}

TEST(Vobsub, SecondPayloadOfAnEntryGetsItsOwnEntry)
{
    // The index time is 1 s, the stream's time stamps run 9000 ticks early:
    // the correction learned from the first payload times the second.
    sub_writer sub;
    // The correction is 90000 - 81000 = 9000, so the second payload gets 85500 + 9000 = 94500. It
    // has no index line and takes over the file position of the entry it follows.
    size_t p0 = sub.subtitle(0, 81000, payload(1));
    sub.packet(0, 81000 + 4500, payload(2));
    size_t p1 = sub.subtitle(0, 171000, payload(3));
    std::string idx = "langidx: 0\nid: en, index: 0\n" + timestamp_line("00:00:01:000", p0) +
                      timestamp_line("00:00:02:000", p1);
    vobsub_files files(idx, sub.bytes);
    vobsub_reader *r = vobsub_open(files.base.c_str(), nullptr, 0, nullptr);
    ASSERT_NE(r, nullptr);
    const vobsub_stream &s = r->streams[0];
    // Two index lines give three entries, with the added one between them.
    ASSERT_EQ(s.entry_count, 3);
    EXPECT_EQ(s.entries[0].time, 90000u);
    EXPECT_EQ(s.entries[1].time, 94500u);
    EXPECT_EQ(s.entries[1].file_pos, p0);
    EXPECT_EQ(s.entries[2].time, 180000u);
    EXPECT_EQ(s.entries[2].data[0], 3);
    std::vector<uint32_t> times;
    EXPECT_EQ(due(r, 1.0, &times).size(), 1u);
    // 1.06 s is 95400 ticks, just past the added entry at 94500, so the two payloads come out in
    // separate requests.
    EXPECT_EQ(due(r, 1.06, &times).size(), 1u);
    EXPECT_EQ(due(r, 2.5, &times).size(), 1u);
    EXPECT_EQ(times, (std::vector<uint32_t>{90000, 94500, 180000}));
    vobsub_close(r);
}

TEST(Vobsub, PacketsDecodeThroughTheSubPictureDecoder)
{
    spu_bitmap b{16, 4, std::vector<uint8_t>(64, 3)};
    const uint8_t palette[4] = {1, 1, 1, 1}, alpha[4] = {15, 15, 15, 15};
    std::vector<uint8_t> unit =
        spu_make_unit(b, 8, 8, palette, alpha, {{0, {0x01}}, {100, {0x02}}});
    // The unit split over two packets of the same subtitle.
    sub_writer sub;
    // The position is taken before the pack header, so both packets lie at or after the index
    // entry.
    size_t at = sub.pos();
    sub.pack();
    sub.packet(0, 90000, std::vector<uint8_t>(unit.begin(), unit.begin() + 10));
    // The second part finds the entry already filled and gets its own entry, also at 90000. Equal
    // times mark the two as fragments, and one request time must yield both in order.
    sub.packet(0, 90000, std::vector<uint8_t>(unit.begin() + 10, unit.end()));
    std::string idx = "langidx: 0\nid: en, index: 0\n" + timestamp_line("00:00:01:000", at);
    vobsub_files files(idx, sub.bytes);
    spu_decoder *spu = nullptr;
    // The .sub extension is stripped before add_vob_subtitle receives the path, and the opened
    // reader ends up in vo_vobsub.
    ASSERT_TRUE(load_vob_subtitle((files.base + ".sub").c_str(), nullptr, &spu, add_vob_subtitle));
    ASSERT_NE(vo_vobsub, nullptr);
    void *data;
    uint32_t ts;
    int n;
    while ((n = vobsub_get_packet(vo_vobsub, 1.0, &data, &ts)) > 0)
        spudec_assemble(spu, static_cast<uint8_t *>(data), static_cast<size_t>(n), ts);
    spudec_heartbeat(spu, 90000);
    EXPECT_TRUE(spudec_visible(spu));
    EXPECT_EQ(spu->width, 16u);
    vobsub_close(vo_vobsub);
    // Closing frees the reader but leaves the global pointer set, and the next add_vob_subtitle
    // would close it a second time.
    vo_vobsub = nullptr;
    spudec_free(spu);
}

TEST(Vobsub, IfoGivesFrameAndPalette)
{
    // Two sectors of 2048 bytes, the second holding the program chain data. The zero fill also
    // supplies the zero byte that must follow the signature.
    std::string ifo(4096, '\0');
    memcpy(&ifo[0], "DVDVIDEO-VTS", 12);
    ifo[0xCF] = 1;     // program chain table in sector 1
    ifo[0x200] = 0x10; // 576 lines
    ifo[0x201] = 0x04; // 704 wide
    // Lowest byte of the big-endian offset at 0x0C: the program chain starts 0x10 bytes into the
    // table, and its palette 0xA4 bytes after that.
    ifo[2048 + 0x0F] = 0x10;
    // Byte 1 of each big-endian word lands in bits 16 to 23, so colour 3 reads back as 48 << 16.
    for (int i = 0; i < 16; ++i)
        ifo[2048 + 0x10 + 0xA4 + 4 * i + 1] = static_cast<char>(i * 16);
    sub_writer sub;
    size_t at = sub.subtitle(0, 0, payload(1));
    vobsub_files files("id: en, index: 0\n" + timestamp_line("00:00:01:000", at), sub.bytes);
    files.dir.write("movie.ifo", ifo);
    spu_decoder *spu = nullptr;
    vobsub_reader *r = vobsub_open(files.base.c_str(), nullptr, 0, &spu);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->have_palette);
    EXPECT_EQ(r->frame_width, 704u);
    EXPECT_EQ(r->frame_height, 576u);
    EXPECT_EQ(r->palette[3], 48u << 16);
    EXPECT_EQ(spu->colour_table[3], 48u << 16);
    EXPECT_FALSE(spu->derive_palette);
    vobsub_close(r);
    spudec_free(spu);
}

TEST(Vobsub, MissingFilesAndBadIndexLines)
{
    sub_writer sub;
    size_t at = sub.subtitle(0, 0, payload(1));
    std::string ts = timestamp_line("00:00:01:000", at);
    {
        TempDir dir;
        // Each name has just one half of the pair. The .ifo is absent as well, but that alone does
        // not make opening fail.
        dir.write("only.idx", "id: en, index: 0\n" + ts);
        dir.write("lonely.sub", sub.bytes);
        EXPECT_EQ(vobsub_open(dir.file("only").c_str(), nullptr, 0, nullptr), nullptr);
        EXPECT_EQ(vobsub_open(dir.file("lonely").c_str(), nullptr, 0, nullptr), nullptr);
    }
    // Each of these lines ends the index: the entry after it is not read.
    for (std::string bad : {"id: en\n", "id: en, index: 32\n", "id: en, index: -1\n", "org: x\n",
                            "timestamp: soon\n"}) {
        // The bad line sits between a good "id:" line and a repeat with a time stamp. If reading
        // went on, the entry would have the time 90000 instead of 0.
        vobsub_files files("id: en, index: 0\n" + bad + "id: en, index: 0\n" + ts, sub.bytes);
        vobsub_reader *r = vobsub_open(files.base.c_str(), nullptr, 0, nullptr);
        ASSERT_NE(r, nullptr) << bad;
        EXPECT_EQ(r->stream_count, 1) << bad;
        // The .sub payload still finds the stream, with an empty entry.
        ASSERT_EQ(r->streams[0].entry_count, 1) << bad;
        // A lone entry takes the time stamp of its packet, which is 0 here.
        EXPECT_EQ(r->streams[0].entries[0].time, 0u) << bad;
        vobsub_close(r);
    }
    // A time stamp before any stream.
    vobsub_files files(ts, sub.bytes);
    vobsub_reader *r = vobsub_open(files.base.c_str(), nullptr, 0, nullptr);
    ASSERT_NE(r, nullptr);
    // The index stops at once with no stream made, so this one comes from the payload's sub-stream
    // id and has no language.
    ASSERT_EQ(r->stream_count, 1);
    EXPECT_EQ(r->streams[0].language, nullptr);
    vobsub_close(r);
}
