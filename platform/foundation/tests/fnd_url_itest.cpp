// URL loading against nginx and the scripted server on loopback: GET,
// POST, error statuses as responses, refused connections, the time-out on
// the virtual clock, and connections reporting on the main run loop.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fnd_clock.h"
#include "fnd_dispatch.h"
#include "fnd_run_loop.h"
#include "fnd_url.h"
#include "nginx_server.h"
#include "scripted_http_server.h"
#include "test_process.h"

using namespace fnd;

namespace
{

// Keeps what a connection reports so that a test can check it afterwards. on_main starts true and
// stays false once a response or a piece of data has arrived off the main loop's thread.
class Recorder : public UrlConnectionDelegate
{
  public:
    void connectionDidReceiveResponse(UrlConnection &, const UrlResponse &r) override
    {
        response = r;
        on_main = on_main && RunLoop::main().isCurrent();
    }
    void connectionDidReceiveData(UrlConnection &, const std::string &d) override
    {
        // The body may come in several pieces, so they are joined in the order they arrive.
        body += d;
        on_main = on_main && RunLoop::main().isCurrent();
    }
    void connectionDidFinishLoading(UrlConnection &) override { finished = true; }
    void connectionDidFail(UrlConnection &, const Error &e) override { error = e; }
    // A failure is recognised by its non-empty domain; the code alone would not end the wait.
    bool done() const { return finished || !error.domain.empty(); }

    UrlResponse response;
    std::string body;
    bool finished = false;
    bool on_main = true;
    Error error;
};

// A loopback listener that never accepts: connections complete in its
// backlog and then hear nothing.
struct SilentListener {
    int fd = -1;
    uint16_t port = 0;
    SilentListener()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which asks the system for a free one;
        // getsockname reads back the port it chose.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The steps stop at the first failure, so port is set only for a socket that is bound and
        // listening. A test recognises a failed set-up by port 0.
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 && listen(fd, 4) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~SilentListener() { close(fd); }
};

class FndUrlTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        RunLoop::main().bindToCurrentThread();
        RunLoop::main().reset();
    }
    // Runs even when an ASSERT ends a test early, so the virtual clock does not leak into the next
    // test.
    void TearDown() override { clockUseVirtual(false); }
};

TEST_F(FndUrlTest, SynchronousGetPostAndErrorStatus)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    ASSERT_TRUE(write_whole_file(nginx.root() + "/hello.txt", "hello world"));
    UrlRequest get{nginx.url("/hello.txt")};
    UrlResponse response;
    std::string body;
    Error error;
    ASSERT_TRUE(urlSendSynchronous(get, &response, &body, &error)) << error.message;
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(body, "hello world");
    // nginx spells this header Content-Length, so the lookup must not depend on the server's
    // letter case. The value is the length of "hello world".
    EXPECT_EQ(response.header("content-length"), "11");
    EXPECT_EQ(response.expectedContentLength, 11);

    UrlRequest missing{nginx.url("/missing")};
    ASSERT_TRUE(urlSendSynchronous(missing, &response, &body, &error))
        << "an error status is a response";
    EXPECT_EQ(response.statusCode, 404);

    ScriptedHttpServer echo;
    ASSERT_TRUE(echo.start());
    UrlRequest post{echo.url("/echo")};
    post.method = "POST";
    // The explicit length keeps the zero byte: six characters, the zero and the x make 8. Built
    // from the literal alone, the string would end after six and the echo would not cover binary
    // bodies.
    post.body = std::string("a=1&b=\0x", 8);
    post.setHeader("X-Token", "t1");
    ASSERT_TRUE(urlSendSynchronous(post, &response, &body, &error)) << error.message;
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(body, post.body);
}

TEST_F(FndUrlTest, FailuresCarryTheirCodes)
{
    UrlResponse response;
    std::string body;
    Error error;
    // No server is started on this port, so the connection is refused.
    UrlRequest refused{"http://127.0.0.1:" + std::to_string(test_free_port()) + "/"};
    EXPECT_FALSE(urlSendSynchronous(refused, &response, &body, &error));
    EXPECT_EQ(error.domain, kUrlErrorDomain);
    EXPECT_EQ(error.code, URL_ERR_CANNOT_CONNECT);

    // The scheme alone has to decide this failure, with a code of its own and not the one for a
    // failed connection.
    UrlRequest ftp{"ftp://127.0.0.1:1/x"};
    EXPECT_FALSE(urlSendSynchronous(ftp, &response, &body, &error));
    EXPECT_EQ(error.code, URL_ERR_UNSUPPORTED_URL);

    UrlRequest upload{"http://127.0.0.1:1/"};
    // Port 1 normally has no listener either, yet the expected code is the file's: an unreadable
    // body has to be noticed before a connection attempt can fail.
    upload.bodyFile = "/nonexistent/file";
    EXPECT_FALSE(urlSendSynchronous(upload, &response, &body, &error));
    EXPECT_EQ(error.code, URL_ERR_CANNOT_READ_FILE);
}

TEST_F(FndUrlTest, ConnectionReportsOnTheMainLoop)
{
    TestNginx nginx;
    // Large enough that the body is likely to arrive in several pieces, so the size check at the
    // end also covers their joining.
    std::string big(300000, 'x');
    ASSERT_TRUE(nginx.start());
    ASSERT_TRUE(write_whole_file(nginx.root() + "/big", big));
    auto rec = std::make_shared<Recorder>();
    auto conn = UrlConnection::create(UrlRequest{nginx.url("/big")}, rec);
    conn->start();
    // The reports come through the main loop, so the test has to turn it here for rec to receive
    // them.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return rec->done(); }));
    EXPECT_TRUE(rec->finished);
    EXPECT_TRUE(rec->on_main);
    EXPECT_EQ(rec->response.statusCode, 200);
    EXPECT_EQ(rec->body.size(), big.size());
}

TEST_F(FndUrlTest, SilenceTimesOutOnTheVirtualClockAndCancelStopsReports)
{
    clockUseVirtual(true);
    SilentListener silent;
    ASSERT_NE(silent.port, 0);
    UrlRequest request{"http://127.0.0.1:" + std::to_string(silent.port) + "/"};
    // Counted in seconds, while advance() takes milliseconds: each jump of 31000 below passes this
    // limit by one second.
    request.timeout = 30;
    auto rec = std::make_shared<Recorder>();
    auto conn = UrlConnection::create(request, rec);
    conn->start();
    // The virtual clock stands still during this wait; 0.2 only bounds how long the test itself
    // waits.
    EXPECT_FALSE(RunLoop::main().runUntil([&] { return rec->done(); }, 0.2))
        << "the real clock alone never times a request out";
    // The clock moves inside the condition, so it jumps again at each check. A request that begins
    // counting only after the first jump is still overtaken by a later one.
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        RunLoop::main().advance(31000);
        return rec->done();
    }));
    EXPECT_EQ(rec->error.code, URL_ERR_TIMED_OUT);

    auto rec2 = std::make_shared<Recorder>();
    auto conn2 = UrlConnection::create(request, rec2);
    conn2->start();
    conn2->cancel();
    // The single owner left is rec2 itself, although conn2 is still alive: neither the connection
    // nor its pending work may hold the delegate after cancel().
    EXPECT_EQ(rec2.use_count(), 1) << "the delegate is let go at once";
    RunLoop::main().advance(31000);
    // Lets the background work drain first, so that a late report would have had its chance to
    // arrive before the check.
    RunLoop::main().runUntil([] { return dispatchGlobalBusy() == 0; });
    EXPECT_FALSE(rec2->done());
}

} // namespace
