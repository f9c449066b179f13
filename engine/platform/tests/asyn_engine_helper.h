// Runs the engine thread for a test on an injected clock, and hands work to
// it from the test thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "asyn_frame.h"

// The injected engine clock, in milliseconds.
void fake_clock_set(uint32_t ms);
uint32_t fake_clock_now(void);

// One callback as the engine thread reported it.
struct CALLBACK_RECORD {
    uintptr_t user_data;
    int32_t result;
    int32_t repeat_left;
    uint32_t elapsed;
    uint32_t msg_id;
    uint32_t clock; // fake clock when called
    MSG_INFO info;
    // From the parameter record: bytes done, addresses found, file size
    // reached or the accepted socket.
    uint64_t done;
    uint32_t first_addr; // host lookups
};

// Starts the containers' pools and the engine thread on the fake clock.
class EngineTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs fn on the engine thread and waits until it has returned.
    void on_engine(const std::function<void()> &fn);
    // Returns once every timer due at the current clock has fired.
    void settle(void);
    // Moves the clock and settles.
    void advance_to(uint32_t ms);

    // Posts one operation (user data in info) with the recording callback.
    int post(const MSG_INFO &info, const void *params, uint32_t timeout, uint32_t *id = nullptr);
    // The callback for that user data (bounded wait; result 0x7FFFFFFF when
    // it never came).
    CALLBACK_RECORD wait_for(uintptr_t user_data);

    // Callbacks recorded by `record_callback`, copied under the lock.
    std::vector<CALLBACK_RECORD> records(void);
    // Waits (bounded, 10 s) until at least n callbacks were recorded.
    bool wait_records(size_t n);

  public:
    static int32_t record_callback(const MSG_INFO *info, int32_t result, int32_t repeat_left,
                                   uint32_t elapsed, uint32_t msg_id);
};
