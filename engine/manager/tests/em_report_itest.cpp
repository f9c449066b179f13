// Statistics reports received by the report server of testing/ on
// 127.0.0.1 at the configured port: reports wait in "report.data" while no
// host is set or the network is down and then leave at most eight a tick; a failed
// report is tried once more and then dropped, while 204, 304 and an empty
// 200 count as sent; a stop drops the reports on their way and keeps those
// waiting in the tree.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "em_report.h"
#include "em_settings.h"
#include "gqm_api.h"
#include "manager_fixture_helper.h"
#include "ov_net.h"
#include "test_process.h"
#include "tree_store.h"

namespace
{

class ReportServer
{
  public:
    bool start()
    {
        std::string script = std::string(NIMBRA_TESTING_DIR) + "/service/report.py";
        if (!process_.start({"/usr/bin/python3", script}, true))
            return false;
        port_ = static_cast<uint16_t>(std::atoi(process_.read_line(TestProcess::start_ms).c_str()));
        return port_ != 0;
    }
    // The next request target, or "" when none comes within timeout_ms.
    std::string next(int timeout_ms = 10000) { return process_.read_line(timeout_ms); }
    uint16_t port() const { return port_; }

  private:
    TestProcess process_;
    uint16_t port_ = 0;
};

// A query of at least 36 bytes whose reply the server picks from code.
std::string query(const std::string &code, int n)
{
    char text[64];
    std::snprintf(text, sizeof(text), "code=%s&n=%02d&pad=.....................", code.c_str(), n);
    return text;
}

int report(const std::string &q)
{
    return gqm_http_report(q.c_str(), static_cast<uint32_t>(q.size()));
}

uint32_t waiting(void)
{
    return static_cast<uint32_t>(run_on_manager([] {
        uint32_t tree = em_http_report_get_tree_id();
        uint32_t count = 0, id = 0;
        trm_get_first_child_impl(tree, tree, &id);
        for (; id != 0; ++count)
            trm_get_next_brother_impl(tree, id, &id);
        return static_cast<int>(count);
    }));
}

class Reports : public ManagerFixture
{
  protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        ASSERT_TRUE(server_.start());
    }
    void network_up(void)
    {
        bring_network_up();
        ASSERT_EQ(gqm_set_net_type(OV_NET_TYPE_WIFI), 0);
    }
    // The report server as the statistics host; "" for none.
    void set_host(const char *host = "127.0.0.1")
    {
        static uint16_t port;
        static const char *name;
        port = server_.port();
        name = host;
        ASSERT_EQ(run_on_manager([] {
                      int ret = em_settings_set_str_item("report.host", name);
                      return ret != 0 ? ret : em_settings_set_int_item("report.port", port);
                  }),
                  0);
    }

    ReportServer server_;
};

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

TEST_F(Reports, LengthsAreChecked)
{
    EXPECT_EQ(report(std::string(35, 'q')), 1624);
    EXPECT_EQ(report(std::string(1024, 'q')), 1624);
    std::string url = "http://127.0.0.1/" + std::string(1010, 'u');
    EXPECT_EQ(gqm_http_report_by_url(url.c_str(), url.size()), 1624);
    EXPECT_EQ(gqm_http_report_by_url("http://a.b/", 11), 1624); // shorter than 16
}

