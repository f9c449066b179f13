// The resource query module against the fake hub of testing/: every command
// answered over kept connections, hubs that close, stall, trickle, answer
// garbage or too much, cancelling, and hubs that are not configured. Timers
// run on the injected clock; the hub is real, on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "asyn_frame.h"
#include "fake_hub_process.h"
#include "hand_clock.h"
#include "hex.h"
#include "hub_bytes_helper.h"
#include "ov_md5.h"
#include "ov_mem.h"
#include "ov_os.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "p2p_modules.h"
#include "res_query.h"
#include "socket_proxy.h"
#include "temp_dir.h"

namespace
{

// ---- answers ---------------------------------------------------------------------------------

std::mutex g_lock;
// Signalled with g_lock held after each recorded line; wait_events sleeps on it.
std::condition_variable g_changed;
// Written by the callbacks on the engine's thread and read by the test's thread, so both sides
// take g_lock. It outlives a test, which is why SetUp empties it.
std::vector<std::string> g_events;
void record(const std::string &event)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back(event);
    g_changed.notify_all();
}

std::string text(const void *data, size_t n)
{
    return data ? std::string(static_cast<const char *>(data), n) : "null";
}

int32_t on_shub(uintptr_t requester, int32_t result, uint32_t no_result, uint32_t size_lo,
                uint32_t size_hi, const uint8_t *cid, const uint8_t *, uint32_t level,
                const uint8_t *, uint32_t bcid_length, uint32_t block_size, uint8_t byte,
                uint32_t word, const char *suffix)
{
    // The fields keep a fixed order because the tests match these lines by prefix. In "shub 1 0 0
    // 123456789 cid 2 40 262144 9 77 bin" the requester is 1, result and no_result are 0, the size
    // is joined from its two halves, the level is 2, the bcid takes 40 bytes, the block size is
    // 262144, then come byte, word and suffix.
    record("shub " + std::to_string(requester) + " " + std::to_string(result) + " " +
           std::to_string(no_result) + " " +
           std::to_string((static_cast<uint64_t>(size_hi) << 32) | size_lo) + " " +
           (cid ? "cid" : "-") + " " + std::to_string(level) + " " + std::to_string(bcid_length) +
           " " + std::to_string(block_size) + " " + std::to_string(byte) + " " +
           std::to_string(word) + " " + (suffix ? suffix : "-"));
    return 0;
}

int32_t on_phub(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t seconds)
{
    record("phub " + std::to_string(requester) + " " + std::to_string(result) + " " +
           std::to_string(hub_result) + " " + std::to_string(seconds));
    return 0;
}

int32_t on_tracker(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t seconds,
                   uint32_t cookie)
{
    record("tracker " + std::to_string(requester) + " " + std::to_string(result) + " " +
           std::to_string(hub_result) + " " + std::to_string(seconds) + " " +
           std::to_string(cookie));
    return 0;
}

int32_t on_bt(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t has_info,
              uint32_t size_lo, uint32_t, const uint8_t *, const uint8_t *, uint32_t,
              const uint8_t *, uint32_t bcid_length, uint32_t block_size, uint32_t further)
{
    record("bt " + std::to_string(requester) + " " + std::to_string(result) + " " +
           std::to_string(hub_result) + " " + std::to_string(has_info) + " " +
           std::to_string(size_lo) + " " + std::to_string(bcid_length) + " " +
           std::to_string(block_size) + " " + std::to_string(further));
    return 0;
}

// Called once per entry with last 0, then once with last 1 and no address, which is recorded as
// "cdn 6 0 0 1 - 0". The result is the first parameter here, but the line still starts with the
// requester like the others.
int32_t on_cdn(int32_t result, uintptr_t requester, uint32_t failed, uint32_t last, const char *ip,
               uint32_t port)
{
    record("cdn " + std::to_string(requester) + " " + std::to_string(result) + " " +
           std::to_string(failed) + " " + std::to_string(last) + " " + (ip ? ip : "-") + " " +
           std::to_string(port));
    return 0;
}

int32_t on_emule(int32_t result, const uint8_t *packet, uint32_t length, uintptr_t requester)
{
    // Skips 20 bytes, the length of the header that emule_request writes before its text. A packet
    // with nothing after them is recorded as "-".
    record("emule " + std::to_string(requester) + " " + std::to_string(result) + " " +
           (packet && length > 20 ? text(packet + 20, length - 20) : "-"));
    return 0;
}

