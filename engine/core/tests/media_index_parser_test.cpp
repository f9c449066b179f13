// The media index parser over hand-made heads: the FLV metadata tag and its
// head growth, RealMedia chunk walks, ASF object walks, the strict end rule,
// unknown formats, and malformed heads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "media_index_helper.h"

namespace
{

// Expected ranges count in units of this size: index is the first unit, num how many follow from
// there.
const uint32_t UNIT = 16384;

// Builds a head byte by byte. The appending calls return the object itself, so that a layout can
// be written as one chain in file order.
struct Bytes {
    std::string s;
    Bytes &u8(uint8_t v)
    {
        s.push_back(static_cast<char>(v));
        return *this;
    }
    // Writes the low width bytes of v, highest first; bits above them are dropped. For example
    // be(18, 4) gives 00 00 00 12 in hex.
    Bytes &be(uint64_t v, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            u8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes &le(uint64_t v, int width)
    {
        for (int i = 0; i < width; ++i)
            u8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes &raw(const std::string &t)
    {
        s += t;
        return *this;
    }
    // Takes two digits a byte and stops at the end of the string; a single digit left over is
    // ignored.
    Bytes &hex(const char *h)
    {
        for (; h[0] && h[1]; h += 2)
            u8(static_cast<uint8_t>(std::stoi(std::string(h, 2), nullptr, 16)));
        return *this;
    }
    // AMF0 pieces.
    Bytes &name(const std::string &t) { return be(t.size(), 2).raw(t); }
    // An AMF0 number is marker 0 and the eight bytes of the double, high byte first. Copying the
    // bits into an integer lets be() put them in that order on any host.
    Bytes &number(double d)
    {
        uint64_t bits;
        memcpy(&bits, &d, 8);
        return u8(0).be(bits, 8);
    }
    // An empty name (length 0) followed by marker 9 closes an AMF0 object or ECMA array.
    Bytes &object_end() { return be(0, 2).u8(9); }
};

// Also cuts a string that is longer than size.
std::string padded(std::string s, size_t size)
{
    s.resize(size, '\0');
    return s;
}

// ---- FLV ----

// "onMetaData" and an ECMA array holding the given properties.
std::string metadata(const std::string &properties)
{
    // The array count is 2 whatever properties follow. One test passes ten and expects the last
    // two to be read, so the end marker, not the count, has to close the array.
    return Bytes().u8(2).name("onMetaData").u8(8).be(2, 4).raw(properties).object_end().s;
}

// File header, zero filler up to data_offset, a zero previous-tag size, then one script tag (type
// 18) and its own size. With the default offset the body starts at 9 + 4 + 11 = 24. data_offset
// must be at least 9, as the filler length is an unsigned difference.
std::string flv_file(const std::string &body, uint32_t data_offset = 9)
{
    Bytes b;
    b.raw("FLV").u8(1).u8(5).be(data_offset, 4).raw(std::string(data_offset - 9, '\0'));
    b.be(0, 4).u8(18).be(body.size(), 3).be(0, 3).u8(0).be(0, 3).raw(body);
    return b.be(body.size() + 11, 4).s;
}

std::string rate_properties(double audio, double video)
{
    return Bytes().name("audiodatarate").number(audio).name("videodatarate").number(video).s;
}

// The body fills bytes 24 to 40024. One unit (16384) and two (32768) end before that, three
// (49152) reach past it, so only the third head can be answered.
TEST(MediaIndexFlv, LongMetadataTagAsksForMoreHeadUntilItFits)
{
    std::string props = rate_properties(62.5, 97.7);
    std::string filler_head = Bytes().name("filler").u8(12).s; // long string, u32 length
    // Everything but the x's: the 4 added is the long string's length field, which filler_head
    // lacks. The filler then brings the body to exactly 40000 bytes.
    size_t fixed = metadata(props + filler_head).size() + 4;
    std::string filler = Bytes().be(40000 - fixed, 4).raw(std::string(40000 - fixed, 'x')).s;
    std::string body = metadata(props + filler_head + filler);
    ASSERT_EQ(body.size(), 40000u);
    std::string file = padded(flv_file(body), 1 << 20);

    for (uint32_t units : {1u, 2u}) {
        MediaIndexAnswer a = parse_media_head(file.substr(0, units * UNIT), file.size(), 4);
        EXPECT_EQ(a.ret, IP_ERR_NEED_MORE_HEAD) << units;
        EXPECT_TRUE(a.ranges.empty());
        // Asking for more must leave the outputs alone, so the helper's starting value is still
        // there.
        EXPECT_EQ(a.bit_rate, 0xDEADBEEF);
    }
    MediaIndexAnswer a = parse_media_head(file.substr(0, 3 * UNIT), file.size(), 4);
    ASSERT_EQ(a.ret, 0);
    // Bytes 24 to 40024: units 0 to 2.
    EXPECT_EQ(a.ranges, (std::vector<RANGE>{{0, 3}}));
    // Each rate loses its fraction before the sum: 62 + 97 = 159. Adding first would give 160.2
    // and so 160.
    EXPECT_EQ(a.bit_rate, (62u + 97u) * 1024u);
}

TEST(MediaIndexFlv, TagEndingAtTheHeadsLastByteAsksForOneMoreUnit)
{
    std::string file = flv_file(metadata(rate_properties(1, 2)));
    // Drops the previous-tag size after the tag, so the first head ends exactly where the tag
    // does. A tag counts as complete only when at least one byte follows it.
    size_t tag_end = file.size() - 4;
    EXPECT_EQ(parse_media_head(file.substr(0, tag_end), 1 << 20, 4).ret, IP_ERR_NEED_MORE_HEAD);
    MediaIndexAnswer a = parse_media_head(file.substr(0, tag_end + 1), 1 << 20, 4);
    EXPECT_EQ(a.ret, 0);
    EXPECT_EQ(a.bit_rate, 3u * 1024u);
}

// The wanted rates come last, so a wrong length for one value before them would throw the walk off
// and lose them. The 999 inside "nested" has a rate's name but must not count.
TEST(MediaIndexFlv, WalksPastEveryValueKindAndTakesOnlyTopLevelRates)
{
    Bytes props;
    props.name("nested")
        .u8(3)
        .name("audiodatarate")
        .number(999)
        .name("flag")
        .u8(1)
        .u8(1)
        .object_end();
    // Marker 10 holds a count and then bare values without names: here null, undefined and a
    // string.
    props.name("list").u8(10).be(3, 4).u8(5).u8(6).u8(2).name("text");
    props.name("when").u8(11).be(0, 8).be(0, 2);
    props.name("long").u8(12).be(3, 4).raw("abc");
    props.name("xml").u8(15).be(2, 4).raw("<a");
    props.name("typed").u8(16).name("Cls").name("k").u8(7).be(1, 2).object_end();
    props.name("odd").u8(13);
    // Marker 8 again has named properties and an end marker, unlike "list" above.
    props.name("strict").u8(8).be(1, 4).name("k").u8(0).be(0, 8).object_end();
    props.raw(rate_properties(64, 100.9));
    std::string file = flv_file(metadata(props.s));
    MediaIndexAnswer a = parse_media_head(file, file.size(), 4);
    ASSERT_EQ(a.ret, 0);
    EXPECT_EQ(a.ranges, (std::vector<RANGE>{{0, 1}}));
    // 64 + 100, the fraction of 100.9 dropped.
    EXPECT_EQ(a.bit_rate, 164u * 1024u);
}

// NaN, negative and infinite rates add nothing, while a finite one too large for 32 bits gives the
// maximum. In the last case each rate fits by itself (4194303 * 1024 = 4294966272), but the sum
// does not and must stop at the maximum instead of wrapping.
TEST(MediaIndexFlv, RatesThatAreNotPlainNumbersCountAsUnknownOrSaturate)
{
    struct Case {
        double audio, video;
        uint32_t bit_rate;
    } cases[] = {
        {std::nan(""), 10, 10 * 1024},
        {-5, 10, 10 * 1024},
        {std::numeric_limits<double>::infinity(), 0, 0},
        {1e300, 1, UINT32_MAX},
        {4194303, 4194303, UINT32_MAX},
    };
    for (const Case &c : cases) {
        std::string file = flv_file(metadata(rate_properties(c.audio, c.video)));
        MediaIndexAnswer a = parse_media_head(file, file.size(), 4);
        EXPECT_EQ(a.ret, 0);
        EXPECT_EQ(a.bit_rate, c.bit_rate) << c.audio << " " << c.video;
    }
}

TEST(MediaIndexFlv, OtherScriptEventsAndLargerDataOffsetsStillGiveTheTag)
{
    // A script tag that is not the metadata: its bytes, no rate.
    std::string other = Bytes().u8(2).name("onCuePoint").u8(5).s;
    // The rate is expected to be written as 0 here, not left untouched as on a failure.
    MediaIndexAnswer a = parse_media_head(flv_file(other) + "pad", 1 << 20, 4);
    EXPECT_EQ(a.ret, 0);
    EXPECT_EQ(a.bit_rate, 0u);
    // A data offset of 20000 moves the tag into the second unit.
    std::string file = padded(flv_file(metadata(rate_properties(1, 1)), 20000), 40000);
    a = parse_media_head(file, file.size(), 4);
    EXPECT_EQ(a.ret, 0);
    // The tag's body starts at 20000 + 4 + 11 = 20015, which lies in unit 1, and is short enough
    // to end there.
    EXPECT_EQ(a.ranges, (std::vector<RANGE>{{1, 1}}));
}

TEST(MediaIndexFlv, MalformedHeadsFailWithoutOutput)
{
    // A hundred objects, each opened inside the one before; metadata() adds just one end marker
    // after them.
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += Bytes().name("o").u8(3).s;
    struct Case {
        const char *what;
        std::string head;
        int ret;
    } cases[] = {
        {"unknown AMF marker", flv_file(metadata(Bytes().name("x").u8(0x7F).s)), IP_ERR_BAD_FORMAT},
        {"AMF3 switch", flv_file(metadata(Bytes().name("x").u8(17).s)), IP_ERR_BAD_FORMAT},
        {"nesting without end", flv_file(metadata(deep)), IP_ERR_BAD_FORMAT},
        {"name is not a string", flv_file(Bytes().u8(0).be(0, 8).s), IP_ERR_BAD_FORMAT},
        {"data offset below the header",
         Bytes().raw("FLV").u8(1).u8(5).be(8, 4).raw(std::string(20, '\0')).s, IP_ERR_BAD_FORMAT},
        {"array count past the tag", flv_file(Bytes().u8(2).name("onMetaData").u8(8).s),
         IP_ERR_HEAD_SHORT},
        {"cut inside the file header", "FLV\x01\x05", IP_ERR_HEAD_SHORT},
        {"data offset far past the head",
         Bytes().raw("FLV").u8(1).u8(5).be(~0u, 4).raw(std::string(20, '\0')).s, IP_ERR_HEAD_SHORT},
        {"tag size past a tiny file", flv_file(metadata("")).substr(0, 30), IP_ERR_NEED_MORE_HEAD},
    };
    // The three checks belong together: a failing call returns its code, adds no range and does
    // not write the rate.
    for (const Case &c : cases) {
        MediaIndexAnswer a = parse_media_head(c.head, 1 << 20, 4);
        EXPECT_EQ(a.ret, c.ret) << c.what;
        EXPECT_TRUE(a.ranges.empty()) << c.what;
        EXPECT_EQ(a.bit_rate, 0xDEADBEEF) << c.what;
    }
}

// ---- RealMedia ----

Bytes rm_file_header()
{
    // The chain yields a reference to the temporary, so the move hands its string over instead of
    // copying it. The header is 18 bytes, as its size field says.
    return std::move(Bytes().raw(".RMF").be(18, 4).be(0, 2).be(0, 4).be(4, 4));
}

// Ten bytes of chunk head and 40 of fields make the 50 in the size field. The first rate is twice
// the average, so reading the wrong one would fail the rate checks. The index offset lies at byte
// 38.
std::string rm_prop(uint32_t avg_bit_rate, uint32_t index_offset)
{
    Bytes b;
    b.raw("PROP").be(50, 4).be(0, 2);
    b.be(avg_bit_rate * 2, 4).be(avg_bit_rate, 4).be(1000, 4).be(500, 4).be(77, 4).be(60000, 4);
    return b.be(0, 4).be(index_offset, 4).be(400, 4).be(2, 2).be(3, 2).s;
}

std::string rm_cont()
{
    return Bytes().raw("CONT").be(26, 4).be(0, 2).name("Title").name("").name("(c)").name("").s;
}

// The size field is 0, so the length shows only in the fields: 12 fixed bytes, 28 of numbers, 6
// and 10 for the strings with their length bytes, and 10 for the last block, 66 in all.
std::string rm_mdpr()
{
    Bytes b;
    b.raw("MDPR").be(0, 4).be(0, 2).be(0, 2);
    for (int i = 0; i < 7; ++i)
        b.be(i, 4);
    b.u8(5).raw("Video").u8(9).raw("video/x-y").be(6, 4).raw("VIDORV");
    return b.s;
}

std::string rm_data()
{
    return Bytes().raw("DATA").be(1000, 4).be(0, 2).be(55, 4).be(0, 4).s;
}

TEST(MediaIndexRealMedia, PropertiesAfterContentGiveRateAndIndexToTheEnd)
{
    std::string head = rm_file_header().s + rm_cont() + rm_prop(296000, 200000) + rm_mdpr() +
                       rm_mdpr() + rm_data();
    MediaIndexAnswer a = parse_media_head(padded(head, UNIT), 300000, 1);
    ASSERT_EQ(a.ret, 0);
    // Bytes 200000 to 300000: units 12 to 18.
    EXPECT_EQ(a.ranges, (std::vector<RANGE>{{12, 7}}));
    EXPECT_EQ(a.bit_rate, 296000u);
    // Cut inside the stream headers after "PROP": the walk stops with what it has.
    a = parse_media_head(head.substr(0, head.size() - 40), 300000, 1);
    // The 40 bytes cut off are the 18 of "DATA" and 22 of the second "MDPR". Rate and index were
    // known from "PROP" by then, so the call still succeeds.
    EXPECT_EQ(a.ret, 0);
    EXPECT_EQ(a.ranges, (std::vector<RANGE>{{12, 7}}));
}

// An offset of 300000 equals the file size, so no byte is left for an index. The rate must be
// given in all three cases.
TEST(MediaIndexRealMedia, IndexOffsetZeroOrPastTheFileMeansNoIndex)
{
    for (uint32_t offset : {0u, 300000u, 400000u}) {
        std::string head = rm_file_header().s + rm_prop(8000, offset) + rm_data();
        MediaIndexAnswer a = parse_media_head(head + "pad", 300000, 1);
        EXPECT_EQ(a.ret, 0) << offset;
        EXPECT_TRUE(a.ranges.empty()) << offset;
        EXPECT_EQ(a.bit_rate, 8000u) << offset;
    }
}

// A head that ends within or right at the end of the file header is short, but once that header is
// read, a missing or incomplete "PROP" is a bad format. "PROP" also needs a byte after it to count
// as complete.
TEST(MediaIndexRealMedia, BrokenHeadsFail)
{
    std::string prop = rm_prop(1, 100);
    struct Case {
        const char *what;
        std::string head;
        int ret;
    } cases[] = {
        {"unknown chunk", rm_file_header().s + "JUNK" + std::string(20, '\0'), IP_ERR_BAD_FORMAT},
        {"no PROP", rm_file_header().s + rm_cont() + rm_data() + "pad", IP_ERR_BAD_FORMAT},
        {"PROP cut short", rm_file_header().s + prop.substr(0, 30), IP_ERR_BAD_FORMAT},
        {"PROP ending at the head's last byte", rm_file_header().s + prop, IP_ERR_BAD_FORMAT},
        {"file header ending at the head's last byte", rm_file_header().s, IP_ERR_HEAD_SHORT},
        {"empty head", "", IP_ERR_HEAD_SHORT},
    };
    for (const Case &c : cases) {
        MediaIndexAnswer a = parse_media_head(c.head, 1 << 20, 1);
        EXPECT_EQ(a.ret, c.ret) << c.what;
        EXPECT_TRUE(a.ranges.empty()) << c.what;
        EXPECT_EQ(a.bit_rate, 0xDEADBEEF) << c.what;
    }
}

// ---- ASF ----

const char *ASF_HEADER = "3026B2758E66CF11A6D900AA0062CE6C";
// The GUIDs are spelled in the byte order they have in the file, so hex() can copy them straight.
const char *ASF_FILE_PROPERTIES = "A1DCAB8C47A9CF118EE400C00C205365";
const char *ASF_DATA = "3626B2758E66CF11A6D900AA0062CE6C";
const char *ASF_STREAM_PROPERTIES = "9107DCB7B7A9CF118EE600C00C205365";

// 24 bytes of object head, 16 of id, 8 of file size, five 8-byte fields and four 4-byte ones add
// up to the 104 in the size field.
std::string asf_file_properties(uint64_t file_size, uint32_t max_bit_rate)
{
    Bytes b;
    b.hex(ASF_FILE_PROPERTIES).le(104, 8).raw(std::string(16, 'i')).le(file_size, 8);
    for (int i = 0; i < 5; ++i)
        b.le(i, 8);
    return b.le(2, 4).le(3200, 4).le(3200, 4).le(max_bit_rate, 4).s;
}

// size is only what the object claims and body is what it really holds, so tests can make them
// disagree. A consistent object has size = 24 + body.
std::string asf_other(uint64_t size, size_t body)
{
    return Bytes().hex(ASF_STREAM_PROPERTIES).le(size, 8).raw(std::string(body, 's')).s;
}

// Only the object's first 50 bytes are made; size may claim far more, as the packets themselves
// are not in the head.
std::string asf_data(uint64_t size)
{
    return Bytes().hex(ASF_DATA).le(size, 8).raw(std::string(16, 'i')).le(9, 8).u8(1).u8(1).s;
}

// Header Object, then its children, then the Data Object.
std::string asf_head(const std::string &children, uint64_t data_size)
{
    // The 30 bytes before the children count towards the header's size. The child count is 2 even
    // when fewer are passed.
    Bytes b;
    b.hex(ASF_HEADER).le(30 + children.size(), 8).le(2, 4).u8(1).u8(2).raw(children);
    return b.raw(asf_data(data_size)).s;
}

TEST(MediaIndexAsf, IndexRunsFromTheDataObjectsEndToTheFileSize)
{
    std::string children = asf_other(24 + 100, 100) + asf_file_properties(900000, 328000);
    std::string head = asf_head(children, 500000);
    // The Data Object starts 50 bytes before the head's end, at 258, so it ends at 500258. That is
    // in unit 30, and the range is 25 units long.
    uint64_t data_end = head.size() - 50 + 500000;
    MediaIndexAnswer a = parse_media_head(padded(head, UNIT), 900000, 2);
    ASSERT_EQ(a.ret, 0);
    uint32_t first = static_cast<uint32_t>(data_end / UNIT);
    EXPECT_EQ(a.ranges, (std::vector<RANGE>{{first, 55 - first}})); // 900000 bytes: 55 units
    EXPECT_EQ(a.bit_rate, 328000u);

    // A file size in the properties beyond the real one is clipped to it;
    // one at or before the data's end leaves no index.
    head = padded(asf_head(asf_file_properties(5000000, 1), 500000), UNIT);
    a = parse_media_head(head, 600000, 2);
    EXPECT_EQ(a.ranges.back().index + a.ranges.back().num, 37u); // 600000 bytes: 37 units
    head = padded(asf_head(asf_file_properties(400000, 1), 500000), UNIT);
    a = parse_media_head(head, 600000, 2);
    EXPECT_EQ(a.ret, 0);
    EXPECT_TRUE(a.ranges.empty());
    // A Data Object size that wraps around leaves nothing after it.
    head = padded(asf_head(asf_file_properties(400000, 1), ~0ull), UNIT);
    // The Data Object starts at byte 134 here, so adding 2^64 - 1 gives 133. Taken at face value,
    // that would make nearly the whole file an index.
    EXPECT_TRUE(parse_media_head(head, 600000, 2).ranges.empty());
}

// An object's own head is 24 bytes, so a size of 23 is malformed. A size of 2^40 could be honest
// and only reports a short head.
TEST(MediaIndexAsf, BrokenHeadsFail)
{
    std::string good = asf_head(asf_file_properties(900000, 1), 1000);
    struct Case {
        const char *what;
        std::string head;
        int ret;
    } cases[] = {
        {"not ASF", padded("RIFF", 100), IP_ERR_NOT_ASF},
        {"GUID cut short", good.substr(0, 10), IP_ERR_NOT_ASF},
        {"Data Object ending at the head's last byte", good, IP_ERR_HEAD_SHORT},
        {"cut inside the properties", good.substr(0, 60), IP_ERR_HEAD_SHORT},
        {"object smaller than its head", padded(asf_head(asf_other(23, 0), 1), 200),
         IP_ERR_BAD_FORMAT},
        {"object larger than the head", padded(asf_head(asf_other(1ull << 40, 0), 1), 200),
         IP_ERR_HEAD_SHORT},
        {"no file properties", padded(asf_head("", 1000), 200), IP_ERR_BAD_FORMAT},
    };
    for (const Case &c : cases) {
        MediaIndexAnswer a = parse_media_head(c.head, 1 << 20, 2);
        EXPECT_EQ(a.ret, c.ret) << c.what;
        EXPECT_TRUE(a.ranges.empty()) << c.what;
        EXPECT_EQ(a.bit_rate, 0xDEADBEEF) << c.what;
    }
    // One byte after the Data Object's fields is enough to turn the third case above into a
    // success.
    EXPECT_EQ(parse_media_head(good + "x", 1 << 20, 2).ret, 0);
}

// ---- unknown formats and arguments ----

TEST(MediaIndexUnknown, FirstUnitAndTheDefaultRate)
{
    // None of these kinds has a parser of its own, so neither the head's content nor the 1 GiB
    // file size changes the answer.
    for (int kind : {0, 3, 5, -1, 1000}) {
        MediaIndexAnswer a = parse_media_head("anything", 1 << 30, kind);
        EXPECT_EQ(a.ret, 0);
        EXPECT_EQ(a.ranges, (std::vector<RANGE>{{0, 1}}));
        EXPECT_EQ(a.bit_rate, 2097152u);
    }
}

// Kind 5 would otherwise succeed with any head, so each error comes from the one null pointer in
// that call. The calls go to the parser directly because the helper always passes both outputs.
TEST(MediaIndexUnknown, MissingOutputsAreRefused)
{
    RANGE_LIST list;
    range_list_init(&list);
    uint32_t rate = 0;
    const uint8_t head[4] = {};
    EXPECT_EQ(ip_get_index_range_list_by_file_head(head, 4, 100, 5, nullptr, &rate),
              OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ip_get_index_range_list_by_file_head(head, 4, 100, 5, &list, nullptr),
              OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ip_get_index_range_list_by_file_head(nullptr, 4, 100, 5, &list, &rate),
              OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(range_list_size(&list), 0u);
}

} // namespace
