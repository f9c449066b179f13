// The eMule server link against the scripted eDonkey server of
// testing/fake_ed2k_server.py on 127.0.0.1: login and id assignment, found
// sources (plain, obfuscated form, packed), source queries over TCP and UDP,
// callback requests, the obfuscated handshake, malformed server packets
// (each closes the link, which connects again) and the NAT traversal
// registration with its refresh rule on the injected clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asyn_frame.h"
#include "emule_local.h"
#include "emule_server.h"
#include "emule_setting.h"
#include "emule_tag.h"
#include "emule_udp.h"
#include "engine_call.h"
#include "hand_clock.h"
#include "ov_host_ops.h"
#include "ov_os.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "socket_proxy.h"
#include "temp_dir.h"
#include "test_process.h"
#include "wait_until.h"

namespace
{

// Drives the real server link against a scripted server process and checks both ends: the
// process's log lines show what was sent, and a sink collects the sources the link reports. The
// test thread owns the process and moves the hand clock, while calls into the link go through
// run_on_engine. The source list is shared between threads, hence this lock. A test that needs a
// server creates one and asserts its port before it points the engine there; tear-down closes the
// sockets before it stops the engine.
std::mutex g_sources_lock;
std::vector<std::string> g_sources; // "ip:port@server_port"

// The host's inflate function, needed for packed server packets. On entry dst_len holds the room
// in dst, on return the bytes written; output that does not fit makes uncompress return
// Z_BUF_ERROR instead of writing past the end.
int server_zlib_host(unsigned char *dst, unsigned long *dst_len, const unsigned char *src,
                     unsigned long src_len)
{
    return uncompress(dst, dst_len, src, src_len);
}

// Keeps a source as "id:port@1" when it came with a server address and as "id:port@0" when that
// address is 0, for example "77:4663@1". The file hash and the server's port are dropped.
void sink(const uint8_t *, uint32_t client_id, uint16_t port, uint32_t server_ip, uint16_t)
{
    std::lock_guard<std::mutex> guard(g_sources_lock);
    g_sources.push_back(std::to_string(client_id) + ":" + std::to_string(port) + "@" +
                        std::to_string(server_ip != 0));
}

// Stops at the first step that fails and hands its code to the frame as the result of the start.
// The UDP device has to exist before a receive is posted on it.
int32_t start_server_modules(void *)
{
    int ret = init_socket_proxy_module();
    if (ret == 0)
        ret = emule_init_memory_slab();
    if (ret == 0)
        ret = emule_create_udp_device();
    if (ret == 0)
        ret = emule_udp_recvfrom();
    return ret == 0 ? emule_local_peer_init() : ret;
}

// Closes no UDP socket: TearDown has done that and waited for it by the time this runs. The socket
// proxy, started first, goes last.
int32_t stop_server_modules(void *)
{
    emule_local_peer_uninit();
    emule_uninit_memory_slab();
    return uninit_socket_proxy_module();
}

const uint8_t k_file_hash[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

class FakeEd2kServer
{
  public:
    // The script's first output line carries two ports, TCP then NAT, as in "40001 40002". If the
    // process does not start or the line cannot be parsed, both stay 0.
    explicit FakeEd2kServer(const std::vector<std::string> &actions)
    {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         NIMBRA_TESTING_DIR "/fake_ed2k_server.py"};
        argv.insert(argv.end(), actions.begin(), actions.end());
        if (process_.start(argv, true))
            sscanf(process_.read_line(TestProcess::start_ms).c_str(), "%hu %hu", &port_,
                   &nat_port_);
    }
    uint16_t port() const { return port_; }
    uint16_t nat_port() const { return nat_port_; }
    // The next logged event that contains text (events before it are kept);
    // the bound is the shared wait's, as only a failing test reaches it. A
    // server that could not start has port 0, which each test asserts
    // first, rather than wait on a process that is gone.
    std::string wait(const std::string &text, int ms = 60000)
    {
        // Kept lines are searched first, oldest first, and a match is removed, so one event
        // answers one wait. With A, B and C logged, wait(C) keeps A and B; a following wait(B)
        // returns at once and leaves A.
        for (size_t i = 0; i < seen_.size(); ++i)
            if (seen_[i].find(text) != std::string::npos) {
                std::string line = seen_[i];
                seen_.erase(seen_.begin() + (long)i);
                return line;
            }
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // Read in slices of 200 ms so that the deadline is looked at in between; a wait can
            // therefore overrun its bound by about one slice. An empty line means that nothing
            // came in this slice.
            std::string line = process_.read_line(200);
            if (line.find(text) != std::string::npos)
                return line;
            if (!line.empty())
                seen_.push_back(line);
        }
        return "";
    }

