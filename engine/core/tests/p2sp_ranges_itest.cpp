// How a URL task splits one file over several connections and servers: the
// byte ranges of the requests and the body bytes of each reply as nginx
// logged them, beside the body bytes the engine read from each server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gq_api.h"
#include "gq_task.h"
#include "nginx_server.h"
#include "scripted_http_server.h"
#include "task_wait_helper.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace
{

// Every reply trickles, so that the download lasts several dispatcher
// passes and connections join while ranges are being fetched. Beside the
// fixture's own log, nginx's predefined format gives each reply's body
// bytes; the two logs list the same requests in the same order.
const char *const k_server = "    limit_rate 4m;\n"
                             "    access_log access.log nimbra;\n"
                             "    access_log bytes.log combined;\n";

// What one request for the file was sent: its first byte, the bytes it
// asked for (to the file's end when open), its body bytes, and whether it
// asked for a range.
struct Reply {
    uint64_t start;
    uint64_t asked;
    uint64_t sent;
    bool ranged;
    uint64_t end(void) const { return start + sent; }
};

// The replies for path, from the fixture's log (request line and Range
// header) and the body bytes beside them; size is the file's.
std::vector<Reply> replies(const TestNginx &nginx, const std::string &path, uint64_t size)
{
    std::istringstream requests(nginx.access_log());
    std::ifstream bytes(nginx.root() + "/../bytes.log");
    std::vector<std::string> sent_lines;
    for (std::string line; std::getline(bytes, line);)
        if (line.find("nimbra-log-mark") == std::string::npos)
            sent_lines.push_back(line);
    std::vector<Reply> out;
    size_t i = 0;
    for (std::string line; std::getline(requests, line); ++i) {
        if (i >= sent_lines.size()) {
            ADD_FAILURE() << "the two logs differ at request " << i;
            break;
        }
        if (line.find(" " + path + " ") == std::string::npos)
            continue;
        // combined: ... "GET /path HTTP/1.1" STATUS BYTES "referrer" "agent"
        std::istringstream after(sent_lines[i].substr(sent_lines[i].find("\" ") + 2));
        Reply r = {0, size, 0, false};
        int status = 0;
        after >> status >> r.sent;
        size_t range = line.find("\"bytes=");
        if (range != std::string::npos) {
            char *dash = nullptr;
            r.ranged = true;
            r.start = std::strtoull(line.c_str() + range + 7, &dash, 10);
            uint64_t last = dash[1] == '"' ? size - 1 : std::strtoull(dash + 1, nullptr, 10);
            r.asked = std::min(last + 1, size) - r.start;
        }
        out.push_back(r);
    }
    return out;
}

class P2spRanges : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_init(nullptr), 0);
        ASSERT_TRUE(origin.start(k_server));
        ASSERT_TRUE(mirror.start(k_server));
    }
    void TearDown() override
    {
        gq_uninit();
        origin.stop();
        mirror.stop();
    }

    TempDir dir;
    TestNginx origin;
    TestNginx mirror;
};

// The origin and a second server, the second joining once the size is
// known. The data manager stores every byte once; what the engine READ, by
// its own count per server, shows two wastes beside it. Bytes read twice:
// two pipes over the same part, which the dispatcher allows only as the
// duplicate work it hands to idle pipes at the end, and what a pipe reads
// of a range after it was cut (the part the pipe keeps as already on its
// way). Bytes sent and never read: a server writes a reply ahead into the
// socket buffers, and what was there when the reply was cut is lost.
// Together the replies give the whole file, and only the first request of
// an unknown size asks for the whole file.
TEST_F(P2spRanges, RangedRepliesNeverCarryTheSameBytes)
{
    const uint64_t size = 24ull * 1048576 + 4321;
    // Read twice: at most an eighth of the file (duplicates are handed out
    // only when nothing is left to fetch, a few blocks each).
    const uint64_t k_read_twice_most = size / 8;
    // Sent and never read: each cut reply loses what the server had written
    // ahead, which the pipe keeps when it is on its way; at most 4 MiB in all.
    const uint64_t k_unread_most = 4ull * 1048576;
    std::string content = ScriptedHttpServer::pattern(size);
    ASSERT_TRUE(write_whole_file(origin.root() + "/r.bin", content));
    ASSERT_TRUE(write_whole_file(mirror.root() + "/r.bin", content));
    const std::string url = origin.url("/r.bin");
    const std::string folder = dir.path();
    uint32_t id = 0;
    ASSERT_EQ(gq_create_new_task_by_url(url.c_str(), url.size(), nullptr, 0, nullptr, 0,
                                        folder.c_str(), folder.size(), nullptr, 0, &id),
              0);
    ASSERT_EQ(gq_start_task(id), 0);
    ASSERT_TRUE(wait_until([&] { return task_file_size(id) != 0; }));
    ASSERT_EQ(add_task_server(id, mirror.url("/r.bin")), 0);
    GQ_TASK_INFO info = wait_task_end(id, 240);
    ASSERT_EQ(info.state, GQ_STATE_SUCCESS) << std::hex << info.failure_code;
    const uint64_t read = task_body_bytes_read(id);
    gq_stop_task(id);
    EXPECT_EQ(gq_delete_task(id), 0);

    std::vector<Reply> all = replies(origin, "/r.bin", size);
    std::vector<Reply> from_mirror = replies(mirror, "/r.bin", size);
    all.insert(all.end(), from_mirror.begin(), from_mirror.end());
    std::sort(all.begin(), all.end(),
              [](const Reply &a, const Reply &b) { return a.start < b.start; });
    std::string listing;
    uint64_t sent = 0;
    for (const Reply &r : all) {
        sent += r.sent;
        listing += (r.ranged ? "bytes=" : "whole ") + std::to_string(r.start) + " asked " +
                   std::to_string(r.asked) + " sent " + std::to_string(r.sent) + "\n";
    }
    listing += "size " + std::to_string(size) + " read " + std::to_string(read) + " sent " +
               std::to_string(sent);
    SCOPED_TRACE(listing);
    RecordProperty("bytes_read_twice", std::to_string(read - std::min(read, size)));
    RecordProperty("bytes_never_read", std::to_string(sent - std::min(sent, read)));
    uint64_t unranged = 0, covered = 0;
    for (const Reply &r : all) {
        unranged += r.ranged ? 0 : 1;
        if (r.start <= covered)
            covered = std::max(covered, r.end());
    }
    EXPECT_LE(unranged, 1u);
    EXPECT_GE(covered, size);
    ASSERT_GE(read, size);
    EXPECT_LE(read - size, k_read_twice_most) << "bytes read twice";
    EXPECT_GE(sent, read);
    EXPECT_LE(sent - std::min(sent, read), k_unread_most) << "bytes sent and never read";
}

} // namespace
