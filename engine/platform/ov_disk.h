// Free disk space, volume kind, the writable-folder probe and file-name
// validity.
#pragma once

#include <cstdint>

#include "ov_errors.h"

enum : int {
    OV_ERR_VOLUME_TOO_SMALL_FILES = 1928, // the volume cannot hold a file that big
};

enum : uint32_t {
    OV_DISK_RESERVE_KB = 10240,    // free space always kept in reserve
    OV_FAT_MAX_FILE_KB = 4194302,  // the most a FAT volume file may need
    OV_FILE_NAME_FILTER_MAX = 504, // bytes of a name that the filter keeps
};

// Space available to the process on the volume of path, in KiB (at most
// UINT32_MAX).
int ov_get_free_disk(const char *path, uint32_t *kib);
// flag 1, or 0 on a FAT volume (no files of 4 GiB or more).
int ov_is_support_create_big_file(const char *path, int32_t *flag);
// 0 when needed KiB fit with the reserve to spare, else 1928 or 3173 (or the
// free-space error).
int ov_check_enough_free_disk(const char *path, uint32_t needed_kb);
// Creates and removes a probe file "<folder>gqm_test_<n>" with a number that
// no file in the folder uses yet. -1 for a null or empty folder, else the
// result of creating the probe.
int ov_test_path_writable(const char *folder);
// False for a null or empty name or one holding a forbidden character
// (< > / \ | : " * ? tab, carriage return, line feed).
bool ov_is_file_name_valid(const char *name);
// The name (at most 504 bytes) with every forbidden character replaced by
// "-", in a buffer of the calling thread that the next call overwrites; null
// for a null or empty name.
const char *ov_filter_valid_file_name(const char *name);
