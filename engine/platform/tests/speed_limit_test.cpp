/*
 * Checks the speed limiter first as plain arithmetic and then through the proxy, with a socketpair
 * in place of a network connection. The proxy works on fds[0] while the test writes to fds[1]. In
 * the fixture tests the limiter is touched only on the engine thread and time moves only with the
 * injected clock, so budgets can be checked to the byte. A request the budget covers is charged
 * and issued; a larger one waits.
 */
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "proxy_fixture_helper.h"
#include "speed_limit.h"

TEST(SpeedLimitArithmetic, LimitsBlockSizesAndBudgets)
{
    struct CASE {
        int32_t down_kib, up_kib;
        // In bytes per second. A negative input such as -5 is stored as -1, no limit, whereas 0 is
        // a real limit with an empty budget.
        int64_t down_limit, up_limit;
        // For 1000 KiB/s, half the limit is 512000, which holds 62 whole blocks of 8192, or
        // 507904.
        uint32_t block;
    } cases[] = {
        {100, 20, 102400, 20480, 49152}, // half a second, whole 8 KiB blocks
        {10, -1, 10240, -1, 8192},       // below 16 KiB/s: the smallest block
        {16, 0, 16384, 0, 8192},         {1000, -5, 1024000, -1, 507904}, {-1, -1, -1, -1, 262144},
    };
    for (const CASE &c : cases) {
        // The setter returns the download limit alone and fills both budgets to their new limits
        // at once.
        EXPECT_EQ(sl_set_speed_limit(c.down_kib, c.up_kib), c.down_limit) << c.down_kib;
        const SPEED_LIMIT *s = sl_get_state();
        EXPECT_EQ(s->download_limit, c.down_limit);
        EXPECT_EQ(s->download_budget, c.down_limit);
        EXPECT_EQ(s->upload_limit, c.up_limit);
        EXPECT_EQ(s->upload_budget, c.up_limit);
        EXPECT_EQ(sl_get_p2s_recv_block_size(), c.block) << c.down_kib;
    }
}

class SpeedLimit : public ProxyTest
{
  protected:
    int fds[2] = {-1, -1};
    void SetUp() override
    {
        ProxyTest::SetUp();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    }
    void TearDown() override
    {
        on_engine([this] { socket_proxy_cancel(fds[0], DEVICE_TCP); });
        // Twelve more steps of 200, beyond the ten services a request may wait, so leftovers are
        // called back while the descriptors and the buffer still exist.
        for (uint32_t t = clock; t <= clock + 2400; t += 200)
            advance_to(t);
        close(fds[0]);
        close(fds[1]);
        ProxyTest::TearDown();
    }
    // Moves in steps of 200 instead of one jump, so that each service of the limiter gets its
    // turn. A time already reached does nothing.
    void tick_to(uint32_t ms)
    {
        for (; clock < ms;) {
            clock += 200;
            advance_to(clock);
        }
    }
    int64_t download_budget(void)
    {
        int64_t b = 0;
        on_engine([&b] { b = sl_get_state()->download_budget; });
        return b;
    }
    uint32_t clock = 0;
    char buffer[65536];
};

TEST_F(SpeedLimit, BudgetRefillsOncePerSecondAndUnlimitedStaysUnlimited)
{
    on_engine([] { sl_set_speed_limit(100, -1); });
    tick_to(800);
    EXPECT_EQ(download_budget(), 102400);
    tick_to(1000);
    EXPECT_EQ(download_budget(), 112640); // limit + limit / 10 while below the limit
    on_engine([] { sl_set_speed_limit(-1, -1); });
    tick_to(3000);
    EXPECT_EQ(download_budget(), -1);
    on_engine([] { EXPECT_EQ(sl_get_state()->upload_budget, -1); });
}

TEST_F(SpeedLimit, RequestAboveTheBudgetWaitsTenServicesThenGoesUncharged)
{
    on_engine([] { sl_set_speed_limit(10, -1); });
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    int ret = -1;
    // Asks for 65536 bytes against a budget of 10240, so the request must wait although three
    // bytes are ready.
    on_engine(
        [&] { ret = socket_proxy_uncomplete_recv(fds[0], buffer, sizeof(buffer), on_recv, 1); });
    ASSERT_EQ(ret, 0);
    tick_to(1800); // the joining service and nine ticks
    EXPECT_TRUE(results().empty());
    uint32_t waiting = 0;
    on_engine([&] { socket_proxy_peek_op_count(fds[0], DEVICE_TCP, &waiting); });
    EXPECT_EQ(waiting, 1u);
    // This tick is the eleventh service, and it lets the request through.
    tick_to(2000);
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(results()[0].result, 0);
    EXPECT_EQ(results()[0].data, "abc");
    EXPECT_EQ(download_budget(), 11264); // refilled at 2 s, not charged
}

