// Tracker announces over real HTTP pipes: against Debian's opentracker, and
// against the fake tracker of testing/ for the reply forms opentracker does
// not give (listed peers, bodies ended by the close or chunked, replies too
// short for the bencode reader, failures, cut and stalled replies). The tick
// and the pipe's time-outs run on the injected clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "asyn_frame.h"
#include "bt_shared.h"
#include "bt_test_parties.h"
#include "bt_tracker.h"
#include "data_buffer.h"
#include "engine_call.h"
#include "hand_clock.h"
#include "hex.h"
#include "http_pipe.h"
#include "http_resource.h"
#include "open_tracker.h"
#include "ov_host_ops.h"
#include "ov_os.h"
#include "ov_range.h"
#include "ov_settings.h"
#include "ov_sha1.h"
#include "ov_time.h"
#include "res_query.h"
#include "socket_proxy.h"
#include "speed_limit.h"
#include "test_process.h"
#include "timer_wheel.h"
#include "wait_until.h"

namespace
{

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<std::string> g_results; // "REQUESTER RESULT"
std::vector<std::string> g_whys;    // the words of each result; "-" for none
std::vector<std::string> g_peers;   // "REQUESTER a.b.c.d:port"

void on_result(uintptr_t requester, int32_t result, const char *why)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_whys.push_back(why ? why : "-");
    g_results.push_back(std::to_string(requester) + " " + std::to_string(result));
    g_changed.notify_all();
}

int32_t on_peer(uintptr_t requester, uint32_t ip, uint16_t port)
{
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &ip, text, sizeof text);
    std::lock_guard<std::mutex> guard(g_lock);
    g_peers.push_back(std::to_string(requester) + " " + text + ":" + std::to_string(port));
    return 0;
}

int32_t start_modules(void *)
{
    int ret = init_socket_proxy_module();
    if (ret == 0)
        ret = init_http_pipe_module();
    if (ret == 0)
        ret = init_res_query_module();
    return ret;
}

// The engine's order: the pipes stop before the resource queries.
int32_t stop_modules(void *)
{
    uninit_http_pipe_module();
    uninit_res_query_module();
    return uninit_socket_proxy_module();
}

std::string info_hash(const std::string &seed)
{
    uint8_t digest[20];
    SHA1_CTX ctx;
    sha1_initialize(&ctx);
    sha1_update(&ctx, reinterpret_cast<const uint8_t *>(seed.data()),
                static_cast<uint32_t>(seed.size()));
    sha1_finish(&ctx, digest);
    return std::string(reinterpret_cast<const char *>(digest), sizeof digest);
}

