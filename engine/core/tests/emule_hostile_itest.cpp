// eMule pipes against the scripted peer of testing/emule_hostile_peer.py:
// part packets that lie about their data, packets outside what was asked,
// oversized headers and wrong files each fail the pipe without
// storing a byte of them; a source answer in no format is ignored; requests
// the peer dropped are asked again; a downloader on the pipe's connection
// is served only verified parts, in pieces of at most one unit, with its
// queue capped, and gets no piece twice when it asks for ranges again; and
// low-id sources are reached through our server's callback (scripted server
// of testing/fake_ed2k_server.py) or not at all.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "dk_module.h"
#include "emule_pipe_fixture_helper.h"
#include "emule_pipe_internal.h"
#include "emule_local.h"
#include "emule_resource.h"
#include "emule_server.h"
#include "engine_call.h"
#include "ov_settings.h"

namespace
{

// A scripted party of testing/: its first line gives its ports, every
// further line is one event.
class ScriptedParty
{
  public:
    ScriptedParty(const std::vector<std::string> &argv, const char *ready_format)
    {
        unsigned tcp = 0, udp = 0;
        if (process_.start(argv, true) &&
            sscanf(process_.read_line(120000).c_str(), ready_format, &tcp, &udp) == 2) {
            tcp_ = uint16_t(tcp);
            udp_ = uint16_t(udp);
        }
    }
    uint16_t tcp_port() const { return tcp_; }
    // The first event line not yet taken that holds text (bounded), or "".
    std::string wait(const std::string &text, int ms = 120000)
    {
        for (size_t i = taken_; i < lines_.size(); ++i)
            if (lines_[i].find(text) != std::string::npos) {
                taken_ = i + 1;
                return lines_[i];
            }
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            std::string line = process_.read_line(200);
            if (line.empty())
                continue;
            lines_.push_back(line);
            if (line.find(text) != std::string::npos) {
                taken_ = lines_.size();
                return line;
            }
        }
        ADD_FAILURE() << "no \"" << text << "\" among:\n" << log();
        return "";
    }
    // The next line (bounded by ms), "" when none came.
    std::string next(int ms)
    {
        std::string line = process_.read_line(ms);
        if (!line.empty())
            lines_.push_back(line);
        return line;
    }
    std::string log(void) const
    {
        std::string all;
        for (const std::string &line : lines_)
            all += line + "\n";
        return all;
    }
    // Every event line read so far plus those that come within ms.
    std::vector<std::string> drain(int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            std::string line = process_.read_line(200);
            if (!line.empty())
                lines_.push_back(line);
        }
        return lines_;
    }

  private:
    TestProcess process_;
    uint16_t tcp_ = 0, udp_ = 0;
    std::vector<std::string> lines_;
    size_t taken_ = 0;
};

class HostilePeer : public ScriptedParty
{
  public:
    HostilePeer(const std::string &scenario, const std::string &file,
                const std::vector<std::string> &args = {})
        : ScriptedParty(argv(scenario, file, args), "ready %u %u")
    {
    }

