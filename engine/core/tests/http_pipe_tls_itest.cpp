// HTTP pipes over TLS against nginx on loopback with certificates of a test
// CA, which the engine trusts through its extra-CA setting: downloads equal
// to the source over one kept-alive connection, SNI, redirects between http
// and https, certificates that must be refused, and servers that hang up
// during the handshake.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "host_routes.h"
#include "http_pipe_fixture_helper.h"
#include "nginx_server.h"
#include "ov_tls.h"
#include "resource.h"
#include "scripted_http_server.h"
#include "socket_reactor.h"
#include "test_ca.h"

namespace
{

// A name the engine's domain map points at 127.0.0.1: the server's
// certificate names it, and the client must send it as SNI.
const char NAME[] = "files.nimbra.test";

// Connection numbers of the requests nginx logged, in order.
std::vector<std::string> connections(const std::string &log)
{
    std::vector<std::string> ids;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
        ids.push_back(line.substr(0, line.find(' ')));
    return ids;
}

class HttpsPipe : public HttpPipeTest
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(ca.create());
        ASSERT_TRUE(ca.issue("server", "IP:127.0.0.1,DNS:files.nimbra.test", &good));
        extra_ca_file = ca.cert();
        HttpPipeTest::SetUp();
        on_engine([] { dns_add_domain_ip(NAME, "127.0.0.1", 1); });
        content = ScriptedHttpServer::pattern(SIZE);
    }
    void TearDown() override
    {
        HttpPipeTest::TearDown();
        nginx.stop();
    }

    void start_nginx(const TestCert *cert, const std::string &extra = "")
    {
        nginx.stop();
        ASSERT_TRUE(nginx.start(extra, cert));
        ASSERT_TRUE(write_whole_file(nginx.root() + "/file.bin", content));
    }

    TestCa ca;
    TestCert good;
    TestNginx nginx;
    std::string content;
};

TEST_F(HttpsPipe, WholeFileByNameEqualsTheSource)
{
    start_nginx(&good);
    ASSERT_EQ(start_pipe(nginx.tls_url("/file.bin", NAME), {whole_file()}), 0);
    ASSERT_EQ(wait_pipe(), 0);
    EXPECT_TRUE(same_bytes(delivered(0, SIZE), content));
    EXPECT_EQ(owner.file_size, SIZE);
}

TEST_F(HttpsPipe, RangesEqualTheSourceAndKeepTheConnectionAlive)
{
    start_nginx(&good);
    owner.file_size = SIZE;
    const std::vector<RANGE> plan = {units(3, 5), units(5, 6), units(10, 12), units(17, 19),
                                     units(0, 1)};
    start_pipe(nginx.tls_url("/file.bin"), plan);
    ASSERT_EQ(wait_pipe(), 0);
    for (const RANGE &r : plan) {
        uint64_t start = static_cast<uint64_t>(r.index) * UNIT;
        uint64_t end = std::min<uint64_t>(start + static_cast<uint64_t>(r.num) * UNIT, SIZE);
        EXPECT_TRUE(same_bytes(delivered(start, end), content.substr(start, end - start)))
            << r.index;
    }
    // A range that ends the file leaves the connection open for the next
    // one (ranges ending earlier close it, as over plain HTTP).
    std::string log = nginx.access_log();
    std::vector<std::string> ids = connections(log);
    ASSERT_EQ(ids.size(), plan.size()) << log;
    EXPECT_EQ(ids[3], ids[4]) << log;
    EXPECT_NE(log.find(" 206 "), std::string::npos) << log;
}

TEST_F(HttpsPipe, HostNameIsSentAsSni)
{
    start_nginx(&good, "location = /sni.bin { return 200 \"sni=$ssl_server_name\"; }\n");
    start_pipe(nginx.tls_url("/sni.bin", NAME), {whole_file()});
    ASSERT_EQ(wait_pipe(), 0);
    EXPECT_EQ(delivered(0, 4 + sizeof NAME - 1), std::string("sni=") + NAME);
}

