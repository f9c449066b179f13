// Hands work to the engine thread from a test thread.
#pragma once

#include <functional>

// Runs fn on the engine thread (started by the test) and returns once it has
// returned.
void run_on_engine(const std::function<void()> &fn);
