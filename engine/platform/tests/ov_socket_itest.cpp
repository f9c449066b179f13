/*
 * Runs the socket layer against real loopback sockets: stream and datagram traffic, the hook
 * called for new sockets, and the choice of a proxy gateway. Sockets are non-blocking, so a call
 * that cannot finish returns OV_SOCKET_WOULD_BLOCK and the tests wait with poll before going on.
 * The fixture owns a listener, a client and the accepted end, and closes whatever is still open.
 * The gateway tests add a probe thread that has to be stopped before its result is read.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "ov_host_ops.h"
#include "ov_net.h"
#include "ov_socket.h"

// Kept in network byte order, the form in which OV_SOCKADDR holds its ip.
static const uint32_t LOOPBACK = htonl(INADDR_LOOPBACK);

// Waits (bounded) until the socket is ready for the events.
static bool wait_ready(int32_t sock, short events)
{
    pollfd p = {sock, events, 0};
    // A timeout gives 0 and a failure -1, and both count as not ready. poll also reports errors
    // and hang-ups, so a refused connect ends the wait too; true does not mean success.
    return poll(&p, 1, 5000) == 1;
}

class OvSocket : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        // -1 marks a socket that is not open. A test that closes one of these itself must set it
        // back to -1, or the descriptor would be closed twice.
        for (int32_t s : {listener, client, served})
            if (s > 0)
                ov_close_socket(s);
        ov_host_reset();
    }

    // A listening stream socket on 127.0.0.1 with a port the system picks.
    void listen_on_loopback()
    {
        ASSERT_EQ(ov_create_socket(AF_INET, OV_SOCK_STREAM, 0, &listener), 0);
        OV_SOCKADDR any = {AF_INET, 0, LOOPBACK};
        ASSERT_EQ(ov_socket_bind(listener, &any), 0);
        ASSERT_EQ(ov_socket_listen(listener, 8), 0);
        // Port 0 was asked for, so the real port is known only after the bind; server keeps it for
        // the clients.
        ASSERT_EQ(ov_getsockname(listener, &server), 0);
        EXPECT_EQ(server.ip, LOOPBACK);
        EXPECT_NE(server.port, 0);
    }

    void connect_client()
    {
        ASSERT_EQ(ov_create_socket(AF_INET, OV_SOCK_STREAM, 0, &client), 0);
        int ret = ov_connect(client, &server);
        // A non-blocking connect may finish at once or still be under way. Becoming writable ends
        // the second case, and get_socket_error then tells how it went.
        ASSERT_TRUE(ret == 0 || ret == OV_SOCKET_WOULD_BLOCK) << ret;
        ASSERT_TRUE(wait_ready(client, POLLOUT));
        EXPECT_EQ(get_socket_error(client), 0);
        ASSERT_TRUE(wait_ready(listener, POLLIN));
        OV_SOCKADDR peer = {};
        ASSERT_EQ(ov_accept(listener, &served, &peer), 0);
        EXPECT_EQ(peer.ip, LOOPBACK);
        OV_SOCKADDR client_name = {};
        ASSERT_EQ(ov_getsockname(client, &client_name), 0);
        // Matching ports show that served is the other end of client and not some other
        // connection.
        EXPECT_EQ(peer.port, client_name.port);
    }

    int32_t listener = -1, client = -1, served = -1;
    OV_SOCKADDR server = {};
};

TEST_F(OvSocket, ConnectAcceptAndNonBlocking)
{
    listen_on_loopback();
    int32_t none = -1;
    // Nothing has connected yet, so accept must return instead of waiting; a null peer address is
    // allowed.
    EXPECT_EQ(ov_accept(listener, &none, nullptr), OV_SOCKET_WOULD_BLOCK);
    connect_client();
    EXPECT_TRUE(fcntl(served, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(client, F_GETFL) & O_NONBLOCK);
    OV_SOCKADDR peer = {};
    ASSERT_EQ(ov_getpeername(client, &peer), 0);
    EXPECT_EQ(peer.port, server.port);
    char buf[16];
    uint32_t len = 99;
    EXPECT_EQ(ov_recv(served, buf, sizeof buf, &len), OV_SOCKET_WOULD_BLOCK);
}

TEST_F(OvSocket, PartialSendAndReceive)
{
    listen_on_loopback();
    connect_client();
    // Small buffers on both ends make the connection fill up well before the 1 MiB is sent, since
    // nothing reads from served during the send loop.
    int small = 4096;
    setsockopt(client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(served, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // Sending more than the buffers hold: a short count, then would-block.
    std::string big(1 << 20, 'x');
    uint64_t sent = 0;
    int ret = 0;
    bool short_send = false;
    while (ret == 0 && sent < big.size()) {
        uint32_t n = 0;
        ret = ov_send(client, big.data() + sent, static_cast<uint32_t>(big.size() - sent), &n);
        if (ret == 0) {
            // Must be worked out before sent grows, because it compares n with the amount this
            // call was asked to send.
            short_send |= n < big.size() - sent;
            sent += n;
        }
    }
    EXPECT_EQ(ret, OV_SOCKET_WOULD_BLOCK);
    EXPECT_TRUE(short_send);
    EXPECT_LT(sent, big.size());
    // Read it all back in small pieces: one receive is at most what was asked.
    uint64_t received = 0;
    char piece[1000];
    while (received < sent) {
        // The sockets do not block, so without this wait a receive could return would-block before
        // the next bytes arrive.
        ASSERT_TRUE(wait_ready(served, POLLIN));
        uint32_t n = 0;
        ASSERT_EQ(ov_recv(served, piece, sizeof piece, &n), 0);
        ASSERT_LE(n, sizeof piece);
        ASSERT_GT(n, 0u);
        received += n;
    }
    EXPECT_EQ(received, sent);
    // The peer closing shows as a receive of 0 bytes with result 0.
    ov_close_socket(client);
    client = -1;
    ASSERT_TRUE(wait_ready(served, POLLIN));
    // Starts at 99 so that the closed connection must write the 0.
    uint32_t n = 99;
    EXPECT_EQ(ov_recv(served, piece, sizeof piece, &n), 0);
    EXPECT_EQ(n, 0u);
    // Sending to a closed peer fails with an error, not a signal.
    uint32_t ignored = 0;
    // ret still holds would-block from the first loop, so this loop is entered. The first send can
    // succeed, as the closed peer's answer arrives only afterwards; hence up to 100 tries.
    for (int i = 0; i < 100 && ret != EPIPE && ret != ECONNRESET; ++i)
        ret = ov_send(served, "abc", 3, &ignored);
    EXPECT_TRUE(ret == EPIPE || ret == ECONNRESET) << ret;
}

TEST_F(OvSocket, RefusedConnection)
{
    // A port that was just bound and released has no listener.
    listen_on_loopback();
    ov_close_socket(listener);
    listener = -1;
    ASSERT_EQ(ov_create_socket(AF_INET, OV_SOCK_STREAM, 0, &client), 0);
    int ret = ov_connect(client, &server);
    // The refusal may come straight from the connect or, when that is still under way, later as
    // the socket's pending error.
    if (ret == OV_SOCKET_WOULD_BLOCK) {
        ASSERT_TRUE(wait_ready(client, POLLOUT));
        ret = get_socket_error(client);
    }
    EXPECT_EQ(ret, ECONNREFUSED);
}

TEST_F(OvSocket, Datagrams)
{
    int32_t a = -1, b = -1;
    ASSERT_EQ(ov_create_socket(AF_INET, OV_SOCK_DGRAM, 0, &a), 0);
    ASSERT_EQ(ov_create_socket(AF_INET, OV_SOCK_DGRAM, 0, &b), 0);
    OV_SOCKADDR any = {AF_INET, 0, LOOPBACK}, b_addr = {};
    ASSERT_EQ(ov_socket_bind(b, &any), 0);
    ASSERT_EQ(ov_getsockname(b, &b_addr), 0);
    char buf[32];
    uint32_t n = 0;
    OV_SOCKADDR from = {};
    EXPECT_EQ(ov_recvfrom(b, buf, sizeof buf, &from, &n), OV_SOCKET_WOULD_BLOCK);
    ASSERT_EQ(ov_sendto(a, "ping", 4, &b_addr, &n), 0);
    EXPECT_EQ(n, 4u);
    ASSERT_TRUE(wait_ready(b, POLLIN));
    ASSERT_EQ(ov_recvfrom(b, buf, sizeof buf, &from, &n), 0);
    // The payload has no terminator, so the string is built from the returned length.
    EXPECT_EQ(std::string(buf, n), "ping");
    OV_SOCKADDR a_addr = {};
    // a was never bound and gets its port with its first send, so its name is read after
    // ov_sendto.
    ov_getsockname(a, &a_addr);
    EXPECT_EQ(from.port, a_addr.port);
    EXPECT_EQ(from.ip, LOOPBACK);
    ov_close_socket(a);
    ov_close_socket(b);
}

// Test programs set loopback as the default bind address: a bind to any
// address lands there, while a named address is kept.
TEST_F(OvSocket, BindToAnyTakesTheDefaultAddress)
{
    int32_t sock = -1;
    ASSERT_EQ(ov_create_socket(AF_INET, OV_SOCK_DGRAM, 0, &sock), 0);
    OV_SOCKADDR any = {AF_INET, 0, 0}, name = {};
    ASSERT_EQ(ov_socket_bind(sock, &any), 0);
    ASSERT_EQ(ov_getsockname(sock, &name), 0);
    EXPECT_EQ(name.ip, LOOPBACK);
    ov_close_socket(sock);
}

// The hook is a plain function without a context argument, so it shares its count, last type and
// result with the test through these statics.
static int g_hook_calls;
static int32_t g_hook_type;
static int g_hook_result;
static int new_socket_hook(int32_t, int32_t type)
{
    ++g_hook_calls;
    g_hook_type = type;
    return g_hook_result;
}

TEST_F(OvSocket, NewSocketHook)
{
    listen_on_loopback();
    // Installed after the listener exists, so that socket is not counted. The three calls expected
    // below are the datagram socket, the client and the accepted socket.
    set_customed_interface(OV_HOST_NEW_SOCKET_HOOK, reinterpret_cast<ov_host_fn>(new_socket_hook));
    g_hook_calls = 0;
    g_hook_result = 0;
    int32_t dgram = -1;
    ASSERT_EQ(ov_create_socket(AF_INET, OV_SOCK_DGRAM, 0, &dgram), 0);
    EXPECT_EQ(g_hook_type, OV_SOCK_DGRAM);
    ov_close_socket(dgram);
    connect_client(); // create (type 1) and accept (type 1)
    EXPECT_EQ(g_hook_calls, 3);
    EXPECT_EQ(g_hook_type, OV_SOCK_STREAM);

    // A refusing hook closes the socket and its result comes back.
    g_hook_result = 4321;
    // Starts at 7 so that the refused call must write -1 over it.
    int32_t refused = 7;
    EXPECT_EQ(ov_create_socket(AF_INET, OV_SOCK_STREAM, 0, &refused), 4321);
    EXPECT_EQ(refused, -1);
    int32_t other = -1;
    g_hook_result = 0;
    ASSERT_EQ(ov_create_socket(AF_INET, OV_SOCK_STREAM, 0, &other), 0);
    ASSERT_NE(ov_connect(other, &server), ECONNREFUSED);
    ASSERT_TRUE(wait_ready(listener, POLLIN));
    // Changed only once the connection is waiting, so the create above passes and the accept is
    // the call refused.
    g_hook_result = 55;
    int32_t accepted = 7;
    EXPECT_EQ(ov_accept(listener, &accepted, nullptr), 55);
    EXPECT_EQ(accepted, -1);
    ov_close_socket(other);
}

TEST_F(OvSocket, DescriptorZeroIsNeverHandedOut)
{
    int saved = dup(0);
    // A new descriptor takes the lowest free number, so with 0 closed the next socket would get
    // it. The saved copy puts standard input back at the end.
    close(0);
    int32_t sock = -1;
    EXPECT_EQ(ov_create_socket(AF_INET, OV_SOCK_STREAM, 0, &sock), 0);
    EXPECT_GT(sock, 0);
    EXPECT_EQ(fcntl(0, F_GETFD), -1); // the first socket was given back
    ov_close_socket(sock);
    dup2(saved, 0);
    close(saved);
}

// The gateway probe runs on its own thread; stopping the network waits for it.
class OvGateway : public OvSocket
{
  protected:
    void TearDown() override
    {
        // Stops the probe thread first, so it is no longer running when the gateways and net type
        // are reset and the sockets are closed.
        ov_uninit_network();
        ov_set_wap_gateways(nullptr, 0);
        ov_set_net_type(0);
        OvSocket::TearDown();
    }

    OV_GATEWAY chosen_after_probe()
    {
        OV_GATEWAY now = {};
        ov_get_proxy(&now.addr, &now.port);
        // Waits for the probe to end, so the second ov_get_proxy reads its final choice; that
        // choice has to outlive the stop.
        ov_uninit_network();
        OV_GATEWAY after = {};
        ov_get_proxy(&after.addr, &after.port);
        return after;
    }
};

TEST_F(OvGateway, FirstGatewayAnsweringIsTaken)
{
    listen_on_loopback();
    // OV_GATEWAY takes the address in network order but the port in host order, hence ntohs on the
    // port alone.
    OV_GATEWAY gateways[2] = {{LOOPBACK, ntohs(server.port)}, {htonl(0xC0000201), 80}};
    ASSERT_EQ(ov_set_wap_gateways(gateways, 2), 0);
    OV_GATEWAY chosen = chosen_after_probe();
    EXPECT_EQ(chosen.addr, LOOPBACK);
    EXPECT_EQ(chosen.port, ntohs(server.port));
    // The proxy connect goes to the gateway.
    ASSERT_EQ(ov_create_socket(AF_INET, OV_SOCK_STREAM, 0, &client), 0);
    // Names under .invalid never resolve, so this connect can work only by going to the gateway.
    int ret = ov_asyn_proxy_connect(client, "example.invalid", 80);
    ASSERT_TRUE(ret == 0 || ret == OV_SOCKET_WOULD_BLOCK) << ret;
    ASSERT_TRUE(wait_ready(client, POLLOUT));
    OV_SOCKADDR mine = {}, peer = {};
    ASSERT_EQ(ov_getsockname(client, &mine), 0);
    // The probe's own connection waits in the backlog too.
    for (int i = 0; i < 2 && peer.port != mine.port; ++i) {
        if (served > 0)
            ov_close_socket(served);
        ASSERT_TRUE(wait_ready(listener, POLLIN));
        ASSERT_EQ(ov_accept(listener, &served, &peer), 0);
    }
    EXPECT_EQ(peer.port, mine.port);
}

TEST_F(OvGateway, SecondGatewayWhenFirstRefuses)
{
    listen_on_loopback();
    int32_t closed = -1;
    ASSERT_EQ(ov_create_socket(AF_INET, OV_SOCK_STREAM, 0, &closed), 0);
    OV_SOCKADDR any = {AF_INET, 0, LOOPBACK}, dead = {};
    ov_socket_bind(closed, &any);
    // Bound but never listening, then closed: this yields a port number that refuses connections.
    // The two gateways differ only in port, so the port shows which was taken.
    ov_getsockname(closed, &dead);
    ov_close_socket(closed);
    OV_GATEWAY gateways[2] = {{LOOPBACK, ntohs(dead.port)}, {LOOPBACK, ntohs(server.port)}};
    ASSERT_EQ(ov_set_wap_gateways(gateways, 2), 0);
    OV_GATEWAY chosen = chosen_after_probe();
    EXPECT_EQ(chosen.port, ntohs(server.port));
}

TEST_F(OvGateway, NoGatewayMeansUnreachable)
{
    ASSERT_EQ(ov_create_socket(AF_INET, OV_SOCK_STREAM, 0, &client), 0);
    // TearDown empties the gateway list after each gateway test, so none is left here, and the
    // connect must fail at once instead of trying the host itself.
    EXPECT_EQ(ov_asyn_proxy_connect(client, "example.invalid", 80), ENETUNREACH);
}
