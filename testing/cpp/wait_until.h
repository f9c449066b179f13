// Waiting for what another thread or process brings about. A test waits for
// the event it needs, never for a span of time: the limit only bounds a test
// that is failing anyway, and a passing test never reaches it. Where the code
// under test reads the injected clock, drive that clock instead.
#pragma once

#include <chrono>
#include <functional>

// Asks cond until it holds or `limit` of real time has passed; gives cond's
// last answer. Polls often at first and then every few milliseconds, so that
// quick events cost little and slow ones do not spin a core.
bool wait_until(const std::function<bool()> &cond,
                std::chrono::milliseconds limit = std::chrono::seconds(60));
