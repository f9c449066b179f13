/*
 * Feeds small subtitle texts to sub_read_file and compares the parsed list with the expected times
 * and lines. The reader finds the format from the content and leaves it in the global sub_format,
 * and find_sub points the global vo_sub at the entry to show. The fixture owns one list at a time:
 * each read frees the one before, so a pointer from an earlier read must not be used again. The
 * last test works on a single entry without a list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sub_reader.h"
#include "temp_dir.h"

namespace
{

// Times are in hundredths of a second when the list's uses_time is 1, so 00:00:01,500 is 150.
// Otherwise they are frame numbers.
struct expected_entry {
    uint32_t start;
    uint32_t end;
    std::string text; // lines joined with "|"
};

std::string joined(const subtitle_entry &e)
{
    std::string text;
    // A null line becomes "(null)", since building a std::string from a null pointer is undefined,
    // and the mismatch then shows in the message.
    for (int l = 0; l < e.lines; ++l)
        text += (l ? "|" : "") + std::string(e.text[l] ? e.text[l] : "(null)");
    return text;
}

std::vector<expected_entry> entries_of(const subtitle_list *list)
{
    std::vector<expected_entry> out;
    for (int i = 0; i < list->count; ++i)
        out.push_back({list->entries[i].start, list->entries[i].end, joined(list->entries[i])});
    return out;
}

// The ASSERT macros return from this helper only, so the caller goes on after a failure and has to
// check for null itself.
void expect_entries(const subtitle_list *list, const std::vector<expected_entry> &want,
                    const std::string &what)
{
    ASSERT_NE(list, nullptr) << what;
    std::vector<expected_entry> got = entries_of(list);
    // Stops before the loop, which would otherwise index past the shorter vector.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].start, want[i].start) << what << " entry " << i;
        EXPECT_EQ(got[i].end, want[i].end) << what << " entry " << i;
        EXPECT_EQ(got[i].text, want[i].text) << what << " entry " << i;
    }
}

class SubReader : public ::testing::Test
{
  protected:
    // Writes the content to a file, since the reader works from a path. The result is null for a
    // rejected file, and list_ then holds null until the next read or TearDown.
    subtitle_list *read(const std::string &content, const std::string &name = "sub.txt")
    {
        sub_free(list_);
        list_ = sub_read_file(dir_.write(name, content).c_str(), 0);
        return list_;
    }
    void TearDown() override { sub_free(list_); }

    TempDir dir_;
    subtitle_list *list_ = nullptr;
};

} // namespace

// One small file per format, with its times (after missing ends are filled
// and short overlaps trimmed) and texts.
TEST_F(SubReader, EveryFormat)
{
    // Missing ends are filled from the next start: VPlayer's first entry starts at 100 and ends at
    // 499, one before the second. With no next entry, VPlayer's last one gets six seconds, 500 to
    // 1100, and so do those of SubRip 0.9 and LRC, while SAMI's gets 200 seconds, 500 to 20500.
    struct {
        const char *name;
        int format;
        // 0 for MicroDVD and AQTitle, whose numbers are kept as frames.
        int uses_time;
        // PJS and MPL2 count tenths of a second, so 10 becomes 100. MPSub gives a pause and a
        // duration: "1 2" shows from 100 to 300, then "0.5 1" waits 50 more and shows from 350 to
        // 450. The XML transcript has a start and a duration, so 1.5 and 2 give 150 to 350.
        std::string content;
        // Entries need not match the lines of the content one to one. An LRC line with two time
        // tags gives two entries, 1200 to 1529 and 1530 to 1999. The SAMI block with only &nbsp;
        // gives none but ends the text before it at 299. In SubViewer a blank line followed by
        // more text does not end the entry.
        std::vector<expected_entry> entries;
    } cases[] = {
        {"MicroDVD",
         SUB_MICRODVD,
         0,
         "{10}{20}Hello|World\n{30}{}Second\n",
         {{10, 20, "Hello|World"}, {30, 30, "Second"}}},
        {"SubRip",
         SUB_SUBRIP,
         1,
         "00:00:01.50,00:00:03.00\nHello[br]World|Third\n",
         {{150, 300, "Hello|World|Third"}}},
        {"SubViewer (SRT)",
         SUB_SUBVIEWER,
         1,
         "1\n00:00:01,500 --> 00:00:02,000\n<i>Hello</i>\n\nstill text\n\n"
         "2\r\n00:00:03,000 --> 00:00:04,000\r\nSecond\r\n\r\n",
         {{150, 200, "Hello|still text"}, {300, 400, "Second"}}},
        {"SAMI",
         SUB_SAMI,
         1,
         "<SAMI>\n<BODY>\n<SYNC Start=1000><P Class=ENCC>Hello<br>World\n"
         "<SYNC Start=3000><P Class=ENCC>&nbsp;\n<SYNC Start=5000><P>Last  one\n</BODY></SAMI>\n",
         {{100, 299, "Hello|World"}, {500, 20500, "Last one"}}},
        {"VPlayer",
         SUB_VPLAYER,
         1,
         "00:00:01:Hello|World\n00:00:05:Second\n",
         {{100, 499, "Hello|World"}, {500, 1100, "Second"}}},
        {"RealText",
         SUB_RT,
         1,
         "<window>\n<time begin=\"0:00:01.0\" end=\"0:00:02.5\"/><clear/>Hello\n"
         "<Time Begin=\"3.5\"/><clear/>Bye\n",
         {{100, 200, "Hello"}, {300, 500, "Bye"}}},
        {"SSA",
         SUB_SSA,
         1,
         "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0000,0000,0000,,Hello\\NWorld\n"
         "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,{\\i1}Styled{\\i0} text, yes\n",
         {{100, 200, "Hello|World"}, {300, 400, "Styled text, yes"}}},
        {"PJS",
         SUB_PJS,
         1,
         "10,20,\"Hello\"\n30,45,\"Bye\"\n",
         {{100, 200, "Hello"}, {300, 450, "Bye"}}},
        {"MPSub",
         SUB_MPSUB,
         1,
         "FORMAT=TIME\n1 2\nHello\nWorld\n\n0.5 1\nBye\n",
         {{100, 300, "Hello|World"}, {350, 450, "Bye"}}},
        {"AQTitle",
         SUB_AQTITLE,
         0,
         "-->> 10\nHello\nWorld\n-->> 50\nBye\n\n",
         {{10, 49, "Hello|World"}, {50, 50, "Bye|"}}},
        {"SubViewer 2",
         SUB_SUBVIEWER2,
         1,
         "{T 00:00:01:50\nHello\nWorld\n}\n{T 00:00:03:00\nBye\n}\n",
         {{105, 299, "Hello|World"}, {300, 900, "Bye"}}},
        {"SubRip 0.9",
         SUB_SUBRIP09,
         1,
         "[00:00:01]\nHello|World\n[00:00:04]\nBye\n[00:00:06]\n\n",
         {{100, 399, "Hello|World"}, {400, 1000, "Bye"}}},
        {"JACOsub",
         SUB_JACOSUB,
         1,
         "#T100\n0:00:01.50 0:00:02.00 VM Hi\n"
         "0:00:03.00 0:00:04.00 JL Left {comment} side\\nNext\n",
         {{150, 200, "Hi"}, {300, 400, "Left side|Next"}}},
        {"MPL2",
         SUB_MPL2,
         1,
         "[10][25]Hello|World\n[30][40]Bye\n",
         {{100, 250, "Hello|World"}, {300, 400, "Bye"}}},
        {"XML transcript",
         SUB_GOOGLE,
         1,
         "<?xml version=\"1.0\" encoding=\"utf-8\" ?><transcript><text start=\"1.5\" "
         "dur=\"2\">Hello</text><text start=\"4\" dur=\"1.25\">Bye</text></transcript>\n",
         {{150, 350, "Hello"}, {400, 525, "Bye"}}},
        {"LRC",
         SUB_LRC,
         1,
         "[ti:Song]\n[offset:0]\n[00:12.00][00:15.30]Hello\n[00:20.00]Bye\n",
         {{1200, 1529, "Hello"}, {1530, 1999, "Hello"}, {2000, 2600, "Bye"}}},
        {"PSB", SUB_PSB, 1, "{0:00:01}{0:00:02}Hello|World\n", {{100, 200, "Hello|World"}}},
    };
    for (const auto &c : cases) {
        subtitle_list *list = read(c.content);
        expect_entries(list, c.entries, c.name);
        // sub_format belongs to the latest read, so it is checked before the next case overwrites
        // it.
        EXPECT_EQ(sub_format, c.format) << c.name;
        // Still needed, because a null list ends expect_entries but not this loop.
        if (list != nullptr) {
            EXPECT_EQ(list->uses_time, c.uses_time) << c.name;
        }
    }
}

TEST_F(SubReader, AlignmentAndDirectives)
{
    // The {\a6} tag sets the alignment and is removed from the text. It holds for its own entry
    // only: the next one is back at bottom centre.
    subtitle_list *list = read("<SAMI><BODY>\n<SYNC Start=1000><P>{\\a6}Top\n"
                               "<SYNC Start=2000><P>x\n</BODY></SAMI>\n");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->entries[0].alignment, SUB_ALIGNMENT_TOPCENTER);
    EXPECT_EQ(joined(list->entries[0]), "Top");
    EXPECT_EQ(list->entries[1].alignment, SUB_ALIGNMENT_BOTTOMCENTER);
    // JR places the text at the bottom right, while the line with RDB gives no entry, which leaves
    // a count of 1.
    list = read("#T100\n0:00:01.50 0:00:02.00 JR right\n0:00:03.00 0:00:04.00 RDB hidden\n");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(list->entries[0].alignment, SUB_ALIGNMENT_BOTTOMRIGHT);
}

// A rejected file gives a null list, not an empty one. One bad line can be enough: in the last
// case the first line is sound, but the second lacks its quotes and the whole file is refused.
TEST_F(SubReader, RejectedFiles)
{
    std::string junk;
    // A valid MicroDVD line follows the junk, but format detection has given up before it gets
    // there.
    for (int i = 0; i < 100; ++i)
        junk += "nothing to see here\n";
    const std::string cases[] = {
        "",
        junk + "{1}{2}too late\n",
        // A JACOsub line whose text starts with a word needs a directive word.
        "#T100\n0:00:01.50 0:00:02.00 Hi\n",
        "10,20,\"ok\"\n30,40 no quote\n",
    };
    for (const std::string &content : cases)
        EXPECT_EQ(read(content), nullptr) << content.substr(0, 40);
    EXPECT_EQ(sub_read_file(dir_.file("missing.srt").c_str(), 0), nullptr);
    // Larger than any subtitle file.
    std::string big(SUB_MAX_FILE_SIZE + 1, 'x');
    // The eight replaced bytes are a valid first line and leave the size unchanged, so it is the
    // size that gets the file refused.
    big.replace(0, 8, "{1}{2}a\n");
    EXPECT_EQ(read(big), nullptr);
}

// Lines that are not UTF-8 are skipped while five or fewer.
TEST_F(SubReader, UndecodableLinesAreToleratedUpToFive)
{
    for (int bad : {5, 6}) {
        std::string content = "{1}{2}first\n";
        for (int i = 0; i < bad; ++i)
            content += "{3}{4}\xff\xfe broken\n";
        content += "{5}{6}last\n";
        subtitle_list *list = read(content);
        if (bad == 5) {
            expect_entries(list, {{1, 2, "first"}, {5, 6, "last"}}, "five bad lines");
            // Skipped lines are counted in the list even though the read succeeds.
            EXPECT_EQ(list->errors, 5);
        } else {
            EXPECT_EQ(list, nullptr);
        }
    }
}

TEST_F(SubReader, LongLinesAreCut)
{
    std::string content = "{1}{2}" + std::string(3000, 'a') + "\n{3}{4}next\n";
    subtitle_list *list = read(content);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    // 999 bytes of a line are kept, and "{1}{2}" takes six of them. The remainder does not turn up
    // as an entry of its own, as the count of 2 shows.
    EXPECT_EQ(std::string(list->entries[0].text[0]).size(), 999u - 6);
    EXPECT_STREQ(list->entries[1].text[0], "next");
}

// In the first part a is given six seconds, 100 to 700, and c still starts at 500: an overlap that
// long is left alone. In the second part A ends at 500 and B starts at 490. The middle is 495, so
// A now ends at 494 and B starts at 495.
TEST_F(SubReader, SortsAndTrimsShortOverlaps)
{
    // Equal starts keep their order in the file. An entry overlapping one
    // with the same start cannot end before it; it keeps six seconds.
    expect_entries(read("[50][60]c\n[10][20]a\n[10][15]b\n[5][6]first\n"),
                   {{50, 60, "first"}, {100, 700, "a"}, {100, 150, "b"}, {500, 600, "c"}},
                   "sorted");
    // Overlapping by 0.1 s: the overlap is split, not merged.
    expect_entries(read("1\n00:00:01,000 --> 00:00:05,000\nA\n\n"
                        "2\n00:00:04,900 --> 00:00:09,000\nB\n"),
                   {{100, 494, "A"}, {495, 900, "B"}}, "split");
}

// A lasts from 100 to 300 and B from 200 to 400, which makes three screens: A alone, both, B
// alone. Each text keeps its own row, and a single space fills the row of the one not shown.
TEST_F(SubReader, SsaOverlapsBecomeScreens)
{
    expect_entries(read("Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,A\n"
                        "Dialogue: 0,0:00:02.00,0:00:04.00,Default,,0,0,0,,B\n"),
                   {{100, 199, "A| "}, {200, 300, "A|B"}, {301, 400, " |B"}}, "merged");
    // More than 20 lines at once cannot be merged: the entries stay as they are.
    std::string many;
    // Three entries of eight lines at the same time need 24 rows.
    for (int i = 0; i < 3; ++i)
        many += "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,1\\N2\\N3\\N4\\N5\\N6\\N7\\N8\n";
    subtitle_list *list = read(many);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 3);
    EXPECT_EQ(list->entries[0].lines, 8);
}

// Both ends of an entry count as shown: 300 and 400 find b, 401 finds nothing.
TEST_F(SubReader, FindSub)
{
    subtitle_list *list = read("[10][20]a\n[30][40]b\n");
    ASSERT_NE(list, nullptr);
    // The keys go forward, fall into the gaps, jump back from 5000 to 100 and turn negative,
    // because the result must depend on the key and not on the one before it.
    struct {
        int key;
        const char *shown; // null for nothing
    } steps[] = {
        {0, nullptr}, {50, nullptr},  {100, "a"},      {150, "a"}, {250, nullptr}, {300, "b"},
        {400, "b"},   {401, nullptr}, {5000, nullptr}, {100, "a"}, {-5, nullptr},  {350, "b"},
    };
    for (const auto &s : steps) {
        find_sub(list, s.key);
        if (s.shown == nullptr) {
            EXPECT_EQ(vo_sub, nullptr) << s.key;
        } else {
            ASSERT_NE(vo_sub, nullptr) << s.key;
            EXPECT_STREQ(vo_sub->text[0], s.shown) << s.key;
        }
    }
    // The last step left vo_sub on b, so freeing the list really has a pointer to reset.
    sub_free(list);
    // Without this TearDown would free the same list a second time.
    list_ = nullptr;
    EXPECT_EQ(vo_sub, nullptr); // never left pointing into a freed list
}

TEST(SubLineBuffer, AddAndClear)
{
    // A zeroed entry is an empty line buffer.
    subtitle_entry e = {};
    const std::string text = "<i>Hello</i>{\\b1} there\\Nsecond line\n\nthird";
    // Tags of both styles are dropped, and \N and a newline each break the line, but the empty
    // line between two newlines is not stored. All three lines end at 5.0.
    sub_add_text(&e, text.data(), static_cast<int>(text.size()), 5.0);
    ASSERT_EQ(e.lines, 3);
    EXPECT_STREQ(e.text[0], "Hello there");
    EXPECT_STREQ(e.text[1], "second line");
    EXPECT_STREQ(e.text[2], "third");
    // The same line again is kept once, with the later end.
    sub_add_text(&e, "third", 5, 9.0);
    ASSERT_EQ(e.lines, 3);
    EXPECT_EQ(e.line_end[2], 9.0);
    // Drops the lines whose end has passed and returns whether there were some: the two ending at
    // 5.0 go, while "third", now ending at 9.0, stays.
    EXPECT_TRUE(sub_clear_text(&e, 6.0));
    ASSERT_EQ(e.lines, 1);
    EXPECT_STREQ(e.text[0], "third");
    EXPECT_FALSE(sub_clear_text(&e, 8.0));
    // A long text is cut into lines of at most 511 bytes, at most 20 lines.
    std::string longer;
    // Digits only, so the text has no break or tag of its own. At 511 bytes a line it would need
    // 59 lines.
    for (int i = 0; i < 30000; ++i)
        longer += static_cast<char>('0' + i % 10);
    sub_add_text(&e, longer.data(), static_cast<int>(longer.size()), 10.0);
    EXPECT_EQ(e.lines, SUB_MAX_TEXT);
    EXPECT_EQ(std::string(e.text[1]).size(), 511u);
    // With SUB_TIME_UNKNOWN every line is removed, whatever its end.
    EXPECT_TRUE(sub_clear_text(&e, SUB_TIME_UNKNOWN));
    EXPECT_EQ(e.lines, 0);
}