  private:
    static std::vector<std::string> argv(const std::string &scenario, const std::string &file,
                                         const std::vector<std::string> &args)
    {
        std::vector<std::string> all = {
            "/usr/bin/python3", NIMBRA_TESTING_DIR "/emule_hostile_peer.py", scenario, file};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

// The scripted eD2k server: its TCP port, and its NAT traversal port as the
// UDP port.
class Ed2kServer : public ScriptedParty
{
  public:
    explicit Ed2kServer(const std::vector<std::string> &actions)
        : ScriptedParty(argv(actions), "%u %u")
    {
    }

  private:
    static std::vector<std::string> argv(const std::vector<std::string> &actions)
    {
        std::vector<std::string> all = {"/usr/bin/python3",
                                        NIMBRA_TESTING_DIR "/fake_ed2k_server.py"};
        all.insert(all.end(), actions.begin(), actions.end());
        return all;
    }
};

class EmuleHostile : public EmulePipeTest
{
  protected:
    std::string make_file(size_t size, uint32_t seed)
    {
        std::string path = peer_dir_.path() + "/served.bin";
        data_ = write_file(path, size, seed);
        return path;
    }
    TempDir peer_dir_;
    std::string data_;
};

} // namespace

TEST_F(EmuleHostile, LyingOrMisplacedPacketsFailThePipe)
{
    struct Case {
        const char *scenario;
        uint32_t code;
        bool after_request; // the hostile packet answers our first request
    } cases[] = {
        {"mismatch", uint32_t(-1), true}, {"reversed", uint32_t(-1), true},
        {"outside", uint32_t(-1), true},  {"bigheader", uint32_t(-1), true},
        {"early", uint32_t(-1), false},   {"wronghash", uint32_t(-1), false},
        {"nofile", uint32_t(-1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        std::string path = make_file(300000, 7);
        HostilePeer peer(c.scenario, path);
        ASSERT_NE(peer.tcp_port(), 0);
        start_task_for(ed2k_link_of(path));
        ASSERT_EQ(add_source(peer.tcp_port()), 0);
        if (c.after_request) {
            EXPECT_NE(peer.wait("\"request\""), "");
        }
        EXPECT_NE(peer.wait("\"closed\""), "");
        EXPECT_TRUE(wait_until([&] { return source_error() != 0; }));
        run_on_engine([&] {
            EXPECT_EQ(source_error(), c.code);
            EXPECT_EQ(range_list_size(emule_get_recved_range_list(dm_)), 0u);
        });
        end_task();
    }
}

// A hash set that does not make the file hash is refused by the data
// manager, and the pipe that fetched it fails with the refusal.
TEST_F(EmuleHostile, RefusedHashSetFailsThePipe)
{
    std::string path = make_file(EMULE_PART_SIZE + 1000, 11);
    HostilePeer peer("badhashset", path);
    ASSERT_NE(peer.tcp_port(), 0);
    start_task_for(ed2k_link_of(path));
    ASSERT_EQ(add_source(peer.tcp_port()), 0);
    EXPECT_NE(peer.wait("\"closed\""), "");
    EXPECT_TRUE(wait_until([&] { return source_error() != 0; }));
    run_on_engine([&] {
        EXPECT_EQ(source_error(), uint32_t(EMULE_ERR_BAD_HASH));
        EXPECT_EQ(emule_is_part_hash_valid(dm_), 0);
        EXPECT_EQ(range_list_size(emule_get_recved_range_list(dm_)), 0u);
    });
}

TEST_F(EmuleHostile, SourceAnswerOfNoFormatIsIgnored)
{
    std::string path = make_file(300000, 8);
    HostilePeer peer("badsources", path);
    ASSERT_NE(peer.tcp_port(), 0);
    start_task_for(ed2k_link_of(path));
    ASSERT_EQ(add_source(peer.tcp_port()), 0);
    ASSERT_TRUE(wait_success());
    EXPECT_EQ(read_whole_file(final_path()), data_);
    run_on_engine([&] { EXPECT_EQ(int32_t(source_error()), 0); });
}

// A peer that stops serving part-way ("out of part requests") and then
// accepts us again is asked again for what it dropped, from the unit it left
// half sent, and the download completes.
TEST_F(EmuleHostile, DroppedRequestsAreAskedAgain)
{
    std::string path = make_file(300000, 12);
    HostilePeer peer("outofparts", path);
    ASSERT_NE(peer.tcp_port(), 0);
    start_task_for(ed2k_link_of(path));
    ASSERT_EQ(add_source(peer.tcp_port()), 0);
    ASSERT_NE(peer.wait("\"outofparts\""), "");
    std::string again = peer.wait("\"request\"");
    EXPECT_NE(again.find("[[32768, "), std::string::npos) << again;
    ASSERT_TRUE(wait_success());
    EXPECT_EQ(read_whole_file(final_path()), data_);
    run_on_engine([&] { EXPECT_EQ(int32_t(source_error()), 0); });
}

// The first request asks for three spans' worth in its three pairs, as other
// clients do: a seeding client that reads the next block only on its own
// timer sends no faster than what is asked ahead.
TEST_F(EmuleHostile, FirstRequestFillsItsThreePairs)
{
    std::string path = make_file(1000000, 13);
    HostilePeer peer("serve", path);
    ASSERT_NE(peer.tcp_port(), 0);
    start_task_for(ed2k_link_of(path));
    ASSERT_EQ(add_source(peer.tcp_port()), 0);
    std::string first = peer.wait("\"request\"");
    EXPECT_NE(first.find("[[0, 184320], [184320, 368640], [368640, 540672]]"), std::string::npos)
        << first;
    ASSERT_TRUE(wait_success());
    EXPECT_EQ(read_whole_file(final_path()), data_);
}

TEST_F(EmuleHostile, DownloaderIsServedOnlyVerifiedPartsInCappedPieces)
{
    const uint64_t part = EMULE_PART_SIZE;
    std::string path = make_file(2 * part + 500000, 9);
    const std::string set = ed2k_hash_set_of(data_);
    start_task_for(ed2k_link_of(path));
    // Parts 0 and 2 are ours and verified before the peer comes; part 1 is not.
    run_on_engine([&] {
        ASSERT_EQ(emule_set_part_hash(dm_, reinterpret_cast<const uint8_t *>(set.data()),
                                      uint32_t(set.size())),
                  0);
    });
    // Each part with the edge units it shares with part 1.
    const auto last_unit_of_part0 = uint32_t((part - 1) / 16384);
    const auto first_unit_of_part2 = uint32_t(2 * part / 16384);
    put_units(data_, 0, last_unit_of_part0 + 1);
    put_units(data_, first_unit_of_part2,
              uint32_t((data_.size() + 16383) / 16384) - first_unit_of_part2);
    ASSERT_TRUE(wait_until(
        [&] { return emule_part_is_verified(dm_, 0) && emule_part_is_verified(dm_, 2); }));
    const std::string end = std::to_string(data_.size());
    HostilePeer peer("downloader", path,
                     {"0:40000", // 16384+16384+7232
                      std::to_string(part + 1000) + ":" + std::to_string(part + 2000), // part 1
                      end + ":" + std::to_string(data_.size() + 1000), // past the end
                      "0:184321",                                      // over the span
                      "flood"});
    ASSERT_NE(peer.tcp_port(), 0);
    ASSERT_EQ(add_source(peer.tcp_port()), 0);
    ASSERT_NE(peer.wait("\"accepted\""), "");
    std::vector<std::string> lines = peer.drain(20000);
    std::map<std::pair<uint64_t, uint64_t>, int> served;
    for (const std::string &line : lines) {
        unsigned long long s = 0, e = 0;
        if (sscanf(line.c_str(), "{\"event\": \"part\", \"start\": %llu, \"end\": %llu", &s, &e) !=
            2)
            continue;
        EXPECT_NE(line.find("\"ok\": true"), std::string::npos) << line;
        EXPECT_LE(e, part) << line; // only part 0 was asked of what we verified
        EXPECT_LE(e - s, 16384u);
        ++served[{s, e}];
    }
    EXPECT_EQ(served.count({0, 16384}), 1u);
    EXPECT_EQ(served.count({16384, 32768}), 1u);
    EXPECT_EQ(served.count({32768, 40000}), 1u);
    // The flood of 300 one-unit requests finds the queue capped: pieces
    // over the cap are dropped, not kept for later.
    EXPECT_GT(served.size(), 3u);
    EXPECT_LT(served.size(), 300u);
}

// A downloader that asks the way eMule clients do, each request repeating
// the two ranges it still awaits, gets every piece once: what was sent since
// its last request is not sent again (which would crowd out the new range
// and stall it).
TEST_F(EmuleHostile, RangesAskedAgainAreNotSentTwice)
{
    std::string path = make_file(2 * size_t(EMULE_PART_SIZE), 15);
    const std::string set = ed2k_hash_set_of(data_);
    start_task_for(ed2k_link_of(path));
    run_on_engine([&] {
        ASSERT_EQ(emule_set_part_hash(dm_, reinterpret_cast<const uint8_t *>(set.data()),
                                      uint32_t(set.size())),
                  0);
    });
    put_units(data_, 0, uint32_t(EMULE_PART_SIZE / 16384) + 1);
    ASSERT_TRUE(wait_until([&] { return emule_part_is_verified(dm_, 0); }));
    const int ranges = 12;
    HostilePeer peer("downloader", path, {"slide:" + std::to_string(ranges)});
    ASSERT_NE(peer.tcp_port(), 0);
    ASSERT_EQ(add_source(peer.tcp_port()), 0);
    // Pieces go out in the order they were asked, so the last range's last
    // piece comes after any piece sent twice.
    ASSERT_NE(peer.wait("\"end\": " + std::to_string(ranges * 184320) + ","), "") << peer.log();
    std::map<std::pair<uint64_t, uint64_t>, int> served;
    uint64_t bytes = 0;
    for (const std::string &line : peer.drain(0)) {
        unsigned long long s = 0, e = 0;
        if (sscanf(line.c_str(), "{\"event\": \"part\", \"start\": %llu, \"end\": %llu", &s, &e) !=
            2)
            continue;
        EXPECT_NE(line.find("\"ok\": true"), std::string::npos) << line;
        EXPECT_EQ((++served[{s, e}]), 1) << line;
        bytes += e - s;
    }
    EXPECT_EQ(bytes, uint64_t(ranges) * 184320);
}

// Low-id sources. With a high id of our own, a low id of the server we are
// logged in to is asked for through that server's callback (this client
// takes no incoming connection, so that pipe goes no further). Any other low
// id is reached only by the eMule marks in its user hash, which sources never
// carry: its pipe fails at once, and no callback is asked for it.
TEST_F(EmuleHostile, LowIdSourcesGoThroughOurServerOrFail)
{
    for (bool high_id : {false, true}) {
        SCOPED_TRACE(high_id);
        Ed2kServer server(high_id ? std::vector<std::string>{"idchange:16777343"}
                                  : std::vector<std::string>{});
        ASSERT_NE(server.tcp_port(), 0);
        settings_set_str_item("emule.server_ip", "127.0.0.1");
        settings_set_int_item("emule.server_port", server.tcp_port());
        run_on_engine([] { emule_server_start(); });
        ASSERT_NE(server.wait("\"login\""), "");
        ASSERT_TRUE(wait_until([&] {
            return emule_get_local_peer()->client_id == (high_id ? 16777343u : 0u);
        }));
        start_task_for(ed2k_link_of(make_file(300000, 14)));
        const uint32_t loopback = htonl(INADDR_LOOPBACK);
        const uint16_t ours = server.tcp_port(), other = uint16_t(ours + 1);
        int ret = -1;
        run_on_engine([&] {
            ret = cm_add_emule_resource(&cm_, 77, 4662, loopback, ours);
            if (ret == 0)
                ret = cm_add_emule_resource(&cm_, 78, 4662, loopback, other);
        });
        ASSERT_EQ(ret, 0);
        // A source whose pipe will not open is set aside at once.
        auto discarded = [&](uint32_t client_id) {
            LIST *list = &cm_.peer_discards;
            for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
                auto *r = reinterpret_cast<RESOURCE *>(it->data);
                if (emule_resource_of(r)->client_id == client_id)
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(wait_until([&] { return discarded(78); })) << server.log();
        if (high_id) {
            EXPECT_NE(server.wait("\"callback\", \"client_id\": 77"), "");
            run_on_engine([&] { EXPECT_FALSE(discarded(77)); });
        } else {
            EXPECT_TRUE(wait_until([&] { return discarded(77); }));
        }
        // A callback asked now comes after any asked before it: no other
        // (and no second one for 77) is in between.
        run_on_engine([] { EXPECT_EQ(emule_server_request_callback(99), 0); });
        const std::string next = server.wait("\"callback\"");
        EXPECT_NE(next.find("\"client_id\": 99"), std::string::npos) << next;
        end_task();
        run_on_engine([] { emule_server_stop(); });
        EXPECT_TRUE(wait_until([] { return !emule_server_link_busy(); }));
    }
}

namespace
{

class EmuleQueue : public EmuleHostile
{
  protected:
    void SetUp() override
    {
        injected_clock_ = true;
        EmuleHostile::SetUp();
    }
    // Moves the clock on a second at a time until the peer logs text.
    bool tick_until_event(HostilePeer &peer, const std::string &text, uint32_t max_s)
    {
        for (uint32_t s = 0; s <= max_s; ++s) {
            for (std::string line = peer.next(100); !line.empty(); line = peer.next(100))
                if (line.find(text) != std::string::npos)
                    return true;
            advance_ms(1000);
        }
        return false;
    }
    // The queue rank of the task's pipe (engine thread).
    uint32_t queue_rank(void)
    {
        uint32_t rank = 0;
        for (LIST *list : {&cm_.connecting_peer_pipes, &cm_.working_peer_pipes})
            for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
                rank = reinterpret_cast<EMULE_PIPE *>(it->data)->queue_rank;
        return rank;
    }
};

} // namespace

// Queued and then left by the peer, the pipe asks again by UDP every 30 s
// while its last rank is under 300 s old, and then connects again; a queue
// rank answer counts only from the peer's own address and UDP port.
TEST_F(EmuleQueue, AsksAgainEvery30sThenReconnectsAfter300s)
{
    for (const char *answer : {"ack", "ack-other"}) {
        SCOPED_TRACE(answer);
        std::string path = make_file(300000, 10);
        HostilePeer peer("queue", path, {answer});
        ASSERT_NE(peer.tcp_port(), 0);
        start_task_for(ed2k_link_of(path));
        ASSERT_EQ(add_source(peer.tcp_port()), 0);
        ASSERT_TRUE(tick_until_event(peer, "\"queued\"", 60));
        EXPECT_TRUE(wait_until([&] { return queue_rank() == 7; }));
        ASSERT_TRUE(tick_until_event(peer, "\"reask\"", 40));
        // The answer sets the rank (3) only from the peer's own UDP port.
        const bool own_port = std::string(answer) == "ack";
        EXPECT_EQ(wait_until([&] { return queue_rank() == 3; }, own_port ? 60 : 3), own_port);
        // Asked again 30 s after the first ask (seen within a second of it).
        advance_ms(26000);
        EXPECT_FALSE(tick_until_event(peer, "\"reask\"", 0));
        EXPECT_TRUE(tick_until_event(peer, "\"reask\"", 4));
        // Past 300 s after the rank: a new connection instead of a re-ask.
        EXPECT_TRUE(tick_until_event(peer, "\"connected\"", 300));
        end_task();
    }
}

// A peer whose hello names a Kad port becomes a Kad contact: once the Kad
// module runs (here for a lookup of its own), the peer is pinged there.
TEST_F(EmuleQueue, PeerRunningKadIsPingedAsAKadNode)
{
    settings_set_str_item("dk_setting._kad_cfg_path", (peer_dir_.path() + "/kad.cfg").c_str());
    settings_set_str_item("dk_setting._dht_cfg_path", (peer_dir_.path() + "/dht.cfg").c_str());
    settings_set_int_item("dk_setting._kad_udp_port", 0);
    settings_set_int_item("dk_setting._dht_udp_port", 0);
    const uint8_t key[16] = {1, 2, 3};
    int ret = -1;
    run_on_engine([&] {
        ret = dk_init_module();
        if (ret == 0)
            ret = dk_register_qeury(key, sizeof key, 1, 1000, 0, DK_KAD);
    });
    ASSERT_EQ(ret, 0);
    std::string path = make_file(300000, 13);
    HostilePeer peer("kad", path);
    ASSERT_NE(peer.tcp_port(), 0);
    start_task_for(ed2k_link_of(path));
    ASSERT_EQ(add_source(peer.tcp_port()), 0);
    ASSERT_TRUE(tick_until_event(peer, "\"hello\"", 60));
    EXPECT_TRUE(tick_until_event(peer, "\"kad\"", 30)) << peer.log();
    end_task();
    // The Kad socket's cancelled receive comes back before the module goes.
    run_on_engine([] {
        dk_unregister_qeury(1, DK_KAD);
        dk_close_managers();
    });
    EXPECT_TRUE(engine_wait_until([] { return dk_sockets_closing() == 0; }));
    run_on_engine([] { dk_uninit_module(); });
}