TEST_F(HttpsPipe, RedirectsBetweenHttpAndHttps)
{
    start_nginx(&good,
                "location = /to_https.bin { return 302 "
                "https://127.0.0.1:@TLS_PORT@/file.bin; }\n"
                "location = /to_http.bin { return 302 http://127.0.0.1:@PORT@/file.bin; }\n");
    for (const std::string &url : {nginx.url("/to_https.bin"), nginx.tls_url("/to_http.bin")}) {
        SCOPED_TRACE(url);
        reset_owner();
        start_pipe(url, {whole_file()});
        ASSERT_EQ(wait_pipe(), 0);
        EXPECT_TRUE(same_bytes(delivered(0, SIZE), content));
        close_pipe();
    }
    // Each redirect moved to the other port, on a connection of its own.
    std::string log = nginx.access_log();
    std::vector<std::string> ids = connections(log);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 4u) << log;
}

TEST_F(HttpsPipe, ServersThatCannotBeTrustedAreRefused)
{
    TestCert other_name;
    ASSERT_TRUE(ca.issue("other", "DNS:other.test", &other_name));
    TestCa stranger;
    ASSERT_TRUE(stranger.create("Stranger CA"));
    TestCert unknown_ca;
    ASSERT_TRUE(stranger.issue("unknown", "IP:127.0.0.1,DNS:files.nimbra.test", &unknown_ca));
    struct {
        const char *what;
        const TestCert *cert;
        bool plain; // an https URL at the plain HTTP port
        int error;
    } cases[] = {
        {"certificate for another name", &other_name, false, OV_TLS_ERR_CERTIFICATE},
        {"certificate of an unknown CA", &unknown_ca, false, OV_TLS_ERR_CERTIFICATE},
        {"plain HTTP server", &good, true, OV_TLS_ERR_HANDSHAKE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start_nginx(c.cert);
        reset_owner();
        std::string url = c.plain ? "https://127.0.0.1:" + std::to_string(nginx.port()) + "/f.bin"
                                  : nginx.tls_url("/file.bin");
        start_pipe(url, {whole_file()});
        EXPECT_EQ(wait_pipe(), c.error);
        EXPECT_EQ(resource->head.last_error_code, static_cast<uint32_t>(c.error));
        close_pipe();
        // No request ever went out.
        if (!c.plain) {
            EXPECT_EQ(nginx.access_log(), "");
        }
    }
}

// A listener that takes one connection and hangs up on it: after reading
// what the client sent first (a close the client sees as the end of the
// stream), or at once.
class HangUpServer
{
  public:
    explicit HangUpServer(bool read_first) : read_first_(read_first)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
            port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~HangUpServer()
    {
        thread_.join();
        close(fd_);
    }
    uint16_t port(void) const { return port_; }

  private:
    void serve(void)
    {
        pollfd p = {fd_, POLLIN, 0};
        if (port_ == 0 || poll(&p, 1, 10000) != 1)
            return;
        int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0)
            return;
        if (read_first_) {
            // Everything up to the client's own close, or 10 s.
            char buf[4096];
            pollfd c = {conn, POLLIN, 0};
            shutdown(conn, SHUT_WR);
            while (poll(&c, 1, 10000) == 1 && recv(conn, buf, sizeof buf, 0) > 0) {
            }
        }
        close(conn);
    }

    bool read_first_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

TEST_F(HttpsPipe, ServerClosingDuringTheHandshakeFailsThePipe)
{
    {
        HangUpServer server(true);
        ASSERT_NE(server.port(), 0);
        start_pipe("https://127.0.0.1:" + std::to_string(server.port()) + "/f.bin", {whole_file()});
        EXPECT_EQ(wait_pipe(), REACTOR_ERR_PEER_CLOSED);
        close_pipe();
    }
    HangUpServer server(false);
    ASSERT_NE(server.port(), 0);
    reset_owner();
    start_pipe("https://127.0.0.1:" + std::to_string(server.port()) + "/f.bin", {whole_file()});
    int error = wait_pipe();
    EXPECT_TRUE(error == REACTOR_ERR_PEER_CLOSED || error == ECONNRESET) << error;
}

} // namespace
