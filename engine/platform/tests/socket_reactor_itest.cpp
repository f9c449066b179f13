// The socket reactor against a loopback peer written with plain system calls.
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "asyn_engine_helper.h"
#include "asyn_params.h"
#include "ov_socket.h"
#include "socket_reactor.h"
#include "wait_until.h"

namespace
{

// Bytes waiting unread in a socket's receive queue.
int unread_bytes(int fd)
{
    // FIONREAD reports the count without consuming the bytes. A failed call gives -1, which a
    // caller's check for more than 0 also rejects.
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

} // namespace

// Gives each test a loopback listener and, through connect_engine_socket, an engine socket joined
// to peer_, a plain descriptor that the test thread reads and writes directly. Operations carry a
// tag in user_data, and wait_for picks out the callback by that tag. The connect uses tag 100, so
// tests take other tags and must count its record as the first one in records().
class SocketReactor : public EngineTest
{
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0 so that the kernel picks a free one; getsockname below fetches it.
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
        socklen_t len = sizeof(a);
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        // Kept in network order, the form in which the connect address takes it.
        port_ = a.sin_port;
    }
    void TearDown() override
    {
        // A test that closes the peer itself sets peer_ to -1, so the descriptor is not closed
        // twice.
        if (peer_ >= 0)
            close(peer_);
        close(listener_);
        EngineTest::TearDown(); // closes the engine's sockets left in the reactor
    }

    // Connects an engine socket to the listener through the reactor.
    int32_t connect_engine_socket()
    {
        int32_t s = -1;
        EXPECT_EQ(ov_create_socket(2, OV_SOCK_STREAM, 0, &s), 0);
        CONNECT_PARAM c = {};
        c.addr = OV_SOCKADDR{2, port_, htonl(INADDR_LOOPBACK)};
        EXPECT_EQ(post(info(s, OP_CONNECT, 100), &c, 5000), 0);
        // Blocks the test thread until the reactor has opened the connection; the engine's own
        // callback for the connect is awaited after that.
        peer_ = accept(listener_, nullptr, nullptr);
        EXPECT_EQ(wait_for(100).result, 0);
        return s;
    }

    // The operation code carries the device in its bits: with the DEVICE_UDP bit set it goes to
    // the UDP device, otherwise to TCP.
    static MSG_INFO info(int32_t fd, uint16_t op, uintptr_t tag)
    {
        MSG_INFO i = {};
        i.device_id = fd;
        i.device_type = (op & DEVICE_UDP) ? DEVICE_UDP : DEVICE_TCP;
        i.operation_type = op;
        i.user_data = tag;
        return i;
    }

    // With partial set, a receive completes with whatever has arrived; without it, the receive
    // waits until len bytes are in or the operation fails.
    int post_io(int32_t fd, uint16_t op, char *buf, uint32_t len, bool partial, uintptr_t tag,
                uint32_t timeout = MSG_NO_TIMEOUT)
    {
        SOCKET_IO_PARAM p = {buf, len, 0, partial ? 1u : 0u, nullptr};
        return post(info(fd, op, tag), &p, timeout);
    }

    int listener_ = -1;
    int peer_ = -1;
    uint16_t port_ = 0;
};

