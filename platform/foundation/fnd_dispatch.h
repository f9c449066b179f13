// Dispatch queues: the main queue is the main run loop; the global queue is
// a pool of worker threads that grows while every worker is busy (a worker
// may block for a whole network exchange).
#pragma once

#include <functional>

namespace fnd
{

void dispatchMainAsync(std::function<void()> fn);
void dispatchMainAfter(double seconds, std::function<void()> fn);
void dispatchGlobalAsync(std::function<void()> fn);
// Work queued or running on the global queue (tests wait for it to drain).
size_t dispatchGlobalBusy();

} // namespace fnd
