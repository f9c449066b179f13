/*
 * Checks the engine's timers, cancellations, message ids, drain wait and argument checks on the
 * fake clock. The fixture arms and cancels timers on the engine thread, the test thread moves the
 * clock to chosen milliseconds, and the recorded callbacks are compared with what the timer
 * wheel's 10 ms steps should give. Fixed cases come first; the last test runs random schedules
 * against a small model of the wheel.
 */
#include <atomic>
#include <map>
#include <random>
#include <semaphore.h>
#include <thread>

#include "asyn_engine_helper.h"
#include "asyn_frame.h"

namespace
{

// Has to run on the engine thread. The 7 is an arbitrary device id that the first test expects to
// find again in the callback's info.
uint32_t start(EngineTest *, int16_t repeat, uint32_t interval, uintptr_t tag)
{
    uint32_t id = 0;
    EXPECT_EQ(start_timer(EngineTest::record_callback, repeat, interval, 7, tag, &id), 0);
    return id;
}

} // namespace

// Wraps arming and cancelling so that a test body can call them from its own thread.
class AsynFrame : public EngineTest
{
  protected:
    uint32_t timer(int16_t repeat, uint32_t interval, uintptr_t tag = 0)
    {
        uint32_t id = 0;
        on_engine([&] { id = start(this, repeat, interval, tag); });
        return id;
    }
    void cancel(uint32_t id)
    {
        on_engine([id] { EXPECT_EQ(cancel_timer(id), 0); });
    }
};

// Armed at 1003 with 15 ms, the timer would end at 1018, which rounds down to 1010. It is
// therefore silent at 1009 and fires at 1010, 7 ms after arming. The elapsed value is still the
// timeout asked for, 15, and not the time that passed.
TEST_F(AsynFrame, TimerFiresAtTheFirstExpiryAfterItsTenMillisecondBoundary)
{
    advance_to(1003);
    uint32_t id = timer(1, 15);
    advance_to(1009);
    EXPECT_TRUE(records().empty());
    advance_to(1010);
    auto r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].msg_id, id);
    EXPECT_EQ(r[0].result, MSG_RESULT_TIMEOUT);
    EXPECT_EQ(r[0].elapsed, 15u);
    EXPECT_EQ(r[0].repeat_left, 0);
    EXPECT_EQ(r[0].info.device_id, 7);
    EXPECT_EQ(r[0].info.kind, 2);
}

// Repeat counts 0 and -5 are accepted, since start expects 0 from start_timer, yet bring no
// callback. Only the first timer leaves a record, so -5 is not taken as endless the way -1 is.
TEST_F(AsynFrame, ZeroTimeoutCallsBackAtOnceAndZeroRepeatNever)
{
    timer(1, 0, 1);
    timer(0, 0, 2);
    timer(-5, 10, 3);
    settle();
    advance_to(100);
    auto r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].user_data, 1u);
    EXPECT_EQ(r[0].result, MSG_RESULT_TIMEOUT);
    EXPECT_EQ(r[0].elapsed, 0u);
}

// The clock stops at 20, 40, 60, 80 and 100, giving five timeouts under one id. The cancel adds
// the sixth record, and the move to 200 shows that nothing follows it.
TEST_F(AsynFrame, EndlessTimerKeepsItsIdAndEndsWithOneCancel)
{
    uint32_t id = timer(-1, 20);
    for (uint32_t t = 20; t <= 100; t += 20)
        advance_to(t);
    cancel(id);
    advance_to(200);
    auto r = records();
    ASSERT_EQ(r.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(r[i].msg_id, id);
        EXPECT_EQ(r[i].result, MSG_RESULT_TIMEOUT);
        EXPECT_EQ(r[i].repeat_left, -1);
    }
    EXPECT_EQ(r[5].msg_id, id);
    EXPECT_EQ(r[5].result, MSG_RESULT_CANCELLED);
}

namespace
{
uint32_t g_victim;
// Already runs on the engine thread, so it may call cancel_timer directly, in the middle of an
// expiry pass.
int32_t cancel_victim(const MSG_INFO *info, int32_t result, int32_t repeat, uint32_t elapsed,
                      uint32_t id)
{
    cancel_timer(g_victim);
    return EngineTest::record_callback(info, result, repeat, elapsed, id);
}
} // namespace

