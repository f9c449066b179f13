// Multi-file torrents written by a test over bytes it chose, and read back
// as a BitTorrent task reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "torrent_parser.h"

struct TEST_TORRENT_FILE {
    std::string path; // components separated by "/"
    uint64_t size;
};

struct TEST_TORRENT {
    std::string torrent_path;
    std::string title;
    std::string content; // every file's bytes, end to end
    std::vector<TEST_TORRENT_FILE> files;
    uint32_t piece_length;
};

// Writes dir/title.torrent with the true piece hashes of pseudo-random
// content (seed). A single file given with an empty path makes a
// single-file torrent named title.
TEST_TORRENT write_test_torrent(const std::string &dir, const std::string &title,
                                const std::vector<TEST_TORRENT_FILE> &files, uint32_t piece_length,
                                uint32_t seed);
// The task's reading (UTF-8 names); only the listed files get names (all
// when the list is empty). The set is kept by the parser and freed by
// free_test_torrent.
TORRENT_PARSER *parse_test_torrent(const TEST_TORRENT &torrent,
                                   const std::vector<uint32_t> &selected);
void free_test_torrent(TORRENT_PARSER *parser);

// Starts the core engine (gq_init) with its own files, the DHT's nodes among
// them, in folder rather than in the working folder.
int start_engine_in(const std::string &folder);
// The bytes of file i of the torrent.
std::string test_file_bytes(const TEST_TORRENT &torrent, uint32_t index);
