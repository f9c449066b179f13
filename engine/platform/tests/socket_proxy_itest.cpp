/*
 * Drives the socket proxy over real loopback connections, with names answered by a resolver that
 * the fixture installs. Calls into the proxy run on the engine thread through on_engine, while the
 * test thread plays the peer or waits for recorded callbacks. Results are indexed in order of
 * completion, so a test waits for n results before it reads entry n - 1.
 */
#include <arpa/inet.h>
#include <cstdio>
#include <poll.h>
#include <semaphore.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dns_reactor.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "ov_tls.h"
#include "proxy_fixture_helper.h"
#include "temp_dir.h"

namespace
{

// Starts at 0, so a lookup of slow.test blocks until a test posts it. That keeps the lookup
// pending for as long as the test needs.
sem_t g_resolver_gate;

// Names ending in ".test" live on loopback; "slow.test" waits for the gate.
int loopback_resolver(const char *name, uint32_t *addrs, uint32_t capacity, uint32_t *count)
{
    std::string n(name);
    // The wait is repeated because a signal can interrupt sem_wait before the gate opens.
    if (n == "slow.test")
        while (sem_wait(&g_resolver_gate) != 0) {
        }
    // The length is checked before substr: for a name under five characters the subtraction would
    // wrap and substr would throw.
    if (capacity == 0 || n.size() < 5 || n.substr(n.size() - 5) != ".test")
        return DNS_ERR_LOOKUP_FAILED;
    addrs[0] = htonl(INADDR_LOOPBACK);
    *count = 1;
    return 0;
}

// Leaves the port at 0 so that the kernel picks a free one, then reads it back and returns it in
// host order. A failing step gives -1.
int listen_loopback(uint16_t *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

// Gives up with -1 after 10 s, so a connection that never arrives fails the test instead of
// hanging it.
int accept_bounded(int listener)
{
    pollfd p = {listener, POLLIN, 0};
    return poll(&p, 1, 10000) == 1 ? accept(listener, nullptr, nullptr) : -1;
}

} // namespace

class SocketProxy : public ProxyTest
{
  protected:
    void SetUp() override
    {
        sem_init(&g_resolver_gate, 0, 0);
        dns_set_resolver(loopback_resolver);
        ProxyTest::SetUp();
    }
    void TearDown() override
    {
        // The proxy stops first, so the resolver and the semaphore it waits on outlive it.
        ProxyTest::TearDown();
        dns_set_resolver(nullptr);
        sem_destroy(&g_resolver_gate);
        if (sock >= 0)
            close(sock);
    }
    // The socket is returned and also kept in sock, which TearDown closes. A test that closes it
    // itself must set sock back to -1.
    int32_t new_socket(bool encapsulated = false)
    {
        int ret = -1;
        on_engine([&] {
            ret = encapsulated ? socket_proxy_create_http_client(&sock, OV_SOCK_STREAM)
                               : socket_proxy_create(&sock, OV_SOCK_STREAM);
        });
        EXPECT_EQ(ret, 0);
        return sock;
    }
    int32_t sock = -1;
};

// The TLS context, whose trust store costs tens of milliseconds to load, is
// built at the first TLS session: the proxy starts whatever the extra CA
// setting names, a session fails while that file cannot be loaded, and a
// later one builds the context once the setting is right.
TEST_F(SocketProxy, TlsContextIsBuiltAtTheFirstSession)
{
    TempDir dir;
    int ret = -1;
    on_engine([&] {
        // SetUp has already started the proxy, so it is stopped and started again under the
        // changed setting.
        uninit_socket_proxy_module();
        settings_set_str_item("tls.extra_ca_file", dir.file("absent.pem").c_str());
        ret = init_socket_proxy_module();
    });
    ASSERT_EQ(ret, 0);
    int32_t tls_sock = new_socket();
    on_engine([&] { ret = socket_proxy_start_tls(tls_sock, "a.test"); });
    EXPECT_EQ(ret, OV_TLS_ERR_CA_FILE);
    on_engine([&] {
        settings_set_str_item("tls.extra_ca_file", "");
        ret = socket_proxy_start_tls(tls_sock, "a.test");
    });
    EXPECT_EQ(ret, 0);
}

TEST_F(SocketProxy, ConnectsByNameThroughTheLookupAndExchangesData)
{
    uint16_t port = 0;
    int listener = listen_loopback(&port);
    ASSERT_GE(listener, 0);
    new_socket();
    on_engine([&] {
        EXPECT_EQ(socket_proxy_connect_by_domain(sock, "server.test", port, on_connect, 1), 0);
    });
    int served = accept_bounded(listener);
    ASSERT_GE(served, 0);
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(results()[0].result, 0);
    EXPECT_EQ(results()[0].pending, 0u);
    on_engine([&] { EXPECT_EQ(socket_proxy_send(sock, "ping", 4, on_send, 2), 0); });
    ASSERT_TRUE(wait_results(2));
    EXPECT_EQ(results()[1].bytes, 4u);
    char got[4];
    // MSG_WAITALL keeps the read from returning with only part of the four bytes.
    ASSERT_EQ(recv(served, got, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    close(served);
    close(listener);
}

TEST_F(SocketProxy, UnknownNameFailsAndCancelReachesAPendingLookup)
{
    new_socket();
    on_engine([&] {
        EXPECT_EQ(socket_proxy_connect_by_domain(sock, "nowhere.invalid", 80, on_connect, 1), 0);
    });
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(results()[0].result, DNS_ERR_LOOKUP_FAILED);
    on_engine([&] {
        EXPECT_EQ(socket_proxy_connect_by_domain(sock, "slow.test", 80, on_connect, 2), 0);
        uint32_t count = 0;
        // A lookup in progress already counts as an operation of the socket, which is what lets
        // the cancel find it.
        socket_proxy_peek_op_count(sock, DEVICE_TCP, &count);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(socket_proxy_cancel(sock, DEVICE_TCP), 0);
    });
    // The resolver gets to return its address only now, after the cancel, and request 2 must still
    // report the cancellation.
    sem_post(&g_resolver_gate);
    ASSERT_TRUE(wait_results(2));
    EXPECT_EQ(results()[1].user_data, 2u);
    EXPECT_EQ(results()[1].result, MSG_RESULT_CANCELLED);
}

TEST_F(SocketProxy, BindWalksThePortBy256)
{
    uint16_t port = 0;
    int taken = listen_loopback(&port);
    ASSERT_GE(taken, 0);
    // The next port in the walk must fit in 16 bits, so 65279 is the highest starting port that is
    // tested.
    if (port > 65535 - 256)
        GTEST_SKIP() << "the walked port would wrap";
    new_socket();
    // Asks for the very port the listener holds, so the bind has to move on; it writes the port it
    // took back into addr.
    OV_SOCKADDR addr = {AF_INET, htons(port), htonl(INADDR_LOOPBACK)};
    int ret = -1;
    on_engine([&] { ret = socket_proxy_bind(sock, &addr); });
    EXPECT_EQ(ret, 0);
    // Walked by 256 at a time: to port + 256, or further when another
    // program of a busy machine holds that one too.
    EXPECT_GT(ntohs(addr.port), port);
    // Compared in host order: from 40000, the ports 40256 and 40512 pass and 40001 does not.
    EXPECT_EQ((ntohs(addr.port) - port) % 256, 0) << ntohs(addr.port) << " from " << port;
    close(taken);
}

TEST_F(SocketProxy, EncapsulatedRoundTripWithAnHttpPeer)
{
    std::string cmd =
        std::string("/usr/bin/python3 ") + NIMBRA_SOURCE_DIR + "/testing/http_encap_server.py";
    FILE *server = popen(cmd.c_str(), "r");
    ASSERT_NE(server, nullptr);
    unsigned port = 0;
    // The server prints its port on standard output, and fscanf blocks until that number has
    // arrived.
    ASSERT_EQ(fscanf(server, "%u", &port), 1);
    new_socket(true);
    OV_SOCKADDR addr = {AF_INET, htons(static_cast<uint16_t>(port)), htonl(INADDR_LOOPBACK)};
    on_engine([&] { EXPECT_EQ(socket_proxy_connect(sock, &addr, on_connect, 1), 0); });
    ASSERT_TRUE(wait_results(1));
    ASSERT_EQ(results()[0].result, 0);
    on_engine([&] { EXPECT_EQ(socket_proxy_send(sock, "hello world", 11, on_send, 2), 0); });
    ASSERT_TRUE(wait_results(2));
    EXPECT_EQ(results()[1].result, 0);
    EXPECT_EQ(results()[1].bytes, 11u);
    // Static, so the buffer outlives the test body when an assertion returns early with a receive
    // still pending.
    static char buffer[64];
    // The POST's empty response comes first; the echo follows the GET.
    on_engine([&] { EXPECT_EQ(socket_proxy_recv(sock, buffer, 11, on_recv, 3), 0); });
    ASSERT_TRUE(wait_results(3));
    EXPECT_EQ(results()[2].result, 0);
    EXPECT_EQ(results()[2].data, "hello world");
    on_engine([&] { EXPECT_EQ(socket_proxy_send(sock, "abc", 3, on_send, 4), 0); });
    ASSERT_TRUE(wait_results(4));
    // Offers room for 64 bytes and completes with the 3 that arrived, without waiting for the
    // rest.
    on_engine([&] { EXPECT_EQ(socket_proxy_uncomplete_recv(sock, buffer, 64, on_recv, 5), 0); });
    ASSERT_TRUE(wait_results(5));
    EXPECT_EQ(results()[4].data, "abc");
    on_engine([&] {
        // The connection is closed before pclose, which waits for the server to exit and returns
        // its status. Clearing sock keeps TearDown from closing the same number again.
        socket_proxy_close(sock);
        sock = -1;
    });
    EXPECT_EQ(pclose(server), 0);
}