// Both timers are due at 30 and expire in the same pass at 40. The first one armed is called first
// and cancels the second, which must then report the cancellation instead of its timeout. Though
// endless, it is not armed again.
TEST_F(AsynFrame, CancelFromACallbackOfTheSamePassDeliversCancelled)
{
    on_engine([] {
        uint32_t first = 0;
        ASSERT_EQ(start_timer(cancel_victim, 1, 30, 0, 1, &first), 0);
        // Both timers are armed within one engine function, so g_victim is set before the first
        // callback can read it.
        ASSERT_EQ(start_timer(EngineTest::record_callback, -1, 30, 0, 2, &g_victim), 0);
    });
    advance_to(40);
    auto r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].user_data, 1u);
    EXPECT_EQ(r[1].user_data, 2u);
    EXPECT_EQ(r[1].result, MSG_RESULT_CANCELLED);
    advance_to(200);
    EXPECT_EQ(records().size(), 2u);
}

TEST_F(AsynFrame, MessageIdsSkipZeroOnWrapAround)
{
    // The counter is advanced before use: 0xFFFFFFFD gives 0xFFFFFFFE, then 0xFFFFFFFF, and the
    // wrap to 0 is passed over to 1.
    asyn_frame_set_msgid_counter(0xFFFFFFFDu);
    EXPECT_EQ(timer(1, 1000), 0xFFFFFFFEu);
    EXPECT_EQ(timer(1, 1000), 0xFFFFFFFFu);
    EXPECT_EQ(timer(1, 1000), 1u);
}

// A stop's wait for what closes on the loop ends with the turn that closed
// the last of it; a count that stays up ends the wait at its limit.
TEST_F(AsynFrame, DrainWaitEndsWithTheTurnThatEmptiesTheCount)
{
    // Static, so that the lambda below needs no capture and converts to a plain function pointer.
    // It keeps its value between runs and is therefore set again here.
    static std::atomic<uint32_t> closing;
    closing = 2;
    uint32_t (*count)(void) = [] { return closing.load(); };
    EXPECT_FALSE(wait_asyn_frame_drained(count, 1));
    std::atomic<bool> drained{false};
    // Waits on a thread of its own, because this one has to lower the count in two separate engine
    // functions.
    std::thread waiter([&] { drained = wait_asyn_frame_drained(count, 60000); });
    on_engine([] { closing = 1; });
    on_engine([] { closing = 0; });
    waiter.join();
    EXPECT_TRUE(drained.load());
}

// The refused start must leave the first engine running; TearDown still expects to stop it with 0.
TEST_F(AsynFrame, StartWhileRunningIsRefused)
{
    EXPECT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), ASYN_ERR_ALREADY_RUNNING);
    EXPECT_EQ(is_asyn_frame_running(), 1);
}

TEST_F(AsynFrame, PostingRefusesBadArguments)
{
    // One info is reused, so each case inherits the fields set before it; the device type is put
    // back to DEVICE_NONE before operation 12 is tried.
    on_engine([] {
        MSG_INFO info = {};
        EXPECT_EQ(post_message(&info, nullptr, 1, 10, nullptr), ASYN_ERR_NULL_HANDLER);
        info.device_type = DEVICE_FILE;
        info.operation_type = OP_RECV; // a socket operation on a file
        EXPECT_EQ(post_message(&info, EngineTest::record_callback, 1, 10, nullptr),
                  ASYN_ERR_BAD_OPERATION);
        info.device_type = DEVICE_NONE;
        info.operation_type = 12;
        EXPECT_EQ(post_message(&info, EngineTest::record_callback, 1, 10, nullptr),
                  ASYN_ERR_BAD_OPERATION);
        EXPECT_EQ(cancel_message_by_device_id(3, DEVICE_FILE), OV_ERR_NOT_SUPPORTED);
        uint32_t count = 0;
        EXPECT_EQ(peek_operation_count_by_device_id(3, DEVICE_FILE, &count), OV_ERR_NOT_SUPPORTED);
    });
    EXPECT_EQ(post_message_from_other_thread(nullptr, nullptr), ASYN_ERR_NULL_HANDLER);
}