int32_t on_server(uintptr_t requester, const char *url, uint32_t url_length, const char *referrer,
                  uint32_t referrer_length, uint32_t origin, uint8_t kind)
{
    record("server " + std::to_string(requester) + " " + text(url, url_length) + " " +
           text(referrer, referrer_length) + " " + std::to_string(origin) + " " +
           std::to_string(kind));
    return 0;
}

int32_t on_peer(uintptr_t requester, const char *peer_id, const uint8_t *gcid, uint32_t size_lo,
                uint32_t size_hi, uint8_t capability, uint32_t ip, uint16_t tcp, uint16_t udp,
                uint8_t extra, uint8_t source)
{
    // Room for the longest dotted address, 15 characters, and its final zero.
    char address[16];
    // inet_ntop reads the address in network byte order, so ip is passed on as it came, without
    // swapping.
    inet_ntop(AF_INET, &ip, address, sizeof address);
    record("peer " + std::to_string(requester) + " " + text(peer_id, 16) + " " +
           (gcid ? "gcid" : "-") + " " + std::to_string(size_lo) + " " + std::to_string(size_hi) +
           " " + std::to_string(capability) + " " + address + " " + std::to_string(tcp) + " " +
           std::to_string(udp) + " " + std::to_string(extra) + " " + std::to_string(source));
    return 0;
}

// One call handed to the engine's thread. It lives on the stack of run_on_engine, which may not
// return before done is posted.
struct ENGINE_CALL {
    const std::function<void()> *fn;
    sem_t done;
};

// Runs parallel to k_port_keys: entry i of both belongs to the same hub, and start() walks the six
// pairs together.
const char *const k_host_keys[] = {
    "res_query_setting.shub_addr",        "res_query_setting.phub_addr",
    "res_query_setting.tracker_addr",     "res_query_setting.bt_hub_addr",
    "res_query_setting.cdn_manager_addr", "res_query_setting.emule_hub_addr"};
const char *const k_port_keys[] = {
    "res_query_setting.shub_port",        "res_query_setting.phub_port",
    "res_query_setting.tracker_port",     "res_query_setting.bt_hub_port",
    "res_query_setting.cdn_manager_port", "res_query_setting.emule_hub_port"};