const uint8_t *bytes(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

class TrackerAnnounce : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        ASSERT_EQ(settings_initialize(), 0);
        ASSERT_EQ(init_range_module(), 0);
        ASSERT_EQ(dm_data_buffer_init(), 0);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_results.clear();
            g_whys.clear();
            g_peers.clear();
        }
        use_hand_clock(0);
        ASSERT_EQ(start_asyn_frame(start_modules, nullptr, stop_modules, nullptr), 0);
        run_on_engine([] { res_query_register_add_bt_res_handler(on_peer); });
    }
    void TearDown() override
    {
        // Nothing may be left running: every test ends its announces.
        int32_t status = 0;
        run_on_engine([&] { status = bt_tracker_get_running_status(); });
        EXPECT_EQ(status, BT_TRACKER_NO_ANNOUNCE);
        EXPECT_EQ(stop_asyn_frame(), 0);
        ov_set_clock_source(nullptr);
        dm_data_buffer_unint();
        uninit_range_module();
        settings_uninitialize();
        ov_host_reset();
        gq_os_uninit();
    }

    int announce(uintptr_t requester, const std::string &url, const std::string &hash)
    {
        int ret = -2;
        run_on_engine(
            [&] { ret = res_query_bt_tracker(requester, on_result, url.c_str(), bytes(hash)); });
        // The tick's timer enters the wheel in the engine's next turn, before
        // the clock moves.
        run_on_engine([] {});
        return ret;
    }
    // Moves the clock on and lets the timers due by then fire.
    void advance_ms(uint32_t ms)
    {
        g_hand_clock_us += static_cast<uint64_t>(ms) * 1000u;
        settle_engine(); // the timers fire
        settle_engine(); // what they posted is delivered
    }
    // One tick of the announce timer: the timer wheel counts in 10 ms slots,
    // so a timer may fire a slot after its interval.
    void tick(void) { advance_ms(BT_TRACKER_TICK_MS + 2 * WHEEL_TICK_MS); }
    int32_t running_status(void)
    {
        int32_t status = 0;
        run_on_engine([&] { status = bt_tracker_get_running_status(); });
        return status;
    }
    // Waits (bounded, in real time) until the running announce has its outcome.
    int32_t wait_outcome(void)
    {
        int32_t status = BT_TRACKER_WAITING;
        wait_until([&] { return (status = running_status()) != BT_TRACKER_WAITING; });
        return status;
    }
    bool wait_results(size_t n)
    {
        std::unique_lock<std::mutex> guard(g_lock);
        return g_changed.wait_for(guard, std::chrono::seconds(60),
                                  [n] { return g_results.size() >= n; });
    }
    // One queued announce: the tick starts it, the reply (or the pipe's
    // failure) gives its outcome, the next tick tells the requester.
    std::string run_one(uintptr_t requester, const std::string &url, const std::string &hash)
    {
        size_t before = results().size();
        EXPECT_EQ(announce(requester, url, hash), 0);
        tick();
        EXPECT_NE(wait_outcome(), BT_TRACKER_WAITING);
        tick();
        EXPECT_TRUE(wait_results(before + 1));
        std::vector<std::string> all = results();
        return all.size() > before ? all[before] : "none";
    }
    std::vector<std::string> results(void)
    {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_results;
    }
    // The words of the result at index, "-" for none.
    std::string why(size_t index)
    {
        std::lock_guard<std::mutex> guard(g_lock);
        return index < g_whys.size() ? g_whys[index] : "missing";
    }
    std::vector<std::string> take_peers(void)
    {
        std::lock_guard<std::mutex> guard(g_lock);
        std::vector<std::string> peers;
        peers.swap(g_peers);
        return peers;
    }
};

std::string local_peer_id_hex(void)
{
    char id[BT_PEERID_LEN];
    EXPECT_EQ(bt_get_local_peerid(id, sizeof id), 0);
    return to_hex(reinterpret_cast<const uint8_t *>(id), sizeof id);
}

std::string hex_text(const std::string &text)
{
    return to_hex(bytes(text), text.size());
}

TEST_F(TrackerAnnounce, RequestIsWellFormedAndCompactPeersReachTheHandler)
{
    FakeTracker tracker;
    ASSERT_TRUE(tracker.start());
    settings_set_int_item("ptl_setting.tcp_port", 16881);
    const std::string hash = info_hash("request");
    EXPECT_EQ(run_one(3, tracker.url("/compact/2"), hash), "3 0");
    EXPECT_EQ(take_peers(), (std::vector<std::string>{"3 10.0.0.1:6881", "3 10.0.0.2:6882"}));

    std::string line = tracker.next_request();
    EXPECT_NE(line.find("\"path\": \"/compact/2\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"info_hash\": \"" + hex_text(hash) + "\""), std::string::npos) << line;
    // Twenty bytes of peer id, this process's own.
    EXPECT_NE(line.find("\"peer_id\": \"" + local_peer_id_hex() + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"port\": \"" + hex_text("16881") + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"compact\": \"" + hex_text("1") + "\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"escapes_ok\": true"), std::string::npos) << line;
    EXPECT_EQ(line.find("Accept-Encoding"), std::string::npos) << line;
}

