// The seed information record that the torrent parser fills for the engine
// manager's API: the torrent's title, sizes, info hash and one entry per file.
#pragma once

#include <cstdint>

struct GQM_TORRENT_FILE_INFO {
    uint32_t file_index;
    char *file_name; // null when the file is not selected
    uint32_t file_name_length;
    char *sub_path; // the title, "/" and the file's folders each with "/"; empty for one file
    uint32_t sub_path_length;
    uint64_t offset; // first byte in the torrent's byte space
    uint64_t file_size;
    uint32_t padding; // the file's "attr" holds "p" (see tp_is_padding_file)
};

struct GQM_TORRENT_SEED_INFO {
    char title[504];
    uint32_t title_length;
    uint64_t total_size;
    uint32_t file_count;
    uint32_t encoding_mode; // the seed's encoding: 0 GBK, 1 UTF-8, 2 Big5
    uint8_t info_hash[20];
    GQM_TORRENT_FILE_INFO *files;
};
