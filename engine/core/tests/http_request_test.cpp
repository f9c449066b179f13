/*
 * Builds HTTP requests with http_create_request and compares the complete text, byte for byte,
 * with what the server should receive. A test fills a Request, changes the fields it is about and
 * hands it to build(), which passes them on as arguments and returns the text. The buffer and its
 * capacity live in the fixture and are carried from one build to the next, so later calls work on
 * what earlier ones left there. The expected texts rest on the product and version set in SetUp
 * and on the network type, which one test changes.
 */
#include <gtest/gtest.h>

#include <string>

#include "core_engine_helper.h"
#include "http_request.h"
#include "ov_device.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_peer.h"
#include "ov_settings.h"

namespace
{

// The defaults make the plainest request: a GET on port 80 without range, login, cookies or body.
// Tests set just the fields that matter to them, so a changed default alters the expected text of
// many tests.
struct Request {
    const char *path = "/f/a.zip?x=1";
    const char *referrer = "";
    const char *host = "example.test";
    uint32_t port = 80;
    const char *user = "";
    const char *password = "";
    const char *cookies = nullptr;
    uint64_t start = HTTP_NO_RANGE;
    uint64_t end = HTTP_NO_RANGE;
    uint32_t mini = 0;
    uint32_t post = 0;
    std::string body;
    uint32_t accept_gzip = 0;
    uint32_t send_gzip = 0;
};

class HttpRequest : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        // These two settings give the "ICP 7_2.1" in kClient and in the identity cookie; change
        // them together with those texts.
        settings_set_int_item("system.ui_product", 7);
        settings_set_str_item("system.ui_version", "2.1");
    }
    void TearDown() override
    {
        // One free is enough, since build() hands the same pointer to each call and the request
        // code keeps it up to date.
        ov_free(buffer);
        // Undoes the WAP test's setting, which would otherwise change the form of requests built
        // by later tests.
        ov_set_net_type(0);
        CoreTest::TearDown();
    }
    // The text is taken by the returned length, not up to a zero, so bodies with zero bytes
    // compare whole. A refused request gives an empty string.
    std::string build(const Request &r, int expect = 0)
    {
        uint32_t length = 0;
        int ret = http_create_request(&buffer, &capacity, r.path, r.referrer, r.host, r.port,
                                      r.user, r.password, r.cookies, r.start, r.end, r.mini, r.post,
                                      r.body.data(), r.body.size(), &length, r.accept_gzip,
                                      r.send_gzip, r.body.size());
        EXPECT_EQ(ret, expect);
        return ret == 0 ? std::string(buffer, length) : std::string();
    }
    char *buffer = nullptr;
    uint32_t capacity = 0;
};

// The lines that follow the request-specific ones in direct requests. The blank line that ends the
// head is left out because mini transfers add more lines after these.
const char kClient[] = "User-Agent: Mozilla/4.0 (compatible; MSIE 5.5; Windows 98; ICP 7_2.1)\r\n"
                       "Connection: Keep-Alive\r\nAccept: */*\r\n";

TEST_F(HttpRequest, GetLinesComeInTheirFixedOrder)
{
    Request r;
    r.start = 1000;
    r.end = 2000;
    r.referrer = "http://example.test/page.html";
    r.cookies = "Cookie: sid=1\r\n";
    r.port = 8080;
    r.user = "al";
    r.password = "pw";
    // The end of a range is exclusive in the call and inclusive on the wire, so 1000 to 2000
    // becomes 1000-1999. The login is the Base64 form of "al:pw", and the port shows in Host
    // because it is not 80.
    EXPECT_EQ(build(r), std::string("GET /f/a.zip?x=1 HTTP/1.1\r\n"
                                    "Host: example.test:8080\r\n"
                                    "Authorization: Basic YWw6cHc=\r\n"
                                    "Range: bytes=1000-1999\r\n"
                                    "Referer: http://example.test/page.html\r\n"
                                    "Cookie: sid=1\r\n") +
                            kClient + "\r\n");
    EXPECT_GE(capacity, 512u);
}

TEST_F(HttpRequest, RangeLines)
{
    // An end of 0 means open, just like HTTP_NO_RANGE. The last case asks for a single byte at an
    // offset that does not fit 32 bits.
    struct {
        uint64_t start, end;
        const char *line;
    } cases[] = {{HTTP_NO_RANGE, HTTP_NO_RANGE, ""},
                 {0, HTTP_NO_RANGE, "Range: bytes=0-\r\n"},
                 {1000, 0, "Range: bytes=1000-\r\n"},
                 {1000, HTTP_NO_RANGE, "Range: bytes=1000-\r\n"},
                 {1000, 2000, "Range: bytes=1000-1999\r\n"},
                 {5000000000ull, 5000000001ull, "Range: bytes=5000000000-5000000000\r\n"}};
    for (auto c : cases) {
        Request r;
        r.start = c.start;
        r.end = c.end;
        EXPECT_EQ(build(r), std::string("GET /f/a.zip?x=1 HTTP/1.1\r\nHost: example.test\r\n") +
                                c.line + kClient + "\r\n");
    }
}

