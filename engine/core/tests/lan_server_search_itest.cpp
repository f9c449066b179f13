// The LAN server search over loopback addresses against a fake share server
// on 127.0.0.2 (testing/service/lan_share.py), with a silent host and one that
// answers without its host information beside it; time-outs on the engine
// clock.
#include <unistd.h>

#include <mutex>

#include "engine_call.h"
#include "http_pipe_fixture_helper.h"
#include "lan_server_search.h"
#include "ov_settings.h"
#include "test_process.h"

namespace
{

struct Found {
    std::mutex lock;
    std::vector<LAN_SERVER_INFO> hosts;
    std::vector<int32_t> finished;
};

Found g_found;

void on_found(const LAN_SERVER_INFO *info)
{
    std::lock_guard<std::mutex> guard(g_found.lock);
    g_found.hosts.push_back(*info);
}

void on_finished(int32_t result)
{
    std::lock_guard<std::mutex> guard(g_found.lock);
    g_found.finished.push_back(result);
}

uint32_t loopback(uint32_t last_byte)
{
    return (127u << 24) | last_byte;
}

class LanSearchTest : public HttpPipeTest
{
  protected:
    void SetUp() override
    {
        HttpPipeTest::SetUp();
        std::lock_guard<std::mutex> guard(g_found.lock);
        g_found.hosts.clear();
        g_found.finished.clear();
    }
    void TearDown() override
    {
        on_engine([] { http_server_stop_search(); });
        // Let probes still open give up before the engine stops.
        advance_ms(3000);
        on_engine([] { force_close_http_server_module_res(); });
        server.stop();
        HttpPipeTest::TearDown();
    }

    void start_server(void)
    {
        std::string script = std::string(NIMBRA_TESTING_DIR) + "/service/lan_share.py";
        ASSERT_TRUE(server.start({"/usr/bin/python3", script, "127.0.0.2", "silent=127.0.0.4",
                                  "nocookie=127.0.0.5", "name=HOME-PC", "files=12", "password=1"},
                                 true));
        port = static_cast<uint32_t>(std::atoi(server.read_line(TestProcess::start_ms).c_str()));
        ASSERT_NE(port, 0u);
    }

    int start(uint32_t first, uint32_t last)
    {
        LAN_SEARCH_REQUEST request = {};
        request.first_address = first;
        request.last_address = last;
        request.port = request.last_port = port;
        request.found = on_found;
        request.finished = on_finished;
        int ret = -1;
        on_engine([&] { ret = http_server_start_search(&request); });
        return ret;
    }

    // Waits (bounded, real time: connects on loopback) until cond holds.
    bool wait_for(const std::function<bool(void)> &cond)
    {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> guard(g_found.lock);
                if (cond())
                    return true;
            }
            advance_ms(0);
        }
        return false;
    }

    TestProcess server;
    uint32_t port = 0;
};

TEST_F(LanSearchTest, FindsTheShareServerOnceAndFinishesAfterTheSilentHostGivesUp)
{
    start_server();
    // 130 addresses: batches of 64, 64 and 2.
    ASSERT_EQ(start(loopback(1), loopback(130)), 0);
    EXPECT_EQ(start(loopback(1), loopback(2)), LAN_SEARCH_ERR_BUSY);
    ASSERT_TRUE(wait_for([] { return !g_found.hosts.empty(); }));

    // The silent host holds the search open until its reply time-out.
    for (int i = 0; i < 50; ++i)
        advance_ms(0);
    {
        std::lock_guard<std::mutex> guard(g_found.lock);
        EXPECT_TRUE(g_found.finished.empty());
    }
    advance_ms(3000);
    ASSERT_TRUE(wait_for([] { return !g_found.finished.empty(); }));

    std::lock_guard<std::mutex> guard(g_found.lock);
    EXPECT_EQ(g_found.finished, std::vector<int32_t>{0});
    ASSERT_EQ(g_found.hosts.size(), 1u); // not the one without host information
    const LAN_SERVER_INFO &host = g_found.hosts[0];
    EXPECT_EQ(host.reserved, 0u);
    EXPECT_EQ(host.address, 0x0200007Fu); // 127.0.0.2 in network byte order
    EXPECT_EQ(host.port, port);
    EXPECT_EQ(host.file_count, 12u);
    EXPECT_EQ(host.has_password, 1u);
    EXPECT_STREQ(host.address_text, "127.0.0.2");
    EXPECT_STREQ(host.host_name, "HOME-PC");
    EXPECT_STREQ(host.reply_line, "Cookie: version=1.0&HOME-PC;file_num=12;password=1;");

    // What the server was asked (its three addresses in any order).
    std::string line;
    for (int i = 0; i < 3 && line.rfind("127.0.0.2|", 0) != 0; ++i)
        line = server.read_line(5000);
    EXPECT_EQ(line.substr(0, line.find("|TE=")),
              "127.0.0.2|GET /qz_server_info HTTP/1.1|127.0.0.2:" + std::to_string(port));
    EXPECT_NE(line.find("&peerid="), std::string::npos);
}

