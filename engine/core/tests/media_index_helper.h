// Runs the media index parser over a head held in a string and gives back
// what it answered, with the index ranges as a plain vector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media_index_parser.h"

struct MediaIndexAnswer {
    int ret;
    std::vector<RANGE> ranges;
    uint32_t bit_rate; // 0xDEADBEEF when the parser left it alone
};

MediaIndexAnswer parse_media_head(const std::string &head, uint64_t file_size, int kind);

inline bool operator==(const RANGE &a, const RANGE &b)
{
    return a.index == b.index && a.num == b.num;
}