// Two threads are at work: the test's own, which waits and checks, and the engine's, on which the
// module and its callbacks run. Tests reach the module through on_engine and learn of answers
// through g_events. Time-outs and retries follow the hand clock, whereas the waits for answers and
// hub log lines are in real time.
class HubQueries : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        ASSERT_EQ(settings_initialize(), 0);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_events.clear();
        }
        // Set before the frame starts, so that no timer is armed against another clock.
        use_hand_clock(0);
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        on_engine([] { ASSERT_EQ(init_socket_proxy_module(), 0); });
    }
    void TearDown() override
    {
        // Skipped when start() was not reached or failed, or when the test has stopped the module
        // itself. The modules go while the engine still runs, in the reverse order of their start,
        // because their shutdown has to run on its thread.
        if (started_)
            on_engine([] { uninit_res_query_module(); });
        on_engine([] { uninit_socket_proxy_module(); });
        stop_asyn_frame();
        force_close_res_query_module_res();
        // Only once the engine has stopped, as its timers run on the hand clock until then.
        ov_set_clock_source(nullptr);
        settings_uninitialize();
        gq_os_uninit();
    }
    // Points every hub at the fake hub and starts the module.
    void start(unsigned port)
    {
        // Port 0 also empties the host names, which gives hubs that are not configured. The
        // settings are written before the module is initialised.
        for (uint32_t i = 0; i < 6; ++i) {
            settings_set_str_item(k_host_keys[i], port ? "127.0.0.1" : "");
            settings_set_int_item(k_port_keys[i], static_cast<int32_t>(port));
        }
        int ret = -1;
        on_engine([&] {
            ret = init_res_query_module();
            // Servers and peers found by a query arrive through these two handlers, apart from the
            // query's own callback, so one command can record several lines.
            res_query_register_add_resource_handler(on_server, on_peer);
        });
        ASSERT_EQ(ret, 0);
        // Set only after a successful init, so TearDown never shuts down a module that did not
        // start.
        started_ = true;
    }
    // Runs fn on the engine's thread and blocks until it is done, so fn may capture locals by
    // reference. It must not be called from the engine's thread, which would then wait for itself.
    static void run_on_engine(const std::function<void()> &fn)
    {
        ENGINE_CALL call{&fn, {}};
        sem_init(&call.done, 0, 0);
        ASSERT_EQ(post_message_from_other_thread(
                      [](void *arg) {
                          ENGINE_CALL *c = static_cast<ENGINE_CALL *>(arg);
                          (*c->fn)();
                          // The last use of the call by the engine: once posted, the waiting
                          // thread may destroy it.
                          sem_post(&c->done);
                      },
                      &call),
                  0);
        // sem_wait also returns with an error when a signal interrupts it; going on then would
        // free the call while the engine still uses it.
        while (sem_wait(&call.done) != 0) {
        }
        sem_destroy(&call.done);
    }
    void on_engine(const std::function<void()> &fn)
    {
        run_on_engine(fn);
        run_on_engine([] {}); // what fn posted is handled before the clock moves
    }
    // Moves the clock and lets every timer due by then fire (a timer armed
    // in one round is called back in the next, so two rounds).
    void advance_ms(uint32_t ms)
    {
        // The clock counts microseconds: 5000 ms add 5,000,000. The product is taken in 64 bits,
        // since 32 would overflow above 4,294,967 ms.
        g_hand_clock_us.fetch_add(static_cast<uint64_t>(ms) * 1000u);
        for (int i = 0; i < 2; ++i) {
            sem_t done;
            sem_init(&done, 0, 0);
            // A fresh timer is armed in each round and its callback awaited, which shows that the
            // engine has been through its timers since the clock moved.
            on_engine([&done] {
                uint32_t id = 0;
                start_timer(
                    [](const MSG_INFO *info, int32_t, int32_t, uint32_t, uint32_t) -> int32_t {
                        sem_post(reinterpret_cast<sem_t *>(info->user_data));
                        return 0;
                    },
                    1, 0, 0, reinterpret_cast<uintptr_t>(&done), &id);
            });
            while (sem_wait(&done) != 0) {
            }
            sem_destroy(&done);
        }
    }
    // Waits (bounded) until n answers were recorded.
    bool wait_events(size_t n, int ms = 10000)
    {
        // Counts all lines recorded since SetUp, those for servers and peers included. The bound
        // is real time, so with a short one this also checks that nothing more arrives while the
        // hand clock stands still.
        std::unique_lock<std::mutex> guard(g_lock);
        return g_changed.wait_for(guard, std::chrono::milliseconds(ms),
                                  [n] { return g_events.size() >= n; });
    }
    // Retries wait 5 s on the engine clock: moves it on, running the check
    // the task manager runs each second, until done() holds. The clock moves
    // only once neither the engine nor the hub has shown progress for a
    // while: moving it under a connect or reply still on its way would run
    // out the socket's own time-outs and cost a retry the test did not ask for.
    bool step_until(FakeHub &hub, const std::function<bool()> &done)
    {
        // A bound on the steps, so that a command that is never answered fails the test and does
        // not hang it.
        for (int step = 0; step < 20; ++step) {
            if (wait_quiet(hub, done))
                return true;
            advance_ms(RES_QUERY_RETRY_MS);
            on_engine([] { res_query_update_hub(); });
        }
        return false;
    }
    // n is the total since SetUp, not the number of lines still to come.
    bool advance_until(FakeHub &hub, size_t n)
    {
        return step_until(hub, [n] { return events().size() >= n; });
    }
    // Waits until done() holds (true) or nothing changed for a second (false).
    static bool wait_quiet(FakeHub &hub, const std::function<bool()> &done)
    {
        using clock = std::chrono::steady_clock;
        // Progress is a new answer or a new line in the hub's log. Either one restarts the second
        // of quiet, so a slow machine only makes the wait longer.
        size_t answers = events().size(), lines = hub.lines();
        clock::time_point changed = clock::now();
        while (!done()) {
            if (events().size() != answers || hub.lines() != lines) {
                answers = events().size();
                lines = hub.lines();
                changed = clock::now();
            } else if (clock::now() - changed > std::chrono::seconds(1)) {
                return false;
            }
            usleep(20000);
        }
        return true;
    }
    // Passes the reply time-out and runs the check the task manager runs.
    void time_out()
    {
        // One second beyond the limit, so that the reply is overdue and not merely at its limit.
        advance_ms((RES_QUERY_REPLY_TIMEOUT_S + 1) * 1000);
        on_engine([] { res_query_update_hub(); });
    }
    static std::vector<std::string> events()
    {
        // Hands out a copy, so callers can search it without the lock while the engine goes on
        // recording.
        std::lock_guard<std::mutex> guard(g_lock);
        return g_events;
    }
    static int shub(uintptr_t requester)
    {
        // To be called on the engine's thread. The values 20, 20 and 4 come back in the hub's log
        // as wanted, bonus and counter, which the first test checks.
        return res_query_shub_by_url(requester, on_shub, "http://127.0.0.1/file.bin",
                                     "http://127.0.0.1/", 1, 20, 20, 4);
    }
    static size_t count(const std::vector<std::string> &list, const std::string &prefix)
    {
        size_t n = 0;
        // rfind from position 0 matches only at the start of a line. A prefix should end at a
        // field's end: "server 1 " with its blank does not count requester 10.
        for (const std::string &e : list)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }
    bool started_ = false;
};