TEST_F(SocketReactor, ReceivesPartlyFullyAndUntilThePeerCloses)
{
    int32_t s = connect_engine_socket();
    // The counter is not reset for the test, so the checks below use differences from this value.
    uint32_t before = socket_tcp_device_recved_bytes();
    char partial[100], full[300], cut[100];
    ASSERT_EQ(post_io(s, OP_RECV, partial, sizeof(partial), true, 1), 0);
    ASSERT_EQ(send(peer_, "0123456789", 10, 0), 10);
    CALLBACK_RECORD r = wait_for(1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.done, 10u);
    EXPECT_EQ(std::memcmp(partial, "0123456789", 10), 0);

    // A slow peer writing in pieces: the full receive waits for all of it.
    // Each piece is written once the engine has read the ones before.
    ASSERT_EQ(post_io(s, OP_RECV, full, sizeof(full), false, 2), 0);
    std::string sent;
    for (int piece = 0; piece < 3; ++piece) {
        std::string chunk(100, static_cast<char>('a' + piece));
        // Expects 10, 110 and 210 bytes in turn: the first receive's 10 plus the pieces sent so
        // far. Without this wait the pieces could arrive as one and the receive would never have
        // to resume.
        ASSERT_TRUE(wait_until([&] {
            return socket_tcp_device_recved_bytes() - before == 10u + sent.size();
        }));
        // Two records exist by now, the connect and the partial receive; a third would mean that
        // the full receive ended early.
        EXPECT_TRUE(records().size() < 3); // not yet complete
        ASSERT_EQ(send(peer_, chunk.data(), chunk.size(), 0), 100);
        sent += chunk;
    }
    r = wait_for(2);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.done, 300u);
    EXPECT_EQ(std::string(full, 300), sent);

    // The peer closes half-way.
    ASSERT_EQ(post_io(s, OP_RECV, cut, sizeof(cut), false, 3), 0);
    ASSERT_EQ(send(peer_, full, 50, 0), 50);
    // The total is 10 + 300 + 50. Waiting for it before the close makes sure the receive has made
    // progress when the connection ends, so its callback must give both the error and the 50
    // bytes.
    ASSERT_TRUE(wait_until([&] { return socket_tcp_device_recved_bytes() - before == 360u; }));
    close(peer_);
    peer_ = -1;
    r = wait_for(3);
    EXPECT_EQ(r.result, REACTOR_ERR_PEER_CLOSED);
    EXPECT_EQ(r.done, 50u);
    EXPECT_EQ(socket_tcp_device_recved_bytes() - before, 360u);
}

