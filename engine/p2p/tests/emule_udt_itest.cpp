// The reliable-UDP device on 127.0.0.1, with the test playing the NAT
// traversal server and a relay between two devices of one engine: A reaches
// a peer with hash X, B the peer with this client's own hash; the relay makes
// A's datagrams reach the engine from one port (B's peer) and B's from
// another (A's peer), giving B's pings A's peer hash. The relay drops,
// reorders and duplicates data deterministically; retransmission runs on the
// injected clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "asyn_frame.h"
#include "emule_device.h"
#include "emule_local.h"
#include "emule_server.h"
#include "emule_tag.h"
#include "emule_udp.h"
#include "engine_call.h"
#include "hand_clock.h"
#include "ov_host_ops.h"
#include "ov_os.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "socket_proxy.h"
#include "udp_peer.h"
#include "wait_until.h"

namespace
{

std::mutex g_events_lock;
std::vector<std::string> g_events; // "owner:event:status[:length]"
std::string g_received;

void event(uintptr_t owner, const std::string &what, int32_t status, uint32_t length = 0)
{
    std::lock_guard<std::mutex> guard(g_events_lock);
    g_events.push_back(std::to_string(owner) + ":" + what + ":" + std::to_string(status) +
                       (length ? ":" + std::to_string(length) : ""));
}

const EMULE_DEVICE_CALLBACKS k_callbacks = {
    [](uintptr_t o, int32_t s) { event(o, "connected", s); },
    [](uintptr_t o, int32_t s, char *, uint32_t n) { event(o, "sent", s, n); },
    [](uintptr_t o, int32_t s, char *, uint32_t n) { event(o, "command", s, n); },
    [](uintptr_t o, int32_t s, char *b, uint32_t n) {
        if (s == 0) {
            std::lock_guard<std::mutex> guard(g_events_lock);
            g_received.assign(b, n);
        }
        event(o, "data", s, n);
    },
    [](uintptr_t o) { event(o, "closed", 0); },
    [](uintptr_t o, int32_t s) { event(o, "error", s); },
};

int32_t start_udt_modules(void *)
{
    int ret = init_socket_proxy_module();
    if (ret == 0)
        ret = emule_init_memory_slab();
    if (ret == 0)
        ret = emule_create_udp_device();
    if (ret == 0)
        ret = emule_udp_recvfrom();
    if (ret == 0)
        ret = emule_local_peer_init();
    return ret == 0 ? emule_nat_server_init() : ret;
}

int32_t stop_udt_modules(void *)
{
    emule_nat_server_uninit();
    emule_local_peer_uninit();
    emule_uninit_memory_slab();
    return uninit_socket_proxy_module();
}

const std::string k_own(reinterpret_cast<const char *>(
                            "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f"),
                        16);
const std::string k_x(16, '\xA5');

std::string u32le(uint32_t v)
{
    return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)};
}

uint32_t u32_at(const std::string &s, size_t at)
{
    return (uint8_t)s[at] | (uint8_t)s[at + 1] << 8 | (uint8_t)s[at + 2] << 16 |
           (uint32_t)(uint8_t)s[at + 3] << 24;
}

std::string packet(uint8_t opcode, const std::string &payload)
{
    return "\xF1" + u32le((uint32_t)payload.size() + 1) + (char)opcode + payload;
}

bool has_event(const std::string &e)
{
    std::lock_guard<std::mutex> guard(g_events_lock);
    for (const std::string &x : g_events)
        if (x == e)
            return true;
    return false;
}