// The bytes not listed are zero, hence the "gcid=040506000000" looked for in the hub's log.
const uint8_t k_cid[20] = {1, 2, 3}, k_gcid[20] = {4, 5, 6};

// A request built outside the hub layer and only wrapped by it, as the eMule
// code's are (an opaque command the fake hub answers with fixed text).
int emule_request(uintptr_t requester)
{
    Bytes p;
    // A header of 20 bytes and 5 of text. The third number is the length of what follows it: 8
    // bytes of header fields and the 5 of "hello", 13 in all.
    p.u32(54).u32(7).u32(8 + 5).u32(0).u16(0).u16(5003).raw("hello");
    std::vector<uint8_t> packet(p.s.begin(), p.s.end());
    // The packet is encrypted in place and padding makes it longer, by 16 bytes at most; length
    // goes in as 25 and comes back as the new size.
    packet.resize(packet.size() + 16);
    uint32_t length = p.size();
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(res_query_aes_encrypt(packet.data(), &length), 0);
    char *buffer = nullptr;
    uint32_t total = 0;
    EXPECT_EQ(
        hub_wrap_packet(&get_res_query_setting()->hubs[6], packet.data(), length, &buffer, &total),
        0);
    // The 7 is the same number as the second one in the packet; a reply is matched to its command
    // by it.
    return res_query_commit_request(HUB_EMULE, 7, &buffer, total, on_emule, requester);
}

