// An engine thread on an injected clock with the socket proxy and the server
// pipe modules started, and a test owner behind a pipe: it hands the pipe the
// ranges of a plan one after another (as a dispatcher would), keeps every
// byte the pipe delivers at its place in a file image, and records the sizes
// it was told. Each pipe kind's fixture derives from PipeTest.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "bt_data_manager.h"
#include "data_pipe.h"
#include "pipe_interface.h"

// The pipes' unit, and the size of the file the pipe tests fetch: 18
// units and a short last one.
inline constexpr uint32_t UNIT = 16384;
inline constexpr uint64_t SIZE = 300001;

// The bytes curl fetches from url (range "first-last", or the whole body);
// a fetch that fails fails the test.
std::string curl(const std::string &url, const std::string &range = "");

struct TEST_OWNER {
    // The owner stands where a BitTorrent data manager would (the interface
    // is a sub-file's): an empty one in front answers that no task is behind.
    BT_DATA_MANAGER data_manager{};
    PIPE_INTERFACE interface;
    PIPE_FUNCTION_TABLE table;
    int (*change_range)(DATA_PIPE *pipe, const RANGE *range); // the pipe kind's own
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

class PipeTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs fn on the engine thread and waits until it has returned.
    void on_engine(const std::function<void()> &fn);
    // Moves the injected clock on and lets the timers due by then fire.
    void advance_ms(uint32_t ms);
    // Lets the engine thread run a while (closes finish, records go back).
    void settle(void);

    // Waits (bounded) until the pipe fetched all it was given and the owner
    // ran out of work, or the pipe failed; the pipe's last error (0 when it
    // finished).
    int wait_pipe(void);
    // Forgets what the owner received and was told, for the next pipe.
    void reset_owner(void);
    // The delivered bytes [start, end), or a marker when some are missing.
    std::string delivered(uint64_t start, uint64_t end);

    // The pipe under test (null when none) and its last error.
    virtual DATA_PIPE *pipe_head(void) = 0;
    virtual uint32_t pipe_last_error(void) = 0;

    // Set before SetUp: a CA file the engine trusts besides the system's.
    std::string extra_ca_file;
    TEST_OWNER owner;
};

// Equal byte strings, or where they first differ.
::testing::AssertionResult same_bytes(const std::string &got, const std::string &want);

// The whole file: (0, all units).
RANGE whole_file(void);
// Units a and b: the range (a, b - a).
RANGE units(uint32_t a, uint32_t b);
