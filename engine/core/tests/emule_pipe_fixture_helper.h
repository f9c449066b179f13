// An eMule download on a real engine thread: the eMule module's pools, UDP
// socket, local peer and pipe state, and one task made of a data manager, a
// connect manager with the eMule pipe table and a range dispatcher (the
// parts of an eMule task the pipe needs). Counterparts: amuled run by
// testing/amuled_peer.py, and scripted peers of testing/emule_hostile_peer.py.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "amuled_peer.h"
#include "connect_manager.h"
#include "emule_data_manager.h"
#include "file_engine_helper.h"
#include "gq_task.h"
#include "range_dispatcher.h"
#include "temp_dir.h"

// The file's ed2k hash set (one MD4 per part, plus the empty part's at an
// exact multiple of the part size).
std::string ed2k_hash_set_of(const std::string &data);
std::string write_file(const std::string &path, size_t size, uint32_t seed);

class EmulePipeTest : public FileEngineTest
{
  protected:
    // Set before SetUp: the engine runs on an injected clock that only
    // advance_ms moves.
    bool injected_clock_ = false;
    void advance_ms(uint32_t ms);
    void SetUp() override;
    void TearDown() override;

    // Creates and starts the task for the link in the test's folder.
    void start_task_for(const std::string &link);
    // Stops and frees the task (engine thread work inside).
    void end_task(void);
    // A source at address:port.
    int add_source(uint16_t port, const char *address = "127.0.0.1");
    // Evaluates done on the engine thread until it holds (bounded).
    bool wait_until(const std::function<bool()> &done, int seconds = 120);
    // Waits (bounded) until the task succeeded or failed; true on success.
    bool wait_success(void);
    // Units [index, index + count) of data handed to the data manager as a
    // pipe would (for uploads: parts we hold before any peer comes).
    void put_units(const std::string &data, uint32_t index, uint32_t count);
    std::string final_path(void) const;
    // The last error code recorded on one of the task's eMule sources, 0
    // when none failed (engine thread).
    uint32_t source_error(void);

    GQ_TASK task_{};
    CONNECT_MANAGER cm_{};
    DISPATCHER ds_{};
    DS_DATA_INFO ds_info_{};
    EMULE_DATA_MANAGER *dm_ = nullptr;
    std::string name_;
    bool task_live_ = false;
};