TEST_F(HubQueries, EveryCommandAnsweredOverKeptConnections)
{
    FakeHub hub("keep");
    // Port 0 would make start() leave the hubs without a host.
    ASSERT_NE(hub.port(), 0u);
    start(hub.port());
    // All seven commands are issued in one call on the engine's thread, so none is answered before
    // the last is queued. Each has its own requester number, which tells their lines apart.
    on_engine([] {
        EXPECT_EQ(shub(1), 0);
        EXPECT_EQ(shub(2), 0); // sent after the first reply, on the same connection
        EXPECT_EQ(res_query_phub(3, on_phub, k_cid, k_gcid, 123456789, 20, 4), 0);
        EXPECT_EQ(res_query_tracker(4, on_tracker, 17, k_gcid, 5, 20, 20, 0, 0), 0);
        EXPECT_EQ(res_query_bt_info(5, on_bt, k_gcid, 2, 1, 8), 0);
        EXPECT_EQ(res_query_cdn_manager(1, k_gcid, 0, 0, on_cdn, 6), 0);
        EXPECT_EQ(emule_request(7), 0);
    });
    // 2 × (2 servers + answer), 2 peers + answer, 1 peer + answer, bt,
    // 2 CDN entries + end, eMule.
    if (!wait_events(6 + 3 + 2 + 1 + 3 + 1)) {
        // Sixteen lines were due; those that did arrive show which command went unanswered.
        for (const std::string &e : events())
            ADD_FAILURE() << e;
        return;
    }
    std::vector<std::string> e = events();
    EXPECT_EQ(count(e, "shub 1 0 0 123456789 cid 2 40 262144 9 77 bin"), 1u);
    EXPECT_EQ(count(e, "shub 2 0 0 123456789 cid 2 40 262144 9 77 bin"), 1u);
    EXPECT_EQ(count(e, "server 1 http://127.0.0.1/a.bin http://127.0.0.1/ 0 0"), 1u);
    EXPECT_EQ(count(e, "server 1 http://127.0.0.3/c.bin  0 106"), 1u);
    EXPECT_EQ(count(e, "server 1 "), 2u); // the URL with an embedded zero is skipped
    EXPECT_EQ(count(e, "phub 3 0 0 600"), 1u);
    EXPECT_EQ(count(e, "peer 3 PEER0000000000AV gcid 123456789 0 106 127.0.0.5 3077 0 0 1"), 1u);
    EXPECT_EQ(count(e, "peer 3 PEER1111111111BV gcid 123456789 0 0 127.0.0.6 3078 3079 4 1"), 1u);
    EXPECT_EQ(count(e, "tracker 4 0 0 600 4242"), 1u);
    // The tracker's peers come without a gcid and with both halves of the size at all ones. Their
    // last field, the source, is 0, where the peer hub's peers have 1.
    EXPECT_EQ(count(e, "peer 4 TRACK00000000AAV - 4294967295 4294967295 1 127.0.0.5 10 11 1 0"),
              1u);
    EXPECT_EQ(count(e, "bt 5 0 1 1 5000 40 16384 99"), 1u);
    EXPECT_EQ(count(e, "cdn 6 0 0 0 127.0.0.5 8080"), 1u);
    EXPECT_EQ(count(e, "cdn 6 0 0 0 127.0.0.6 80"), 1u);
    // Each hub answers on its own connection, so the order between hubs is open and the end of the
    // CDN list need not be the last line.
    EXPECT_EQ(e.back() == "cdn 6 0 0 1 - 0" || count(e, "cdn 6 0 0 1 - 0") == 1, true);
    EXPECT_EQ(count(e, "emule 7 0 emule-answer"), 1u);
    // Servers come before their requester's answer.
    EXPECT_LT(
        std::find(e.begin(), e.end(), "server 1 http://127.0.0.1/a.bin http://127.0.0.1/ 0 0") -
            e.begin(),
        std::find(e.begin(), e.end(), "shub 1 0 0 123456789 cid 2 40 262144 9 77 bin") - e.begin());

    // Stopped first, so that the log no longer grows while it is counted.
    hub.stop();
    EXPECT_EQ(hub.count("\"connection\""), 6u); // one per hub, the server hub's reused
    EXPECT_EQ(hub.count("\"error\""), 0u);
    EXPECT_EQ(hub.count("\"flags\": 0, \"text\": \"http://127.0.0.1/file.bin\""), 2u);
    EXPECT_EQ(hub.count("\"wanted\": 20, \"bonus\": 20"), 2u);
    EXPECT_EQ(hub.count("\"counter\": 4"), 2u);
    EXPECT_EQ(hub.count("\"option\": 4, \"p2p_cap\": " + std::to_string(get_p2p_capability())), 1u);
    EXPECT_EQ(hub.count("\"cookie\": 17"), 1u);
    EXPECT_EQ(hub.count("\"index\": 2, \"counter\": 8, \"flag\": 1"), 1u);
    EXPECT_EQ(hub.count("gcid=040506000000"), 1u);
}

TEST_F(HubQueries, AHubThatClosesAfterEachReplyCostsTheNextCommandARetry)
{
    FakeHub hub("close");
    start(hub.port());
    on_engine([] {
        EXPECT_EQ(shub(1), 0);
        EXPECT_EQ(shub(2), 0);
    });
    // The first command's two servers and its answer; six lines are both commands.
    ASSERT_TRUE(wait_events(3));
    // The clock stands still here, so the retry cannot come due.
    EXPECT_FALSE(wait_events(6, 300)); // the second waits for its retry
    ASSERT_TRUE(advance_until(hub, 6));
    EXPECT_EQ(count(events(), "shub 2 0 0"), 1u);
    hub.stop();
    EXPECT_EQ(hub.count("\"connection\""), 2u);
}

TEST_F(HubQueries, BadRepliesAreRetriedOnAFreshConnection)
{
    // Each of the first three replies spoils one attempt. The fourth attempt is the last one a
    // command gets, as the test with the silent hub shows.
    FakeHub hub("keep", {"garbage", "close_mid", "too_large", "ok"});
    start(hub.port());
    on_engine([] { EXPECT_EQ(shub(1), 0); });
    ASSERT_TRUE(advance_until(hub, 3));
    EXPECT_EQ(count(events(), "shub 1 0 0 123456789"), 1u);
    hub.stop();
    EXPECT_EQ(hub.count("\"cmd\": 2001"), 4u);
    EXPECT_EQ(hub.count("\"connection\""), 4u);
}