TEST_F(SocketReactor, SendsPostedBackToBackKeepTheirOrder)
{
    int32_t s = connect_engine_socket();
    const size_t size = 4 << 20; // far more than the socket buffers hold
    std::string first(size, 'x'), second(size, 'y');
    ASSERT_EQ(post_io(s, OP_SEND, first.data(), size, false, 1), 0);
    ASSERT_EQ(post_io(s, OP_SEND, second.data(), size, false, 2), 0);
    std::string got;
    char buf[65536];
    // Reading begins only after both sends are posted, so the second has to queue behind an
    // unfinished first. Interleaved bytes would break the comparison with first + second.
    while (got.size() < 2 * size) {
        ssize_t n = recv(peer_, buf, sizeof(buf), 0);
        ASSERT_GT(n, 0);
        got.append(buf, static_cast<size_t>(n));
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print strings of 8 MiB.
    EXPECT_TRUE(got == first + second);
    EXPECT_EQ(wait_for(1).result, 0);
    EXPECT_EQ(wait_for(2).result, 0);
    auto r = records();
    // The connect's record is at index 0, followed by the two sends in the order they were posted.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].user_data, 1u);
    EXPECT_EQ(r[2].user_data, 2u);
}

TEST_F(SocketReactor, PeerResetHandsBackTheWaitingReceiveAndSendWithOneCode)
{
    int32_t s = connect_engine_socket();
    char in[16];
    std::string out(16 << 20, 'z'); // the peer never reads: the send waits
    ASSERT_EQ(post_io(s, OP_RECV, in, sizeof(in), true, 1), 0);
    ASSERT_EQ(post_io(s, OP_SEND, out.data(), out.size(), false, 2), 0);
    // The send has begun (the receive, posted first, waits already).
    ASSERT_TRUE(wait_until([&] { return unread_bytes(peer_) > 0; }));
    // Closing with unread data resets the connection.
    linger l = {1, 0};
    // Linger switched on with a time of 0 makes close drop the connection with a reset instead of
    // an orderly end.
    setsockopt(peer_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
    close(peer_);
    peer_ = -1;
    CALLBACK_RECORD r1 = wait_for(1), r2 = wait_for(2);
    EXPECT_NE(r1.result, 0);
    EXPECT_NE(r1.result, 0x7FFFFFFF);
    // The test does not fix which error the reset gives, only that both directions report the same
    // one.
    EXPECT_EQ(r1.result, r2.result);
}

TEST_F(SocketReactor, CancelByDeviceCancelsEveryWaitingOperation)
{
    int32_t s = connect_engine_socket();
    char a[8], b[8];
    // Both are full receives from a peer that sends nothing, so they stay queued until the cancel.
    ASSERT_EQ(post_io(s, OP_RECV, a, sizeof(a), false, 1), 0);
    ASSERT_EQ(post_io(s, OP_RECV, b, sizeof(b), false, 2), 0);
    on_engine([s] {
        uint32_t count = 0;
        EXPECT_EQ(peek_operation_count_by_device_id(s, DEVICE_TCP, &count), 0);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(cancel_message_by_device_id(s, DEVICE_TCP), 0);
    });
    EXPECT_EQ(wait_for(1).result, MSG_RESULT_CANCELLED);
    EXPECT_EQ(wait_for(2).result, MSG_RESULT_CANCELLED);
    on_engine([s] {
        // Starts at 9 so that a call which leaves count untouched cannot pass for an answer of 0.
        uint32_t count = 9;
        EXPECT_EQ(peek_operation_count_by_device_id(s, DEVICE_TCP, &count), 0);
        EXPECT_EQ(count, 0u);
    });
}

TEST_F(SocketReactor, WaitingReceiveTimesOut)
{
    int32_t s = connect_engine_socket();
    char a[8];
    // The limit of 50 runs on the injected clock, so the receive expires when advance_to moves it
    // to 100, without real waiting.
    ASSERT_EQ(post_io(s, OP_RECV, a, sizeof(a), false, 1, 50), 0);
    advance_to(100);
    EXPECT_EQ(wait_for(1).result, MSG_RESULT_TIMEOUT);
    // The socket stays usable.
    ASSERT_EQ(post_io(s, OP_RECV, a, sizeof(a), false, 2), 0);
    // Exactly fills the buffer, as a full receive needs. Were the expired receive still queued, it
    // would take these bytes and request 2 would not finish.
    ASSERT_EQ(send(peer_, "abcdefgh", 8, 0), 8);
    EXPECT_EQ(wait_for(2).result, 0);
}

TEST_F(SocketReactor, AcceptsAndExchangesDatagrams)
{
    int32_t server = -1, a = -1, b = -1;
    ASSERT_EQ(ov_create_socket(2, OV_SOCK_STREAM, 0, &server), 0);
    // Port 0 again leaves the choice to the kernel, both here and for datagram socket b, so the
    // real addresses are read back with ov_getsockname.
    OV_SOCKADDR any{2, 0, htonl(INADDR_LOOPBACK)};
    ASSERT_EQ(ov_socket_bind(server, &any), 0);
    ASSERT_EQ(ov_socket_listen(server, 4), 0);
    OV_SOCKADDR bound = {};
    ASSERT_EQ(ov_getsockname(server, &bound), 0);
    ACCEPT_PARAM acc = {};
    ASSERT_EQ(post(info(server, OP_ACCEPT, 1), &acc, MSG_NO_TIMEOUT), 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    // Copied without conversion, since OV_SOCKADDR holds port and address in network order.
    to.sin_port = bound.port;
    to.sin_addr.s_addr = bound.ip;
    // The kernel completes this connection through the listen backlog, so the blocking call does
    // not depend on how soon the engine accepts.
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&to), sizeof(to)), 0);
    CALLBACK_RECORD r = wait_for(1);
    EXPECT_EQ(r.result, 0);
    // For an accept, done carries the new socket's descriptor instead of a byte count, and the
    // test has to close it.
    EXPECT_GT(static_cast<int32_t>(r.done), 0);
    close(client);
    ov_close_socket(static_cast<int32_t>(r.done));

    ASSERT_EQ(ov_create_socket(2, OV_SOCK_DGRAM, 0, &a), 0);
    ASSERT_EQ(ov_create_socket(2, OV_SOCK_DGRAM, 0, &b), 0);
    ASSERT_EQ(ov_socket_bind(b, &any), 0);
    OV_SOCKADDR b_addr = {};
    ASSERT_EQ(ov_getsockname(b, &b_addr), 0);
    uint32_t before = socket_udp_device_recved_bytes();
    // Zeroed so that the five received bytes are followed by a terminator for the string
    // comparison.
    char in[32] = {};
    DATAGRAM_PARAM rp = {in, sizeof(in), 0, {}};
    ASSERT_EQ(post(info(b, OP_RECVFROM, 2), &rp, MSG_NO_TIMEOUT), 0);
    char hello[] = "hello";
    DATAGRAM_PARAM sp = {hello, 5, 0, b_addr};
    ASSERT_EQ(post(info(a, OP_SENDTO, 3), &sp, MSG_NO_TIMEOUT), 0);
    EXPECT_EQ(wait_for(3).result, 0);
    r = wait_for(2);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.done, 5u);
    EXPECT_STREQ(in, "hello");
    EXPECT_EQ(socket_udp_device_recved_bytes() - before, 5u);
    ov_close_socket(a);
    ov_close_socket(b);
    ov_close_socket(server);
}
