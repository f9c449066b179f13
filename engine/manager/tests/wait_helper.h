// Waiting in real time for something a server or the engine's threads bring
// about, in tests that do not drive the engine clock.
#pragma once

#include <functional>

// Polls cond every 20 ms for at most timeout_s seconds; gives its last answer.
bool wait_for(const std::function<bool()> &cond, int timeout_s = 60);
