// A magnet link as a BitTorrent task needs it: the info hash (40 hex or 32
// base32 characters after "xt=urn:btih:"), the display name ("dn=") and the
// tracker URLs ("tr="), percent-decoded.
#pragma once

#include <cstdint>

enum : uint32_t {
    BT_MAGNET_LINK_MAX = 4096,
    BT_MAGNET_NAME_SIZE = 256,
    BT_MAGNET_MAX_TRACKERS = 8,
    BT_MAGNET_URL_SIZE = 512,
};

enum : int {
    BT_ERR_BAD_MAGNET_LINK = 15411, // no "magnet:?" link with a BitTorrent info hash
};

struct BT_MAGNET_LINK {
    uint8_t info_hash[20];
    char name[BT_MAGNET_NAME_SIZE]; // empty when the link names none
    uint32_t tracker_count;
    char trackers[BT_MAGNET_MAX_TRACKERS][BT_MAGNET_URL_SIZE];
};

// 0, or BT_ERR_BAD_MAGNET_LINK. A name or tracker that does not fit, or a
// tracker beyond the eighth, is left out; a name is cut at a path separator
// so that it can only name a file.
int bt_parse_magnet_link(const char *link, uint32_t length, BT_MAGNET_LINK *out);

// The info hash as 40 upper-case hexadecimal characters and a zero.
void bt_info_hash_hex(const uint8_t *hash, char out[41]);
