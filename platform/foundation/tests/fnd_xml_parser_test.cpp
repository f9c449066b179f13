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
    int starts = 0;
    EXPECT_FALSE(parser.parse("<a><b/><c/></a>",
                              [&](const std::string &, const fnd::XmlParser::Attributes &) {
                                  if (++starts == 2)
                                      parser.abort();
                              }));
    EXPECT_EQ(starts, 2);
}

} // namespace