  private:
    TestProcess process_;
    uint16_t port_ = 0, nat_port_ = 0;
    std::vector<std::string> seen_;
};

class EmuleServer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        ASSERT_EQ(settings_initialize(), 0);
        // Installed before the engine starts, so that the first packed packet already finds it.
        set_customed_interface(OV_HOST_ZLIB_UNCOMPRESS,
                               reinterpret_cast<ov_host_fn>(server_zlib_host));
        use_hand_clock(1000000);
        settings_set_int_item("emule.udp_socket_port", 0);
        // Base64 of the bytes 0x10 .. 0x1F.
        settings_set_str_item("emule.userid", "EBESExQVFhcYGRobHB0eHw==");
        // The list is global and would otherwise carry the sources of the previous test into the
        // counts of this one.
        g_sources.clear();
        ASSERT_EQ(start_asyn_frame(start_server_modules, nullptr, stop_server_modules, nullptr), 0);
        // Set before any link starts, so that no early source is missed.
        run_on_engine([] { emule_server_set_source_sink(sink); });
    }
    void TearDown() override
    {
        // Closing only begins here. The frame must keep running until the link is idle and the UDP
        // socket is gone, and busy() itself needs a live engine to answer, so the stop comes after
        // the wait.
        run_on_engine([] {
            emule_nat_server_uninit();
            emule_server_stop();
            emule_close_udp_device();
        });
        wait_until([] { return !busy(); });
        stop_asyn_frame();
        ov_set_clock_source(nullptr);
        settings_uninitialize();
        ov_host_reset();
        gq_os_uninit();
    }
    static bool busy(void)
    {
        bool b = false;
        run_on_engine([&] { b = emule_server_link_busy() || emule_udp_socket() >= 0; });
        return b;
    }
    // The address is passed through the settings, which must be written before the start call that
    // uses them.
    void start_link(uint16_t port)
    {
        settings_set_str_item("emule.server_ip", "127.0.0.1");
        settings_set_int_item("emule.server_port", port);
        run_on_engine([] { emule_server_start(); });
    }
    // Asks done on the engine thread until it holds (the shared bound).
    static bool wait_for(const std::function<bool()> &done)
    {
        // The condition runs on the engine thread and may take g_sources_lock, as source_count()
        // does. A caller that holds this lock would block the engine while waiting for it, so take
        // the lock only after this returns.
        return wait_until([&] {
            bool ok = false;
            run_on_engine([&] { ok = done(); });
            return ok;
        });
    }
    static void advance_ms(uint32_t ms)
    {
        g_hand_clock_us += uint64_t(ms) * 1000;
        // The empty call is a barrier: it returns once the engine has got round to it.
        run_on_engine([] {}); // the timers due by then have run
    }
    static bool link_busy(void)
    {
        bool b = false;
        run_on_engine([&] { b = emule_server_link_busy(); });
        return b;
    }
    static size_t source_count(void)
    {
        std::lock_guard<std::mutex> guard(g_sources_lock);
        return g_sources.size();
    }
    TempDir dir;
};

