// BitTorrent tasks fed damaged blocks by a relay (testing/bt_flip_relay.py)
// in front of a libtorrent seeder, as a user's download meets them: one
// block flipped once in a piece that straddles two chosen files and a
// small file left out still ends done and whole; a peer whose every block is
// damaged, beside an honest seeder, is given up after a few failed pieces
// and never asked again, and the download ends done and whole. A peer that
// turns the engine's first connections away is asked again once it is
// named again, as a tracker's next answer names it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bt_task.h"
#include "bt_test_parties.h"
#include "bt_torrent_helper.h"
#include "engine_call.h"
#include "gq_api.h"
#include "skipping_clock.h"
#include "task_manager.h"
#include "task_wait_helper.h"
#include "temp_dir.h"
#include "test_process.h"
#include "wait_until.h"

namespace
{

const std::string k_python = "/usr/bin/python3";

std::string peer_script(const char *name)
{
    return std::string(NIMBRA_SOURCE_DIR) + "/testing/" + name;
}

// A piece of 32 KiB is two blocks of 16 KiB as the engine asks for them.
constexpr uint32_t k_piece = 32768;
constexpr uint32_t k_block = 16384;
// Checks a BitTorrent peer may fail, as many of them more than it passed,
// before the task gives it up (the engine's default for a non-P2SP peer).
constexpr uint32_t k_blame_limit = 5;
// The most blocks a BitTorrent pipe asks for ahead of what has come.
constexpr uint32_t k_window_max = 128;
// Connections the engine opens to a peer that turns each away before it
// drops the peer: the first and its three retries (its default).
constexpr uint32_t k_peer_tries = 4;

// What a relay counted, read from the file it replaces whole.
struct RelayCounts {
    uint64_t connections = 0, refused = 0, closed = 0, blocks = 0, flipped = 0;
    std::map<uint32_t, uint64_t> piece_bytes;
};

RelayCounts read_counts(const std::string &path)
{
    RelayCounts counts;
    std::istringstream in(read_whole_file(path));
    for (std::string name; in >> name;) {
        uint64_t value = 0;
        if (name == "piece") {
            uint32_t piece = 0;
            in >> piece >> value;
            counts.piece_bytes[piece] = value;
            continue;
        }
        in >> value;
        if (name == "connections")
            counts.connections = value;
        else if (name == "refused")
            counts.refused = value;
        else if (name == "closed")
            counts.closed = value;
        else if (name == "blocks")
            counts.blocks = value;
        else if (name == "flipped")
            counts.flipped = value;
    }
    return counts;
}

// A libtorrent seeder of the torrent's files, ready once it says SEEDING.
bool start_seeder(TestProcess *seeder, const TEST_TORRENT &torrent, const std::string &dir,
                  const std::vector<std::string> &extra, uint16_t *port)
{
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/" + torrent.title).c_str(), 0755);
    for (uint32_t i = 0; i < torrent.files.size(); ++i)
        if (!write_whole_file(dir + "/" + torrent.title + "/" + torrent.files[i].path,
                              test_file_bytes(torrent, i)))
            return false;
    std::vector<std::string> argv = {k_python, peer_script("bt_seeder.py"), torrent.torrent_path,
                                     dir};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!seeder->start(argv, true))
        return false;
    *port = seeder->listen_port();
    for (std::string line; *port != 0;) {
        line = seeder->read_line(60000);
        if (line.empty())
            return false;
        if (line == "SEEDING")
            return true;
    }
    return false;
}

class BtLiarTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(start_engine_in(dir_.path()), 0);
        downloads_ = dir_.path() + "/downloads";
        mkdir(downloads_.c_str(), 0755);
    }
    void TearDown() override { gq_uninit(); }

    // A running task of the torrent's chosen files with the given peers.
    uint32_t start_task(const TEST_TORRENT &torrent, const std::vector<uint32_t> &chosen,
                        const std::vector<uint16_t> &ports)
    {
        uint32_t id = 0;
        EXPECT_EQ(gq_create_bt_task(torrent.torrent_path.c_str(), torrent.torrent_path.size(),
                                    downloads_.c_str(), downloads_.size(), chosen.data(),
                                    chosen.size(), 5, &id),
                  0);
        EXPECT_EQ(gq_start_task(id), 0);
        run_on_engine([&] {
            GQ_TASK *task = nullptr;
            ASSERT_EQ(tm_find_task(id, &task), 0);
            for (uint16_t port : ports)
                EXPECT_EQ(bt_add_bt_peer_resource(reinterpret_cast<uintptr_t>(task),
                                                  htonl(INADDR_LOOPBACK), port),
                          0);
        });
        return id;
    }

    std::string downloaded(const TEST_TORRENT &torrent, uint32_t i) const
    {
        return read_whole_file(downloads_ + "/" + torrent.title + "/" + torrent.files[i].path);
    }

    TempDir dir_;
    std::string downloads_;
};

// The piece that holds the end of a.bin, all of the 7-byte b.bin (left out)
// and the start of c.bin comes damaged once, in a.bin's part of its second
// block: its stored parts are dropped and the piece is fetched whole again,
// and both chosen files get the second copy's bytes. Were the damaged block
// kept, the first block to come anew would make the piece look whole, and
// each check of it would fail on the old bytes until the task failed.
TEST_F(BtLiarTest, OneFlippedByteInAPieceAcrossAnUnchosenFileIsFetchedAgain)
{
    const uint32_t edge = 3; // a.bin ends at 120000, inside piece 3 (98304..131071)
    const TEST_TORRENT torrent = write_test_torrent(
        dir_.path(), "pack", {{"a.bin", 120000}, {"b.bin", 7}, {"c.bin", 60000}}, k_piece, 21);
    const uint32_t flip_at = 119000 - edge * k_piece; // a.bin's byte 119000, in the second block
    TestProcess seeder, relay;
    uint16_t seeder_port = 0, relay_port = 0;
    ASSERT_TRUE(start_seeder(&seeder, torrent, dir_.path() + "/seed", {}, &seeder_port));
    const std::string stats = dir_.path() + "/relay.stats";
    ASSERT_TRUE(start_flip_relay(&relay, seeder_port, stats,
                                 {"--once", std::to_string(edge), std::to_string(flip_at)},
                                 &relay_port));

    uint32_t id = start_task(torrent, {0, 2}, {relay_port});
    GQ_TASK_INFO info = wait_task_end(id, 120);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    EXPECT_TRUE(downloaded(torrent, 0) == test_file_bytes(torrent, 0));
    EXPECT_TRUE(downloaded(torrent, 2) == test_file_bytes(torrent, 2));
    struct stat st;
    EXPECT_NE(stat((downloads_ + "/pack/b.bin").c_str(), &st), 0) << "b.bin was not chosen";

    // The damaged copy went through, and a whole second one after it.
    RelayCounts counts = read_counts(stats);
    EXPECT_EQ(counts.flipped, 1u);
    EXPECT_GE(counts.piece_bytes[edge], 2u * k_piece);
    gq_stop_task(id);
    EXPECT_EQ(gq_delete_task(id), 0);
}