TEST_F(HubQueries, NoticesAndSurplusBytesDoNotCostTheAnswer)
{
    FakeHub hub("keep", {"notice", "surplus", "ok"});
    start(hub.port());
    on_engine([] {
        EXPECT_EQ(shub(1), 0);
        EXPECT_EQ(shub(2), 0);
        EXPECT_EQ(shub(3), 0);
    });
    // Two servers and an answer for each of three commands. The clock is not moved, so an answer
    // that needed a timed retry would be missing.
    ASSERT_TRUE(wait_events(9));
    for (const char *answer : {"shub 1 0 0", "shub 2 0 0", "shub 3 0 0"})
        EXPECT_EQ(count(events(), answer), 1u) << answer;
    hub.stop();
    EXPECT_EQ(hub.count("\"connection\""), 2u); // a new one after the surplus
}

TEST_F(HubQueries, AWrongSequenceNumberFailsTheQueryAtOnce)
{
    FakeHub hub("keep", {"mismatch"});
    start(hub.port());
    on_engine([] { EXPECT_EQ(res_query_phub(3, on_phub, k_cid, k_gcid, 1, 20, 4), 0); });
    ASSERT_TRUE(wait_events(1));
    // The whole list is compared, so a peer taken from the mismatched reply would show. No clock
    // step is needed: this failure is not retried.
    EXPECT_EQ(events(), std::vector<std::string>{"phub 3 -1 0 0"}); // and no peers
}

TEST_F(HubQueries, ASilentHubTimesOutAndFailsAfterTheRetries)
{
    FakeHub hub("keep", {"silent", "silent", "silent", "silent"});
    start(hub.port());
    on_engine([] { EXPECT_EQ(shub(1), 0); });
    // Each attempt: a connection and the request, then the time-out.
    ASSERT_TRUE(hub.wait_lines(2));
    // The hub's log grows by two lines per attempt, to 4, 6 and 8 in this loop. time_out() ends
    // the current attempt and step_until() passes the wait before the next.
    for (size_t attempt = 1; attempt < 4; ++attempt) {
        EXPECT_EQ(events().size(), 0u);
        time_out();
        ASSERT_TRUE(step_until(hub, [&] { return hub.lines() >= 2 * (attempt + 1); }));
        // Exactly two more: a further line would mean an attempt too many.
        ASSERT_EQ(hub.lines(), 2 * (attempt + 1)) << attempt;
    }
    EXPECT_EQ(events().size(), 0u);
    // The fourth time-out uses up the last attempt, and only now is the requester told.
    time_out();
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(count(events(), "shub 1 -1 0 0"), 1u);
    hub.stop();
    EXPECT_EQ(hub.count("\"cmd\": 2001"), 4u);
}

TEST_F(HubQueries, ATricklingHubTimesOutOnEveryDevice)
{
    FakeHub hub("keep", {"trickle", "ok"});
    start(hub.port());
    on_engine([] { EXPECT_EQ(res_query_bt_info(5, on_bt, k_gcid, 0, 1, 1), 0); });
    // The request has reached the hub, so the time-out falls on the reply and not on the connect.
    ASSERT_TRUE(hub.wait_lines(2));
    time_out();
    ASSERT_TRUE(advance_until(hub, 1));
    EXPECT_EQ(count(events(), "bt 5 0 1 1 5000"), 1u);
}

TEST_F(HubQueries, CancelledRequestersHearNothing)
{
    FakeHub hub("keep");
    start(hub.port());
    on_engine([] {
        EXPECT_EQ(shub(1), 0);
        EXPECT_EQ(shub(2), 0);
        EXPECT_EQ(shub(3), 0);
        EXPECT_EQ(res_query_cancel(1, HUB_SERVER), 0); // in flight: its reply is dropped
        EXPECT_EQ(res_query_cancel(3, HUB_SERVER), 0); // queued: removed
        // Already removed by the line before, so there is nothing left to cancel.
        EXPECT_EQ(res_query_cancel(3, HUB_SERVER), -1);
        // Requester 2 has a command at the server hub only, and a cancel looks just at the hub it
        // names.
        EXPECT_EQ(res_query_cancel(2, HUB_PEER), -1);
        EXPECT_EQ(emule_request(7), 0);
        EXPECT_EQ(res_query_cancel_by_requester(7), 0);
    });
    // All three lines belong to requester 2, the only one not cancelled.
    ASSERT_TRUE(wait_events(3));
    EXPECT_FALSE(wait_events(4, 300));
    EXPECT_EQ(count(events(), "shub 2 0 0"), 1u);
    EXPECT_EQ(count(events(), "server 2 "), 2u);
    hub.stop();
    // Those of requesters 1 and 2: the first had been sent before its cancel, the third never left
    // the queue.
    EXPECT_EQ(hub.count("\"cmd\": 2001"), 2u);
}

