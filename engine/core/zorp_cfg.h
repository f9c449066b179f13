// The task config file (".zorp.cfg") as bytes: the parser of both readers
// and the fixed limits. All integers little-endian, no padding, strings
// without terminator.
#pragma once

#include "file_info.h"
#include <cstdint>

enum : uint32_t {
    ZORP_CFG_VERSION = 5,
    ZORP_CFG_VERSION_SLOTS = 6, // written when the block storage mode is non-zero
    ZORP_CFG_OLD_UNIT = 65536,  // unit of versions 3 and 4, which do not store it
    ZORP_CFG_HASH_LENGTH = 20,
    ZORP_CFG_MAX_NAME = 504,
    ZORP_CFG_MAX_URL = 1024,
    // The source's version follows every other field, so that readers that
    // stop before it still read the file: the bytes "ZVAL", u32 kind, u32
    // length and the text. Bytes without the tag are no version.
    ZORP_CFG_VALIDATOR_TAG = 0x4C41565A,
};

// The fields of one config file; pointers point into the parsed bytes.
struct ZORP_CFG {
    uint32_t version;
    uint32_t unit;
    uint64_t file_size;
    uint8_t suffix_flag;
    uint32_t name_length;
    const char *name;
    uint32_t url_length;
    const char *url;
    uint32_t referrer_length;
    const char *referrer;
    uint32_t block_size;
    uint32_t cid_flag;
    const uint8_t *cid;
    uint32_t range_count;
    const uint8_t *ranges; // range_count x (u32 index, u32 count)
    uint32_t bitmap_flag;
    uint32_t bitmap_length;
    const uint8_t *bitmap;
    uint32_t mode;       // version 6
    const uint8_t *rest; // the block slot index and anything after it
    uint32_t rest_length;
    uint32_t validator_kind; // FILE_INFO_VALIDATOR_NONE when none is stored
    uint32_t validator_length;
    const char *validator;
};

// full: versions 5 and 6, every field up to the block storage mode. Otherwise
// versions 3 to 6, the fields up to the range list. 0 or FILE_INFO_ERR_CONTINUE.
int zorp_cfg_parse(const uint8_t *data, uint32_t length, int full, ZORP_CFG *out);
void zorp_cfg_range(const ZORP_CFG *cfg, uint32_t i, uint32_t *index, uint32_t *count);
// Ranges of the stored unit converted to 16 KiB units (the whole units they
// cover), cut at file_units when that is not 0. 0 when nothing is left.
int zorp_cfg_convert_range(uint32_t index, uint32_t count, uint32_t unit, uint64_t file_units,
                           uint32_t *out_index, uint32_t *out_count);
// The downloaded bytes that the ranges claim, capped at the file size.
uint64_t zorp_cfg_downloaded_size(const ZORP_CFG *cfg);
