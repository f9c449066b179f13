// Path operations: normalisation, rename, delete, existence, copy, folder
// creation and removal, and file size with modification time. Engine paths
// are shorter than 2,048 bytes and either slash separates components.
#pragma once

#include <cstdint>

#include "ov_errors.h"
#include "ov_file.h"

enum : int {
    OV_ERR_PATH_TOO_LONG = 1026,         // a path or result does not fit its buffer
    OV_ERR_RELATIVE_ROOT_MISSING = 3082, // first component of a relative folder is missing
    OV_ERR_NO_ROOM_FOR_SLASH = 6163,     // no room for a folder path's final "/"
};

// Every "/" or "\" becomes "/" and a run of them one "/". 1624 for a null,
// empty or too long source or a null argument; 1424 when the result does not
// fit capacity (terminating zero included). len excludes the zero.
int ov_format_filepath(const char *src, char *dst, uint32_t capacity, uint32_t *len);
// The same through a 2,048-byte scratch buffer; 1026 when dst is too small.
int ov_format_conv_filepath(const char *src, char *dst, uint32_t capacity, uint32_t *len);
// Folder forms: the result ends with "/" (6163 when there is no room for it).
int ov_format_dirpath(const char *src, char *dst, uint32_t capacity, uint32_t *len);
int ov_format_conv_dirpath(const char *src, char *dst, uint32_t capacity, uint32_t *len);

// ov_format_filepath into a buffer of OV_MAX_PATH bytes.
int ov_normalise_path(const char *path, char *normal);

// -1 when to exists already.
int ov_rename_file(const char *from, const char *to);
// Renames from to to in one step, replacing an existing to, so that a reader
// sees the old file or the new one whole (write a temporary file, then
// replace). Goes through the rename slot of the host table when filled.
int ov_replace_file(const char *from, const char *to);
int ov_delete_file(const char *path);
// Non-zero when the path exists (ov_dir_exist: and is a folder).
int ov_file_exist(const char *path);
int ov_dir_exist(const char *path);
// -1 on any failure; the target gets the source's permission bits and is
// truncated first.
int ov_copy_file(const char *from, const char *to);
// Creates the folder and its missing parents; an existing folder is success.
int ov_mkdir(const char *path);
int ov_ensure_path_exist(const char *path);
// -1 on failure.
int ov_rmdir(const char *path);
// 0, or a positive number: 1 when the folder cannot be opened or removed, 2
// when an entry cannot be handled, plus 1 per level on the way up. Symbolic
// links are removed themselves, never followed.
int ov_recursive_rmdir(const char *path);
// Removes a file, or a folder tree depth first (links removed, not followed).
// Returns the system error of the final removal, or the failure of the
// folder's last entry, in which case the folder is left.
int ov_delete_dir(const char *path);
// -1 when the file cannot be examined. Either out argument may be null.
int ov_get_file_size_and_modified_time(const char *path, uint64_t *size, uint32_t *mtime);
