// What `nimbra torrent` and `get` tell of torrents that cannot be downloaded
// as they are: damaged metainfo is refused in words that name what is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bt_parties.h"
#include "temp_dir.h"
#include "tests/nimbra_child.h"

namespace
{

class NimbraTorrentWords : public ::testing::Test
{
  protected:
    int nimbra(const std::vector<std::string> &args, std::string *out)
    {
        return run_nimbra(data_.path(), args, out);
    }

    TempDir work_, data_, downloads_;
};

// Each damage made by the project's torrent writer, refused by both commands
// in its own words, never as an engine error without words.
TEST_F(NimbraTorrentWords, DamagedTorrentsAreRefusedInWords)
{
    const struct {
        const char *damage;
        const char *words;
    } cases[] = {
        {"pieces-cut", "piece list is not a whole number of 20-byte hashes [15417]"},
        {"pieces-short", "piece list does not hold one hash for each piece of its files' length "
                         "[15418]"},
        {"length-negative", "has a negative length, or one that is no number [15419]"},
        {"length-huge", "files add up to more than 64 TiB, more than a download can hold [15420]"},
    };
    for (const auto &c : cases) {
        for (bool single : {true, false}) {
            SCOPED_TRACE(std::string(c.damage) + (single ? ", one file" : ", two files"));
            Torrent t;
            const std::string name = std::string(c.damage) + (single ? "-1" : "-2");
            const std::vector<std::string> entries =
                single ? std::vector<std::string>{":40000"}
                       : std::vector<std::string>{"a.bin:40000", "b.bin:30000"};
            ASSERT_TRUE(make_torrent(work_, name, name, {"--damage", c.damage}, entries, &t, 16384));
            std::string out;
            EXPECT_NE(nimbra({"torrent", t.path}, &out), 0) << out;
            EXPECT_NE(out.find(c.words), std::string::npos) << out;
            EXPECT_NE(nimbra({"get", "-d", downloads_.path(), t.path}, &out), 0) << out;
            EXPECT_NE(out.find(c.words), std::string::npos) << out;
            EXPECT_EQ(out.find("unexpected engine error"), std::string::npos) << out;
            ASSERT_EQ(nimbra({"list"}, &out), 0) << out;
            EXPECT_NE(out.find("no tasks"), std::string::npos) << out;
        }
    }
}

} // namespace