TEST_F(HubQueries, AHubWithoutHostFailsLikeAnUnreachableOne)
{
    start(0);
    on_engine([] {
        EXPECT_EQ(shub(1), 0);
        EXPECT_EQ(res_query_bt_info(5, on_bt, k_gcid, 0, 1, 1), 0);
        EXPECT_EQ(res_query_cdn_manager(1, k_gcid, 0, 0, on_cdn, 6), 0);
        EXPECT_EQ(res_query_phub(3, on_phub, k_cid, k_gcid, 1, 20, 4), 0);
        EXPECT_EQ(res_query_cancel(3, HUB_PEER), 0);
        EXPECT_EQ(events().size(), 0u); // never within the call
        EXPECT_EQ(res_query_bt_info(5, nullptr, k_gcid, 0, 1, 1), RES_QUERY_ERR_NO_CALLBACK);
        // A missing gcid is refused with the same error as a missing callback.
        EXPECT_EQ(res_query_cdn_manager(1, nullptr, 0, 0, on_cdn, 6), RES_QUERY_ERR_NO_CALLBACK);
    });
    // Four commands were accepted and the one of requester 3 cancelled, which leaves three
    // failures.
    ASSERT_TRUE(wait_events(3));
    EXPECT_EQ(count(events(), "shub 1 -1 0 0"), 1u);
    EXPECT_EQ(count(events(), "bt 5 8195 0"), 1u);
    // The failure carries last 1, so it also ends the list for the requester.
    EXPECT_EQ(count(events(), "cdn 6 8195 255 1 - 0"), 1u);
    EXPECT_FALSE(wait_events(4, 200));
}

TEST_F(HubQueries, StoppingWithACommandInFlight)
{
    FakeHub hub("keep", {"silent"});
    start(hub.port());
    on_engine([] {
        EXPECT_EQ(shub(1), 0);
        EXPECT_EQ(shub(2), 0);
    });
    // The connection and the first request are logged, so one command is in flight and the other
    // still queued.
    ASSERT_TRUE(hub.wait_lines(2));
    on_engine([] { uninit_res_query_module(); });
    // Keeps TearDown from shutting the module down a second time.
    started_ = false;
    EXPECT_FALSE(wait_events(1, 200));
}

// The golden requests, deciphered by openssl: the key is the MD5 of the
// first 8 bytes, the rest is AES-128-ECB with PKCS#7 padding.
TEST(HubGoldenPackets, DecipheredByOpenssl)
{
    TempDir dir;
    for (const auto &[name, golden] : load_golden_packets()) {
        std::vector<uint8_t> cipher = from_hex(golden.cipher_hex);
        ASSERT_GT(cipher.size(), 12u);
        uint8_t key[16];
        ov_md5_buffer(cipher.data(), 8, key);
        // The first 12 bytes are not enciphered and stay out of the file given to openssl.
        std::string in = dir.write(name + ".bin", std::string(cipher.begin() + 12, cipher.end()));
        std::string out;
        ASSERT_EQ(
            run_command("openssl enc -d -aes-128-ecb -K " + to_hex(key, 16) + " -in " + in, &out),
            0)
            << name;
        std::string clear_hex = golden.clear_hex;
        // 24 hex digits are the 12 bytes left out above.
        EXPECT_EQ(to_hex(reinterpret_cast<const uint8_t *>(out.data()), out.size()),
                  clear_hex.substr(24))
            << name;
        // The 8 bytes the key is made from have to stay readable, or the receiver could not derive
        // it.
        EXPECT_EQ(golden.cipher_hex.substr(0, 16), clear_hex.substr(0, 16)) << name;
    }
}

} // namespace