// Each reply form ends with its result, and a failure with the words the
// user is shown: the tracker named by host and port, and what it did wrong,
// its own reason made printable and bounded. A good answer has no words.
TEST_F(TrackerAnnounce, EachReplyFormEndsWithItsResult)
{
    FakeTracker tracker;
    ASSERT_TRUE(tracker.start());
    const std::string hash = info_hash("forms");
    const std::string place = "the tracker 127.0.0.1:" + std::to_string(tracker.port());
    const std::string nonsense = place + " answered something that is not a tracker reply";
    struct CASE {
        const char *path;
        const char *result;
        size_t peers;
        const char *first_peer;
        std::string why;
    } cases[] = {
        // A compact list whose length is not a whole number of entries.
        {"/partial/13", "-1", 0, "", nonsense},
        {"/partial/5", "-1", 0, "", nonsense},
        {"/list", "0", 2, "5 10.1.0.0:7000", "-"},
        // Several buffers of a body that ends with the connection.
        {"/close/600", "0", 600, "5 10.1.0.0:7000", "-"},
        {"/close/1", "0", 1, "5 10.1.0.0:7000", "-"},
        {"/chunked/3", "0", 3, "5 10.0.0.1:6881", "-"},
        {"/failure", "-1", 0, "", place + " refused: not registered"},
        {"/refused", "-1", 0, "", place + " refused: this torrent is not allowed"},
        {"/nopeers", "-1", 0, "", nonsense},
        {"/garbage", "-1", 0, "", nonsense},
        {"/html", "-1", 0, "", nonsense},
        {"/cutbencode", "-1", 0, "", nonsense},
        {"/notdict", "-1", 0, "", nonsense},
        // A valid reply of 11 bytes, below the bencode reader's 16-byte window.
        {"/short", "-1", 0, "", nonsense},
        {"/cut", "-1", 0, "", place + " broke off its answer"},
        {"/huge", "-1", 0, "", place + " answered more than a tracker reply can be"},
        {"/status/404", "-1", 0, "", place + " answered HTTP 404"},
        {"/status/500", "-1", 0, "", place + " answered HTTP 500"},
        {"/status/503", "-1", 0, "", place + " answered HTTP 503"},
        // After the failures, a good answer again has no words.
        {"/compact/1", "0", 1, "5 10.0.0.1:6881", "-"},
    };
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.path);
        size_t index = results().size();
        EXPECT_EQ(run_one(5, tracker.url(c.path), hash), std::string("5 ") + c.result);
        EXPECT_EQ(why(index), c.why);
        std::vector<std::string> peers = take_peers();
        ASSERT_EQ(peers.size(), c.peers);
        if (c.peers != 0) {
            EXPECT_EQ(peers[0], c.first_peer);
        }
        EXPECT_FALSE(tracker.next_request().empty());
    }
}

// A tracker's reason is outside input: escapes and line breaks never reach
// the terminal, and a long one is cut to a bounded line.
TEST_F(TrackerAnnounce, RefusalReasonIsPrintableAndBounded)
{
    FakeTracker tracker;
    ASSERT_TRUE(tracker.start());
    EXPECT_EQ(run_one(7, tracker.url("/hostile"), info_hash("hostile")), "7 -1");
    std::string words = why(0);
    const std::string head = "the tracker 127.0.0.1:" + std::to_string(tracker.port()) +
                             " refused: ?[2J?]0;owned?bad?reason AAA";
    EXPECT_EQ(words.compare(0, head.size(), head), 0) << words;
    EXPECT_LT(words.size(), static_cast<size_t>(BT_TRACKER_WHY_SIZE));
    EXPECT_EQ(words.substr(words.size() - 3), "...") << words;
    for (char ch : words)
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << words;
}

TEST_F(TrackerAnnounce, ListedPeersOfABodyEndedByTheCloseArriveWhole)
{
    FakeTracker tracker;
    ASSERT_TRUE(tracker.start());
    EXPECT_EQ(run_one(6, tracker.url("/close/600"), info_hash("close")), "6 0");
    std::vector<std::string> peers = take_peers();
    ASSERT_EQ(peers.size(), 600u);
    EXPECT_EQ(peers[599], "6 10.1.2.87:7599");
}