TEST_F(LanSearchTest, StoppingWhileConnectsArePendingReportsNothingMore)
{
    start_server();
    LAN_SEARCH_REQUEST request = {};
    on_engine([] { settings_set_str_item(LAN_SEARCH_RANGE_KEY, "off"); });
    EXPECT_EQ(start(0, 0), 0); // the scan turned off: an empty search
    ASSERT_TRUE(wait_for([] { return !g_found.finished.empty(); }));
    on_engine([&] { EXPECT_EQ(http_server_start_search(&request), LAN_SEARCH_ERR_NO_CALLBACK); });

    int again = -1;
    on_engine([&] {
        request.first_address = loopback(1);
        request.last_address = loopback(10);
        request.port = request.last_port = port;
        request.found = on_found;
        request.finished = on_finished;
        EXPECT_EQ(http_server_start_search(&request), 0);
        http_server_stop_search();
        again = http_server_start_search(&request);
    });
    EXPECT_EQ(again, LAN_SEARCH_ERR_BUSY);
    for (int i = 0; i < 50; ++i)
        advance_ms(0);
    advance_ms(3000);
    // Once the stopped search's connects came back, a new one may start.
    EXPECT_EQ(start(loopback(2), loopback(2)), 0);
    ASSERT_TRUE(wait_for([] { return g_found.finished.size() == 2; }));
    std::lock_guard<std::mutex> guard(g_found.lock);
    EXPECT_EQ(g_found.hosts.size(), 1u);
}

// The engine stops while the silent host's probe waits for its reply: the
// close before the stop ends every probe with no time passing, and no socket
// operation of the search is left to come back once the loop is gone.
TEST_F(LanSearchTest, ClosedBeforeTheEngineStopsLeavesNoSocketOperationBehind)
{
    start_server();
    ASSERT_EQ(start(loopback(2), loopback(4)), 0); // the answering host to the silent one
    ASSERT_TRUE(wait_for([] { return !g_found.hosts.empty(); }));
    ASSERT_NE(http_server_probes_alive(), 0u) << "the silent host's probe still waits";
    on_engine([] { EXPECT_EQ(http_server_close_search(), 0); });
    ASSERT_TRUE(wait_for([] { return http_server_probes_alive() == 0; }));
    EXPECT_TRUE(wait_socket_operations_back());
}

TEST_F(LanSearchTest, RangeFromTheSettingWhenTheCallerGivesNone)
{
    start_server();
    on_engine([] { settings_set_str_item(LAN_SEARCH_RANGE_KEY, "127.0.0.2-127.0.0.3"); });
    ASSERT_EQ(start(0, 0), 0);
    ASSERT_TRUE(wait_for([] { return !g_found.finished.empty(); }));
    {
        std::lock_guard<std::mutex> guard(g_found.lock);
        ASSERT_EQ(g_found.hosts.size(), 1u);
        EXPECT_STREQ(g_found.hosts[0].address_text, "127.0.0.2");
    }
    on_engine([] { settings_set_str_item(LAN_SEARCH_RANGE_KEY, "127.0.0.2-nonsense"); });
    EXPECT_EQ(start(0, 0), OV_ERR_INVALID_ARGUMENT);
}

} // namespace
