// The run loop under GLib: posted calls from another thread and timers wake
// a context that sleeps in a blocking iteration, so nothing has to poll.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "ui_glib_run_loop.h"

namespace
{

class GlibRunLoopTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fnd::clockUseVirtual(false);
        fnd::RunLoop::main().reset();
        context_ = g_main_context_new();
    }
    void TearDown() override
    {
        fnd::RunLoop::main().reset();
        g_main_context_unref(context_);
    }

    // Blocking iterations until done holds; a GLib time-out bounds the wait
    // so that a loop that never wakes fails instead of hanging.
    bool iterateUntil(const std::function<bool()> &done)
    {
        bool expired = false;
        GSource *limit = g_timeout_source_new_seconds(10);
        g_source_set_callback(
            limit,
            [](void *flag) -> gboolean {
                *static_cast<bool *>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(limit, context_);
        while (!done() && !expired)
            g_main_context_iteration(context_, TRUE);
        g_source_destroy(limit);
        g_source_unref(limit);
        return done();
    }

    GMainContext *context_ = nullptr;
};

TEST_F(GlibRunLoopTest, PostsFromAnotherThreadAndTimersWakeTheContext)
{
    ui::GlibRunLoop bridge(fnd::RunLoop::main(), context_);
    int turns = 0;
    bridge.setTurnHandler([&] { turns++; });

    std::atomic<bool> posted{false};
    std::thread worker([&] { fnd::RunLoop::main().post([&] { posted = true; }); });
    EXPECT_TRUE(iterateUntil([&] { return posted.load(); }));
    worker.join();

    bool fired = false;
    fnd::RunLoop::main().performAfter(0.05, [&] { fired = true; });
    EXPECT_TRUE(iterateUntil([&] { return fired; }));
    EXPECT_GE(turns, 2);

    // Nothing left: the context would sleep without a time-out of ours.
    EXPECT_EQ(fnd::RunLoop::main().msUntilDue(), -1);
}

TEST_F(GlibRunLoopTest, ACallPostedByACallRunsOnTheNextTurn)
{
    ui::GlibRunLoop bridge(fnd::RunLoop::main(), context_);
    std::vector<int> order;
    fnd::RunLoop::main().post([&] {
        order.push_back(1);
        fnd::RunLoop::main().post([&] { order.push_back(2); });
    });
    EXPECT_TRUE(iterateUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

} // namespace