class EmuleUdt : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        ASSERT_EQ(settings_initialize(), 0);
        use_hand_clock(1000000);
        settings_set_int_item("emule.udp_socket_port", 0);
        settings_set_str_item("emule.userid", "EBESExQVFhcYGRobHB0eHw==");
        settings_set_str_item("emule.nat_server_host", "127.0.0.1");
        settings_set_int_item("emule.nat_server_port", nat_.port());
        g_events.clear();
        g_received.clear();
        ASSERT_EQ(start_asyn_frame(start_udt_modules, nullptr, stop_udt_modules, nullptr), 0);
        run_on_engine([&] { port_ = emule_udp_port(); });
    }
    void TearDown() override
    {
        run_on_engine([&] {
            for (EMULE_SOCKET_DEVICE *d : {a_, b_})
                if (d) {
                    emule_socket_device_close(d);
                    emule_socket_device_destroy(d);
                }
            emule_close_udp_device();
        });
        // The cancelled receive closes the socket on a later turn.
        wait_until([] {
            int32_t sock = 0;
            run_on_engine([&] { sock = emule_udp_socket(); });
            return sock < 0;
        });
        stop_asyn_frame();
        ov_set_clock_source(nullptr);
        settings_uninitialize();
        ov_host_reset();
        gq_os_uninit();
    }
    EMULE_SOCKET_DEVICE *connect(uintptr_t owner, const std::string &hash)
    {
        EMULE_SOCKET_DEVICE *d = nullptr;
        int ret = -5;
        run_on_engine([&] {
            ret = emule_socket_device_create(&d, EMULE_DEVICE_UDT, nullptr, &k_callbacks, owner);
            if (ret == 0)
                ret = emule_socket_device_connect(d, 0, 0, (const uint8_t *)hash.data());
        });
        EXPECT_EQ(ret, 0);
        return d;
    }
    // The next datagram with this opcode (others are skipped).
    static std::string next(UdpPeer &peer, uint8_t opcode, int ms = 3000)
    {
        for (int i = 0; i < 20; ++i) {
            std::string d = peer.recv(ms);
            if (d.empty())
                return d;
            if (d.size() >= 6 && (uint8_t)d[5] == opcode)
                return d;
        }
        return "";
    }
    void advance(uint64_t ms)
    {
        g_hand_clock_us += ms * 1000;
        run_on_engine([] {}); // wakes the loop, which runs the timers that fell due
    }
    static bool wait_event(const std::string &e)
    {
        return wait_until([&e] { return has_event(e); });
    }
    // A to B through r1 → r2 and back, B's pings carrying A's peer hash.
    void connect_pair()
    {
        a_ = connect(1, k_x);
        std::string request = next(nat_, 0xE9);
        ASSERT_EQ(request.size(), 42u);
        EXPECT_EQ(request.substr(6, 16), k_own);
        EXPECT_EQ(request.substr(26, 16), k_x);
        conn_a_ = u32_at(request, 22);
        std::string answer =
            packet(0xE9, std::string("\x7F\x00\x00\x01", 4) + (char)(r1_.port() >> 8) +
                             (char)r1_.port() + k_x + u32le(0));
        // Only the NAT traversal server's port may name the peer.
        stranger_.send(port_, answer);
        EXPECT_EQ(next(r1_, 0xE2, 200), "");
        nat_.send(port_, answer);
        std::string ping = next(r1_, 0xE2);
        EXPECT_EQ(ping, packet(0xE2, k_own + u32le(conn_a_)));
        b_ = connect(2, k_own);
        EXPECT_NE(next(nat_, 0xE9), "");
        r2_.send(port_, ping);
        ASSERT_TRUE(wait_event("2:connected:0"));
        std::string pong = next(r2_, 0xE2);
        ASSERT_EQ(pong.size(), 26u);
        conn_b_ = u32_at(pong, 22);
        r1_.send(port_, packet(0xE2, k_x + u32le(conn_b_)));
        ASSERT_TRUE(wait_event("1:connected:0"));
    }
    // Relays until done holds; data from A is dropped, held back and
    // repeated by its sequence number, the first time it is seen.
    bool relay(const std::function<bool()> &done)
    {
        std::set<uint32_t> seen;
        std::string held;
        for (int round = 0; round < 3000 && !done(); ++round) {
            bool quiet = true;
            for (std::string d = r1_.recv(5); !d.empty(); d = r1_.recv(5)) {
                quiet = false;
                if ((uint8_t)d[5] != 0xEA || d.size() < 14) {
                    r2_.send(port_, d);
                    continue;
                }
                uint32_t seq = u32_at(d, 10);
                bool first = seen.insert(seq).second;
                if (first && seq % 7 == 3)
                    continue; // lost
                if (first && seq % 5 == 0 && held.empty()) {
                    held = d; // overtaken by the next one
                    continue;
                }
                r2_.send(port_, d);
                if (first && seq % 11 == 0)
                    r2_.send(port_, d);
                if (!held.empty()) {
                    r2_.send(port_, held);
                    held.clear();
                }
            }
            for (std::string d = r2_.recv(5); !d.empty(); d = r2_.recv(5)) {
                quiet = false;
                r1_.send(port_, d);
            }
            if (quiet)
                advance(400);
        }
        return done();
    }
    UdpPeer nat_, r1_, r2_, stranger_;
    uint16_t port_ = 0;
    uint32_t conn_a_ = 0, conn_b_ = 0;
    EMULE_SOCKET_DEVICE *a_ = nullptr, *b_ = nullptr;
};

