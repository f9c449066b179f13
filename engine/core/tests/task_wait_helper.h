// Core tasks in tests that run real downloads: waiting for the end, the
// size the task learnt, a second server added to a running task.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gq_task.h"

// Polls the task's snapshot until it leaves the idle and running states, at
// most timeout_s seconds of real time; gives the last snapshot read.
GQ_TASK_INFO wait_task_end(uint32_t id, int timeout_s);

// Polls mark() until it is empty (nothing waits) or has not changed for
// 100 ms (nothing moves), at most 30 s of real time: a test that steps the
// engine's clock by hand lets the work of one second settle first.
void wait_until_still(const std::function<std::string()> &mark);

// The file size the task's data manager knows (0 while no reply told it).
uint64_t task_file_size(uint32_t id);
// Adds url as another server of the running task, with the origin mode off
// so that ranges go to both; 0 or the engine's error (-1: no such task).
int add_task_server(uint32_t id, const std::string &url);

// Body bytes the task's pipes read from all its HTTP servers, stored or not
// (the engine's own count, kept per server).
uint64_t task_body_bytes_read(uint32_t id);

// The SHA-1 of a file's bytes in hex, from sha1sum ("" when it fails).
std::string sha1_of_file(const std::string &path);

// The content id of bytes as the service names it (cid_gcid.py, apart from
// the engine's own code), through a file written in scratch_dir.
bool service_cid_of(const std::string &bytes, const std::string &scratch_dir, uint8_t *cid);