TEST_F(HttpRequest, PostBodyTypes)
{
    // The type is judged from the body: "a=1" has no '&' and "=x&y" has no name before its '=', so
    // both go as plain bytes. The explicit lengths keep the zero bytes inside the strings, and the
    // first of those bodies still counts as a form.
    struct {
        std::string body;
        const char *type;
    } cases[] = {{"a=1&b=2", "application/x-www-form-urlencoded"},
                 {"a=1", "application/octet-stream"},
                 {"=x&y", "application/octet-stream"},
                 {std::string("\0a=\x01&", 5), "application/x-www-form-urlencoded"},
                 {std::string("\xff\0\x10", 3), "application/octet-stream"}};
    for (auto &c : cases) {
        Request r;
        r.post = 1;
        r.body = c.body;
        r.start = 0; // a POST has no Range line
        EXPECT_EQ(build(r), "POST /f/a.zip?x=1 HTTP/1.1\r\nHost: example.test\r\nContent-Length: " +
                                std::to_string(c.body.size()) + "\r\nContent-Type: " + c.type +
                                "\r\n" + kClient + "\r\n" + c.body);
    }
}

TEST_F(HttpRequest, WapGatewayUsesTheAbsoluteFormAndClosesTheConnection)
{
    // In this mode the User-Agent and Accept lines are absent too, so kClient is not part of the
    // expected text.
    ov_set_net_type(OV_NET_TYPE_WAP);
    Request r;
    r.port = 8080;
    EXPECT_EQ(build(r), "GET http://example.test:8080/f/a.zip?x=1 HTTP/1.1\r\n"
                        "X-Online-Host: example.test:8080\r\n"
                        "Connection: close\r\n\r\n");
}

TEST_F(HttpRequest, MiniTransfersCarryTheIdentityCookieWithTheCallersCookie)
{
    char os[64], device[64], hardware[64], peerid[17] = "";
    ov_get_os(os, sizeof os);
    ov_get_device_name(device, sizeof device);
    ov_get_hardware_version(hardware, sizeof hardware);
    get_peerid(peerid, sizeof peerid);
    peerid[16] = '\0';
    int32_t w = 0, h = 0;
    ov_get_screen_size(&w, &h);
    // Built from the same calls that describe the device, so the test holds on whatever machine
    // runs it.
    std::string te = std::string("Cookie: TE=") + os + "," + std::to_string(w) + "x" +
                     std::to_string(h) + "&ICP 7_2.1&" + device + "&" + hardware +
                     "&peerid=" + peerid;

    Request r;
    r.mini = 1;
    r.post = 1;
    r.body = "k=v&w=1";
    r.accept_gzip = 1;
    r.send_gzip = 1;
    r.cookies = "Cookie: sid=1; u=2";
    // The caller's "Cookie: " prefix is dropped and its pairs follow the identity cookie after ";
    // ", making one Cookie line. The missing line end is supplied. The body goes out as given, 7
    // bytes, although the head says gzip.
    EXPECT_EQ(build(r), std::string("POST /f/a.zip?x=1 HTTP/1.1\r\nHost: example.test\r\n"
                                    "Content-Length: 7\r\n"
                                    "Content-Type: application/x-www-form-urlencoded\r\n") +
                            kClient +
                            "Accept-Encoding: gzip,deflate\r\nContent-Encoding: gzip\r\n" + te +
                            "; sid=1; u=2\r\n\r\nk=v&w=1");

    // A cookie text without a Cookie line is sent on its own line.
    Request g;
    g.mini = 1;
    g.cookies = "X-Extra: 1\r\n";
    EXPECT_EQ(build(g), std::string("GET /f/a.zip?x=1 HTTP/1.1\r\nHost: example.test\r\n"
                                    "X-Extra: 1\r\n") +
                            kClient + te + "\r\n\r\n");
}

TEST_F(HttpRequest, BufferGrowsToWhatIsNeededAndLongPathsAreRefused)
{
    // The path limit is 1024 characters: the slash and 1023 letters pass, one more is refused. The
    // accepted text outgrows the least capacity, and the buffer then has exactly one byte more
    // than the text.
    Request r;
    std::string path = "/" + std::string(1023, 'p');
    r.path = path.c_str();
    std::string text = build(r);
    EXPECT_EQ(capacity, text.size() + 1);
    path += "q";
    r.path = path.c_str();
    build(r, HTTP_ERR_PATH_TOO_LONG);
}

} // namespace
