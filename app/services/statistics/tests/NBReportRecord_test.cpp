// The usage report text: the stop at the first missing field when a record
// is made, the fields written up to the first absent one and never past
// u28, working values never written, what a URL cannot carry escaped
// while reserved characters stay, and the cut of long texts.
#include <gtest/gtest.h>

#include "NBReportInterface.h"

namespace
{

// Builds a record from (number, text) pairs by way of set(), so a test lists only the fields it
// needs. A text must not be null, since it is turned into a std::string; a field is left absent by
// leaving out its pair, or cleared later with set(n, std::nullopt).
NBReportRecord record_of(std::initializer_list<std::pair<int, const char *>> fields)
{
    NBReportRecord r;
    for (const auto &[n, v] : fields)
        r.set(n, std::string(v));
    return r;
}

// Puts a visible marker in place of an absent text, so a record that gives no text shows up as a
// plain mismatch in EXPECT_EQ.
std::string text_of(const NBReportRecord &r)
{
    return NBReportInterface::reportStringByDictionary(r).value_or("<none>");
}

TEST(ReportText, WorkedExampleAndItsVariants)
{
    NBReportRecord setup = record_of({{0, "nb_ipad_setup"},
                                      {1, "0123456789ABCDEF"},
                                      {2, "1.5"},
                                      {3, "0x21200001"},
                                      {4, "6.1"},
                                      {5, "0"}});
    EXPECT_EQ(text_of(setup),
              "u=nb_ipad_setup&u1=0123456789ABCDEF&u2=1.5&u3=0x21200001&u4=6.1&u5=0");
    // Clearing 4 opens a gap before 5: the text ends after u3, and u5 is not written although it
    // still holds "0".
    setup.set(4, std::nullopt);
    EXPECT_EQ(text_of(setup), "u=nb_ipad_setup&u1=0123456789ABCDEF&u2=1.5&u3=0x21200001");

    // Without field 0 there is no text at all, even with 1 to 6 filled, and the request is refused
    // with -1.
    NBReportRecord no_event =
        record_of({{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}, {5, "e"}, {6, "f"}});
    EXPECT_EQ(NBReportInterface::reportStringByDictionary(no_event), std::nullopt);
    EXPECT_EQ(NBReportInterface::defaultReportInterface().requestReport(no_event), -1);
    // The event name is not enough for a request either: with field 0 alone the answer is also -1.
    NBReportRecord only_event = record_of({{0, "nb_ipad_setup"}});
    EXPECT_EQ(NBReportInterface::defaultReportInterface().requestReport(only_event), -1);

    NBReportRecord many;
    many.set(0, std::string("nb_ipad_x"));
    std::string expect = "u=nb_ipad_x";
    // Sets one field more than may be written: 29 goes into the record but not into expect, so the
    // text has to end with "&u28=28".
    for (int n = 1; n <= 29; ++n) {
        many.set(n, std::to_string(n));
        if (n <= 28)
            expect += "&u" + std::to_string(n) + "=" + std::to_string(n);
    }
    many.actionBeginTime = 12.5;
    many.vaveriIndex = 3;
    many.vaveriIsInBt = true;
    EXPECT_EQ(text_of(many), expect);
}

TEST(ReportText, EscapesWhatAUrlCannotCarryAndKeepsReservedCharacters)
{
    struct Case {
        const char *value, *written;
    } cases[] = {
        {"http://a.b/c?d=1&e=2", "http://a.b/c?d=1&e=2"},
        {"a b", "a%20b"},
        {"x\r\nGET /forged", "x%0D%0AGET%20/forged"},
        {"%E4%B8%AD", "%E4%B8%AD"}, // an escaped text is not escaped twice
        {"中", "%E4%B8%AD"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"\x7f\x01", "%7F%01"},
    };
    // The value under test stands between the event name and a plain u2, so the comparison also
    // shows that the fields after an escaped value are still written whole.
    for (const Case &c : cases) {
        NBReportRecord r = record_of({{0, "nb_ipad_web_open"}, {1, c.value}, {2, "z"}});
        EXPECT_EQ(text_of(r), std::string("u=nb_ipad_web_open&u1=") + c.written + "&u2=z")
            << c.value;
    }
    // This % is not followed by two hex digits, so it becomes %25, unlike the one in "%E4" above;
    // the space becomes %20 and the & stays.
    EXPECT_EQ(NBReportText::escaped("100% a&b"), "100%25%20a&b");
}

TEST(ReportText, MakingStopsAtTheFirstMissingValue)
{
    NBReportMaker maker("nb_ipad_check_update");
    // The nullopt for 8 stops the maker: add(9) and begin(3.0) are still called in the chain but
    // leave nothing in the record.
    maker.add(1, "p").add(7, "0").add(8, std::nullopt).add(9, "1").begin(3.0);
    NBReportRecord r = maker.take();
    EXPECT_FALSE(r.has("u8"));
    EXPECT_FALSE(r.has("u9"));
    EXPECT_FALSE(r.actionBeginTime.has_value());
    // A later u10 alone is not written past the gap.
    r.set(10, std::string("x"));
    // The text ends at u1 because 2 was never added, whatever the record holds at higher numbers.
    EXPECT_EQ(text_of(r), "u=nb_ipad_check_update&u1=p");
}

TEST(ReportText, CutKeeps84CharactersOfALongText)
{
    // The boundary: 254 bytes are kept whole, while one byte more brings the text down to 84.
    EXPECT_EQ(NBReportText::cut(std::string(254, 'a')), std::string(254, 'a'));
    EXPECT_EQ(NBReportText::cut(std::string(255, 'a')), std::string(84, 'a'));
    std::string wide;
    for (int i = 0; i < 90; ++i)
        wide += "中"; // 270 bytes
    // What sets off the cut is counted in bytes, what is kept in characters: these 90 characters
    // are 270 bytes, over 254, and 84 of them remain, 84 * 3 = 252 bytes. So no UTF-8 sequence is
    // split.
    std::string cut = NBReportText::cut(wide);
    EXPECT_EQ(cut.size(), 84u * 3);
    // The extension keeps its upper case, and a dot in a directory name does not count as the
    // start of one.
    EXPECT_EQ(NBReportText::extension(std::string("/a.b/film.MKV")), "MKV");
    EXPECT_EQ(NBReportText::extension(std::string("dir.x/noext")), "");
}

} // namespace
