// A started engine manager on an injected clock in a temporary system
// folder, for tests that drive it through its API and on its thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "em_frame.h"
#include "gqm_api.h"
#include "temp_dir.h"

// The engine clock the fixture installs, in microseconds.
extern std::atomic<uint64_t> g_manager_clock_us;

// Runs fn on the manager thread and gives back what it returned.
int run_on_manager(const std::function<int()> &fn);
// Moves the clock by ms and returns once the manager's timer wheel, and the
// core engine's when the core runs, have read the new time: the timers due
// by then have run.
void advance_clock(uint32_t ms);
// Moves the clock in steps of step_ms, each through advance_clock and then a
// quarter of the step in real time for outside parties, until done() holds
// (at most 4000 steps); gives done().
bool advance_until(const std::function<bool()> &done, uint32_t step_ms = 20);
// Waits until the task list, which loads on a thread of
// its own after a start, is open to task calls; false when it never is.
bool wait_task_list_loaded(void);

class ManagerFixture : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    // gqm_init_network and the wait for its answer.
    void bring_network_up(void);

    TempDir dir_;
};

// A task's record as the manager tells it now, and its state.
GQM_TASK_INFO task_info(uint32_t id);
uint32_t state_of(uint32_t id);
