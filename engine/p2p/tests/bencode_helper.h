// Shared pieces of the bencode tests: the engine set-up, reading a message or
// a file into a tree, writing a tree back, and a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bencode.h"
#include "temp_dir.h"

class BencodeTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
};

// The whole message is the parser's window (shorter than 16 bytes fails).
// The consumed count goes to *used when given.
int bc_read_message(const std::string &message, BC_VALUE **value, uint32_t *used = nullptr);

struct BcFileRead {
    explicit BcFileRead(uint32_t window_size = 1024, bool with_hash = false)
        : window(window_size), hash(with_hash)
    {
    }
    uint32_t window;
    bool hash;
    bool keep_piece_hashes = true;
    bool pre_parse = false;
    bc_file_dict_handler handler = nullptr;
    void *first = nullptr;
    void *second = nullptr;
    // Filled by bc_read_file.
    uint8_t info_hash[20] = {};
    uint32_t length_keys = 0;
};
int bc_read_file(const std::string &path, BcFileRead *read, BC_VALUE **value);

// The value's encoding; "<error N>" when writing fails.
std::string bc_write(BC_VALUE *value);
void bc_release(BC_VALUE *value);

std::string sha1_of(const std::string &bytes);
