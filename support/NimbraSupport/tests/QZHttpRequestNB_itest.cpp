// The request builders, sent through the framework HTTP client to the
// scripted server's /echo, which answers with the head it received and the
// body: what reaches the wire is what the builders promise.
#include <gtest/gtest.h>

#include <string>

#include "QZHttpRequestNB.h"
#include "fnd_dispatch.h"
#include "fnd_run_loop.h"
#include "scripted_http_server.h"

namespace
{

// One answer of /echo, cut into its parts. They stay empty when the answer could not be split, so
// later comparisons fail with a clear difference.
struct Echo {
    std::string requestLine;
    std::string head; // header fields, "\r\n" separated
    std::string body;

    // A header field's value; "-" when the request had none.
    std::string field(const std::string &name) const
    {
        // Header names ignore case, so the search runs on a lower-cased copy, while the value is
        // cut from the untouched head and keeps its case.
        std::string lower_head = head;
        for (char &c : lower_head)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The line break in front ties the name to the start of a line; otherwise "Length" would
        // also be found inside "Content-Length".
        std::string key = "\r\n" + name + ":";
        for (char &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t at = ("\r\n" + lower_head).find(key);
        if (at == std::string::npos)
            return "-";
        // The position counts the two characters put in front of the head, so they come off again.
        // With the head "Cookie: a=b" the key has 9 characters and is found at 0, so the value
        // starts at 7, the blank after the colon.
        size_t start = at + key.size() - 2;
        size_t end = head.find("\r\n", start);
        std::string value =
            head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t first = value.find_first_not_of(' ');
        return first == std::string::npos ? "" : value.substr(first);
    }
};

class RequestBuilderTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The client's answer is awaited on the main run loop, which the tests share, so it is
        // tied to the test's own thread and reset before each test.
        fnd::RunLoop::main().bindToCurrentThread();
        fnd::RunLoop::main().reset();
        ASSERT_TRUE(server.start());
    }

    // Turns the asynchronous call into a plain one: it sends the request, then runs the main loop
    // until the callback has set done, so echo is filled by the time it is returned.
    Echo send(const QZHttpRequest &request)
    {
        bool done = false;
        Echo echo;
        QZHttpManager::sharedManager()->sendHttpRequest(
            request,
            [&](const QZHttpResponse *response, const fnd::Data &data, const fnd::Error *error) {
                // Set before anything else, so that the early return below still ends the wait.
                done = true;
                EXPECT_EQ(error, nullptr);
                EXPECT_TRUE(response && response->statusCode == 200);
                std::string all(data.begin(), data.end());
                size_t line_end = all.find("\r\n");
                size_t head_end = all.find("\r\n\r\n");
                if (line_end == std::string::npos || head_end == std::string::npos)
                    return;
                echo.requestLine = all.substr(0, line_end);
                // Both the start and the length allow for the two characters of the line break
                // that ends the request line.
                echo.head = all.substr(line_end + 2, head_end - line_end - 2);
                echo.body = all.substr(head_end + 4);
            });
        EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return done; }));
        return echo;
    }

    ScriptedHttpServer server;
};

TEST_F(RequestBuilderTest, GetCarriesTheQueryAndTheCookie)
{
    // "head=1" is part of the expected query and also makes the server put the received head into
    // its answer.
    Echo e = send(QZHttpRequestNB::requestWithURLAndCookie(
        server.url("/echo"), std::string("head=1&x=2"), std::string("sessionid=abc;")));
    EXPECT_EQ(e.requestLine, "GET /echo?head=1&x=2 HTTP/1.1");
    EXPECT_EQ(e.field("Cookie"), "sessionid=abc;");
    EXPECT_EQ(e.body, "");

    // The dictionary form: parameters URL-encoded into the query, the
    // cookie dictionary as "k=v;" pairs.
    e = send(QZHttpRequestNB::requestWithURLAndCookie(
        server.url("/echo"), fnd::Dictionary{{"head", "1"}, {"q", "a b&c"}},
        fnd::Dictionary{{"userid", "7"}, {"jumpkey", "k/1"}}));
    // The "&" inside the value becomes %26; left as it is, it would start a new parameter.
    EXPECT_EQ(e.requestLine, "GET /echo?head=1&q=a%20b%26c HTTP/1.1");
    // The pairs come out in key order, not in the order written above, so jumpkey precedes userid.
    EXPECT_EQ(e.field("Cookie"), "jumpkey=k%2F1;userid=7;");
}