TEST_F(Reports, WithTheNetworkDownAReportWaitsInTheTree)
{
    set_host();
    ASSERT_EQ(report(query("empty", 0)), 0);
    EXPECT_EQ(waiting(), 1u);
    struct stat st;
    ASSERT_EQ(stat(dir_.file("report.data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The start asked for the network; it goes out on a tick once it is up.
    ASSERT_EQ(gqm_set_net_type(OV_NET_TYPE_WIFI), 0);
    std::string line;
    for (int i = 0; i < 10 && line.empty(); ++i) {
        advance_clock(1000);
        line = server_.next(100);
    }
    EXPECT_TRUE(starts_with(line, "/?" + query("empty", 0) + "&rd=")) << line;
    EXPECT_EQ(waiting(), 0u);
}

// The reports of one tick go out on connections of their own at once, so the
// server may take them in any order: a tick is checked as the set it sent.
std::vector<std::string> queries_of_tick(ReportServer &server, uint32_t count)
{
    std::vector<std::string> got;
    for (uint32_t i = 0; i < count; ++i) {
        std::string target = server.next();
        size_t end = target.find("&rd=");
        got.push_back(starts_with(target, "/?") && end != std::string::npos
                          ? target.substr(2, end - 2)
                          : target);
    }
    std::sort(got.begin(), got.end());
    return got;
}

std::vector<std::string> empty_queries(int first, int end)
{
    std::vector<std::string> out;
    for (int i = first; i < end; ++i)
        out.push_back(query("empty", i));
    return out;
}

TEST_F(Reports, WithoutAHostReportsWaitThenLeaveEightATick)
{
    network_up();
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(report(query("empty", i)), 0);
    EXPECT_EQ(waiting(), 12u);
    advance_clock(1000);
    EXPECT_EQ(waiting(), 12u); // still no host
    set_host();
    // The tick's phase is whatever bringing the network up left (it came up
    // in real time while the clock moved): step the clock until the first
    // tick with a host. The oldest eight leave in it.
    ASSERT_TRUE(advance_until([&] { return waiting() < 12; }));
    EXPECT_EQ(waiting(), 4u);
    EXPECT_EQ(queries_of_tick(server_, 8), empty_queries(0, 8));
    // The rest leave with the next tick, a second later.
    const uint64_t first_tick_us = g_manager_clock_us.load();
    ASSERT_TRUE(advance_until([&] { return waiting() == 0; }));
    EXPECT_GE(g_manager_clock_us.load() - first_tick_us, 900000u);
    EXPECT_EQ(queries_of_tick(server_, 4), empty_queries(8, 12));
}

TEST_F(Reports, AFailedReportIsTriedOnceMoreThenDropped)
{
    network_up();
    set_host();
    std::string url = "http://127.0.0.1:" + std::to_string(server_.port()) + "/by-url?code=304";
    ASSERT_EQ(gqm_http_report_by_url(url.c_str(), url.size()), 0);
    for (const char *code : {"500", "204", "empty"})
        ASSERT_EQ(report(query(code, 0)), 0);
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i)
        seen.push_back(server_.next());
    // Ticks until the failed one came back once; then no more requests.
    for (int i = 0; i < 20 && seen.size() < 5; ++i) {
        advance_clock(1000);
        std::string line = server_.next(100);
        if (!line.empty())
            seen.push_back(line);
    }
    for (int i = 0; i < 5; ++i) {
        advance_clock(1000);
        std::string line = server_.next(100);
        if (!line.empty())
            seen.push_back(line);
    }
    ASSERT_EQ(seen.size(), 5u);
    int failed = 0;
    for (const std::string &target : seen)
        failed += starts_with(target, "/?code=500&") ? 1 : 0;
    EXPECT_EQ(failed, 2);
    EXPECT_EQ(seen[4].substr(0, 11), "/?code=500&"); // the retry, same URL
    EXPECT_EQ(waiting(), 0u);
}

// A stop with a report on its way to a server that never answers does not
// wait for it: the report is dropped, not kept, while one waiting in the
// tree stays there and leaves with the next start.
TEST_F(Reports, AStopDropsTheReportOnItsWayAndKeepsTheWaitingOne)
{
    network_up();
    set_host();
    ASSERT_EQ(report(query("hold", 0)), 0);
    ASSERT_TRUE(starts_with(server_.next(), "/?" + query("hold", 0) + "&rd="));
    set_host("");
    ASSERT_EQ(report(query("empty", 1)), 0);
    ASSERT_EQ(waiting(), 1u);
    // What a user waits for at exit: a few tens of milliseconds here; a
    // stop that waited on the server would take seconds.
    const auto stop = std::chrono::steady_clock::now();
    gqm_uninit();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(1));

    ASSERT_EQ(gqm_init(dir_.path().c_str(), dir_.path().size()), 0);
    EXPECT_EQ(waiting(), 1u);
    network_up();
    set_host();
    ASSERT_TRUE(advance_until([] { return waiting() == 0; }));
    const std::string sent = server_.next();
    EXPECT_TRUE(starts_with(sent, "/?" + query("empty", 1) + "&rd=")) << sent;
}

} // namespace
