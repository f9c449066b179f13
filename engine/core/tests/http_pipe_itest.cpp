// HTTP pipes against nginx and the scripted server on loopback: whole files
// and ranges compared byte for byte with curl, and the replies that must
// fail the pipe with their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "http_pipe_fixture_helper.h"
#include "http_pipe_internal.h"
#include "nginx_server.h"
#include "ov_range.h"
#include "resource.h"
#include "scripted_http_server.h"
#include "socket_reactor.h"
#include "wait_until.h"

namespace
{

std::string curl_units(const std::string &url, RANGE r, uint64_t size)
{
    uint64_t start = static_cast<uint64_t>(r.index) * UNIT;
    uint64_t end = std::min<uint64_t>(start + static_cast<uint64_t>(r.num) * UNIT, size);
    return curl(url, std::to_string(start) + "-" + std::to_string(end - 1));
}

class NginxPipe : public HttpPipeTest
{
  protected:
    void SetUp() override
    {
        HttpPipeTest::SetUp();
        ASSERT_TRUE(nginx.start());
        content = ScriptedHttpServer::pattern(SIZE);
        ASSERT_TRUE(write_whole_file(nginx.root() + "/file.bin", content));
        url = nginx.url("/file.bin");
    }
    void TearDown() override
    {
        HttpPipeTest::TearDown();
        nginx.stop();
    }

    // Every range of the plan holds what curl fetches of it.
    void expect_delivered(const std::vector<RANGE> &plan)
    {
        for (const RANGE &r : plan) {
            uint64_t start = static_cast<uint64_t>(r.index) * UNIT;
            uint64_t end = std::min<uint64_t>(start + static_cast<uint64_t>(r.num) * UNIT, SIZE);
            EXPECT_TRUE(same_bytes(delivered(start, end), curl_units(url, r, SIZE))) << r.index;
        }
    }