// Random schedules of timers and cancellations against the wheel's rule: a
// timer armed when the clock read r with timeout t is due at
// 10 * floor((r + t) / 10) and fires at the first settled step at or after
// that (up to 9 ms early, and never a step late once settled).
TEST_F(AsynFrame, RandomSchedulesFollowTheQuantisedModel)
{
    // A fixed seed gives the same schedule on each run, so a failure can be repeated.
    std::mt19937 rng(20240601);
    struct MODEL {
        uint32_t id;
        uint32_t timeout;
        int32_t left; // firings to come, -1 endless
        uint32_t due;
        bool cancelled;
    };
    std::map<uintptr_t, MODEL> model;
    uint32_t now = 0;
    // Index of the first record not yet compared; each record is applied to the model once.
    size_t seen = 0;
    uintptr_t next_tag = 1;
    for (int step = 0; step < 400; ++step) {
        // New timers and cancellations at the current clock.
        int news = static_cast<int>(rng() % 3);
        for (int i = 0; i < news; ++i) {
            // A quarter of the timers are endless, the others fire one to three times.
            int16_t repeat = static_cast<int16_t>(rng() % 4 == 0 ? -1 : 1 + rng() % 3);
            // Below one tick a timer armed again at a frozen clock is due at
            // once, again and again: repeating timers take a tick or more.
            uint32_t shortest = repeat == 1 ? 1 : 10;
            uint32_t t = rng() % 5 == 0 ? 1000 + rng() % 1500 : shortest + rng() % 120;
            uintptr_t tag = next_tag++;
            uint32_t id = timer(repeat, t, tag);
            // The clock still reads now. At 47 with a timeout of 25 the sum is 72, so the timer is
            // due at 70.
            model[tag] = MODEL{id, t, repeat, 10 * ((now + t) / 10), false};
        }
        if (rng() % 4 == 0 && !model.empty()) {
            auto it = model.begin();
            std::advance(it, rng() % model.size());
            // A timer that has finished or is already cancelled is left alone, since cancel
            // expects success.
            if (!it->second.cancelled && it->second.left != 0) {
                cancel(it->second.id);
                it->second.cancelled = true;
            }
        }
        auto check = [&](uint32_t clock) {
            auto r = records();
            for (; seen < r.size(); ++seen) {
                MODEL &m = model.at(r[seen].user_data);
                ASSERT_EQ(r[seen].msg_id, m.id);
                if (r[seen].result == MSG_RESULT_CANCELLED) {
                    ASSERT_TRUE(m.cancelled);
                    m.left = 0;
                    continue;
                }
                ASSERT_EQ(r[seen].result, MSG_RESULT_TIMEOUT);
                ASSERT_NE(m.left, 0) << "fired after its last repeat, tag " << r[seen].user_data;
                // Each step settles before the clock moves on, so a record with another clock
                // fired in the wrong step.
                ASSERT_EQ(r[seen].clock, clock) << "tag " << r[seen].user_data;
                ASSERT_GE(clock, m.due);
                ASSERT_EQ(r[seen].elapsed, m.timeout);
                if (m.left > 0)
                    --m.left;
                // A repeat counts from the clock at which it fired, not from its due time: due at
                // 40 but fired at 47 with timeout 25, it is next due at 70, not 60.
                m.due = 10 * ((clock + m.timeout) / 10);
            }
            for (auto &entry : model) {
                const MODEL &m = entry.second;
                if (m.left != 0 && !m.cancelled) {
                    // After a settled step whatever is still to fire must lie strictly ahead; a
                    // due time equal to the clock should have fired already.
                    ASSERT_GT(m.due, clock) << "tag " << entry.first << " is overdue";
                }
            }
        };
        // A short timeout can be due at once: armed at 1005 with 3 ms, it is due at 1000. It has
        // to fire before the clock moves on.
        settle();
        check(now);
        // Mostly small steps; now and then a jump past a whole wheel turn.
        now += rng() % 25 == 0 ? 1000 + rng() % 1200 : 1 + rng() % 23;
        advance_to(now);
        check(now);
        // A failed ASSERT inside the lambda leaves just the lambda, so the loop has to stop here
        // itself.
        if (HasFatalFailure())
            return;
    }
    // Every cancelled timer ended with exactly one cancellation.
    for (auto &entry : model) {
        if (entry.second.cancelled) {
            EXPECT_EQ(entry.second.left, 0) << "tag " << entry.first;
        }
    }
}