TEST_F(SpeedLimit, SmallRequestIsChargedAndIssuedAtOnce)
{
    on_engine([] { sl_set_speed_limit(10, -1); });
    ASSERT_EQ(write(fds[1], "hello", 5), 5);
    on_engine([&] { EXPECT_EQ(socket_proxy_recv(fds[0], buffer, 5, on_recv, 2), 0); });
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(results()[0].data, "hello");
    // The clock has not moved, so no refill hides the charge.
    EXPECT_EQ(download_budget(), 10240 - 5);
}

// A receive that takes what has arrived is charged its length to go and
// costs in the end the bytes it got; with the whole length kept, a trickling
// source would hold the download far below its limit.
TEST_F(SpeedLimit, PartialReceiveCostsTheBytesThatArrived)
{
    on_engine([] { sl_set_speed_limit(10, -1); });
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    on_engine(
        [&] { EXPECT_EQ(socket_proxy_uncomplete_recv(fds[0], buffer, 4096, on_recv, 6), 0); });
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(results()[0].data, "abc");
    // The charge of 4096 leaves 6144, and the refund of the 4093 unused bytes brings the budget to
    // 10237.
    EXPECT_EQ(download_budget(), 10240 - 3);
    // Never above a second's refill, whatever comes back.
    on_engine([] { sl_refund(true, 1048576); });
    // The refund of 1048576 is cut off at the limit plus a tenth, 10240 + 1024.
    EXPECT_EQ(download_budget(), 11264);
}

TEST_F(SpeedLimit, CancelledWaitingRequestIsCalledBackWithMinusTwo)
{
    // An empty budget cannot cover 100 bytes, so the request is still waiting when the cancel
    // comes.
    on_engine([] { sl_set_speed_limit(0, -1); });
    on_engine([&] { EXPECT_EQ(socket_proxy_recv(fds[0], buffer, 100, on_recv, 3), 0); });
    on_engine([&] { EXPECT_EQ(socket_proxy_cancel(fds[0], DEVICE_TCP), 0); });
    tick_to(200);
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(results()[0].result, MSG_RESULT_CANCELLED);
    EXPECT_EQ(results()[0].user_data, 3u);
}

TEST_F(SpeedLimit, ReceiveTimesOutAndPeerCloseIsReported)
{
    on_engine([&] { EXPECT_EQ(socket_proxy_uncomplete_recv(fds[0], buffer, 10, on_recv, 4), 0); });
    // Nothing is written, so the receive can only time out, and the two checks place that between
    // 9800 and 10200.
    tick_to(9800);
    EXPECT_TRUE(results().empty());
    tick_to(10200);
    ASSERT_TRUE(wait_results(1));
    EXPECT_EQ(results()[0].result, MSG_RESULT_TIMEOUT);
    close(fds[1]);
    // TearDown closes fds[1] in any case; with -1 that does nothing, while the old number might by
    // then belong to another descriptor.
    fds[1] = -1;
    on_engine([&] { EXPECT_EQ(socket_proxy_recv(fds[0], buffer, 10, on_recv, 5), 0); });
    ASSERT_TRUE(wait_results(2));
    EXPECT_EQ(results()[1].result, 2249);
}

TEST_F(SpeedLimit, BadArgumentsAreRefusedAtOnce)
{
    // Each refusal is the call's return value, so it is checked without waiting for a callback.
    on_engine([&] {
        EXPECT_EQ(socket_proxy_recv(fds[0], nullptr, 10, on_recv, 0), 12290);
        EXPECT_EQ(socket_proxy_recv(fds[0], buffer, 0, on_recv, 0), 12290);
        EXPECT_EQ(socket_proxy_send(fds[0], "x", 1, nullptr, 0), 12290);
        EXPECT_EQ(socket_proxy_connect_by_domain(fds[0], "ab", 80, on_connect, 0), 12290);
    });
}