TEST_F(TrackerAnnounce, UnreachableTrackerAndUnusableUrlFail)
{
    const std::string hash = info_hash("nobody");
    uint16_t port = test_free_port();
    EXPECT_EQ(run_one(8, "http://127.0.0.1:" + std::to_string(port) + "/announce", hash), "8 -1");
    EXPECT_EQ(why(0), "the tracker 127.0.0.1:" + std::to_string(port) + " did not answer");
    // Not an HTTP URL: the start's own error; credentials never shown.
    EXPECT_EQ(announce(9, "ftp://user:secret@127.0.0.1/announce", hash), 0);
    tick();
    ASSERT_TRUE(wait_results(2));
    EXPECT_EQ(results()[1], "9 " + std::to_string(HTTP_RES_ERR_BAD_URL));
    EXPECT_EQ(why(1), "the tracker 127.0.0.1 could not be asked (error " +
                          std::to_string(HTTP_RES_ERR_BAD_URL) + ")");
}

TEST_F(TrackerAnnounce, StalledTrackerEndsWithThePipesTimeOut)
{
    FakeTracker tracker;
    ASSERT_TRUE(tracker.start());
    EXPECT_EQ(announce(4, tracker.url("/stall"), info_hash("stall")), 0);
    tick();
    ASSERT_FALSE(tracker.next_request().empty());
    for (int i = 0; i < 5; ++i)
        tick();
    EXPECT_EQ(running_status(), BT_TRACKER_WAITING);
    EXPECT_TRUE(results().empty());
    advance_ms(SL_PARTIAL_RECV_TIMEOUT_MS);
    EXPECT_EQ(wait_outcome(), BT_TRACKER_FAILED);
    tick();
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(results()[0], "4 -1");
}

TEST_F(TrackerAnnounce, QueuedAnnounceStartsRightAfterTheOneBefore)
{
    FakeTracker tracker;
    ASSERT_TRUE(tracker.start());
    const std::string hash = info_hash("queue");
    // Both are queued and asked about in one turn of the engine: the first
    // starts at once and may be answered and ended by the engine's next turn.
    const std::string url1 = tracker.url("/compact/1");
    const std::string url2 = tracker.url("/compact/2");
    int queued[2] = {-2, -2};
    int exist[3] = {};
    run_on_engine([&] {
        queued[0] = res_query_bt_tracker(1, on_result, url1.c_str(), bytes(hash));
        queued[1] = res_query_bt_tracker(2, on_result, url2.c_str(), bytes(hash));
        for (int i = 0; i < 3; ++i)
            exist[i] = res_query_bt_tracker_exist(static_cast<uintptr_t>(i + 1));
    });
    EXPECT_EQ(queued[0], 0);
    EXPECT_EQ(queued[1], 0);
    EXPECT_EQ(exist[0], 1);
    EXPECT_EQ(exist[1], 1);
    EXPECT_EQ(exist[2], 0);
    // Each starts as soon as it can and ends as soon as its reply is read:
    // both are done with the clock standing still, in the order queued.
    ASSERT_TRUE(wait_results(2));
    EXPECT_NE(tracker.next_request().find("/compact/1"), std::string::npos);
    EXPECT_NE(tracker.next_request().find("/compact/2"), std::string::npos);
    EXPECT_EQ(results(), (std::vector<std::string>{"1 0", "2 0"}));
    EXPECT_EQ(take_peers(),
              (std::vector<std::string>{"1 10.0.0.1:6881", "2 10.0.0.1:6881", "2 10.0.0.2:6882"}));
    // A tick with nothing to do does nothing.
    tick();
    EXPECT_EQ(running_status(), BT_TRACKER_NO_ANNOUNCE);
    EXPECT_EQ(results().size(), 2u);
}

