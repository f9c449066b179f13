// Hexadecimal conversions for comparing digests and cipher blocks with
// published vectors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string to_hex(const uint8_t *data, size_t len);
std::vector<uint8_t> from_hex(const std::string &hex);

// Runs a shell command and returns its standard output (the test fails on a
// non-zero exit).
std::string command_output(const std::string &command);
