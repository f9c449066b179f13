// What `nimbra torrent`, `get` and `list` tell of torrents that cannot be
// downloaded as they are: damaged metainfo is refused in words that name
// what is wrong; padding files are never counted as left out; a selection
// too large for one task is refused with the limit and the way to choose;
// a peer given up for damaged data is told; a failed torrent names the
// file that failed and why.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bt_parties.h"
#include "bt_test_parties.h"
#include "file_info.h"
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

    // A torrent of entries announced to the fake tracker, seeded by a
    // libtorrent seeder; the tracker gives out the one peer announce_peer
    // names.
    void seed_at_tracker(const std::string &title, const std::vector<std::string> &entries,
                         Torrent *t)
    {
        ASSERT_TRUE(tracker_.start(work_.file("peer.port")));
        ASSERT_TRUE(
            make_torrent(work_, title, title, {"--announce", tracker_.url("/peer")}, entries, t));
        const std::string seed_dir = work_.file("seed");
        mkdir(seed_dir.c_str(), 0755);
        ASSERT_TRUE(seeder_.start(*t, seed_dir));
    }
    bool announce_peer(uint16_t port)
    {
        return write_whole_file(work_.file("peer.port"), std::to_string(port));
    }

    TempDir work_, data_, downloads_;
    FakeTracker tracker_;
    Seeder seeder_;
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

// A hybrid torrent's padding files align pieces and are nobody's: a task that
// takes every real file leaves nothing out, and one that takes fewer counts
// only the real files it leaves.
TEST_F(NimbraTorrentWords, PaddingFilesAreNeverLeftOut)
{
    Torrent t;
    ASSERT_TRUE(make_torrent(work_, "hybrid", "hybrid", {},
                             {"a.bin:20000", ".pad|_____padding_file_0:12768", "b.bin:20000",
                              ".pad|_____padding_file_1:12768", "c.bin:20000",
                              ".pad|_____padding_file_2:12768"},
                             &t));
    const struct {
        std::vector<std::string> select;
        const char *note; // in the list's line, or null for none
    } cases[] = {{{}, nullptr}, {{"--select", "0,4"}, "(1 of 6 files left out)"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.select.empty() ? "every file" : c.select[1]);
        TempDir data, downloads;
        std::vector<std::string> get = {"get", "-d", downloads.path()};
        get.insert(get.end(), c.select.begin(), c.select.end());
        get.push_back(t.path);
        Nimbra first;
        ASSERT_TRUE(first.start(data.path(), get));
        std::string line;
        ASSERT_TRUE(first.line(&line)) << first.output(); // the task is in the list
        first.kill(SIGTERM);
        std::string out;
        ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
        EXPECT_EQ(out.rfind("1\t", 0), 0u) << out;
        if (c.note == nullptr)
            EXPECT_EQ(out.find("left out"), std::string::npos) << out;
        else
            EXPECT_NE(out.find(c.note), std::string::npos) << out;
    }
}

// A selection the task list cannot keep in one task is refused at once with
// the most it can keep and how to choose fewer; a selection within it goes.
TEST_F(NimbraTorrentWords, TooManySelectedFilesAreRefusedWithTheLimit)
{
    std::vector<std::string> entries;
    for (int i = 0; i < 400; ++i)
        entries.push_back("f" + std::to_string(i) + ".bin:6000z");
    Torrent t;
    ASSERT_TRUE(make_torrent(work_, "many", "many", {}, entries, &t, 16384));
    std::string out;
    EXPECT_NE(nimbra({"get", "-d", downloads_.path(), t.path}, &out), 0) << out;
    EXPECT_NE(out.find("too many files selected for one task [102450]"), std::string::npos)
        << out;
    size_t at = out.find("holds at most ");
    ASSERT_NE(at, std::string::npos) << out;
    unsigned most = static_cast<unsigned>(std::stoul(out.substr(at + 14)));
    EXPECT_GT(most, 100u) << out;
    EXPECT_LT(most, 400u) << out;
    EXPECT_NE(out.find("400 were selected; choose at most " + std::to_string(most) +
                       " with --select"),
              std::string::npos)
        << out;
    std::string fewer;
    for (unsigned i = 0; i < most; ++i)
        fewer += (i ? "," : "") + std::to_string(i);
    Nimbra within;
    ASSERT_TRUE(
        within.start(data_.path(), {"get", "-d", downloads_.path(), "--select", fewer, t.path}));
    std::string line;
    ASSERT_TRUE(within.line(&line)) << within.output();
    within.kill(SIGTERM);
    EXPECT_EQ(within.output().find("too many files"), std::string::npos) << within.output();
    ASSERT_EQ(nimbra({"list"}, &out), 0) << out;
    EXPECT_NE(out.find("(" + std::to_string(400 - most) + " of 400 files left out)"),
              std::string::npos)
        << out;
}

// A torrent whose one peer damages every block it sends: the peer is given
// up, and the download says so while it waits for sources, with the peer's
// address, instead of only looking for sources.
TEST_F(NimbraTorrentWords, PeerGivenUpForDamagedDataIsTold)
{
    Torrent t;
    ASSERT_NO_FATAL_FAILURE(seed_at_tracker("liar", {"a.bin:300000"}, &t));
    TestProcess relay;
    uint16_t relay_port = 0;
    ASSERT_TRUE(start_flip_relay(&relay, seeder_.port(), work_.file("relay.stats"), {"--every"},
                                 &relay_port));
    ASSERT_TRUE(announce_peer(relay_port));
    const std::string words = "a peer (127.0.0.1:" + std::to_string(relay_port) +
                              ") sent data that failed the torrent's piece check and is no "
                              "longer asked";
    Nimbra get;
    ASSERT_TRUE(get.start(data_.path(), {"get", "-d", downloads_.path(), t.path}));
    // A progress line a second: two minutes at most.
    std::string line;
    for (int i = 0; i < 120 && get.line(&line) && line.find(words) == std::string::npos; ++i) {
    }
    EXPECT_NE(line.find(words), std::string::npos) << get.output();
    get.kill(SIGTERM);
}

// A torrent one of whose files cannot be written (another file holds its
// name) fails, and says which file and why, at the end of the download and
// in a later command's list; the other file arrives whole.
TEST_F(NimbraTorrentWords, FailedTorrentNamesTheFileAndWhy)
{
    Torrent t;
    ASSERT_NO_FATAL_FAILURE(seed_at_tracker("two", {"a.bin:70000", "b.bin:90000"}, &t));
    ASSERT_TRUE(announce_peer(seeder_.port()));
    mkdir(downloads_.file("two").c_str(), 0755);
    const std::string other = std::string(70000, 'x');
    ASSERT_TRUE(write_whole_file(downloads_.file("two/a.bin"), other));
    const std::string words = "some files of the torrent failed [15400]; two/a.bin: another "
                              "file has the download's name [" +
                              std::to_string(FILE_INFO_ERR_TARGET_EXISTS) + "]";
    std::string out;
    EXPECT_NE(nimbra({"get", "-d", downloads_.path(), t.path}, &out), 0) << out;
    EXPECT_NE(out.find("task 1 failed: " + words), std::string::npos) << out;
    ASSERT_EQ(nimbra({"list"}, &out), 0) << out;
    EXPECT_EQ(out.rfind("1\tfailed\t", 0), 0u) << out;
    EXPECT_NE(out.find("(" + words + ")"), std::string::npos) << out;
    EXPECT_TRUE(read_whole_file(downloads_.file("two/a.bin")) == other);
    EXPECT_TRUE(read_whole_file(downloads_.file("two/b.bin")) == t.bytes_of(1));
}

} // namespace
