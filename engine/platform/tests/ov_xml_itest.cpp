// The XML reader's callbacks against the Python reference, which feeds pyexpat
// the same 1024-byte pieces and applies the same text rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "hex.h"
#include "xml_recorder_helper.h"

namespace
{

std::vector<std::string> xml_reference(const std::string &path)
{
    std::string out = command_output(std::string("/usr/bin/python3 ") + NIMBRA_TEST_DATA_DIR +
                                     "/xml_reference.py '" + path + "'");
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void expect_same_as_reference(const std::string &path)
{
    auto ours = record_xml_file(path);
    auto theirs = xml_reference(path);
    ASSERT_FALSE(theirs.empty()) << path;
    EXPECT_EQ(ours, theirs) << path;
}

// Documents whose chunks and pieces fall at awkward places: entities and
// comments straddling the 1024-byte piece boundaries, long texts, a document
// of exactly two pieces and one that breaks off in its third piece.
std::vector<std::string> generated_documents()
{
    std::vector<std::string> docs;
    std::string many = "<list>\n";
    for (int i = 0; i < 400; ++i)
        many += "  <item n=\"" + std::to_string(i) + "\">v" + std::to_string(i) +
                " &amp; <!--x--> w" + std::string(i % 7, ' ') + "</item>\n";
    many += "  <long>" + std::string(3000, 'L') + " &lt; " + std::string(700, 'M') + "</long>\n";
    many += "</list>\n";
    docs.push_back(many);

    std::string exact = "<r><t>";
    exact += std::string(2048 - exact.size() - 11, 'e');
    exact += "</t></r>\n\n\n";
    docs.push_back(exact);

    std::string broken = "<r>";
    for (int i = 0; i < 100; ++i)
        broken += "<a>text " + std::to_string(i) + "</a>";
    broken += "<b attr=\"oops></b></r>";
    docs.push_back(broken);
    return docs;
}

} // namespace

TEST(XmlReaderAgainstPython, FixtureFiles)
{
    int count = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator(std::string(NIMBRA_TEST_DATA_DIR) + "/xml")) {
        expect_same_as_reference(entry.path().string());
        ++count;
    }
    EXPECT_GT(count, 0);
}

TEST(XmlReaderAgainstPython, GeneratedDocuments)
{
    auto docs = generated_documents();
    ASSERT_EQ(docs[1].size(), 2048u);
    for (const auto &doc : docs) {
        char name[] = "/tmp/xml_generatedXXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        std::ofstream(name, std::ios::binary) << doc;
        expect_same_as_reference(name);
        unlink(name);
    }
}
