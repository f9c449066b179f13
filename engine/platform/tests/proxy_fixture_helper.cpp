/*
 * Brackets each test with the start and stop of the socket proxy on the engine thread and gathers
 * the proxy's completions in one list. The static callbacks turn their arguments into a
 * PROXY_RESULT for record, which wakes wait_results. Because they have no fixture pointer, list,
 * lock and condition variable are file globals, and SetUp empties the list for the next test.
 */
#include "proxy_fixture_helper.h"

#include <condition_variable>

#include "ov_settings.h"

namespace
{

std::mutex g_lock;
std::condition_variable g_changed;
std::vector<PROXY_RESULT> g_results;

void record(PROXY_RESULT r)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_results.push_back(std::move(r));
    g_changed.notify_all();
}

} // namespace

void ProxyTest::SetUp()
{
    EngineTest::SetUp();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_results.clear();
    }
    settings_initialize();
    int ret = -1;
    on_engine([&ret] { ret = init_socket_proxy_module(); });
    ASSERT_EQ(ret, 0);
}

void ProxyTest::TearDown()
{
    on_engine([] { uninit_socket_proxy_module(); });
    settings_uninitialize();
    EngineTest::TearDown();
}

std::vector<PROXY_RESULT> ProxyTest::results(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_results;
}

bool ProxyTest::wait_results(size_t n)
{
    std::unique_lock<std::mutex> guard(g_lock);
    return g_changed.wait_for(guard, std::chrono::seconds(10),
                              [n] { return g_results.size() >= n; });
}

void ProxyTest::on_connect(int32_t result, uint32_t pending, uintptr_t user_data)
{
    record({user_data, result, pending, 0, {}});
}

void ProxyTest::on_send(int32_t result, uint32_t pending, const char *data, uint32_t sent,
                        uintptr_t user_data)
{
    // The bytes are copied, so a result stays valid after the caller's buffer is gone; a null
    // pointer gives an empty string whatever the count.
    record({user_data, result, pending, sent, data ? std::string(data, sent) : std::string()});
}

void ProxyTest::on_recv(int32_t result, uint32_t pending, char *buffer, uint32_t received,
                        uintptr_t user_data)
{
    record({user_data, result, pending, received,
            buffer ? std::string(buffer, received) : std::string()});
}