// A liar whose every block is damaged, beside an honest seeder: every piece
// it has a part in fails, so it is given up after the blame limit of
// failed checks (each of two blocks at most), with at most a window of
// blocks asked ahead still on the way, and its one connection is closed and
// never opened again while the honest seeder brings the rest.
TEST_F(BtLiarTest, PeerSendingDamagedBlocksIsGivenUpAndNotAskedAgain)
{
    const TEST_TORRENT torrent =
        write_test_torrent(dir_.path(), "pack", {{"big.bin", 4u << 20}}, k_piece, 22);
    TestProcess honest, liar_seeder, liar;
    uint16_t honest_port = 0, liar_seeder_port = 0, liar_port = 0;
    // The honest seeder is held back so that the download outlasts the liar.
    ASSERT_TRUE(start_seeder(&honest, torrent, dir_.path() + "/honest",
                             {"--upload-limit", "1000000"}, &honest_port));
    ASSERT_TRUE(start_seeder(&liar_seeder, torrent, dir_.path() + "/liar", {}, &liar_seeder_port));
    const std::string stats = dir_.path() + "/liar.stats";
    ASSERT_TRUE(start_flip_relay(&liar, liar_seeder_port, stats, {"--every"}, &liar_port));

    uint32_t id = start_task(torrent, {0}, {liar_port, honest_port});
    // The engine closes the liar's connection while the honest seeder,
    // held back, still has most of the file to send.
    GQ_TASK_INFO info = {};
    RelayCounts at_close;
    ASSERT_TRUE(wait_until(
        [&] {
            at_close = read_counts(stats);
            return at_close.closed != 0;
        },
        std::chrono::seconds(120)));
    ASSERT_EQ(gq_get_task_info(id, &info), 0);
    EXPECT_EQ(info.state, GQ_STATE_RUNNING) << "the liar was dropped before the end";
    EXPECT_GE(at_close.flipped, 1u) << "the liar was asked";
    // Given up after the blame limit of failed pieces, two blocks each, and
    // what it was asked for ahead of them.
    EXPECT_LE(at_close.flipped, k_blame_limit * (k_piece / k_block) + k_window_max);

    info = wait_task_end(id, 120);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    EXPECT_TRUE(downloaded(torrent, 0) == test_file_bytes(torrent, 0));
    // Never asked again: no new connection, not one block more.
    RelayCounts at_end = read_counts(stats);
    EXPECT_EQ(at_end.connections, 1u);
    EXPECT_EQ(at_end.blocks, at_close.blocks);
    gq_stop_task(id);
    EXPECT_EQ(gq_delete_task(id), 0);
}

// The engine's clock skips ahead through the retry waits and the connect
// manager's ticks while the peer is turned away; real time once it joins.
class BtRefusingPeerTest : public BtLiarTest
{
  protected:
    void SetUp() override
    {
        use_skipping_clock();
        BtLiarTest::SetUp();
    }
    void TearDown() override
    {
        BtLiarTest::TearDown();
        ov_set_clock_source(nullptr);
    }
};

// The only peer turns away every connection the engine opens at first (it
// was busy, or not yet up), so the engine drops it before it has sent a
// byte; then it takes connections again. Named again, as every answer of a
// tracker names it, it is asked again and the download ends done and whole.
// A dropped peer is refused until the peers run far below their best, and a
// task that never had a byte must count as far below it: taken as at its
// best, it would refuse its only peer for ever.
TEST_F(BtRefusingPeerTest, PeerTurningEveryFirstTryAwayIsAskedAgainWhenNamedAgain)
{
    const TEST_TORRENT torrent =
        write_test_torrent(dir_.path(), "pack", {{"a.bin", 200000}}, k_piece, 23);
    TestProcess seeder, relay;
    uint16_t seeder_port = 0, relay_port = 0;
    ASSERT_TRUE(start_seeder(&seeder, torrent, dir_.path() + "/seed", {}, &seeder_port));
    const std::string stats = dir_.path() + "/relay.stats";
    ASSERT_TRUE(start_flip_relay(&relay, seeder_port, stats,
                                 {"--refuse", std::to_string(k_peer_tries)}, &relay_port));

    uint32_t id = start_task(torrent, {0}, {relay_port});
    RelayCounts counts;
    ASSERT_TRUE(wait_until([&] {
        counts = read_counts(stats);
        if (counts.connections > k_peer_tries)
            return true;
        run_on_engine([&] {
            GQ_TASK *task = nullptr;
            if (tm_find_task(id, &task) == 0)
                bt_add_bt_peer_resource(reinterpret_cast<uintptr_t>(task), htonl(INADDR_LOOPBACK),
                                        relay_port);
        });
        skip_seconds(1);
        return false;
    })) << "the peer, named again after "
        << counts.refused << " refused tries, was not asked";
    EXPECT_EQ(counts.refused, k_peer_tries);

    GQ_TASK_INFO info = wait_task_end(id, 120);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    EXPECT_TRUE(downloaded(torrent, 0) == test_file_bytes(torrent, 0));
    gq_stop_task(id);
    EXPECT_EQ(gq_delete_task(id), 0);
}

} // namespace
