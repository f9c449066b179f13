// An engine thread with the file record's modules, for tests of the data
// path, and a scratch folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core_engine_helper.h"
#include "engine_call.h"
#include "file_info.h"
#include "temp_dir.h"

// Starts and stops the engine thread and the file modules (after the
// CoreTest set-up: a test that forks calls these itself).
void start_file_engine(void);
void stop_file_engine(void);
// Evaluates pred on the engine thread until it holds (bounded: 60 s).
bool engine_wait_until(const std::function<bool()> &pred);

// What a file record told its owner (engine thread only).
struct OWNER_LOG {
    std::vector<int32_t> created;
    std::vector<int32_t> closed;
    std::vector<int32_t> events;
    std::vector<std::pair<uint32_t, int32_t>> checked; // first unit, passed
};
void register_owner_log(FILE_INFO *info, OWNER_LOG *log);

std::string make_temp_dir(void);
void remove_dir(const std::string &path);
bool file_exists(const std::string &path);
std::string pseudo_random_bytes(size_t size, uint32_t seed);

// Puts units [index, index + count) of source into the record through a pool
// buffer (engine thread); the put's result, or the pool's error.
int put_piece(FILE_INFO *info, const std::string &source, uint32_t index, uint32_t count);
// Appends (in order) a node of units [index, index + count) with a pool
// buffer of count x 16384 bytes (engine thread).
void push_pool_buffer(LIST *list, uint32_t index, uint32_t count);
// Splits size bytes into pieces of 1 to 5 units in a shuffled order.
std::vector<RANGE> shuffled_pieces(uint64_t size, uint32_t seed);

class FileEngineTest : public CoreTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // A record owned by log_, folder dir_ + "/".
    void new_record(FILE_INFO *info);
    std::string folder(void) const { return dir_ + "/"; }

    std::string dir_;
    OWNER_LOG log_;
};
