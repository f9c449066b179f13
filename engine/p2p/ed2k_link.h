// The ed2k file link: "ed2k://|file|name|size|hash|" followed by optional
// fields ("h=" AICH root hash, "sources," peers, "p=" part hashes, "s=" HTTP
// source) and a final "/". Links are outside input: every field is checked.
#pragma once

#include "ov_errors.h"
#include <cstdint>

enum : int {
    ED2K_ERR_NOT_FILE_LINK = -1, // not a valid ed2k file link
};

enum : uint32_t {
    ED2K_NAME_MAX = 504,
    ED2K_HTTP_SOURCE_MAX = 1027,
    ED2K_AICH_HASH_SIZE = 20,
};

enum : uint64_t { ED2K_FILE_SIZE_MAX = 1ull << 38 };

struct ED2K_SOURCE {
    uint32_t ip;   // network order
    uint16_t port; // host order
};

struct ED2K_LINK {
    char file_name[ED2K_NAME_MAX + 1]; // URL-decoded, UTF-8 when it was Big5
    uint64_t file_size;
    uint8_t file_hash[16];
    uint8_t aich_hash[ED2K_AICH_HASH_SIZE]; // zero without "h="
    // The peers of "sources,": an ov_malloc array, the caller's after parsing
    // (an array, so that the parser needs nothing of the running engine).
    ED2K_SOURCE *sources;
    uint32_t source_count;
    uint8_t *hash_set; // 16-byte part hashes (ov_malloc) or null, the caller's after parsing
    uint32_t hash_set_length;
    char http_source[ED2K_HTTP_SOURCE_MAX + 1];
};

// 0, ED2K_ERR_NOT_FILE_LINK, OV_ERR_BAD_FILE_NAME, or the status of a failed step
// (allocation, Big5 conversion, a part hash that does not decode). The link
// text is not changed. Whatever the result, emule_release_ed2k_link frees
// what the record holds.
int emule_extract_ed2k_link(const char *link, ED2K_LINK *out);
void emule_release_ed2k_link(ED2K_LINK *link);
