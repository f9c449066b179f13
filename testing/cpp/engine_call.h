// Hands work to the engine thread from a test thread.
#pragma once

#include <functional>

// Runs fn on the engine thread (started by the test) and returns once it has
// returned.
void run_on_engine(const std::function<void()> &fn);

// Returns once the engine thread has run a whole turn begun after the call:
// every message posted before it was delivered (the notices that code run
// through run_on_engine posts for the next turn), and the timers due at the
// injected clock's reading have fired. What those deliveries and timers post
// in turn waits for the turn after: call it again for that. (A following
// run_on_engine is no such turn: the engine may take that call first.)
void settle_engine(void);

// Waits (bounded) until every socket operation handed to the reactors has
// come back through its callback: a cancelled one returns in real time, and
// an engine stopped before then drops it with what its owner frees there.
// Call it after closing the sockets and before stopping the engine.
bool wait_socket_operations_back(void);