TEST_F(RequestBuilderTest, AnEmptyQueryLeavesTheUrlAloneAndNoCookieSendsNone)
{
    QZHttpRequest r = QZHttpRequestNB::requestWithURLAndCookie(server.url("/echo"), std::string(""),
                                                               std::nullopt);
    // An empty query must not leave a lone "?" at the end.
    EXPECT_EQ(r.url, server.url("/echo"));
    r.url += "?head=1"; // only so that the server shows the head
    Echo e = send(r);
    EXPECT_EQ(e.requestLine, "GET /echo?head=1 HTTP/1.1");
    // "-" means the field was absent; a cookie sent with an empty value would give an empty text
    // instead.
    EXPECT_EQ(e.field("Cookie"), "-");
}

TEST_F(RequestBuilderTest, PostCountsTheBodysUtf8Bytes)
{
    const std::string body = "name=下载任务&size=1";
    Echo e = send(QZHttpRequestNB::postRequestWithURLAndCookie(server.url("/echo?head=1"), body,
                                                               std::string("c=1;")));
    EXPECT_EQ(e.requestLine, "POST /echo?head=1 HTTP/1.1");
    // Counting characters would give 5 + 4 + 7 = 16 instead of 24, and the receiver would take the
    // body to end eight bytes early.
    EXPECT_EQ(e.field("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(body.size(), 24u) << "12 ASCII bytes and four characters of three bytes";
    EXPECT_EQ(e.field("Cookie"), "c=1;");
    EXPECT_EQ(e.body, body);
}

TEST_F(RequestBuilderTest, PostWithoutBodyHasNoLengthOfItsOwnButItsCookie)
{
    QZHttpRequest r = QZHttpRequestNB::postRequestWithURLAndCookie(
        server.url("/echo?head=1"), std::string(""), std::string("c=2;"));
    EXPECT_EQ(r.body, "");
    // Looked up on the request before it is sent, so this speaks for the builder alone. What
    // length the client may add on the wire is left open.
    EXPECT_EQ(r.header("Content-Length"), "");
    Echo e = send(r);
    EXPECT_EQ(e.requestLine, "POST /echo?head=1 HTTP/1.1");
    EXPECT_EQ(e.field("Cookie"), "c=2;");
    EXPECT_EQ(e.body, "");

    // The dictionary form of POST.
    e = send(QZHttpRequestNB::postRequestWithURLAndCookie(
        server.url("/echo?head=1"), fnd::Dictionary{{"k", "v 1"}}, fnd::Dictionary{{"a", "b"}}));
    // The parameters that a GET puts into the query become the body here, encoded the same way.
    // The length of 7 counts the encoded text, not the original "k=v 1".
    EXPECT_EQ(e.body, "k=v%201");
    EXPECT_EQ(e.field("Content-Length"), "7");
    EXPECT_EQ(e.field("Cookie"), "a=b;");
}

TEST_F(RequestBuilderTest, UploadPostsTheDataWithItsLength)
{
    fnd::Data data(3000);
    // 13 is odd, so the bytes run through all 256 values, zero included, before they repeat. A
    // body treated as text would not survive the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 13);
    // This builder returns the framework's own request type, not a QZHttpRequest, so send() cannot
    // take it and the synchronous call is used.
    fnd::UrlRequest r =
        QZHttpRequestNB::uploadRequestWithURLAndData(server.url("/echo?head=1"), data);
    EXPECT_EQ(r.timeout, 24);
    EXPECT_TRUE(r.ignoreCache);
    fnd::UrlResponse response;
    std::string all;
    fnd::Error error;
    ASSERT_TRUE(fnd::urlSendSynchronous(r, &response, &all, &error)) << error.message;
    size_t head_end = all.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    // Filled in the order of Echo's members: request line, head, body. The cuts are the same as in
    // send().
    Echo e{all.substr(0, all.find("\r\n")),
           all.substr(all.find("\r\n") + 2, head_end - all.find("\r\n") - 2),
           all.substr(head_end + 4)};
    EXPECT_EQ(e.requestLine, "POST /echo?head=1 HTTP/1.1");
    EXPECT_EQ(e.field("Content-Length"), "3000");
    EXPECT_EQ(e.field("Connection"), "Keep-alive");
    EXPECT_EQ(e.body, std::string(data.begin(), data.end()));
}

} // namespace
