// Waiting in a test that holds the main run loop: what is posted to the
// loop runs while the test waits for done, which another thread or process
// brings about; bounded as wait_until is.
#pragma once

#include <chrono>
#include <functional>

#include "fnd_run_loop.h"
#include "wait_until.h"

inline bool turn_main_loop_until(const std::function<bool()> &done, int seconds = 20)
{
    return wait_until(
        [&] {
            fnd::RunLoop::main().runPending();
            return done();
        },
        std::chrono::seconds(seconds));
}
