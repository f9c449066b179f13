// The connect manager over real HTTP pipes: a server that is busy (503) at
// first is retried, and the retry delivers the file; and, inside a network
// namespace of the test's own, pipes to servers on private addresses keep
// downloading through the global pause while the others stop.
#include <unistd.h>

#include <vector>

#include "connect_manager.h"
#include "engine_call.h"
#include "global_connect_manager.h"
#include "http_pipe_fixture_helper.h"
#include "net_namespace.h"
#include "ov_net.h"
#include "ov_settings.h"
#include "ov_url.h"
#include "scripted_http_server.h"
#include "test_process.h"
#include "wait_until.h"

namespace
{

// One connect manager on the engine thread whose pipes deliver to the test
// owner.
class ConnectManagerHttpTest : public HttpPipeTest
{
  protected:
    void start_manager(void)
    {
        on_engine([&] {
            ASSERT_EQ(init_connect_manager_module(), 0);
            ASSERT_EQ(cm_init_connect_manager(&cm, &owner, nullptr), 0);
            // The test owner stands in for the task's data manager.
            cm.pipe_interface = owner.interface;
            cm_started = true;
        });
    }

    void stop_manager(void)
    {
        if (!cm_started)
            return;
        on_engine([&] {
            cm_uninit_connect_manager(&cm);
            uninit_connect_manager_module();
        });
        // A pipe closed while it connected is freed when its cancelled
        // connect comes back.
        EXPECT_TRUE(wait_socket_operations_back());
        cm_started = false;
        pipe = nullptr; // the connect manager closed them
        resource = nullptr;
    }

    int add_server(const std::string &url)
    {
        std::string text = url;
        int ret = -1;
        on_engine([&] {
            ret = cm_add_server_resource(&cm, CM_MAIN_MANAGER, text.data(), text.size(), nullptr, 0,
                                         RESOURCE_KIND_HTTP);
        });
        return ret;
    }

    CONNECT_MANAGER cm{};
    bool cm_started = false;
};

class ConnectManagerBusyTest : public ConnectManagerHttpTest
{
  protected:
    void SetUp() override
    {
        HttpPipeTest::SetUp();
        std::string script = std::string(NIMBRA_TESTING_DIR) + "/busy_http_server.py";
        ASSERT_TRUE(server.start({"/usr/bin/python3", script}, true));
        port = std::atoi(server.read_line(TestProcess::start_ms).c_str());
        ASSERT_NE(port, 0);
        start_manager();
    }

    void TearDown() override
    {
        stop_manager();
        server.stop();
        HttpPipeTest::TearDown();
    }

    // Gives the connect manager's only pipe the whole file and waits for it.
    int run_pipe(void)
    {
        on_engine([&] {
            pipe =
                reinterpret_cast<HTTP_DATA_PIPE *>(list_begin(&cm.connecting_server_pipes)->data);
            owner.next = 1;
            // A new pipe that connected before this point has already asked
            // for work and found the plan used up; it gets its range now.
            owner.finished = false;
            pi_pipe_change_range(&pipe->head, &owner.plan[0], 0);
        });
        return wait_pipe();
    }

    TestProcess server;
    int port = 0;
};

TEST_F(ConnectManagerBusyTest, BusyServerIsRetriedAndDelivers)
{
    const uint64_t size = 40000;
    owner.plan = {whole_file()};
    owner.file_size = size;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/busy/1/f.bin?size=40000";
    ASSERT_EQ(add_server(url), 0);
    on_engine([&] { ASSERT_EQ(cm_create_pipes(&cm), 0); });
    EXPECT_EQ(run_pipe(), 9262); // 503
    RESOURCE *server_resource = nullptr;
    on_engine([&] {
        server_resource = pipe->head.resource;
        ASSERT_EQ(cm_create_pipes(&cm), 0); // closes the failed pipe and retries at once
        EXPECT_EQ(server_resource->retry_count, 1u);
        EXPECT_EQ(server_resource->max_retries, 9u);
        EXPECT_EQ(list_size(&cm.connecting_server_pipes), 1u);
    });
    EXPECT_EQ(run_pipe(), 0);
    EXPECT_TRUE(same_bytes(delivered(0, size), ScriptedHttpServer::pattern(size)));
    on_engine([&] {
        cm_create_pipes(&cm);
        EXPECT_EQ(list_size(&cm.working_server_pipes), 1u);
        EXPECT_EQ(server_resource->retry_count, 0u); // it connected
        EXPECT_EQ(server_resource->state, RESOURCE_STATE_IN_USE);
    });
}

// The three private blocks (one at the top end of 172.16/12) count as the
// local network; loopback does not.
struct LAN_CASE {
    const char *address;
    bool lan;
};
const LAN_CASE k_lan_cases[] = {
    {"10.23.0.1", true},
    {"172.31.23.1", true},
    {"192.168.23.1", true},
    {"127.0.0.1", false},
};
constexpr uint32_t k_case_count = sizeof(k_lan_cases) / sizeof(k_lan_cases[0]);
constexpr uint64_t k_unit = 16384;

bool list_holds(LIST *list, const void *value)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        if (reinterpret_cast<const void *>(it->data) == value)
            return true;
    return false;
}

// Servers on private addresses exist only inside a network namespace: the
// engine, the servers and the manager all start in the namespace child.
class ConnectManagerLanTest : public ConnectManagerHttpTest
{
  protected:
    void SetUp() override {}
    void TearDown() override {}

