/*
 * Converts bytes to lower-case hex and back, and captures a shell command's output for tests.
 */
#include "hex.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

std::string to_hex(const uint8_t *data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

std::vector<uint8_t> from_hex(const std::string &hex)
{
    std::vector<uint8_t> out;
    // Takes whole pairs only: "abc" gives the single byte 0xab, and text without digits makes
    // stoul throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string command_output(const std::string &command)
{
    std::string out;
    EXPECT_EQ(run_command(command, &out), 0) << command;
    return out;
}
