// The kits against real tools: MD5 against md5sum, Base64 against base64,
// folder sizes against find, and resource identities of mktorrent torrents
// (read independently by testing/torrent_facts.py), of ed2k links made by
// rhash and of magnet links, through a started engine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "QZCommonKitsNB.h"
#include "gqm_api.h"
#include "ov_net.h"
#include "temp_dir.h"
#include "wait_until.h"

using namespace QZCommonKitsNB;

namespace
{

// The kits answer identities in upper case, so the tools' hex digits are raised before comparing.
// Only a to z change.
std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The tools print more than the hash, such as a file name or a line break. Reading with >> stops
// at the first white space; empty output gives an empty word.
std::string first_word(const std::string &text)
{
    std::istringstream in(text);
    std::string word;
    in >> word;
    return word;
}

TEST(KitsAgainstTools, Md5MatchesMd5sum)
{
    TempDir dir;
    // The empty text, a short one, one with multi-byte characters, and one that spans many 64-byte
    // MD5 blocks. None contains a zero byte.
    for (const std::string &text :
         {std::string(), std::string("abc"), std::string("下载 任务"), std::string(5000, 'q')}) {
        std::string path = dir.write("in", text);
        std::string out;
        ASSERT_EQ(run_command("md5sum < '" + path + "'", &out), 0);
        EXPECT_EQ(md5Encode(text), first_word(out)) << text.size();
    }
}

TEST(KitsAgainstTools, Base64MatchesTheBase64Tool)
{
    TempDir dir;
    std::string bytes;
    // 37 is odd, so any 256 steps in a row run through every byte value once: 11, 48, 85 and so
    // on. The 700 bytes thus use the whole range.
    for (int i = 0; i < 700; ++i)
        bytes.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    // The lengths cover each remainder by three, which decides the padding: 699 divides evenly and
    // has none, 700 leaves one byte and ends in "==".
    for (size_t length : {0, 1, 2, 3, 4, 5, 699, 700}) {
        std::string part = bytes.substr(0, length);
        std::string path = dir.write("in", part);
        std::string coded;
        // With -w0 the tool writes neither line breaks nor a final newline, so its output can be
        // compared whole.
        ASSERT_EQ(run_command("base64 -w0 < '" + path + "'", &coded), 0);
        EXPECT_EQ(base64Encode(fnd::Data(part.begin(), part.end())), coded) << length;
        // And the tool's wrapped output (line breaks every 76) decodes back.
        std::string wrapped;
        ASSERT_EQ(run_command("base64 < '" + path + "'", &wrapped), 0);
        fnd::Data back = base64DecodeBytes(wrapped);
        EXPECT_EQ(std::string(back.begin(), back.end()), part) << length;
    }
}

// Adds up the sizes of all entries below the folder, subfolders and links included, while
// -mindepth 1 leaves out the folder itself. getFolderSize has to count the same way to match. The
// helper returns a value, so it can use EXPECT but not ASSERT.
uint64_t find_total(const std::string &folder)
{
    std::string out;
    EXPECT_EQ(run_command("find '" + folder + "' -mindepth 1 -printf '%s\\n'", &out), 0);
    std::istringstream in(out);
    uint64_t total = 0, size = 0;
    while (in >> size)
        total += size;
    return total;
}

TEST(KitsAgainstTools, FolderSizeMatchesFindAtAnyPathLength)
{
    TempDir dir;
    std::string root = dir.file("root");
    dir.write("root/a.bin", std::string(1000, 'a'));
    dir.write("root/sub/b.bin", std::string(12345, 'b'));
    dir.write("root/sub/deeper/c.bin", std::string(7, 'c'));
    // find does not follow the link, so it adds the link's own 5 bytes (the length of "a.bin") and
    // not the file's 1000 again.
    ASSERT_EQ(symlink("a.bin", (root + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/empty").c_str(), 0755), 0);
    // A chain of folders whose path is far longer than 1024 bytes.
    std::string deep = root;
    // Each level adds a slash and 60 letters, so 30 levels give 1830 bytes on top of the root's
    // path.
    for (int i = 0; i < 30; ++i) {
        deep += "/" + std::string(60, static_cast<char>('d' + i % 20));
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    ASSERT_GT(deep.size(), 1800u);
    ASSERT_TRUE(write_whole_file(deep + "/far.bin", std::string(4321, 'f')));

    EXPECT_EQ(getFolderSize(root), find_total(root));
    EXPECT_EQ(getFolderSize(root + "/"), find_total(root));
    EXPECT_EQ(getFolderSize(dir.file("absent")), 0u);
    EXPECT_EQ(getFolderSize(root + "/a.bin"), 0u) << "a file is no folder";
}

// Starts an engine in a temporary folder of its own for each test; the files under test go into
// work_. Both folders are members, so they outlive the engine, which TearDown stops.
class IdentityTest : public ::testing::Test
{
  protected:
    // The engine reads links only once its network is up.
    void SetUp() override
    {
        // The order matters: engine, then network, then a wait, since the connection comes up some
        // time after the call returns. A failed ASSERT here skips the test body, but TearDown
        // still runs.
        ASSERT_EQ(gqm_init(engine_.path().c_str(), engine_.path().size()), 0);
        ASSERT_EQ(gqm_init_network(-1), 0);
        ASSERT_TRUE(wait_until([] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
    }
    void TearDown() override
    {
        gqm_uninit();
        ov_uninit_network();
    }

    TempDir engine_;
    TempDir work_;
};

TEST_F(IdentityTest, TorrentFilesGiveTheirInfoHash)
{
    work_.write("payload/one.bin", std::string(40000, '1'));
    work_.write("payload/two/three.bin", std::string(5, '3'));
    work_.write("single.bin", std::string(70000, 's'));
    // One torrent of a folder and one of a single file, as their info dictionaries are laid out
    // differently. "-l 15" asks for pieces of 2^15 = 32768 bytes, so the folder's 40005 bytes take
    // two pieces and the single file's 70000 take three.
    for (const std::string &target : {std::string("payload"), std::string("single.bin")}) {
        std::string torrent = work_.file(target + ".torrent");
        ASSERT_EQ(run_command("cd '" + work_.path() +
                              "' && mktorrent -a http://127.0.0.1:1/announce -l 15 -o '" + torrent +
                              "' '" + target + "' >/dev/null 2>&1"),
                  0);
        std::string facts;
        ASSERT_EQ(run_command("/usr/bin/python3 '" NIMBRA_SOURCE_DIR
                              "/testing/torrent_facts.py' '" +
                                  torrent + "'",
                              &facts),
                  0);
        // The script prints the word "hash", a blank and 40 hex digits; adding 5 steps over the
        // word and the blank.
        std::string hash = facts.substr(facts.find("hash ") + 5, 40);
        EXPECT_EQ(getEigenvalueByUrlOrPath(torrent), upper(hash)) << target;
    }
    // A torrent path that cannot be read or parsed gives an empty text, not the path itself.
    EXPECT_EQ(getEigenvalueByUrlOrPath(work_.file("absent.torrent")), "");
    EXPECT_EQ(getEigenvalueByUrlOrPath(work_.write("junk.torrent", "not bencode")), "");
}

TEST_F(IdentityTest, Ed2kLinksGiveTheirFileHashBehindSixZeros)
{
    std::string path = work_.write("movie.avi", std::string(10000, 'm'));
    std::string link;
    ASSERT_EQ(run_command("rhash --ed2k-link '" + path + "'", &link), 0);
    link = first_word(link);
    std::string hash;
    ASSERT_EQ(run_command("rhash --ed2k '" + path + "'", &hash), 0);
    std::string expected = "000000" + upper(first_word(hash));
    // Six zeros and the 32 hex digits of the ed2k hash make 38 characters, two short of the 40 of
    // an info hash.
    ASSERT_EQ(expected.size(), 38u);
    EXPECT_EQ(getEigenvalueByUrlOrPath(link), expected);
    // The prefix test is made on the lower-cased text.
    std::string shouted = "ED2K://" + link.substr(7);
    EXPECT_EQ(getEigenvalueByUrlOrPath(shouted), expected);
    EXPECT_EQ(getEigenvalueByUrlOrPath("ed2k://|file|broken|"), "");
}

TEST_F(IdentityTest, MagnetLinksGiveTheirInfoHash)
{
    const std::string hash = "0123456789abcdef0123456789abcdef01234567";
    // The hash ends at the "&", and the display name has no part in the identity. Without an xt
    // field, as in the next line, the result is empty.
    EXPECT_EQ(getEigenvalueByUrlOrPath("magnet:?xt=urn:btih:" + hash + "&dn=x"), upper(hash));
    EXPECT_EQ(getEigenvalueByUrlOrPath("magnet:?dn=nothing"), "");
}

} // namespace
