#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <expat.h>

#include "ov_list.h"
#include "ov_xml.h"
#include "xml_recorder_helper.h"

namespace
{

// A document written to a temporary file for the length of a test.
struct XmlFile {
    std::string path;
    explicit XmlFile(const std::string &content)
    {
        char name[] = "/tmp/xml_readerXXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        path = name;
        std::ofstream(path, std::ios::binary) << content;
    }
    ~XmlFile() { unlink(path.c_str()); }
};

std::vector<std::string> record_xml(const std::string &content)
{
    XmlFile f(content);
    return record_xml_file(f.path);
}

std::vector<std::string> texts(const std::vector<std::string> &lines)
{
    std::vector<std::string> out;
    for (const auto &l : lines)
        if (l.rfind("text ", 0) == 0)
            out.push_back(l);
    return out;
}

} // namespace

TEST(XmlReader, CallbacksInOrderWithHandlesAndDepths)
{
    auto lines = record_xml("<r a=\"1\" b=\"two\"><c x=\"y\">v</c><d/></r>");
    const std::vector<std::string> expect = {
        "start 0 r 0 0",  "attr 0 1 a 1",   "attr 0 1 b two", "start 1 c 1 1001",
        "attr 1 2 x y",   "text 1 2 v",     "end 1 2 1002 c", "start 1 d 1 1001",
        "end 1 3 1003 d", "end 0 1 1001 r", "result 0",
    };
    EXPECT_EQ(lines, expect);
}

TEST(XmlReader, TextRules)
{
    struct {
        const char *doc;
        std::vector<std::string> texts;
    } const cases[] = {
        {"<r>  hello  </r>", {"text 0 1 hello"}},
        // A comment splits the text: the chunks are joined by one space.
        {"<r>one <!-- c --> two</r>", {"text 0 1 one two"}},
        {"<r>one<!-- c -->two</r>", {"text 0 1 onetwo"}},
        // Mixed content: a child's start empties the collected text and text
        // after a child is dropped, so x reports no text at all.
        {"<x>t1<y/>t2</x>", {}},
        {"<x>t1<y>c</y>t2</x>", {"text 1 2 c"}},
        // CDATA is kept as it is and replaces what came before it.
        {"<r><![CDATA[  word  ]]></r>", {"text 0 1   word  "}},
        {"<r>before<![CDATA[in]]>after</r>", {"text 0 1 in"}},
        {"<r>   \n\t </r>", {}},
        // The parser hands over line breaks as chunks of their own, so lines
        // are joined by one space.
        {"<r>a\n  b\r\n</r>", {"text 0 1 a b"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(texts(record_xml(c.doc)), c.texts) << c.doc;
}

TEST(XmlReader, LongTextMovesToTheHeap)
{
    std::string word(300, 'w');
    std::string longer(5000, 'z');
    auto lines = record_xml("<r><a>" + word + "</a><b>" + longer + "</b><c>short</c></r>");
    EXPECT_EQ(texts(lines), (std::vector<std::string>{"text 1 2 " + word, "text 1 3 " + longer,
                                                      "text 1 4 short"}));
}

TEST(XmlReader, FileOfWholePiecesParsesCompletely)
{
    std::string doc = "<r>";
    doc += std::string(2 * XML_READ_PIECE - doc.size() - 4, 'q');
    doc += "</r>";
    ASSERT_EQ(doc.size(), 2u * XML_READ_PIECE);
    auto lines = record_xml(doc);
    EXPECT_EQ(lines.back(), "result 0");
    EXPECT_EQ(texts(lines).size(), 1u);
}

TEST(XmlReader, Failures)
{
    auto missing = record_xml_file("/nonexistent/dir/file.xml");
    EXPECT_EQ(missing, (std::vector<std::string>{"result 2"})); // ENOENT, no callbacks

    auto bad = record_xml("<r><a>x</a><b></r>");
    EXPECT_EQ(bad.back(), "result " + std::to_string(XML_ERROR_TAG_MISMATCH));
    EXPECT_EQ(bad[2], "text 1 2 x"); // callbacks before the error were made

    auto empty = record_xml("");
    EXPECT_EQ(empty.back(), "result " + std::to_string(XML_ERROR_NO_ELEMENTS));
}

TEST(XmlReader, NullCallbacksAndReuse)
{
    ASSERT_EQ(list_alloctor_init(), 0);
    XmlFile f("<r><a>x</a></r>");
    XML_SERVICE *s = create_xml_service();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_xml_file(s, f.path.c_str(), 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(s->depth, -1);
    // The same service reads a second file after a failed one.
    XmlFile bad("<r><a>");
    EXPECT_NE(read_xml_file(s, bad.path.c_str(), 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(read_xml_file(s, f.path.c_str(), 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    destroy_xml_service(s);
    destroy_xml_service(nullptr);
}