TEST_F(EmuleServer, LogsInTakesItsIdAndTheServersSources)
{
    FakeEd2kServer server({"idchange:16777216", "status", "sources", "packed_sources"});
    ASSERT_NE(server.port(), 0);
    start_link(server.port());
    std::string login = server.wait("\"login\"");
    EXPECT_NE(login.find("\"hash\": \"101112131415161718191a1b1c1d1e1f\""), std::string::npos)
        << login;
    EXPECT_NE(login.find("\"client_id\": 0,"), std::string::npos);
    EXPECT_NE(login.find("\"01\": \"[CHN]padmule\""), std::string::npos);
    EXPECT_NE(login.find("\"11\": 60"), std::string::npos);
    EXPECT_NE(login.find("\"20\": 281"), std::string::npos); // 0x119
    EXPECT_NE(login.find("\"fb\": 49152"), std::string::npos);
    // Both conditions are needed, as the sources can arrive after the login is complete. Four are
    // expected: two from the plain packet and two from the packed one.
    ASSERT_TRUE(wait_for([] { return emule_server_logged_in() && source_count() == 4; }));
    run_on_engine([] {
        EXPECT_EQ(emule_get_local_peer()->client_id, 16777216u);
        uint32_t ip = 0;
        uint16_t port = 0;
        emule_get_local_server(&ip, &port);
        EXPECT_EQ(ip, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(emule_is_local_server(ip, port), 1);
    });
    {
        // The lock is held for this block only; the engine calls below could otherwise meet a sink
        // waiting for it.
        std::lock_guard<std::mutex> guard(g_sources_lock);
        EXPECT_EQ(g_sources[0], std::to_string(htonl(0x0A000001)) + ":4662@1");
        EXPECT_EQ(g_sources[1], "77:4663@1");
        EXPECT_EQ(g_sources[3], "77:4663@1"); // the packed copy
    }

    // Sizes from 4,290,048,000 bytes on travel as u64.
    const uint64_t sizes[] = {1000, 4290047999ull, 4290048000ull};
    // A hash of 16 bytes and a u32 size make the length 20; the last size takes the longer form of
    // 28.
    for (uint64_t size : sizes)
        run_on_engine([&] { EXPECT_EQ(emule_server_query_source(k_file_hash, size), 0); });
    EXPECT_NE(server.wait("\"size\": 1000, \"length\": 20").find("\"opcode\": 25"),
              std::string::npos);
    EXPECT_NE(server.wait("\"size\": 4290047999, \"length\": 20"), "");
    EXPECT_NE(server.wait("\"size\": 4290048000, \"length\": 28"), "");
    run_on_engine([] { EXPECT_EQ(emule_server_request_callback(77), 0); });
    EXPECT_NE(server.wait("\"callback\", \"client_id\": 77"), "");
}

TEST_F(EmuleServer, ObfuscatedLinkInteroperates)
{
    FakeEd2kServer server({"idchange4:42", "sources_obfu"});
    ASSERT_NE(server.port(), 0);
    // Must precede start_link, so that the first connection already opens with the handshake.
    settings_set_bool_item("emule.enable_obfuscation", 1);
    start_link(server.port());
    std::string handshake = server.wait("\"handshake\"");
    EXPECT_NE(handshake.find("\"magic_ok\": true, \"method\": 0"), std::string::npos) << handshake;
    EXPECT_NE(server.wait("\"20\": 3865"), ""); // 0xF19
    ASSERT_TRUE(wait_for([] { return emule_server_logged_in() && source_count() == 1; }));
    run_on_engine([] {
        EXPECT_EQ(emule_get_local_peer()->client_id, 42u); // a low id
        EXPECT_EQ(emule_server_query_source(k_file_hash, 5), 0);
    });
    EXPECT_NE(server.wait("\"opcode\": 35"), ""); // OP_GETSOURCES_OBFU
}

TEST_F(EmuleServer, MalformedPacketsCloseTheLinkWhichConnectsAgain)
{
    const char *cases[] = {"badproto",       "zerolen",           "huge",
                           "short_idchange", "truncated_sources", "bomb"};
    for (const char *name : cases) {
        SCOPED_TRACE(name);
        // A new process for each case, so the connection numbers in its log begin at 1 again.
        FakeEd2kServer server({name});
        ASSERT_NE(server.port(), 0);
        start_link(server.port());
        EXPECT_NE(server.wait("\"closed\", \"n\": 1"), "");
        // The link must be idle before the clock moves, or the jump could pass before the retry
        // wait has begun.
        ASSERT_TRUE(wait_for([] { return !emule_server_link_busy(); }));
        advance_ms(5000); // the one server's round is over: the next waits
        EXPECT_NE(server.wait("\"connect\", \"n\": 2"), "");
        EXPECT_NE(server.wait("\"login\""), "");
        // Ends the link to this server before the next case points the settings at another port.
        run_on_engine([] { emule_server_stop(); });
        ASSERT_TRUE(wait_for([] { return !emule_server_link_busy(); }));
    }
}

// A server that drops every login is dialled again only after a wait that
// doubles each round (5 s, 10 s, ...), not in a tight loop.
TEST_F(EmuleServer, RefusingServerIsAskedAgainOnlyAfterTheWait)
{
    FakeEd2kServer server({"always:badproto"});
    ASSERT_NE(server.port(), 0);
    start_link(server.port());
    uint32_t wait_ms = 5000;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_NE(server.wait("\"closed\", \"n\": " + std::to_string(round)), "");
        ASSERT_TRUE(wait_for([] { return !emule_server_link_busy(); }));
        // One millisecond short of the wait the link must still be idle, and the last one must
        // start it. The rounds take 5000, 10000 and 20000 ms, and connection n + 1 follows close
        // n.
        advance_ms(wait_ms - 1);
        EXPECT_FALSE(link_busy());
        advance_ms(1);
        EXPECT_NE(server.wait("\"connect\", \"n\": " + std::to_string(round + 1)), "");
        wait_ms *= 2;
    }
}