TEST_F(TrackerAnnounce, CancelledRequesterIsNeverCalledBack)
{
    FakeTracker tracker;
    ASSERT_TRUE(tracker.start());
    const std::string hash = info_hash("cancel");
    EXPECT_EQ(announce(7, tracker.url("/stall"), hash), 0);
    EXPECT_EQ(announce(7, tracker.url("/compact/1"), hash), 0);
    EXPECT_EQ(announce(8, tracker.url("/compact/2"), hash), 0);
    tick();
    ASSERT_FALSE(tracker.next_request().empty());
    int exist = -1;
    run_on_engine([&] {
        EXPECT_EQ(res_query_cancel(7, RES_QUERY_CANCEL_BT_TRACKER), 0);
        exist = res_query_bt_tracker_exist(7);
    });
    EXPECT_EQ(exist, 0);
    EXPECT_EQ(running_status(), BT_TRACKER_NO_ANNOUNCE);
    // The next queued one starts at the next tick, the last right after it.
    EXPECT_EQ(run_one(8, tracker.url("/compact/1"), hash), "8 0");
    ASSERT_TRUE(wait_results(2));
    EXPECT_EQ(results(), (std::vector<std::string>{"8 0", "8 0"}));
}

TEST_F(TrackerAnnounce, ArgumentsAndTheLongestUrl)
{
    const std::string hash = info_hash("args");
    std::string url = "http://127.0.0.1:1/";
    url += std::string(BT_TRACKER_URL_SIZE - 1 - url.size(), 'a');
    EXPECT_EQ(announce(1, url + "a", hash), -1);
    int ret = 0;
    run_on_engine([&] { ret = res_query_bt_tracker(1, nullptr, url.c_str(), bytes(hash)); });
    EXPECT_EQ(ret, -1);
    // 1023 characters are taken; the request they make does not fit and fails.
    EXPECT_EQ(announce(1, url, hash), 0);
    tick();
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(results()[0], "1 -1");
}

// ---- opentracker ----

std::vector<std::string> compact_peers(const std::string &body)
{
    std::vector<std::string> peers;
    size_t at = body.find("5:peers");
    if (at == std::string::npos)
        return peers;
    at += 7;
    size_t colon = body.find(':', at);
    size_t n = std::stoul(body.substr(at, colon - at));
    for (size_t i = colon + 1; i + 6 <= colon + 1 + n; i += 6) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, body.data() + i, text, sizeof text);
        uint16_t port = static_cast<uint16_t>((static_cast<uint8_t>(body[i + 4]) << 8) |
                                              static_cast<uint8_t>(body[i + 5]));
        peers.push_back(std::string(text) + ":" + std::to_string(port));
    }
    return peers;
}

std::string escaped(const std::string &raw)
{
    std::string text;
    for (unsigned char c : raw) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        text += hex;
    }
    return text;
}

// What another peer (curl) is told when it announces on port.
std::vector<std::string> other_peer_announce(const TestOpenTracker &tracker,
                                             const std::string &hash, uint16_t port)
{
    std::string url = tracker.announce_url() + "?info_hash=" + escaped(hash) + "&peer_id=-CU0001-" +
                      std::to_string(100000000000ull + port) + "&port=" + std::to_string(port) +
                      "&left=1&compact=1";
    bool ok = false;
    std::string body = test_curl_fetch(url, "", &ok);
    EXPECT_TRUE(ok);
    return compact_peers(body);
}

bool holds(const std::vector<std::string> &list, const std::string &item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST_F(TrackerAnnounce, OpentrackerTakesTheAnnounceAndNamesThePeers)
{
    const std::string hash = info_hash("opentracker");
    // Bytes that need escaping and some that do not.
    ASSERT_NE(escaped(hash).size(), 0u);
    TestOpenTracker tracker;
    ASSERT_TRUE(tracker.start({hash}));
    other_peer_announce(tracker, hash, 1111);
    settings_set_int_item("ptl_setting.tcp_port", 2345);
    EXPECT_EQ(run_one(11, tracker.announce_url(), hash), "11 0");
    std::vector<std::string> peers = take_peers();
    EXPECT_TRUE(holds(peers, "11 127.0.0.1:1111")) << ::testing::PrintToString(peers);
    // The tracker took the announce as it was meant: this peer, on its port.
    EXPECT_TRUE(holds(other_peer_announce(tracker, hash, 1112), "127.0.0.1:2345"));

    // A torrent the tracker does not serve: its failure reason.
    EXPECT_EQ(run_one(12, tracker.announce_url(), info_hash("not listed")), "12 -1");
    EXPECT_TRUE(take_peers().empty());
}

} // namespace
