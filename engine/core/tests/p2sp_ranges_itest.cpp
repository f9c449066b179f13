// How a URL task splits one file over several connections and servers, read
// from what nginx really sent: the byte ranges of the requests and the body
// bytes of each reply. No byte may be fetched twice by ranged requests, and
// together the replies give the whole file.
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
    bool whole(void) const { return sent == asked; }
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
// known. Two replies that both came whole never carry the same bytes: the
// engine never gives one part of the file to two pipes. A reply cut short
// (a pipe closed for being slow, or the origin's first request for the whole
// file, cut once others took over) may have had bytes on their way beyond
// the point where its pipe stopped reading. Together the replies give the
// whole file.
TEST_F(P2spRanges, RangedRepliesNeverCarryTheSameBytes)
{
    const uint64_t size = 24ull * 1048576 + 4321;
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
    gq_stop_task(id);
    EXPECT_EQ(gq_delete_task(id), 0);

    std::vector<Reply> all = replies(origin, "/r.bin", size);
    std::vector<Reply> from_mirror = replies(mirror, "/r.bin", size);
    all.insert(all.end(), from_mirror.begin(), from_mirror.end());
    std::sort(all.begin(), all.end(),
              [](const Reply &a, const Reply &b) { return a.start < b.start; });
    std::string listing;
    for (const Reply &r : all)
        listing += (r.ranged ? "bytes=" : "whole ") + std::to_string(r.start) + " asked " +
                   std::to_string(r.asked) + " sent " + std::to_string(r.sent) + "\n";
    SCOPED_TRACE(listing);
    uint64_t unranged = 0, covered = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        unranged += all[i].ranged ? 0 : 1;
        for (size_t j = 0; j < i; ++j)
            if (all[j].end() > all[i].start && all[i].whole() && all[j].whole())
                ADD_FAILURE() << "bytes from " << all[i].start << " came twice";
        if (all[i].start <= covered)
            covered = std::max(covered, all[i].end());
    }
    EXPECT_LE(unranged, 1u);
    EXPECT_GE(covered, size);
}

} // namespace
