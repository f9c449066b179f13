/*
 * Runs the reply head parser over captured heads and handmade ones and checks the fields it fills
 * in. The usual path is parse(), which places a text in a new pool buffer, sets the received count
 * and returns the parser's result; the test then reads h. Text fields are a pointer with a length,
 * and has_ flags tell an absent number from a zero. The last test follows the way of a head that
 * arrives in parts: parse, discard what is no longer needed, append at the received count and
 * parse again.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core_engine_helper.h"
#include "http_buffer.h"
#include "http_response.h"

namespace
{

class HttpResponse : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        ASSERT_EQ(init_http_buffer_pool(), 0);
        http_reset_respn_header(&h);
    }
    void TearDown() override
    {
        // Must come before the pool is shut down, because h.raw was taken from it.
        http_reset_respn_header(&h);
        uninit_http_buffer_pool();
        CoreTest::TearDown();
    }
    // Puts text into a fresh receive buffer and reads it.
    int parse(const std::string &text)
    {
        // Returns the buffer of the previous case, so that tests looping over many heads hold one
        // buffer at a time.
        http_reset_respn_header(&h);
        EXPECT_EQ(http_get_1024_buffer(&h.raw), 0);
        h.size = HTTP_HEAD_BUFFER_SIZE;
        EXPECT_LE(text.size(), h.size);
        std::copy(text.begin(), text.end(), h.raw);
        h.received = text.size();
        return http_parse_header(&h);
    }
    // An absent field reads as "(null)", which keeps it apart from one that is present but empty.
    static std::string text(const char *p, uint32_t n) { return p ? std::string(p, n) : "(null)"; }
    // Opened as binary so the line ends stay as the server sent them. A file that cannot be read
    // gives an empty string.
    static std::string captured(const char *name)
    {
        std::ifstream in(std::string(NIMBRA_TEST_DATA_DIR) + "/heads/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    HTTP_RESPONSE_HEADER h{};
};

TEST_F(HttpResponse, HeadsCapturedFromRealServers)
{
    // The 416 row has a total because such a reply names the full size in Content-Range. The 301
    // row has a real length of 0, unlike the -1 of the chunked reply, which has none.
    struct {
        const char *file;
        uint32_t status, binary, chunked, accept_ranges, keep_alive;
        int64_t length, range_total; // -1: absent
        const char *location, *file_name, *encoding;
    } cases[] = {
        {"nginx_200_whole.txt", 200, 1, 0, 1, 1, 5000, -1, nullptr, nullptr, nullptr},
        {"nginx_206_range.txt", 206, 1, 0, 1, 1, 1000, 5000, nullptr, nullptr, nullptr},
        {"nginx_302_cookies.txt", 302, 0, 0, 1, 1, 145, -1, "/files/a.bin", nullptr, nullptr},
        {"nginx_200_disposition.txt", 200, 1, 0, 0, 1, 5000, -1, nullptr, "report 1.pdf", nullptr},
        {"nginx_200_chunked_gzip.txt", 200, 0, 1, 1, 1, -1, -1, nullptr, nullptr, "gzip"},
        {"nginx_404_html.txt", 404, 0, 0, 1, 0, 153, -1, nullptr, nullptr, nullptr},
        {"nginx_416_range.txt", 416, 0, 0, 1, 1, 197, 5000, nullptr, nullptr, nullptr},
        {"python_200_file.txt", 200, 1, 0, 1, 1, 5000, -1, nullptr, nullptr, nullptr},
        {"python_301_dir.txt", 301, 1, 0, 1, 1, 0, -1, "/files/", nullptr, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        std::string head = captured(c.file);
        ASSERT_FALSE(head.empty());
        // The four extra bytes stand for the start of a body that came with the head. The parser
        // must stop at the blank line and report them through body_start and body_bytes.
        ASSERT_EQ(parse(head + "BODY"), 0);
        EXPECT_EQ(h.status, c.status);
        EXPECT_EQ(h.binary, c.binary);
        EXPECT_EQ(h.chunked, c.chunked);
        EXPECT_EQ(h.accept_ranges, c.accept_ranges);
        EXPECT_EQ(h.keep_alive, c.keep_alive);
        EXPECT_EQ(h.has_content_length ? int64_t(h.content_length) : -1, c.length);
        EXPECT_EQ(h.has_content_range ? int64_t(h.content_range_total) : -1, c.range_total);
        EXPECT_EQ(text(h.location, h.location_length), c.location ? c.location : "(null)");
        EXPECT_EQ(text(h.file_name, h.file_name_length), c.file_name ? c.file_name : "(null)");
        EXPECT_EQ(text(h.content_encoding, h.content_encoding_length),
                  c.encoding ? c.encoding : "(null)");
        EXPECT_EQ(h.body_bytes, 4u);
        EXPECT_EQ(std::string(h.body_start, 4), "BODY");
    }
}

TEST_F(HttpResponse, SetCookieLinesAreReadOneByOne)
{
    ASSERT_EQ(parse(captured("nginx_302_cookies.txt")), 0);
    // The record's text spans from the first Set-Cookie to the last.
    std::string span = text(h.set_cookie, h.set_cookie_length);
    // The span starts after the "Set-" of the first line, so it reads as a Cookie line. It also
    // takes in the unrelated header between the two cookies, which is why single cookies have to
    // be fetched with the iterator.
    EXPECT_EQ(span.rfind("Cookie: sid=abc", 0), 0u);
    EXPECT_NE(span.find("X-Between"), std::string::npos);
    // A null cursor starts the walk at the first cookie; the call returns 0 after the last.
    const char *cursor = nullptr, *value;
    uint32_t length;
    std::vector<std::string> cookies;
    while (http_header_next_set_cookie(&h, &cursor, &value, &length))
        cookies.push_back(text(value, length));
    EXPECT_EQ(cookies, (std::vector<std::string>{"sid=abc; Path=/; HttpOnly",
                                                 "pref=1; Domain=example.test; mode=0"}));

    ASSERT_EQ(parse("HTTP/1.1 200 OK\r\nSet-Cookie: one=1\r\n\r\n"), 0);
    EXPECT_EQ(text(h.set_cookie, h.set_cookie_length), "Cookie: one=1");
}

TEST_F(HttpResponse, ResultCodes)
{
    // A head without its blank line asks for more, even when no status line is in sight yet. Lines
    // before the status line are skipped. A status that is missing or far too large is bad, while
    // "000" and "abc" both read as zero and have a code of their own.
    struct {
        const char *head;
        int result;
        uint32_t status;
    } cases[] = {
        {"", HTTP_READ_MORE, 0},
        {"garbage", HTTP_READ_MORE, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", HTTP_READ_MORE, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 0, 200},
        {"junk\r\nHTTP/1.1 204 No Content\r\n\r\n", 0, 204},
        {"HTTP/1.1 200\r\n\r\n", 0, 200},   // no reason phrase
        {"HTTP/1.0 302 Found\n\n", 0, 302}, // bare line feeds
        {"HTTP/1.1\r\n\r\n", HTTP_ERR_BAD_STATUS, 0},
        {"HTTP/1.1 \r\n\r\n", HTTP_ERR_BAD_STATUS, 0},
        {"HTTP/1.1 2000000000\r\n\r\n", HTTP_ERR_BAD_STATUS, 0},
        {"HTTP/1.1 000 Zero\r\n\r\n", HTTP_ERR_STATUS_ZERO, 0},
        {"HTTP/1.1 abc OK\r\n\r\n", HTTP_ERR_STATUS_ZERO, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(parse(c.head), c.result);
        // The status is compared for complete heads alone; the 0 in the other rows is a filler.
        if (c.result == 0) {
            EXPECT_EQ(h.status, c.status);
        }
    }
}

// Duplicates that agree (as lines or as a list) give the length; any that
// disagree, or a value that is no plain count of bytes, leave it unknown.
TEST_F(HttpResponse, ContentLengthLinesAgreeOrAreBad)
{
    // 18446744073709551616 is 2 to the power of 64, one more than 64 bits can hold. "40000," fails
    // because its list ends in an empty element.
    struct {
        const char *lines;
        int64_t length; // -1: none
        uint32_t bad;
    } cases[] = {
        {"Content-Length: 40000\r\n", 40000, 0},
        {"Content-Length: 40000\r\ncontent-length:40000\r\n", 40000, 0},
        {"Content-Length: 40000, 40000\r\n", 40000, 0},
        {"Content-Length: 40000\r\nContent-Length: 50\r\n", -1, 1},
        {"Content-Length: 40000, 50\r\n", -1, 1},
        {"Content-Length: 99999999999999999999999999\r\n", -1, 1},
        {"Content-Length: 18446744073709551616\r\n", -1, 1},
        {"Content-Length: -1\r\n", -1, 1},
        {"Content-Length: +40000\r\n", -1, 1},
        {"Content-Length: 40k\r\n", -1, 1},
        {"Content-Length: 4 0\r\n", -1, 1},
        {"Content-Length: 40000,\r\n", -1, 1},
        {"Content-Length: 0x10\r\n", -1, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.lines);
        ASSERT_EQ(parse(std::string("HTTP/1.1 200 OK\r\n") + c.lines + "\r\n"), 0);
        EXPECT_EQ(h.content_length_bad, c.bad);
        // In the bad rows the flag is what counts, and the length is not looked at.
        if (!c.bad) {
            EXPECT_EQ(h.has_content_length ? int64_t(h.content_length) : -1, c.length);
        }
    }
    // Spaces around the value are trimmed, but the quotes are part of the tag and stay.
    ASSERT_EQ(parse("HTTP/1.1 206 Partial\r\nETag:  \"5f1-a\"  \r\n\r\n"), 0);
    EXPECT_EQ(text(h.etag, h.etag_length), "\"5f1-a\"");
}

// Content-Range: the total after the last '/', and the span before it only
// when it reads as "bytes FIRST-LAST" with LAST not below FIRST.
TEST_F(HttpResponse, ContentRangeSpanAndTotal)
{
    struct {
        const char *value;
        int64_t total; // -1: none
        int64_t first; // -1: no span
        uint64_t last;
    } cases[] = {
        {"bytes 0-16383/3150049", 3150049, 0, 16383},
        {"bytes  100-200/*", -1, 100, 200},
        {"BYTES 5-5/6", 6, 5, 5},
        {"bytes 99999999999999999999-5/-3", -1, -1, 0},
        {"bytes 200-100/300", 300, -1, 0},
        {"bytes 100/300", 300, -1, 0},
        {"bytes -100/300", 300, -1, 0},
        {"items 0-5/6", 6, -1, 0},
        {"bytes 0-5", -1, -1, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(
            parse(std::string("HTTP/1.1 206 Partial\r\nContent-Range: ") + c.value + "\r\n\r\n"),
            0);
        EXPECT_EQ(h.has_content_range ? int64_t(h.content_range_total) : -1, c.total);
        EXPECT_EQ(h.has_content_range_span ? int64_t(h.content_range_first) : -1, c.first);
        // Rows without a span have a filler in last, so it is compared just when a span was found.
        if (h.has_content_range_span) {
            EXPECT_EQ(h.content_range_last, c.last);
        }
    }
}

TEST_F(HttpResponse, FieldEdges)
{
    // The line starting with a tab continues X-Folded, so the Location inside it must not be taken
    // for a header. The lines without a name, colon or value are passed over and must not stop the
    // reading of those after them.
    ASSERT_EQ(parse("HTTP/1.1 200 OK\r\n"
                    "Content-Type: text/html; charset=utf-8\r\n"
                    "X-Folded: a\r\n\tLocation: not-a-header\r\n"
                    "location:   /lower/case   \r\n"
                    "Content-Length: 99999999999999999999999\r\n"
                    ": no name\r\n"
                    "NoColon\r\n"
                    "Trailing:\r\n"
                    "Content-Disposition: attachment; filename=plain.zip; size=3\r\n"
                    "Connection: Close\r\n"
                    "\r\n"),
              0);
    EXPECT_EQ(h.binary, 0u);
    EXPECT_EQ(text(h.location, h.location_length), "/lower/case");
    EXPECT_EQ(h.has_content_length, 0u); // does not fit 64 bits
    EXPECT_EQ(h.content_length_bad, 1u);
    // An unquoted name ends at the semicolon, so the size parameter is not part of it.
    EXPECT_EQ(text(h.file_name, h.file_name_length), "plain.zip");
    EXPECT_EQ(h.keep_alive, 0u);
    // This head has no Accept-Ranges line; a server is taken to support ranges unless its reply
    // says otherwise.
    EXPECT_EQ(h.accept_ranges, 1u);

    std::string name(600, 'n');
    ASSERT_EQ(parse("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.wap.xhtml+xml\r\n"
                    "Content-Disposition: attachment; filename=\"" +
                    name + "\"\r\n\r\n"),
              0);
    // A longer name is cut to the limit and does not make the parse fail.
    EXPECT_EQ(h.file_name_length, HTTP_FILE_NAME_MAX);
    // The WAP type sets wap_page and still counts as binary, unlike text/html above.
    EXPECT_EQ(h.wap_page, 1u);
    EXPECT_EQ(h.binary, 1u);
}

TEST_F(HttpResponse, DiscardingKeepsALongHeadInTheBuffer)
{
    // Holds what discarding has to deal with: a junk line before the status line, a finished
    // cookie, one folded over two lines, and one cut off in its value.
    std::string partial = "xx\r\nHTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX: y\r\n"
                          "Set-Cookie: b=2;\r\n folded=3\r\nContent-Length: 7\r\nSet-Cookie: c=";
    EXPECT_EQ(parse(partial), HTTP_READ_MORE);
    http_header_discard_excrescent(&h);
    // Complete Set-Cookie lines are gone; the unfinished last one stays.
    EXPECT_EQ(std::string(h.raw, h.received),
              "HTTP/1.1 200 OK\r\nX: y\r\nContent-Length: 7\r\nSet-Cookie: c=");
    std::string rest = "3\r\n\r\n";
    // Goes right behind the shortened text, turning "c=" into "c=3" and ending the head.
    // Content-Length, which came with the first part, must still be found.
    std::copy(rest.begin(), rest.end(), h.raw + h.received);
    h.received += rest.size();
    ASSERT_EQ(http_parse_header(&h), 0);
    EXPECT_EQ(h.content_length, 7u);

    // With no status line to keep, the whole buffer is emptied, which leaves its full room for
    // what comes next.
    EXPECT_EQ(parse("no head here"), HTTP_READ_MORE);
    http_header_discard_excrescent(&h);
    EXPECT_EQ(h.received, 0u);
}

} // namespace
