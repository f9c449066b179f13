/*
 * Checks fnd::XmlParser through the events it reports: starts with attributes, text, ends,
 * failures and aborts. The handlers turn events into strings or a counter, so each test compares a
 * whole sequence and catches wrong order as well as wrong content. Parsers are reused between
 * parses, which also requires that one document leaves nothing behind that spoils the next.
 */
#include <gtest/gtest.h>

#include "fnd_xml_parser.h"

namespace
{

TEST(XmlParser, ElementStartsComeInDocumentOrderWithTheirAttributes)
{
    fnd::XmlParser parser;
    std::vector<std::string> seen;
    ASSERT_TRUE(parser.parse(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><root><a x=\"1\" y='&lt;2&gt;'>text</a>"
        "<b><a z=\"版本\"/></b></root>",
        [&](const std::string &name, const fnd::XmlParser::Attributes &a) {
            std::string line = name;
            for (const auto &[k, v] : a)
                line += " " + k + "=" + v;
            seen.push_back(line);
        }));
    EXPECT_EQ(seen, (std::vector<std::string>{"root", "a x=1 y=<2>", "b", "a z=版本"}));
}

TEST(XmlParser, TextAndEndsComeBetweenTheStartsInOrder)
{
    fnd::XmlParser parser;
    // Events in order; the text chunks of one stretch are joined into one.
    std::vector<std::string> seen;
    fnd::XmlParser::Handlers handlers{
        [&](const std::string &name, const fnd::XmlParser::Attributes &) {
            seen.push_back("<" + name);
        },
        [&](std::string_view text) {
            // Text may arrive in several chunks, for instance around an entity. An entry starting
            // with "|" is still open for more text, while a start or end pushes its own entry and
            // so closes it.
            if (seen.empty() || seen.back()[0] != '|')
                seen.push_back("|");
            seen.back() += text;
        },
        [&](const std::string &name) {
            seen.push_back(">" + name);
            if (name == "stop")
                parser.abort();
        }};
    ASSERT_TRUE(parser.parse("<r><a> x &amp; y </a><b/></r>", handlers));
    // The entity resolved, no blank trimmed.
    EXPECT_EQ(seen, (std::vector<std::string>{"<r", "<a", "| x & y ", ">a", "<b", ">b", ">r"}));
    seen.clear();
    // The abort comes while the end of "stop" is handled, so neither "after" nor the end of "r"
    // may be reported.
    EXPECT_FALSE(parser.parse("<r><stop/><after/></r>", handlers));
    EXPECT_EQ(seen, (std::vector<std::string>{"<r", "<stop", ">stop"}));
}

TEST(XmlParser, BrokenDocumentsEntitiesAndAbortsFail)
{
    auto nothing = [](const std::string &, const fnd::XmlParser::Attributes &) {};
    fnd::XmlParser parser;
    for (const char *bad : {"", "<a>", "<a></b>", "not xml", "<a x=1/>", "<a/><b/>",
                            "<!DOCTYPE a [<!ENTITY e \"xx\">]><a>&e;</a>",
                            "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"}) {
        EXPECT_FALSE(parser.parse(bad, nothing)) << bad;
        EXPECT_FALSE(parser.errorText().empty()) << bad;
    }
    // The count reaches 2 at "b", where the handler aborts; a third start would mean that "c" was
    // still reported.
    int starts = 0;
    EXPECT_FALSE(parser.parse("<a><b/><c/></a>",
                              [&](const std::string &, const fnd::XmlParser::Attributes &) {
                                  if (++starts == 2)
                                      parser.abort();
                              }));
    EXPECT_EQ(starts, 2);
}

} // namespace
