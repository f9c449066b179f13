// Reply heads read live from nginx, including a head that arrives in pieces.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core_engine_helper.h"
#include "http_buffer.h"
#include "http_response.h"
#include "nginx_server.h"
#include "temp_dir.h"

namespace
{

// Runs an nginx with one 5000-byte file and one redirect that sets two cookies. The head under
// test lives in h, which each read_in_pieces call starts afresh.
class NginxHeads : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        ASSERT_EQ(init_http_buffer_pool(), 0);
        ASSERT_TRUE(server.start("        absolute_redirect off;\n"
                                 "        location = /moved {\n"
                                 "            add_header Set-Cookie \"sid=abc; Path=/\";\n"
                                 "            add_header Set-Cookie \"lang=en; Max-Age=60\";\n"
                                 "            return 302 ../files/a.bin;\n"
                                 "        }\n"));
        ASSERT_TRUE(std::filesystem::create_directories(server.root() + "/files"));
        ASSERT_TRUE(write_whole_file(server.root() + "/files/a.bin", std::string(5000, 'a')));
    }
    void TearDown() override
    {
        server.stop();
        // Returns the head's buffer while the pool it came from still exists.
        http_reset_respn_header(&h);
        uninit_http_buffer_pool();
        CoreTest::TearDown();
    }
    // Feeds the head to the reader in pieces of the given size, discarding
    // between reads as an HTTP pipe does.
    int read_in_pieces(const std::string &head, size_t piece)
    {
        http_reset_respn_header(&h);
        EXPECT_EQ(http_get_1024_buffer(&h.raw), 0);
        h.size = HTTP_HEAD_BUFFER_SIZE;
        int ret = HTTP_READ_MORE;
        // Stops at the first result other than HTTP_READ_MORE, so a finished or failed head gets
        // no further bytes. The last piece may be shorter: 20 bytes in sevens arrive as 7, 7 and
        // 6.
        for (size_t at = 0; at < head.size() && ret == HTTP_READ_MORE; at += piece) {
            std::string part = head.substr(at, piece);
            // Appends at h.received and not at the offset in the head, since discarding can
            // shorten what the buffer holds.
            std::copy(part.begin(), part.end(), h.raw + h.received);
            h.received += part.size();
            ret = http_parse_header(&h);
            if (ret == HTTP_READ_MORE)
                http_header_discard_excrescent(&h);
        }
        return ret;
    }
    TestNginx server;
    HTTP_RESPONSE_HEADER h{};
};

TEST_F(NginxHeads, RangeReplyAndRedirect)
{
    std::string head =
        server.fetch_head("GET /files/a.bin HTTP/1.1\r\nHost: t\r\nRange: bytes=100-199\r\n\r\n");
    ASSERT_EQ(read_in_pieces(head, head.size()), 0) << head;
    EXPECT_EQ(h.status, 206u);
    // Both ends of a Range header are inclusive, so 100-199 is 100 bytes; the total is still the
    // size of the file.
    EXPECT_EQ(h.content_length, 100u);
    EXPECT_EQ(h.content_range_total, 5000u);
    EXPECT_EQ(h.keep_alive, 1u);

    // Asking nginx to close shows in its reply, which is why keep_alive is 0 below.
    head = server.fetch_head("GET /moved HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(read_in_pieces(head, head.size()), 0) << head;
    EXPECT_EQ(h.status, 302u);
    EXPECT_EQ(std::string(h.location, h.location_length), "../files/a.bin");
    EXPECT_EQ(h.keep_alive, 0u);
    EXPECT_EQ(h.binary, 0u);

    // Arriving seven bytes at a time, the same head still reads whole.
    ASSERT_EQ(read_in_pieces(head, 7), 0);
    EXPECT_EQ(h.status, 302u);
    EXPECT_EQ(std::string(h.location, h.location_length), "../files/a.bin");
}

} // namespace
