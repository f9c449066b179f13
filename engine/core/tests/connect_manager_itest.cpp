// The connect manager over real HTTP pipes: a server that is busy (503) at
// first is retried, and the retry delivers the file.
#include <unistd.h>

#include "cm_internal.h"
#include "connect_manager.h"
#include "http_pipe_fixture_helper.h"
#include "scripted_http_server.h"
#include "test_process.h"

namespace
{

class ConnectManagerHttpTest : public HttpPipeTest
{
  protected:
    void SetUp() override
    {
        HttpPipeTest::SetUp();
        std::string script = std::string(NIMBRA_TESTING_DIR) + "/busy_http_server.py";
        ASSERT_TRUE(server.start({"/usr/bin/python3", script}, true));
        port = std::atoi(server.read_line(10000).c_str());
        ASSERT_NE(port, 0);
        on_engine([&] {
            ASSERT_EQ(init_connect_manager_module(), 0);
            ASSERT_EQ(cm_init_connect_manager(&cm, &owner, nullptr), 0);
            // The test owner stands in for the task's data manager.
            cm.pipe_interface = owner.interface;
        });
    }

    void TearDown() override
    {
        on_engine([&] {
            cm_uninit_connect_manager(&cm);
            uninit_connect_manager_module();
        });
        pipe = nullptr; // the connect manager closed them
        resource = nullptr;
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
            pi_pipe_change_range(&pipe->head, &owner.plan[0], 0);
        });
        return wait_pipe();
    }

    TestProcess server;
    int port = 0;
    CONNECT_MANAGER cm{};
};

TEST_F(ConnectManagerHttpTest, BusyServerIsRetriedAndDelivers)
{
    const uint64_t size = 40000;
    owner.plan = {whole_file()};
    owner.file_size = size;
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/busy/1/f.bin?size=40000";
    on_engine([&] {
        ASSERT_EQ(cm_add_server_resource(&cm, CM_MAIN_MANAGER, url.data(), url.size(), nullptr, 0,
                                         RESOURCE_KIND_HTTP),
                  0);
        ASSERT_EQ(cm_create_pipes(&cm), 0);
    });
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

} // namespace
