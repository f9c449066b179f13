/*
 * Turns bytes into lowercase hex and back, and collects the standard output of a shell command, so
 * that tests can compare binary results as text.
 */
#include "hex_helper.h"

#include <cstdio>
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
    // A last unpaired digit is ignored: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string command_output(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0)
        out.append(buf, n);
    // A non-zero exit status fails the test, yet the output is still returned.
    int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return out;
}