    static constexpr uint64_t SIZE = 300001; // 18 units and a short last one
    TestNginx nginx;
    std::string content;
    std::string url;
};

TEST_F(NginxPipe, WholeFileOfUnknownSizeEqualsCurl)
{
    start_pipe(url, {whole_file()});
    ASSERT_EQ(wait_pipe(), 0);
    std::string reference = curl(url);
    ASSERT_EQ(reference.size(), SIZE);
    EXPECT_TRUE(same_bytes(delivered(0, SIZE), reference));
    EXPECT_EQ(owner.file_size, SIZE);
    EXPECT_EQ(resource->reported_file_size, SIZE);
    // The first buffer holds one unit (nothing tells the speed yet), the
    // others a receive range of 16 units each at loopback speed.
    EXPECT_LE(owner.puts, 3u);
}

TEST_F(NginxPipe, RangesOfAKnownFileEqualCurl)
{
    owner.file_size = SIZE;
    const std::vector<RANGE> plan = {units(3, 5), units(5, 6), units(10, 12), units(17, 19),
                                     units(0, 1)};
    start_pipe(url, plan);
    ASSERT_EQ(wait_pipe(), 0);
    expect_delivered(plan);
    // Units never asked for were never delivered.
    EXPECT_EQ(owner.delivered.find('1', 6 * UNIT), 10 * UNIT);
}

// Successive ranges that each end before the file's end go out as bounded
// requests; the connection nginx keeps alive carries every one of them, and
// no byte outside the ranges is fetched.
TEST_F(NginxPipe, KeepAliveCarriesSuccessiveRangesOnOneConnection)
{
    owner.file_size = SIZE;
    const std::vector<RANGE> plan = {units(1, 3), units(3, 4), units(7, 9), units(12, 13),
                                     units(17, 19)};
    start_pipe(url, plan);
    ASSERT_EQ(wait_pipe(), 0);
    std::istringstream lines(nginx.access_log());
    std::vector<std::string> connections;
    std::string ranges;
    for (std::string line; std::getline(lines, line);) {
        connections.push_back(line.substr(0, line.find(' ')));
        ranges += line.substr(line.rfind(" \"")) + "\n";
    }
    EXPECT_EQ(ranges, " \"bytes=16384-49151\"\n \"bytes=49152-65535\"\n"
                      " \"bytes=114688-147455\"\n \"bytes=196608-212991\"\n"
                      " \"bytes=278528-\"\n");
    ASSERT_FALSE(connections.empty());
    for (const std::string &c : connections)
        EXPECT_EQ(c, connections[0]) << ranges;
    expect_delivered(plan);
}

// A file of unknown size longer than a request piece: the first request asks
// for the first piece only (the reply tells the size), so that other pipes
// can take the rest without this connection being cut; the rest goes back
// to the owner unfetched.
TEST_F(NginxPipe, FirstRequestOfAFileOfUnknownSizeAsksOnePiece)
{
    const uint64_t size = HTTP_REQUEST_PIECE + SIZE;
    const std::string big = ScriptedHttpServer::pattern(size);
    ASSERT_TRUE(write_whole_file(nginx.root() + "/big.bin", big));
    start_pipe(nginx.url("/big.bin"), {whole_file()});
    ASSERT_EQ(wait_pipe(), 0);
    EXPECT_EQ(owner.file_size, size);
    EXPECT_TRUE(same_bytes(delivered(0, HTTP_REQUEST_PIECE), big.substr(0, HTTP_REQUEST_PIECE)));
    EXPECT_EQ(owner.delivered.find('1', HTTP_REQUEST_PIECE), std::string::npos);
    std::string log = nginx.access_log();
    EXPECT_EQ(log.substr(log.rfind(" \"")), " \"bytes=0-16777215\"\n");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

// A range shortened while the request that asked for it runs keeps what
// the server has already sent ahead. A fresh request on a pipe whose speed is
// not measured yet keeps all it asked for: the server writes it into the
// connection at once, and handing its rest to another pipe would fetch those
// bytes twice. A pipe with no speed figure that long after its request is
// stalled, and its range can be split again.
TEST_F(NginxPipe, AFreshRequestKeepsWhatItAskedForUntilItsSpeedIsKnown)
{
    nginx.stop();
    ASSERT_TRUE(nginx.start("    limit_rate 256k;\n"));
    const uint64_t size = HTTP_LEAST_PIECE * 2;
    ASSERT_TRUE(write_whole_file(nginx.root() + "/big.bin", ScriptedHttpServer::pattern(size)));
    owner.file_size = size;
    const uint32_t asked = HTTP_LEAST_PIECE / UNIT;
    start_pipe(nginx.url("/big.bin"), {units(0, 2 * asked)});
    auto receiving = [&] {
        bool yes = false;
        on_engine([&] { yes = pipe->http_state == HTTP_STATE_RECEIVING; });
        return yes;
    };
    ASSERT_TRUE(wait_until(receiving));
    // Split once the reply has brought a unit or more, as on a busy machine.
    ASSERT_TRUE(wait_until([&] {
        RANGE current = {0, 0};
        on_engine([&] { dp_get_download_range(&pipe->head, &current); });
        return current.index >= 1;
    }));
    // The range held after a split that leaves the pipe only the unit its
    // reply is in (read in the same engine turn: a busy machine may let the
    // reply run on between the test's steps).
    auto split = [&] {
        RANGE held = {0, 0};
        on_engine([&] {
            RANGE current = {0, 0};
            dp_get_download_range(&pipe->head, &current);
            ASSERT_LT(current.index + 1, asked);
            const RANGE shorter = units(current.index, current.index + 1);
            ASSERT_EQ(http_pipe_change_ranges(&pipe->head, &shorter), 0);
            dp_get_uncomplete_ranges_head_range(&pipe->head, &held);
        });
        return held;
    };
    RANGE held = split();
    EXPECT_EQ(held.index + held.num, asked);
    advance_ms(HTTP_ON_ITS_WAY_S * 1000);
    held = split();
    EXPECT_LT(held.index + held.num, asked);
}

TEST_F(NginxPipe, RangeBeyondTheFileFails)
{
    owner.file_size = SIZE;
    start_pipe(url, {units(30, 31)});
    EXPECT_EQ(wait_pipe(), HTTP_PIPE_ERR_BAD_RANGE);
}

class ScriptedPipe : public HttpPipeTest
{
  protected:
    void SetUp() override
    {
        HttpPipeTest::SetUp();
        ASSERT_TRUE(server.start());
    }
    void TearDown() override
    {
        HttpPipeTest::TearDown();
        server.stop();
    }

    ScriptedHttpServer server;
};

TEST_F(ScriptedPipe, BodiesOfEveryShapeEqualCurl)
{
    const char *const queries[] = {
        "chunked=1000", "chunked=7",          "chunked=16389", "nolength=1",
        "slow=1",       "chunked=300&slow=1", "close=1",       "noranges=1",
    };
    for (const char *query : queries) {
        SCOPED_TRACE(query);
        std::string url = server.url("/data/f.bin?size=70001&") + query;
        reset_owner();
        start_pipe(url, {whole_file()});
        ASSERT_EQ(wait_pipe(), 0);
        std::string reference = curl(url);
        ASSERT_TRUE(same_bytes(reference, ScriptedHttpServer::pattern(70001)));
        EXPECT_TRUE(same_bytes(delivered(0, 70001), reference));
        EXPECT_EQ(owner.file_size, 70001u);
        close_pipe();
    }
}

TEST_F(ScriptedPipe, RedirectsAreFollowedToTheFile)
{
    for (const char *path : {"/redirect/3/f.bin?size=40000", "/relative/f.bin?size=40000"}) {
        SCOPED_TRACE(path);
        reset_owner();
        start_pipe(server.url(path), {whole_file()});
        ASSERT_EQ(wait_pipe(), 0);
        EXPECT_TRUE(same_bytes(delivered(0, 40000), curl(server.url("/data/f.bin?size=40000"))));
        EXPECT_EQ(owner.file_size, 40000u);
        close_pipe();
    }
}

TEST_F(ScriptedPipe, RedirectLoopEndsAfterTwentyRedirects)
{
    start_pipe(server.url("/loop/f.bin"), {whole_file()});
    EXPECT_EQ(wait_pipe(), HTTP_RES_ERR_BAD_REDIRECT);
    uint32_t connections = 0;
    uint32_t requests = 0;
    ASSERT_TRUE(server.counts(&connections, &requests));
    EXPECT_EQ(requests, 1u + HTTP_PIPE_MAX_REDIRECTS);
}

TEST_F(ScriptedPipe, RepliesThatFailThePipe)
{
    struct {
        std::string path;
        int error;
        bool abandoned; // the resource is given up
    } cases[] = {
        {"/data/f.bin?size=70001&cut=20000", REACTOR_ERR_PEER_CLOSED, false},
        {"/badchunk/long", HTTP_PIPE_ERR_BAD_CHUNK, false},
        {"/badchunk/junk", HTTP_PIPE_ERR_BAD_CHUNK, false},
        {"/badchunk/eof", HTTP_PIPE_ERR_BAD_CHUNK, false},
        {"/status/503", HTTP_PIPE_ERR_SERVER_BUSY, false},
        {"/status/502", HTTP_PIPE_ERR_SERVER_BUSY, false},
        {"/status/404", 404, false},
        {"/status/407", HTTP_PIPE_ERR_PROXY_AUTH, false},
        {"/status/416", HTTP_PIPE_ERR_RANGE_NOT_SATISFIABLE, false},
        {"/status/500", 500, false},
        {"/ftp/f.zip", HTTP_PIPE_ERR_UNUSABLE, true},
        {"/html/f.zip", HTTP_PIPE_ERR_WRONG_CONTENT, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        reset_owner();
        start_pipe(server.url(c.path), {whole_file()});
        EXPECT_EQ(wait_pipe(), c.error);
        EXPECT_EQ(resource->head.last_error_code, static_cast<uint32_t>(c.error));
        EXPECT_EQ(resource->head.state == RESOURCE_STATE_ABANDONED, c.abandoned);
        close_pipe();
    }
}

TEST_F(ScriptedPipe, ServerIgnoringRangesFailsAMidFileRange)
{
    owner.file_size = 70001;
    start_pipe(server.url("/data/f.bin?size=70001&noranges=1"), {units(2, 3)});
    EXPECT_EQ(wait_pipe(), HTTP_PIPE_ERR_NO_RANGE_SUPPORT);
    EXPECT_EQ(resource->supports_ranges, 0u);
    EXPECT_EQ(pipe->head.supports_ranges, 0u);
}

// The first piece of a file of unknown size is asked with a range; a server
// that ignores it sends the whole file, which is read to its end on that
// one request, whatever its framing.
TEST_F(ScriptedPipe, ServerIgnoringRangesSendsTheWholeFileForTheFirstPiece)
{
    const uint64_t size = HTTP_REQUEST_PIECE + 70001;
    const std::string reference = ScriptedHttpServer::pattern(size);
    for (const char *query : {"noranges=1", "noranges=1&chunked=65536"}) {
        SCOPED_TRACE(query);
        uint32_t connections = 0;
        uint32_t before = 0;
        ASSERT_TRUE(server.counts(&connections, &before));
        reset_owner();
        start_pipe(server.url("/data/f.bin?size=" + std::to_string(size) + "&") + query,
                   {whole_file()});
        ASSERT_EQ(wait_pipe(), 0);
        EXPECT_EQ(owner.file_size, size);
        EXPECT_TRUE(same_bytes(delivered(0, size), reference));
        uint32_t after = 0;
        ASSERT_TRUE(server.counts(&connections, &after));
        EXPECT_EQ(after - before, 1u);
        close_pipe();
    }
}

// Each refusal parks the pipe on a retry timer of the engine clock: it stays
// there while the clock stands still, however long the network took to get
// it there, and goes on once the clock passed the retry time.
TEST_F(ScriptedPipe, RefusedBuffersAndSizesAreRetriedOnTheClock)
{
    owner.refuse_buffers = 2;
    owner.refuse_size = 1;
    std::string url = server.url("/data/f.bin?size=40000");
    start_pipe(url, {whole_file()});
    // The retry timer the pipe waits on, or 0 once it finished or failed;
    // waits (bounded) until one of them.
    auto wait_parked = [&] {
        uint32_t timer = 0;
        wait_until([&] {
            bool over = false;
            on_engine([&] {
                timer = pipe->size_timer != 0 ? pipe->size_timer : pipe->buffer_timer;
                over = owner.finished || pipe->head.state == PIPE_STATE_FAILED;
            });
            return timer != 0 || over;
        });
        return timer;
    };
    int parked = 0;
    for (uint32_t timer = wait_parked(); timer != 0 && parked < 10; timer = wait_parked()) {
        ++parked;
        settle();
        EXPECT_EQ(wait_parked(), timer) << "moved before the clock did";
        advance_ms(1000);
    }
    EXPECT_EQ(parked, 3) << "one size and two buffer refusals";
    ASSERT_EQ(wait_pipe(), 0);
    EXPECT_TRUE(same_bytes(delivered(0, 40000), curl(url)));
    EXPECT_EQ(owner.sizes_told, (std::vector<uint64_t>{40000, 40000}));
}

} // namespace