// server.met: version byte, u32 count, then address, port and tag list.
std::string server_met(uint8_t version, const std::vector<std::string> &records, uint32_t count)
{
    std::string out(1, char(version));
    // The count is given apart from the records so that a test can state more than it writes. It
    // is copied in the machine's own byte order, which matches the file on little-endian machines.
    out.append(reinterpret_cast<const char *>(&count), 4);
    for (const std::string &r : records)
        out += r;
    return out;
}

std::string server_record(uint32_t ip_host, uint16_t port, uint32_t udp_flags)
{
    // Only the address is turned to network order; port and flags are copied as they lie in
    // memory.
    uint32_t ip = htonl(ip_host);
    std::string r(reinterpret_cast<const char *>(&ip), 4);
    r.append(reinterpret_cast<const char *>(&port), 2);
    // Two tags follow. Strings with zero bytes are built with an explicit length, as they would
    // end at the first zero otherwise. Each tag is a type, a u16 name length of 1, the name byte
    // and the value; the text value has its own u16 length, 4. A record is 28 bytes in all.
    r += std::string("\x02\x00\x00\x00", 4);
    r += std::string("\x02\x01\x00\x01\x04\x00", 6) + "name"; // string tag 0x01
    r += std::string("\x03\x01\x00\x92", 4);
    r.append(reinterpret_cast<const char *>(&udp_flags), 4);
    return r;
}

