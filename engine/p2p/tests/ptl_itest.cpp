// The transport on real sockets on 127.0.0.1, two endpoints in one engine:
// TCP connect, accept and transfer; reliable UDP through a loopback relay
// that drops and reorders datagrams by a fixed rule, with a bulk transfer
// delivered whole and in order; reset, SYN exhaustion, the acceptor's
// checks and connect types, and datagrams from strangers. Timers run on the
// injected clock.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_super_node_process.h"
#include "ov_byte_order.h"
#include "ov_mem.h"
#include "ptl_sn.h"
#include "ptl_test_env.h"
#include "socket_proxy.h"
#include "wait_until.h"

namespace
{

// ---- a peer of the test: bytes to send and bytes received -------------------

struct Peer {
    PTL_DEVICE *device = nullptr;
    int connected = -100;
    std::string first_command; // prepended to what it sends
    std::string outgoing;
    size_t sent = 0;
    bool sending = false;
    std::string incoming;
    size_t expected = 0;
    std::vector<char> chunk = std::vector<char>(65536);
    std::vector<int32_t> errors;
    int closed = 0;
};

Peer g_client, g_server;
std::vector<std::string> g_first_commands;
std::vector<uint32_t> g_accepted_types;

Peer *peer_of(PTL_DEVICE *device)
{
    return static_cast<Peer *>(device->user);
}

void send_more(Peer *p)
{
    if (p->sending || p->sent >= p->outgoing.size())
        return;
    uint32_t length = uint32_t(std::min<size_t>(p->outgoing.size() - p->sent, 300000));
    uint32_t total = length, offset = 0;
    char *buffer = nullptr;
    ASSERT_EQ(ptl_malloc_cmd_buffer(&buffer, &total, &offset, p->device), 0);
    std::memcpy(buffer + offset, p->outgoing.data() + p->sent, length);
    p->sent += length;
    p->sending = ptl_send(p->device, buffer, total) == 0;
}

void recv_more(Peer *p)
{
    if (p->incoming.size() >= p->expected)
        return;
    uint32_t want = uint32_t(std::min(p->expected - p->incoming.size(), p->chunk.size()));
    if (ptl_recv_data(p->device, p->chunk.data(), want) != 0)
        p->errors.push_back(-999);
}

void on_connected(int32_t error, PTL_DEVICE *device)
{
    Peer *p = peer_of(device);
    p->connected = error;
    if (error == 0) {
        send_more(p);
        recv_more(p);
    }
}

void on_sent(int32_t error, PTL_DEVICE *device, uint32_t)
{
    Peer *p = peer_of(device);
    p->sending = false;
    if (error != 0)
        p->errors.push_back(error);
    else
        send_more(p);
}

void on_data(int32_t error, PTL_DEVICE *device, uint32_t length)
{
    Peer *p = peer_of(device);
    if (error != 0) {
        p->errors.push_back(error);
        return;
    }
    p->incoming.append(p->chunk.data(), length);
    recv_more(p);
}

void on_closed(PTL_DEVICE *device)
{
    ++peer_of(device)->closed;
}

// Where a transfer stands, for the message of a test that fails.
std::string describe(const char *name, const Peer &p)
{
    std::string s = std::string(name) + ": connected " + std::to_string(p.connected) + ", sent " +
                    std::to_string(p.sent) + "/" + std::to_string(p.outgoing.size()) +
                    (p.sending ? " (sending)" : "") + ", received " +
                    std::to_string(p.incoming.size()) + "/" + std::to_string(p.expected) +
                    ", closed " + std::to_string(p.closed) + ", errors";
    for (int32_t e : p.errors)
        s += " " + std::to_string(e);
    return s + "\n";
}

std::string describe_peers(void)
{
    return describe("client", g_client) + describe("server", g_server) + "engine clock " +
           std::to_string(g_ptl_clock_us.load() / 1000) + " ms\n";
}

const PTL_DEVICE_CALLBACKS k_peer_callbacks = {on_connected, on_sent, on_data,
                                               on_data,      on_data, on_closed};

// The acceptor's handler: the server peer takes every connection it is given.
int take_connection(PTL_ACCEPT_DATA *record, const char *command, uint32_t length)
{
    g_first_commands.emplace_back(command, length);
    g_accepted_types.push_back(record->device->connect_type);
    g_server.device = record->device;
    record->device = nullptr;
    g_server.device->user = &g_server;
    g_server.device->callbacks = &k_peer_callbacks;
    send_more(&g_server);
    recv_more(&g_server);
    return 0;
}

// A first command: version 59, length of what follows, id 100, the body.
std::string first_command(const std::string &body)
{
    std::string c(9, '\0');
    ov_store_le32(reinterpret_cast<uint8_t *>(&c[0]), 59);
    ov_store_le32(reinterpret_cast<uint8_t *>(&c[4]), uint32_t(body.size() + 1));
    c[8] = char(100);
    return c + body;
}

std::string pattern(size_t size)
{
    std::string s(size, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

// ---- sockets of the test thread -----------------------------------------

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

class UdpSocket
{
  public:
    UdpSocket()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = loopback(0);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpSocket() { close(fd_); }
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    void send(uint16_t to, const std::string &data)
    {
        sockaddr_in a = loopback(to);
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // Waits at most timeout_ms for a datagram (the default only bounds a test
    // that fails anyway); 0 takes one only if it is already there.
    std::string recv(int timeout_ms = 60000)
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return "";
        char buffer[2048];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : "";
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

bool readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

class Relay;
// The relay of the running test, if any: what it holds is on its way.
Relay *g_relay = nullptr;

// Forwards every datagram back to the engine's UDP port: both endpoints of a
// link live in the engine, and each sees the relay as its peer. In lossy mode
// datagram n is dropped when n % 29 == 7 and held back until after the next
// one when n % 13 == 4 (or until 2 ms pass without one); in silent mode
// everything is dropped.
class Relay
{
  public:
    enum Mode { PASS, LOSSY, SILENT };
    explicit Relay(uint16_t engine_port) : engine_port_(engine_port)
    {
        thread_ = std::thread([this] { run(); });
        g_relay = this;
    }
    ~Relay()
    {
        g_relay = nullptr;
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return socket_.port(); }
    void mode(Mode m) { mode_ = m; }
    uint32_t dropped() const { return dropped_; }
    // Nothing waits in the relay: none unread, none held back. A datagram is
    // read and passed on under the lock, so none is between the two.
    bool quiet()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return held_.empty() && !readable(socket_.fd());
    }

  private:
    void run()
    {
        while (!stop_) {
            pollfd p = {socket_.fd(), POLLIN, 0};
            bool ready = poll(&p, 1, 2) == 1;
            std::lock_guard<std::mutex> guard(lock_);
            if (ready)
                pass(socket_.recv(0));
            else
                release();
        }
    }
    void pass(const std::string &d)
    {
        if (d.empty())
            return;
        uint32_t n = ++count_;
        Mode m = mode_;
        if (m == SILENT || (m == LOSSY && n % 29 == 7)) {
            ++dropped_;
            return;
        }
        if (m == LOSSY && n % 13 == 4 && held_.empty()) {
            held_ = d;
            return;
        }
        socket_.send(engine_port_, d);
        release();
    }
    void release()
    {
        if (!held_.empty())
            socket_.send(engine_port_, held_);
        held_.clear();
    }

    UdpSocket socket_;
    uint16_t engine_port_;
    std::mutex lock_;
    std::string held_; // under lock_
    std::atomic<Mode> mode_{PASS};
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> count_{0};
    std::atomic<uint32_t> dropped_{0};
    std::thread thread_;
};

int32_t start_ptl_modules(void *)
{
    return init_socket_proxy_module();
}

int32_t stop_ptl_modules(void *)
{
    uninit_ptl_modular();
    return uninit_socket_proxy_module();
}

// Whether nothing is on its way through the engine's UDP socket: no datagram
// waits unread in it, and no send of the engine is still out (the standing
// receive is its one operation). On the engine thread.
bool engine_udp_quiet(void)
{
    int32_t sock = ptl_get_global_udp_socket();
    if (sock <= 0)
        return true;
    uint32_t ops = 0;
    socket_proxy_peek_op_count(sock, DEVICE_UDP, &ops);
    return ops <= 1 && !readable(sock);
}

// Descriptors open in the process: the engine's sockets among them.
size_t open_descriptors(void)
{
    size_t n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

class PtlTransport : public PtlEnv
{
  protected:
    void SetUp() override
    {
        PtlEnv::SetUp();
        started = false;
        g_client = Peer{};
        g_server = Peer{};
        g_first_commands.clear();
        g_accepted_types.clear();
    }
    void start()
    {
        ASSERT_EQ(start_asyn_frame(start_ptl_modules, nullptr, stop_ptl_modules, nullptr), 0);
        // The transport starts on the running engine, so that the descriptors
        // it opens are told apart from the engine's own.
        descriptors_before = open_descriptors();
        int ret = -1;
        run_on_engine([&] {
            ret = init_ptl_modular();
            ptl_regiest_p2p_accept_func(take_connection);
            udp_port = ptl_get_local_udp_port();
            tcp_port = ptl_get_local_tcp_port();
        });
        started = true;
        ASSERT_EQ(ret, 0);
    }
    void TearDown() override
    {
        if (started) {
            run_on_engine([] {
                for (Peer *p : {&g_client, &g_server})
                    if (p->device && ptl_close_device(p->device) == 0)
                        ptl_destroy_device(p->device);
                uninit_ptl_modular();
            });
            // Cancelled socket operations come back before the engine stops:
            // the transport closes each socket once its last one is back.
            EXPECT_TRUE(wait_until([&] { return open_descriptors() <= descriptors_before; }));
            EXPECT_EQ(stop_asyn_frame(), 0);
        }
        PtlEnv::TearDown();
    }
    // client connects to the engine itself with the given capability.
    int connect_client(uint8_t capability, uint16_t to_udp_port, const std::string &first,
                       const std::string &outgoing)
    {
        int ret = -5;
        g_client.outgoing = first + outgoing;
        run_on_engine([&] {
            ret = ptl_create_device(&g_client.device, &g_client, &k_peer_callbacks);
            uint8_t gcid[20] = {};
            if (ret == 0)
                ret = ptl_connect(g_client.device, capability, gcid, 0, k_ptl_peer_id,
                                  ov_inet_addr("127.0.0.1"), tcp_port, to_udp_port);
            connected_at_return = g_client.connected;
        });
        return ret;
    }
    // Runs the engine until done: each round lets what is on its way arrive
    // (settle), then moves the clock a step, so that the engine's timers
    // never run ahead of datagrams still travelling, however slowly the
    // machine moves them. Over TCP, where only time-outs run on the clock,
    // step_ms is 0: the clock stays. The real-time bound only ends a failing
    // test.
    bool run_until(const std::function<bool()> &done, uint32_t step_ms = 30)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (std::chrono::steady_clock::now() < end) {
            settle();
            bool finished = false;
            run_on_engine([&] { finished = done(); });
            if (finished)
                return true;
            if (step_ms)
                advance_ms(step_ms);
        }
        return false;
    }
    // Waits until nothing is on its way between the engine and the relay
    // (twice in a row: a datagram taken between two looks may have answered
    // one), then two whole engine turns: the completions it was handed and
    // the timers due, then what they posted.
    virtual void settle()
    {
        auto quiet = [] {
            bool engine = false;
            run_on_engine([&] { engine = engine_udp_quiet(); });
            return engine && (!g_relay || g_relay->quiet());
        };
        EXPECT_TRUE(wait_until([&] { return quiet() && quiet(); }));
        settle_engine();
        settle_engine();
    }

    bool started = false;
    size_t descriptors_before = 0;
    int connected_at_return = 0;
    uint16_t udp_port = 0;
    uint16_t tcp_port = 0;
};

TEST_F(PtlTransport, TcpConnectAcceptAndBothWays)
{
    start();
    ASSERT_NE(tcp_port, 0);
    std::string up = pattern(300000), down = pattern(70000).substr(1000);
    g_server.outgoing = down;
    g_server.expected = up.size();
    g_client.expected = down.size();
    ASSERT_EQ(connect_client(0x00, udp_port, first_command("hello"), up), 0);
    uint32_t type = 0;
    run_on_engine([&] { type = g_client.device->connect_type; });
    EXPECT_EQ(type, PTL_CONNECT_TCP);
    ASSERT_TRUE(run_until(
        [] {
            return g_server.incoming.size() == g_server.expected &&
                   g_client.incoming.size() == g_client.expected;
        },
        0))
        << describe_peers();
    EXPECT_EQ(g_client.connected, 0);
    ASSERT_EQ(g_first_commands.size(), 1u);
    EXPECT_EQ(g_first_commands[0], first_command("hello"));
    EXPECT_EQ(g_accepted_types, std::vector<uint32_t>({PTL_CONNECT_ACCEPTED_TCP}));
    EXPECT_TRUE(g_server.incoming == up);
    EXPECT_TRUE(g_client.incoming == down);
}

TEST_F(PtlTransport, TcpConnectFailureIsReportedAsSuch)
{
    start();
    // A port nobody listens on.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    uint16_t closed_port = ntohs(a.sin_port);
    close(fd);
    uint16_t saved = tcp_port;
    tcp_port = closed_port;
    ASSERT_EQ(connect_client(0x00, udp_port, "", ""), 0);
    tcp_port = saved;
    ASSERT_TRUE(run_until([] { return g_client.connected != -100; }, 0));
    EXPECT_EQ(g_client.connected, PTL_ERR_TCP_CONNECT);
}

TEST_F(PtlTransport, ReliableUdpDeliversABulkBufferThroughLossAndReordering)
{
    start();
    ASSERT_NE(udp_port, 0);
    Relay relay(udp_port);
    relay.mode(Relay::LOSSY);
    std::string bulk = pattern(4 * 1024 * 1024 + 333);
    std::string first = first_command(std::string(20, 'p'));
    g_server.expected = bulk.size();
    ASSERT_EQ(connect_client(0x40, relay.port(), first, bulk), 0);
    uint32_t type = 0;
    run_on_engine([&] { type = g_client.device->connect_type; });
    EXPECT_EQ(type, PTL_CONNECT_UDT);
    ASSERT_TRUE(run_until([] { return g_server.incoming.size() == g_server.expected; }))
        << describe_peers();
    EXPECT_EQ(g_client.connected, 0);
    ASSERT_EQ(g_first_commands.size(), 1u);
    EXPECT_EQ(g_first_commands[0], first);
    EXPECT_EQ(g_accepted_types, std::vector<uint32_t>({PTL_CONNECT_ACCEPTED_UDT}));
    EXPECT_TRUE(g_server.incoming == bulk);
    EXPECT_GT(relay.dropped(), 50u);
    EXPECT_TRUE(g_server.errors.empty());

    // The client closes: the server's pending receive sees the reset.
    g_server.expected += 10;
    run_on_engine([] { recv_more(&g_server); });
    run_on_engine([] {
        EXPECT_EQ(ptl_close_device(g_client.device), 0);
        ptl_destroy_device(g_client.device);
        g_client.device = nullptr;
    });
    relay.mode(Relay::PASS);
    ASSERT_TRUE(run_until([] { return !g_server.errors.empty(); }));
    EXPECT_EQ(g_server.errors[0], PTL_ERR_PEER_RESET);
}

TEST_F(PtlTransport, UnansweredSynsFailTheOpenAfterElevenSyns)
{
    start();
    UdpSocket silent;
    ASSERT_EQ(connect_client(0x40, silent.port(), "", ""), 0);
    // A SYN every 4000 ms; the open fails on the timer's eleventh round
    // (the engine's timers may each run up to a wheel turn late).
    uint32_t elapsed = 0;
    while (g_client.connected == -100 && elapsed < 60000) {
        run_for_ms(20, 20);
        elapsed += 20;
    }
    EXPECT_EQ(g_client.connected, PTL_ERR_CONNECT_FAILED);
    EXPECT_GE(elapsed, 44000u);
    EXPECT_LT(elapsed, 46000u);
    settle();
    int syns = 0;
    for (std::string d = silent.recv(0); !d.empty(); d = silent.recv(0)) {
        EXPECT_EQ(d.size(), size_t(UDT_SYN_SIZE));
        ++syns;
    }
    EXPECT_EQ(syns, 11);
}

// Builds packets the way a peer would, from the published layout.
std::string ptl_le32(uint32_t v)
{
    std::string s(4, '\0');
    ov_store_le32(reinterpret_cast<uint8_t *>(&s[0]), v);
    return s;
}

std::string ptl_le16(uint16_t v)
{
    return std::string{char(v & 0xFF), char(v >> 8)};
}

std::string syn(uint32_t flag, uint16_t from, uint16_t to, uint32_t hash, uint32_t seq,
                uint32_t ack)
{
    return ptl_le32(59) + char(6) + ptl_le32(flag) + ptl_le16(from) + ptl_le16(to) +
           ptl_le32(hash) + ptl_le32(seq) + ptl_le32(ack) + ptl_le32(327680) + ptl_le32(0);
}

std::string data(uint16_t from, uint16_t to, uint32_t hash, uint32_t seq, uint32_t ack,
                 uint32_t number, const std::string &payload)
{
    return ptl_le32(59) + char(18) + ptl_le16(from) + ptl_le16(to) + ptl_le32(hash) +
           ptl_le32(seq) + ptl_le32(ack) + ptl_le32(327680) + ptl_le32(uint32_t(payload.size())) +
           ptl_le32(number) + payload;
}

std::string ctrl(uint8_t id, uint16_t from, uint16_t to, uint32_t hash)
{
    return ptl_le32(59) + char(id) + ptl_le16(from) + ptl_le16(to) + ptl_le32(hash);
}

uint32_t ptl_field(const std::string &packet, size_t offset)
{
    return ov_load_le32(reinterpret_cast<const uint8_t *>(packet.data()) + offset);
}

TEST_F(PtlTransport, IncomingSynBehindNatIsAcceptedAsTypeSixAndStrangersAreIgnored)
{
    local_ip("192.168.7.7");
    start();
    UdpSocket raw, stranger;
    const uint32_t hash = 0x0BADF00D, seq = 1000;
    raw.send(udp_port, syn(0, 77, 0, hash, seq, 0));
    std::string answer = raw.recv();
    ASSERT_EQ(answer.size(), size_t(UDT_SYN_SIZE));
    EXPECT_EQ(uint8_t(answer[4]), 6);
    EXPECT_EQ(ptl_field(answer, 5), 1u);                                              // answer flag
    EXPECT_EQ(ov_load_le16(reinterpret_cast<const uint8_t *>(answer.data()) + 9), 0); // its port
    EXPECT_EQ(ov_load_le16(reinterpret_cast<const uint8_t *>(answer.data()) + 11), 77);
    EXPECT_EQ(ptl_field(answer, 13), udt_hash_peerid(k_ptl_peer_id));
    EXPECT_EQ(ptl_field(answer, 21), seq + 1);
    uint32_t isn = ptl_field(answer, 17);
    // The handshake completes; a stranger's copy of the first command and a
    // stranger's reset are not taken.
    raw.send(udp_port, ptl_le32(59) + char(17) + ptl_le16(77) + ptl_le16(0) + ptl_le32(hash) +
                           ptl_le32(327680) + ptl_le32(seq + 1) + ptl_le32(isn + 1) + ptl_le32(0) +
                           ptl_le32(1) + ptl_le32(0));
    std::string cmd = first_command("abc");
    stranger.send(udp_port, data(77, 0, hash, seq + 1, isn + 1, 1, first_command("xyz")));
    stranger.send(udp_port, ctrl(7, 77, 0, hash));
    settle();
    run_for_ms(60);
    raw.send(udp_port, data(77, 0, hash, seq + 1, isn + 1, 1, cmd));
    ASSERT_TRUE(run_until([] { return !g_first_commands.empty(); }));
    run_for_ms(1100); // the delayed acknowledgement falls due
    EXPECT_EQ(g_first_commands[0], cmd);
    EXPECT_EQ(g_accepted_types, std::vector<uint32_t>({PTL_CONNECT_ACCEPTED_UDT_NAT}));
    EXPECT_TRUE(g_server.errors.empty());
    // The peer is acknowledged: the acknowledgement names the next byte.
    settle();
    std::string ack;
    for (std::string d = raw.recv(0); !d.empty(); d = raw.recv(0))
        if (uint8_t(d[4]) == 17)
            ack = d;
    ASSERT_GE(ack.size(), size_t(UDT_ACK_BASE));
    EXPECT_EQ(ptl_field(ack, 21), seq + 1 + uint32_t(cmd.size()));
}

TEST_F(PtlTransport, ASlowReaderShutsTheWindowAndReopensIt)
{
    // More receive buffers than the window needs: the window closes first.
    settings_set_int_item("ptl_setting.max_udp_buffer_num", 400);
    start();
    Relay relay(udp_port);
    std::string bulk = pattern(1024 * 1024);
    ASSERT_EQ(connect_client(0x40, relay.port(), first_command("slow"), bulk), 0);
    auto server_window = [] {
        const PTL_DEVICE *d = g_server.device;
        return d && d->channel ? static_cast<const UDT_DEVICE *>(d->channel)->recv_window
                               : uint32_t(UDT_RECV_WINDOW);
    };
    ASSERT_TRUE(run_until([&] { return server_window() < UDT_MSS; }));
    // Nothing more arrives while nobody reads; then the reader catches up.
    run_for_ms(3000);
    run_on_engine([] {
        EXPECT_LT(g_server.incoming.size(), size_t(1));
        g_server.expected = 1024 * 1024;
        recv_more(&g_server);
    });
    ASSERT_TRUE(run_until([] { return g_server.incoming.size() == g_server.expected; }))
        << describe_peers();
    EXPECT_TRUE(g_server.incoming == bulk);
}

TEST_F(PtlTransport, HalfOpenIncomingLinksAreBounded)
{
    start();
    UdpSocket flood;
    for (uint16_t port = 1; port <= PTL_MAX_ACCEPT_RECORDS + 36; ++port)
        flood.send(udp_port, syn(0, port, 0, 0x1111, 1, 0));
    // Once the engine has read every SYN and sent what it answers, exactly
    // the answers the records allow are there.
    settle();
    uint32_t answers = 0;
    while (!flood.recv(0).empty())
        ++answers;
    EXPECT_EQ(answers, uint32_t(PTL_MAX_ACCEPT_RECORDS));
}

TEST_F(PtlTransport, MalformedDatagramsAreDropped)
{
    start();
    int results[4] = {};
    run_on_engine([&] {
        char old[] = "\x29\x00\x00\x00\x12xxxxxxxx";
        char unknown[] = "\x3b\x00\x00\x00\xc8xxxxxxxx";
        char ignored[] = "\x3b\x00\x00\x00\x09xxxxxxxx";
        char short_data[] = "\x3b\x00\x00\x00\x12xxxxxxxxxxxxxxxxxxxx";
        bool kept = false;
        results[0] = ptl_handle_recv_cmd(old, 13, 1, 1, &kept);
        results[1] = ptl_handle_recv_cmd(unknown, 13, 1, 1, &kept);
        results[2] = ptl_handle_recv_cmd(ignored, 13, 1, 1, &kept);
        results[3] = ptl_handle_recv_cmd(short_data, 25, 1, 1, &kept);
    });
    EXPECT_EQ(results[0], PTL_ERR_OLD_VERSION);
    EXPECT_EQ(results[1], PTL_ERR_UNKNOWN_COMMAND);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(results[3], -1);
    // On the socket: junk of every size, then a link still opens.
    UdpSocket junk;
    for (size_t size : {0, 1, 4, 5, 13, 33, 36, 37, 1440, 1600}) {
        std::string d = pattern(size);
        if (size >= 5) {
            d.replace(0, 4, ptl_le32(59));
            d[4] = char(size % 2 ? 18 : 6);
        }
        junk.send(udp_port, d);
    }
    junk.send(udp_port, syn(5, 1, 0, 2, 3, 0)); // a flag that is neither
    settle();
    EXPECT_EQ(junk.recv(0), "");
    Relay relay(udp_port);
    g_server.expected = 5000;
    ASSERT_EQ(connect_client(0x40, relay.port(), first_command("ok"), pattern(5000)), 0);
    ASSERT_TRUE(run_until([] { return g_server.incoming.size() == g_server.expected; }))
        << describe_peers();
}

TEST_F(PtlTransport, AcceptorDropsOldOrOversizedFirstCommands)
{
    start();
    struct Case {
        uint32_t version;
        uint32_t length;
    };
    for (Case c : {Case{41, 5}, Case{256, 5}, Case{59, 300}, Case{59, 0}}) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = loopback(tcp_port);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        std::string cmd =
            ptl_le32(c.version) + ptl_le32(c.length) + char(100) + std::string(8, 'x');
        ASSERT_EQ(::send(fd, cmd.data(), cmd.size(), 0), ssize_t(cmd.size()));
        // The engine closes the connection without an answer.
        bool closed = run_until(
            [&] {
                pollfd p = {fd, POLLIN, 0};
                char b;
                return poll(&p, 1, 0) == 1 && ::recv(fd, &b, 1, MSG_DONTWAIT) <= 0;
            },
            0);
        EXPECT_TRUE(closed) << c.version << " " << c.length;
        close(fd);
    }
    EXPECT_TRUE(g_first_commands.empty());
}

TEST_F(PtlTransport, WapNetworkHasNoSocketsAndNoUdp)
{
    ov_set_net_type(OV_NET_TYPE_WAP);
    start();
    EXPECT_EQ(tcp_port, 0);
    EXPECT_EQ(udp_port, 0);
    int32_t sock = 0;
    int ret = 0;
    run_on_engine([&] {
        sock = ptl_get_global_udp_socket();
        ret = ptl_connect(nullptr, 0x40, nullptr, 0, k_ptl_peer_id, 0, 0, 0);
    });
    EXPECT_EQ(sock, -1);
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(connect_client(105, 0, "", ""), -1);
}

TEST_F(PtlTransport, BrokerAndPunchHoleFailLaterWithoutSuperNodes)
{
    start();
    ASSERT_EQ(connect_client(105, udp_port, "", ""), 0); // type 9: UDP broker
    EXPECT_EQ(connected_at_return, -100);
    ASSERT_TRUE(run_until([] { return g_client.connected != -100; }));
    EXPECT_EQ(g_client.connected, PTL_ERR_CONNECT_FAILED);
}

// ---- super nodes: a fake super-node server and super node on loopback ------

class PtlSuperNode : public PtlTransport
{
  protected:
    void start_with(const std::vector<std::string> &options)
    {
        node = std::make_unique<FakeSuperNode>(options);
        ASSERT_NE(node->server_port(), 0);
        settings_set_str_item("p2p_setting.net_server_addr", "127.0.0.1");
        settings_set_int_item("p2p_setting.net_server_port", node->server_port());
        start();
    }
    // Registered with the super node once its first ping was answered.
    void wait_registered()
    {
        ASSERT_NE(await("\"ping\""), "");
        settle();
    }
    // The next event of the double that contains text (the engine serves its
    // sockets by itself meanwhile); empty only when none comes at all.
    std::string await(const std::string &text) { return node->wait(text, 60000); }
    // Events so far that contain text: after a settle, every command the
    // engine has sent is among them.
    size_t tally(const std::string &text)
    {
        settle();
        return node->count(text, 0);
    }
    // Besides the relay: the double has handled every command the engine
    // sent it, and the engine has taken the answers. The double handles one
    // datagram at a time, answering before it reads the next, and logs a
    // datagram too short for a command: a marker sent to each of its ports
    // behind the engine's commands shows up in its log after them.
    void settle() override
    {
        PtlTransport::settle();
        UdpSocket marker;
        marker.send(node->server_port(), "s");
        marker.send(node->node_port(), "nn");
        EXPECT_NE(await("\"short\", \"size\": 1}"), "");
        EXPECT_NE(await("\"short\", \"size\": 2}"), "");
        PtlTransport::settle();
    }
    // Moves the clock on in large steps, letting what each brings about
    // happen before the next.
    void jump_ms(uint32_t ms, uint32_t step = 1000)
    {
        for (uint32_t done = 0; done < ms; done += step) {
            advance_ms(step);
            settle();
        }
    }
    std::unique_ptr<FakeSuperNode> node;

    // A connection through the super node between two endpoints of the engine:
    // the client asks for the engine's own peer id, which is registered there.
    // step_ms: as for run_until (0 when the link is TCP).
    void expect_transfer(uint8_t capability, uint32_t want_type, uint32_t accepted_type,
                         uint32_t step_ms = 30)
    {
        std::string up = pattern(200000), down = pattern(30000);
        g_server.outgoing = down;
        g_server.expected = up.size();
        g_client.expected = down.size();
        ASSERT_EQ(connect_client(capability, 0, first_command("via"), up), 0);
        uint32_t type = 0;
        run_on_engine([&] { type = g_client.device->connect_type; });
        EXPECT_EQ(type, want_type);
        ASSERT_TRUE(run_until(
            [] {
                return g_server.incoming.size() == g_server.expected &&
                       g_client.incoming.size() == g_client.expected;
            },
            step_ms))
            << describe_peers();
        EXPECT_EQ(g_client.connected, 0);
        ASSERT_EQ(g_first_commands.size(), 1u);
        EXPECT_EQ(g_first_commands[0], first_command("via"));
        EXPECT_EQ(g_accepted_types, std::vector<uint32_t>({accepted_type}));
        EXPECT_TRUE(g_server.incoming == up);
        EXPECT_TRUE(g_client.incoming == down);
    }
};

TEST_F(PtlSuperNode, RegistersPingsAndRegistersAgainAfterALogout)
{
    start_with({"--logout-after=3"});
    std::string first = await("get_my_sn");
    EXPECT_NE(first.find("\"flag\": 0"), std::string::npos) << first;
    EXPECT_NE(first.find(k_ptl_peer_id), std::string::npos);
    EXPECT_NE(first.find("\"size\": 29"), std::string::npos);
    std::string ping = await("\"count\": 1");
    EXPECT_NE(ping.find("\"size\": 39"), std::string::npos) << ping;
    settle();
    jump_ms(PTL_SN_PING_MS);
    EXPECT_NE(await("\"count\": 2"), "");
    settle();
    jump_ms(PTL_SN_PING_MS);
    EXPECT_NE(await("\"count\": 3"), "");
    // The super node logged this client out: it asks the server again.
    settle();
    std::string again = await("get_my_sn");
    EXPECT_NE(again.find("\"flag\": 1"), std::string::npos) << again;
    EXPECT_NE(again.find("SUPERNODE0000001"), std::string::npos);
    EXPECT_NE(again.find("\"size\": 49"), std::string::npos);
}

TEST_F(PtlSuperNode, UnansweredPingsLeadToANewRegistrationOnTheFifthCount)
{
    start_with({"--ping=silent"});
    wait_registered();
    for (int tick = 1; tick <= 3; ++tick)
        jump_ms(PTL_SN_PING_MS);
    EXPECT_NE(await("\"count\": 4"), "");
    EXPECT_EQ(tally("\"flag\": 1"), 0u);
    jump_ms(PTL_SN_PING_MS);
    std::string again = await("\"flag\": 1");
    EXPECT_NE(again.find("get_my_sn"), std::string::npos) << again;
}

TEST_F(PtlSuperNode, HolePunchingBehindNatConnectsThroughTheSuperNode)
{
    local_ip("192.168.7.7");
    start_with({});
    wait_registered();
    expect_transfer(105, PTL_CONNECT_PUNCH_HOLE, PTL_CONNECT_ACCEPTED_UDT_NAT);
    EXPECT_NE(await("get_peer_sn"), "");
    std::string call = await("\"call\"");
    EXPECT_NE(call.find("\"size\": 61"), std::string::npos) << call;
}

TEST_F(PtlSuperNode, UdpBrokerMakesThePeerConnectBack)
{
    start_with({});
    wait_registered();
    expect_transfer(105, PTL_CONNECT_UDP_BROKER, PTL_CONNECT_UDP_BROKER_PASSIVE);
    std::string broker = await("\"broker\"");
    EXPECT_NE(broker.find("\"id\": 134"), std::string::npos) << broker;
    EXPECT_NE(broker.find("\"size\": 55"), std::string::npos);
    EXPECT_NE(broker.find("\"port\": " + std::to_string(udp_port)), std::string::npos);
}

TEST_F(PtlSuperNode, TcpBrokerMakesThePeerConnectBack)
{
    start_with({});
    wait_registered();
    expect_transfer(OV_CAP_NATED, PTL_CONNECT_TCP_BROKER, PTL_CONNECT_TCP_BROKER_PASSIVE, 0);
    std::string broker = await("\"broker\"");
    EXPECT_NE(broker.find("\"id\": 130"), std::string::npos) << broker;
    EXPECT_NE(broker.find("\"size\": 35"), std::string::npos);
    EXPECT_NE(broker.find("\"port\": " + std::to_string(tcp_port)), std::string::npos);
}

struct Lookup {
    int32_t result = -100;
    uint32_t ip = 0;
    uint16_t port = 0;
};

void on_lookup(int32_t result, uint32_t ip, uint16_t port, void *user)
{
    Lookup *l = static_cast<Lookup *>(user);
    *l = Lookup{result, ip, port};
}

TEST_F(PtlSuperNode, LookupAnswersAndTheirCache)
{
    start_with({"--peer-sn=unknown"});
    Lookup first, second;
    int ret = -5;
    run_on_engine([&] { ret = ptl_get_peersn("PEERPEERPEERPEER", on_lookup, &first); });
    ASSERT_EQ(ret, 0);
    ASSERT_TRUE(run_until([&] { return first.result != -100; }));
    EXPECT_EQ(first.result, PTL_ERR_SUPER_NODE_UNKNOWN);
    // The refusal still filled the cache: the next lookup is answered from
    // it, on a later turn, without asking the server.
    run_on_engine([&] {
        ret = ptl_get_peersn("PEERPEERPEERPEER", on_lookup, &second);
        EXPECT_EQ(second.result, -100);
    });
    ASSERT_EQ(ret, 0);
    ASSERT_TRUE(run_until([&] { return second.result != -100; }));
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.ip, ov_inet_addr("127.0.0.1"));
    EXPECT_EQ(second.port, node->node_port());
    EXPECT_EQ(tally("get_peer_sn"), 1u);
}

// Answers that never come, or come malformed, end the lookup after five
// sends, 10 s apart on the engine clock.
TEST_F(PtlSuperNode, UnansweredOrMalformedLookupsFailAfterFiveSends)
{
    for (const char *mode : {"silent", "badid", "short"}) {
        SCOPED_TRACE(mode);
        start_with({std::string("--peer-sn=") + mode});
        Lookup l;
        run_on_engine([&] { ASSERT_EQ(ptl_get_peersn("PEERPEERPEERPEER", on_lookup, &l), 0); });
        for (int i = 0; i < 6 && l.result == -100; ++i) {
            EXPECT_NE(await("get_peer_sn"), "");
            jump_ms(PTL_SN_DEFAULT_REQ_TIMEOUT_MS);
        }
        EXPECT_EQ(l.result, -1);
        EXPECT_EQ(tally("get_peer_sn"), 0u); // all five were taken above
        TearDown();
        SetUp();
    }
}

TEST_F(PtlSuperNode, PunchFailsWhenTheTargetIsOfflineOrTheCallUnanswered)
{
    struct Case {
        const char *option;
        uint32_t calls;
    };
    for (Case c : {Case{"--call=offline", 1}, Case{"--call=silent", 3}}) {
        SCOPED_TRACE(c.option);
        local_ip("192.168.7.7");
        start_with({c.option});
        wait_registered();
        ASSERT_EQ(connect_client(105, 0, "", ""), 0);
        int connected = -100;
        for (int i = 0; i < 5 && connected == -100; ++i) {
            jump_ms(PTL_PUNCH_CALL_MS);
            run_on_engine([&] { connected = g_client.connected; });
        }
        EXPECT_EQ(connected, PTL_ERR_CONNECT_FAILED);
        EXPECT_EQ(tally("\"call\""), c.calls);
        TearDown();
        SetUp();
    }
}

TEST_F(PtlSuperNode, CommandsFromStrangersOrMalformedStartNothing)
{
    start_with({});
    wait_registered();
    UdpSocket stranger;
    std::string pid = ptl_le32(16) + std::string(k_ptl_peer_id, 16);
    std::string addr = "\x7f\x00\x00\x01";
    // Someone calls you, TCP broker and UDP broker, not from the super node.
    stranger.send(udp_port, ptl_le32(59) + char(4) + pid + addr + ptl_le16(stranger.port()) +
                                ptl_le16(5) + ptl_le32(0) + ptl_le16(0) + ptl_le16(0));
    stranger.send(udp_port, ptl_le32(59) + char(131) + ptl_le32(7) + addr + ptl_le16(tcp_port));
    stranger.send(udp_port,
                  ptl_le32(59) + char(135) + ptl_le32(7) + addr + ptl_le16(stranger.port()) + pid);
    settle();
    run_for_ms(6000, 500);
    settle();
    EXPECT_EQ(stranger.recv(0), "");
    EXPECT_TRUE(g_first_commands.empty());
    int results[6] = {};
    run_on_engine([&] {
        std::string bad_len = ptl_le32(59) + char(253) + ptl_le32(15) + std::string(16, 'x');
        std::string short_call = ptl_le32(59) + char(4) + pid + "\x7f\x00";
        std::string short_my_sn =
            ptl_le32(59) + char(254) + std::string(4, '\0') + ptl_le32(1) + pid;
        std::string old_peer_sn =
            ptl_le32(50) + char(255) + std::string(6, '\0') + pid + addr + ptl_le16(1);
        std::string short_broker = ptl_le32(59) + char(135) + ptl_le32(7) + addr + ptl_le16(1);
        std::string offline_short = ptl_le32(59) + char(252) + pid + pid;
        const std::string *cases[] = {&bad_len,     &short_call,   &short_my_sn,
                                      &old_peer_sn, &short_broker, &offline_short};
        for (int i = 0; i < 6; ++i) {
            std::string d = *cases[i];
            bool kept = false;
            results[i] = ptl_handle_recv_cmd(&d[0], uint32_t(d.size()), ov_inet_addr("127.0.0.1"),
                                             node->node_port(), &kept);
        }
    });
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(results[i], -1) << i;
}

} // namespace