TEST_F(EmuleUdt, ConnectsThroughTheServerAndDeliversInOrderOverALossyPath)
{
    connect_pair();
    std::string small(3000, 's');
    std::string big(150000, 0);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = (char)(i * 7 + i / 251);
    // A stranger's data under A's number and malformed packets from B's
    // own peer are dropped; were any taken, what B reads would differ.
    stranger_.send(port_, packet(0xEA, u32le(conn_a_) + u32le(1) + "EVIL"));
    for (const std::string &bad :
         {std::string("\xF1\x01"), std::string("\xF1\xFF\xFF\xFF\x7F\xEA", 6),
          packet(0xEA, u32le(conn_a_) + u32le(1)),
          packet(0xEA, u32le(conn_a_ + 1) + u32le(1) + "x"), packet(0xEA, u32le(conn_a_)),
          packet(0xEB, u32le(conn_b_)), packet(0xE2, "short"), packet(0xE9, "tiny"),
          packet(0x77, "unknown")})
        r2_.send(port_, bad);
    char *recv_buffer = new char[small.size() + big.size()];
    run_on_engine([&] {
        EXPECT_EQ(
            emule_socket_device_recv(b_, recv_buffer, (uint32_t)(small.size() + big.size()), true),
            0);
        EXPECT_EQ(emule_socket_device_send(a_, &small[0], (uint32_t)small.size()), 0);
    });
    // 3,000 bytes are 1,286 + 1,286 + 428: the initial windows let one go.
    std::string first = next(r1_, 0xEA);
    ASSERT_EQ(first.size(), 14u + 1286u);
    EXPECT_EQ(u32_at(first, 6), conn_a_);
    EXPECT_EQ(u32_at(first, 10), 1u);
    EXPECT_EQ(r1_.recv(200), "");
    r2_.send(port_, first);
    std::string ack = next(r2_, 0xEB);
    EXPECT_EQ(ack, packet(0xEB, u32le(conn_b_) + u32le(1) + u32le(24576 - 1286)));
    r1_.send(port_, ack);
    run_on_engine([&] { emule_socket_device_send(a_, &big[0], (uint32_t)big.size()); });
    ASSERT_TRUE(relay([] { return has_event("2:data:0:153000"); }));
    EXPECT_TRUE(g_received == small + big);
    delete[] recv_buffer;
    EXPECT_TRUE(has_event("1:sent:0:3000"));
    EXPECT_TRUE(has_event("1:sent:0:150000"));
    EXPECT_FALSE(has_event("2:error:-1"));

    // A keepalive after 20 s carries no payload and changes nothing.
    advance(21000);
    std::string keepalive = next(r1_, 0xE2);
    EXPECT_EQ(keepalive, packet(0xE2, ""));
    r2_.send(port_, keepalive);

    // Closing reports what is still queued as cancelled, then closed.
    std::string tail(20000, 't');
    run_on_engine([&] {
        emule_socket_device_send(a_, &tail[0], (uint32_t)tail.size());
        emule_socket_device_send(a_, &small[0], (uint32_t)small.size());
        EXPECT_EQ(emule_socket_device_close(a_), 0);
        EXPECT_EQ(emule_socket_device_send(a_, &small[0], 10), EMULE_DEVICE_ERR_STATE);
        emule_socket_device_destroy(a_);
        a_ = nullptr;
    });
    EXPECT_TRUE(has_event("1:sent:-2:20000"));
    EXPECT_TRUE(has_event("1:sent:-2:3000"));
    EXPECT_TRUE(has_event("1:closed:0"));
    EXPECT_FALSE(has_event("1:error:-2"));
    // The peer hash is free again.
    a_ = connect(1, k_x);
}

TEST_F(EmuleUdt, TraversalGivesUpAfterEightRequestsOrWhenTheServerRefuses)
{
    a_ = connect(1, k_x);
    int requests = 0;
    while (!next(nat_, 0xE9, 300).empty()) {
        ++requests;
        advance(4000);
    }
    EXPECT_EQ(requests, 8);
    EXPECT_TRUE(wait_event("1:connected:-1"));
    EXPECT_TRUE(wait_event("1:error:-1"));

    std::string y(16, '\x33');
    b_ = connect(2, y);
    EXPECT_NE(next(nat_, 0xE9), "");
    stranger_.send(port_, packet(0xE5, std::string(1, '\0') + y)); // not the server: ignored
    nat_.send(port_, packet(0xE5, std::string(1, '\0') + y));
    EXPECT_TRUE(wait_event("2:connected:-1"));
    std::lock_guard<std::mutex> guard(g_events_lock);
    EXPECT_EQ(std::count(g_events.begin(), g_events.end(), "2:connected:-1"), 1);
}

} // namespace