    void run_in_namespace(const std::function<void()> &body)
    {
        std::vector<std::string> addresses;
        for (const LAN_CASE &c : k_lan_cases)
            if (c.lan)
                addresses.push_back(std::string(c.address) + "/32");
        RUN_IN_NET_NAMESPACE(addresses, 60000, [&] {
            HttpPipeTest::SetUp();
            for (uint32_t i = 0; i < k_case_count && !HasFatalFailure(); ++i)
                ASSERT_TRUE(servers[i].start(k_lan_cases[i].address)) << k_lan_cases[i].address;
            if (!HasFatalFailure()) {
                // A fixed profile, and one pipe per server so that each
                // pipe stands for its server.
                ov_set_net_type(OV_NET_TYPE_WIFI);
                settings_set_int_item("connect_manager.max_pipe_num_each_server", 1);
                start_manager();
            }
            if (!HasFatalFailure())
                body();
            stop_manager();
            for (ScriptedHttpServer &server : servers)
                server.stop();
            HttpPipeTest::TearDown();
        });
    }

    // The manager's pipe to the server of case i, or null.
    DATA_PIPE *pipe_of(uint32_t i)
    {
        LIST *lists[] = {&cm.connecting_server_pipes, &cm.working_server_pipes};
        for (LIST *list : lists)
            for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
                auto *p = reinterpret_cast<DATA_PIPE *>(it->data);
                URL_OBJECT *url = http_resource_get_url_object(
                    reinterpret_cast<HTTP_SERVER_RESOURCE *>(p->resource));
                if (url != nullptr && std::string(url->host) == k_lan_cases[i].address)
                    return p;
            }
        return nullptr;
    }

    // Each pipe fetches units of its own, so what arrived tells which pipe
    // worked: gives the pipe of case i the unit u.
    void fetch_unit(uint32_t i, uint32_t u)
    {
        on_engine([&] {
            DATA_PIPE *p = pipe_of(i);
            ASSERT_NE(p, nullptr) << k_lan_cases[i].address;
            RANGE range = units(u, u + 1);
            EXPECT_EQ(pi_pipe_change_range(p, &range, 0), 0);
        });
    }

    // Waits (bounded) until the units have arrived.
    bool wait_units(const std::vector<uint32_t> &wanted)
    {
        return wait_until([&] {
            bool all = true;
            on_engine([&] {
                for (uint32_t u : wanted)
                    all = all && delivered(u * k_unit, (u + 1) * k_unit).size() == k_unit;
            });
            return all;
        });
    }

    ScriptedHttpServer servers[k_case_count];
};

TEST_F(ConnectManagerLanTest, LanPipesKeepDownloadingThroughTheGlobalPause)
{
    run_in_namespace([&] {
        const uint64_t size = 2 * k_case_count * k_unit;
        owner.file_size = size;
        for (ScriptedHttpServer &server : servers)
            ASSERT_EQ(add_server(server.url("/data/f.bin?size=" + std::to_string(size))), 0);
        on_engine([&] {
            ASSERT_EQ(cm_create_pipes(&cm), 0);
            EXPECT_EQ(cm.pipe_count, k_case_count);
        });
        for (uint32_t i = 0; i < k_case_count; ++i)
            fetch_unit(i, i);
        ASSERT_TRUE(wait_units({0, 1, 2, 3}));

        DATA_PIPE *pipes[k_case_count] = {};
        RESOURCE *resources[k_case_count] = {};
        on_engine([&] {
            ASSERT_EQ(cm_create_pipes(&cm), 0); // the pipes connected: all working
            for (uint32_t i = 0; i < k_case_count; ++i) {
                pipes[i] = pipe_of(i);
                resources[i] = pipes[i]->resource;
            }
            ASSERT_EQ(cm_pause_global_pipes(), 0);
            for (uint32_t i = 0; i < k_case_count; ++i) {
                const LAN_CASE &c = k_lan_cases[i];
                EXPECT_EQ(pipe_of(i), c.lan ? pipes[i] : nullptr) << c.address;
                EXPECT_EQ(list_holds(&cm.servers_in_use, resources[i]), c.lan) << c.address;
                EXPECT_EQ(list_holds(&cm.server_standby, resources[i]), !c.lan) << c.address;
            }
            cm_create_pipes(&cm); // no step opens a pipe while paused
            EXPECT_EQ(cm.pipe_count, k_case_count - 1);
        });

        // The LAN pipes carry on with new ranges during the pause, and the
        // requests reach their servers.
        for (uint32_t i = 0; i < k_case_count - 1; ++i)
            fetch_unit(i, k_case_count + i);
        ASSERT_TRUE(wait_units({4, 5, 6}));
        uint32_t connections = 0;
        uint32_t requests = 0;
        ASSERT_TRUE(servers[0].counts(&connections, &requests));
        EXPECT_EQ(requests, 2u);

        // The resume reopens the paused server, which delivers again.
        on_engine([&] {
            ASSERT_EQ(cm_resume_global_pipes(), 0);
            EXPECT_EQ(cm.pipe_count, k_case_count);
            EXPECT_TRUE(list_holds(&cm.servers_in_use, resources[k_case_count - 1]));
        });
        fetch_unit(k_case_count - 1, 2 * k_case_count - 1);
        ASSERT_TRUE(wait_units({7}));
        EXPECT_TRUE(same_bytes(delivered(0, size), ScriptedHttpServer::pattern(size)));
    });
}

} // namespace
