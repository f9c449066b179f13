// `nimbra get 'magnet:?…'` as a new user runs it, a child process on a fresh
// data folder, against a libtorrent seeder left at its defaults (its peer id
// is libtorrent's own): found through opentracker, or through the DHT
// alone; interrupted while it fetches the torrent and again after it, then
// continued; and next to files of the user's that must survive.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bt_parties.h"
#include "hex.h"
#include "open_tracker.h"
#include "temp_dir.h"
#include "test_process.h"
#include "tests/nimbra_child.h"

namespace
{

// "%XX" for every byte that is not a letter or digit.
std::string escaped(const std::string &text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string hash_hex(const Torrent &t)
{
    return to_hex(reinterpret_cast<const uint8_t *>(t.info_hash.data()), 20);
}

std::string magnet_of(const Torrent &t, const std::string &name, const std::string &tracker)
{
    std::string link = "magnet:?xt=urn:btih:" + hash_hex(t);
    if (!name.empty())
        link += "&dn=" + escaped(name);
    if (!tracker.empty())
        link += "&tr=" + escaped(tracker);
    return link;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class NimbraMagnet : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        downloads_ = work_.path() + "/downloads";
        seed_dir_ = work_.path() + "/seed";
        mkdir(downloads_.c_str(), 0755);
        mkdir(seed_dir_.c_str(), 0755);
    }

    int nimbra(const std::vector<std::string> &args, std::string *out)
    {
        return run_nimbra(data_.path(), args, out);
    }

    // A multi-file torrent whose root names the tracker; the tracker knows
    // its hash.
    void make_tracked(const std::string &name, const std::vector<std::string> &entries,
                      Torrent *t)
    {
        ASSERT_TRUE(make_torrent(work_, name, name, {}, entries, t));
        ASSERT_TRUE(tracker_.start({t->info_hash}));
        ASSERT_TRUE(
            make_torrent(work_, name, name, {"--announce", tracker_.announce_url()}, entries, t));
    }

    std::string downloaded(const std::string &path) const
    {
        return read_whole_file(downloads_ + "/" + path);
    }

    TempDir work_, data_;
    std::string downloads_, seed_dir_;
    TestOpenTracker tracker_;
};

// Through the tracker named in the link. The user's file "1" and a file
// under the torrent's own name that is not this torrent stay as they were,
// and the task does not stall on them.
TEST_F(NimbraMagnet, ThroughTheTrackerBesideTheUsersFiles)
{
    Torrent t;
    make_tracked("pack", {"a.bin:300000", "sub|b.bin:1000017", "c.bin:5000"}, &t);
    Seeder seeder;
    ASSERT_TRUE(seeder.start(t, seed_dir_));
    ASSERT_TRUE(seeder.wait_announced());

    std::string own = upper(hash_hex(t)) + ".torrent";
    ASSERT_TRUE(write_whole_file(downloads_ + "/1", "the user's file"));
    ASSERT_TRUE(write_whole_file(downloads_ + "/" + own, "the user's other file"));
    std::string out;
    ASSERT_EQ(nimbra({"get", "-d", downloads_, magnet_of(t, "pack", tracker_.announce_url())},
                     &out),
              0)
        << out;
    for (size_t i = 0; i < t.files.size(); ++i) {
        std::string path = t.files[i].path;
        std::replace(path.begin(), path.end(), '|', '/');
        EXPECT_TRUE(downloaded("pack/" + path) == t.bytes_of(i)) << path << "\n" << out;
    }
    EXPECT_EQ(downloaded("1"), "the user's file");
    EXPECT_EQ(downloaded(own), "the user's other file");
    // The torrent the metadata step wrote beside them went with the success.
    EXPECT_FALSE(exists(downloads_ + "/" + upper(hash_hex(t)) + ".1.torrent"));
    EXPECT_NE(out.find(downloads_ + "/pack\n"), std::string::npos) << out;

    ASSERT_EQ(nimbra({"list"}, &out), 0);
    EXPECT_NE(out.find("done"), std::string::npos) << out;
}

// No tracker at all: the DHT finds the seeder that announced itself there.
TEST_F(NimbraMagnet, ThroughTheDhtAlone)
{
    DhtNode node;
    ASSERT_TRUE(node.start());
    std::string boot = "127.0.0.1:" + std::to_string(node.port());
    Torrent t;
    ASSERT_TRUE(make_torrent(work_, "dht", "dht.bin", {}, {":700001"}, &t));
    Seeder seeder;
    ASSERT_TRUE(seeder.start(t, seed_dir_, {"--dht-bootstrap", boot}));
    ASSERT_TRUE(node.wait_announce(t.info_hash));

    std::string out;
    ASSERT_EQ(nimbra({"--setting", "dk_setting._dht_boot_hosts=" + boot + ";", "--setting",
                      "dk_setting._dht_udp_port=" + std::to_string(test_free_port()), "get", "-d",
                      downloads_, magnet_of(t, "", "")},
                     &out),
              0)
        << out;
    EXPECT_TRUE(downloaded("dht.bin") == t.content) << out;
    // Without a display name in the link, the place told and listed is the
    // torrent's own name, where the file is, and no torrent stays beside it.
    EXPECT_NE(out.find(downloads_ + "/dht.bin\n"), std::string::npos) << out;
    EXPECT_FALSE(exists(downloads_ + "/" + upper(hash_hex(t)) + ".torrent"));
    ASSERT_EQ(nimbra({"list"}, &out), 0);
    EXPECT_NE(out.find("done\t100%\t" + downloads_ + "/dht.bin"), std::string::npos) << out;
}

// A magnet link without a tracker, on a computer whose DHT knows no node:
// the torrent cannot come, and the progress line says so within a minute;
// the task is not failed for it and stays in the list, waiting.
TEST_F(NimbraMagnet, NoTrackerAndNoDhtNodeIsSaidAndTheTaskStaysListed)
{
    const std::string link = "magnet:?xt=urn:btih:" + std::string(40, 'c') + "&dn=nowhere";
    const std::string nobody = "127.0.0.1:" + std::to_string(test_free_port());
    Nimbra run;
    ASSERT_TRUE(run.start(data_.path(),
                          {"--setting", "dk_setting._dht_boot_hosts=" + nobody + ";", "--setting",
                           "dk_setting._dht_udp_port=" + std::to_string(test_free_port()), "get",
                           "-d", downloads_, link}));
    auto started = std::chrono::steady_clock::now();
    bool said = false;
    std::string line;
    while (!said && run.line(&line, 70000))
        said = line.find("no tracker answered and no DHT node is known") != std::string::npos;
    EXPECT_TRUE(said) << run.output();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    run.kill(SIGTERM);
    std::string out;
    ASSERT_EQ(nimbra({"list"}, &out), 0) << out;
    // Waiting, or started again already by the list's own manager.
    EXPECT_TRUE(out.find("\twaiting\t") != std::string::npos ||
                out.find("\trunning\t") != std::string::npos)
        << out;
}

// Interrupted while no peer has the torrent yet, then again once the
// torrent is there and data flows: each run continues the task of the info
// hash, and the last one completes without fetching again what was
// verified.
TEST_F(NimbraMagnet, InterruptedDuringAndAfterTheMetadata)
{
    Torrent t;
    make_tracked("halves", {"big.bin:3000000", "small.bin:100000"}, &t);
    std::string link = magnet_of(t, "halves", tracker_.announce_url());

    Nimbra first;
    ASSERT_TRUE(first.start(data_.path(), {"get", "-d", downloads_, link}));
    // Its first progress line: the task runs, and no one can give it the
    // torrent.
    std::string line;
    ASSERT_TRUE(first.line(&line));
    first.kill(SIGTERM);

    Seeder seeder;
    ASSERT_TRUE(seeder.start(t, seed_dir_, {"--upload-limit", "400000"}));
    ASSERT_TRUE(seeder.wait_announced());
    Nimbra second;
    ASSERT_TRUE(second.start(data_.path(), {"get", "-d", downloads_, link}));
    const uint64_t total = t.content.size();
    bool halfway = false;
    for (int i = 0; i < 2400 && !halfway; ++i) {
        halfway = seeder.uploaded() >= total / 2;
        if (!halfway)
            usleep(50 * 1000); // polls the seeder's count; the test waits for it
    }
    ASSERT_TRUE(halfway);
    second.kill(SIGTERM);
    EXPECT_TRUE(exists(downloads_ + "/" + upper(hash_hex(t)) + ".torrent"));

    std::string out;
    ASSERT_EQ(nimbra({"get", "-d", downloads_, link}, &out), 0) << out;
    EXPECT_NE(out.find("continuing it"), std::string::npos) << out;
    EXPECT_TRUE(downloaded("halves/big.bin") == t.bytes_of(0));
    EXPECT_TRUE(downloaded("halves/small.bin") == t.bytes_of(1));
    EXPECT_LE(seeder.uploaded(), total + total / 5) << "uploaded " << seeder.uploaded();
}

} // namespace
