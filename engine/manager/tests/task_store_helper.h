// A task list with its store in a scratch folder, and tasks made for tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dt_task_index.h"
#include "dt_task_store.h"
#include "temp_dir.h"

class TaskStoreTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;

    // A P2SP task of the given id (type 0), appended to the store and entered
    // into the map, its index and the order list, as a create does.
    DT_TASK *add_task(uint32_t id, const std::string &name, const std::string &url,
                      const std::string &path = "/d");
    // Empties the list and loads it again from the store.
    int reload();
    std::string store_path() const { return dir_.file(DT_TASK_STORE_FILE_NAME); }
    std::vector<uint8_t> read_store() const;
    void write_store(const std::vector<uint8_t> &bytes) const;
    std::vector<uint32_t> order_ids();

    TempDir dir_;
};
