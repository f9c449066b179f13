// An engine thread on an injected clock with the socket proxy and the HTTP
// pipe module started, and a test owner behind an HTTP pipe: it hands the
// pipe the ranges of a plan one after another (as a dispatcher would), keeps
// every byte the pipe delivers at its place in a file image, and records the
// sizes it was told.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "http_pipe.h"
#include "http_resource.h"
#include "pipe_interface.h"

struct TEST_OWNER {
    PIPE_INTERFACE interface;
    PIPE_FUNCTION_TABLE table;
    std::vector<RANGE> plan; // ranges handed out on each request for work
    size_t next = 0;
    std::string image;      // delivered bytes at their file positions
    std::string delivered;  // which image bytes were delivered ('1')
    uint64_t file_size = 0; // what the owner holds (0 unknown)
    std::vector<uint64_t> sizes_told;
    uint32_t puts = 0;
    uint32_t refuse_buffers = 0;       // refuse this many buffer requests first
    uint32_t refuse_size = 0;          // answer "not now" to this many new sizes first
    std::atomic<bool> finished{false}; // asked for work with the plan used up
};

class HttpPipeTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs fn on the engine thread and waits until it has returned.
    void on_engine(const std::function<void()> &fn);
    // Moves the injected clock on and lets the timers due by then fire.
    void advance_ms(uint32_t ms);

    // Creates resource and pipe for url behind the owner and gives the pipe
    // the first range of the plan; what that first range change answered.
    int start_pipe(const std::string &url, const std::vector<RANGE> &plan);
    // Waits (bounded) until the owner ran out of work or the pipe failed;
    // the pipe's last error (0 when it finished).
    int wait_pipe(void);
    // Closes pipe and resource (waiting until the pipe record is gone).
    void close_pipe(void);
    // Forgets what the owner received and was told, for the next pipe.
    void reset_owner(void);
    // The delivered bytes [start, end), or a marker when some are missing.
    std::string delivered(uint64_t start, uint64_t end);

    // Set before SetUp: the CA file the engine trusts besides the system's.
    std::string extra_ca_file;
    TEST_OWNER owner;
    HTTP_SERVER_RESOURCE *resource = nullptr;
    HTTP_DATA_PIPE *pipe = nullptr;
};

// Equal byte strings, or where they first differ.
::testing::AssertionResult same_bytes(const std::string &got, const std::string &want);

// The whole file: (0, all units).
RANGE whole_file(void);
// Units a and b: the range (a, b - a).
RANGE units(uint32_t a, uint32_t b);