TEST_F(EmuleServer, ListFileAndUdpQueries)
{
    FakeEd2kServer server({});
    ASSERT_NE(server.port(), 0);
    std::string path = dir.file("server.met");
    auto write = [&](const std::string &bytes) {
        FILE *f = fopen(path.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    };
    struct Case {
        std::string bytes;
        int status;
        uint32_t servers;
    };
    // Versions 0xE0 and 0x0E are accepted and 0x0F is refused. The fourth file states 5 servers
    // but holds one whole record and two stray bytes: the load reports the shortage and keeps the
    // whole one. An empty file is no error.
    const Case cases[] = {
        {server_met(0xE0,
                    {server_record(0x7F000001, server.port(), 0x20),
                     server_record(0x7F000001, 9, 0), server_record(0x7F000002, 7, 0)},
                    3),
         0, 2}, // same address: the first stays
        {server_met(0x0E, {server_record(0x0A000001, 1, 0)}, 1), 0, 1},
        {server_met(0x0F, {server_record(0x0A000001, 1, 0)}, 1), EMULE_SERVER_ERR_BAD_LIST, 0},
        {server_met(0xE0, {server_record(0x0A000001, 1, 0), "\x01\x02"}, 5), OV_ERR_BUFFER_SHORT,
         1},
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        write(c.bytes);
        // Not 0, so that a load that never ran cannot pass for a success.
        int status = -5;
        uint32_t count = 0;
        run_on_engine([&] {
            // Each count covers the servers of its own file, so the previous list has to be gone
            // before the load.
            emule_server_stop();
            status = emule_server_load_impl(path.c_str());
            count = emule_server_count();
        });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(count, c.servers);
    }
    // The first list again, found by name in the engine's data folder (not
    // the working folder): its server with UDP flag 0x20 is asked with
    // OP_GLOBGETSOURCES2, and its UDP answer names one source.
    write(cases[0].bytes);
    settings_set_str_item("system.system_path", dir.path().c_str());
    uint32_t loaded = 0;
    run_on_engine([&] {
        emule_server_stop();
        emule_server_load_impl(nullptr);
        loaded = emule_server_count();
        // No link is started in this test, so the query goes out by UDP.
        emule_server_query_source(k_file_hash, 1000);
    });
    EXPECT_EQ(loaded, 2u);
    std::string query = server.wait("\"udp_query\"");
    // 22 bytes: protocol and opcode, 16 of hash and a u32 size.
    EXPECT_NE(query.find("\"opcode\": 148, \"length\": 22"), std::string::npos) << query;
    ASSERT_TRUE(wait_for([] { return source_count() == 1; }));
    std::lock_guard<std::mutex> guard(g_sources_lock);
    // A source from a UDP answer reaches the sink without a server address, hence "@0".
    EXPECT_EQ(g_sources[0], std::to_string(htonl(0x0A000009)) + ":4665@0");
}

TEST_F(EmuleServer, NatRegistrationRepeatsUntilAnsweredThenEvery90s)
{
    FakeEd2kServer server({});
    ASSERT_NE(server.port(), 0);
    settings_set_str_item("emule.nat_server_host", "127.0.0.1");
    settings_set_int_item("emule.nat_server_port", server.nat_port());
    run_on_engine([] { EXPECT_EQ(emule_nat_server_init(), 0); });
    std::string reg = server.wait("\"nat_register\"");
    // The declared 17 counts the opcode and the 16 hash bytes; the protocol byte and the u32
    // length before them bring the datagram to 22.
    EXPECT_NE(reg.find("\"length\": 22, \"declared\": 17, \"hash\": "
                       "\"101112131415161718191a1b1c1d1e1f\""),
              std::string::npos)
        << reg;
    ASSERT_TRUE(wait_for([] { return emule_nat_server_registered(); }));
    run_on_engine([&] { EXPECT_EQ(emule_nat_server_port(), server.nat_port()); });
    // At exactly 90 s the tick sends nothing; one second later it registers again.
    g_hand_clock_us += 90ull * 1000000;
    run_on_engine([] { emule_nat_server_tick(); });
    // Silence can only be shown by waiting in real time, so the bound is cut to 500 ms from the
    // default minute.
    EXPECT_EQ(server.wait("\"nat_register\"", 500), "");
    g_hand_clock_us += 1000000;
    run_on_engine([] { emule_nat_server_tick(); });
    EXPECT_NE(server.wait("\"nat_register\""), "");
}

TEST_F(EmuleServer, NatRegistrationWithoutServerFails)
{
    // This test sets no NAT server. The init call still returns 0, and the lack shows only when
    // something is sent.
    run_on_engine([] {
        EXPECT_EQ(emule_nat_server_init(), 0);
        char *data = static_cast<char *>(malloc(4));
        EXPECT_EQ(emule_nat_server_send(data, 4), EMULE_SERVER_ERR_NOT_CONFIGURED);
    });
}

} // namespace
