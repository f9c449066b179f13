// Descriptor operations on files: open, close, read, write, positioned read
// and write, size, position, truncation and the sized enlarge step. Each
// primitive that the host operation table names goes to its slot when filled.
// Interrupted system calls are repeated; other system errors are returned as
// their numbers.
#pragma once

#include <cstdint>

#include "ov_errors.h"

enum : int {
    OV_ERR_FD_ZERO_TWICE = 3081, // the system handed out descriptor 0 twice
};

// Engine paths are shorter than this many bytes.
enum : uint32_t { OV_MAX_PATH = 2048 };

// Low byte of the ov_open_ex mode: write-only, read-only, anything else is
// read-write; bit 0 adds create.
enum : int32_t {
    OV_OPEN_CREATE = 0x01,
    OV_OPEN_READ_ONLY = 0x02,
    OV_OPEN_WRITE_ONLY = 0x04,
    OV_OPEN_READ_WRITE = 0x00,
    // With create: a new file is readable and writable by its owner only
    // (0600), for files that hold cookies, credentials or identity.
    OV_OPEN_PRIVATE = 0x100,
};

// One enlarge step grows a file by at most this many bytes.
enum : uint64_t { OV_ENLARGE_STEP = 1048576 };

int ov_open_ex(const char *path, int32_t mode, int32_t *fd);
int ov_close_ex(int32_t fd);
int ov_read(int32_t fd, char *buf, uint32_t size, uint32_t *len);
// Forces the file to storage after the write, also when the write failed.
int ov_write(int32_t fd, const char *data, uint32_t size, uint32_t *len);
int ov_write_no_sync(int32_t fd, const char *data, uint32_t size, uint32_t *len);
// One system call each: the out length may be short. ov_pwrite forces the file
// to storage after each successful write; ov_pwrite_no_sync leaves the data in
// the system's cache for a later ov_sync_file of the caller's choosing.
int ov_pread(int32_t fd, char *buf, uint32_t size, uint64_t offset, uint32_t *len);
int ov_pwrite(int32_t fd, const char *data, uint32_t size, uint64_t offset, uint32_t *len);
int ov_pwrite_no_sync(int32_t fd, const char *data, uint32_t size, uint64_t offset, uint32_t *len);
// One piece of a gathered write: data for the file at offset. A piece that
// joins the one before it continues it in the file (its offset is where that
// one ends) and goes out in the same system call.
struct OV_FILE_PIECE {
    const char *data;
    uint32_t length;
    uint32_t joins;
    uint64_t offset;
};
struct OV_FILE_PIECES {
    const OV_FILE_PIECE *pieces;
    uint32_t count;
};
// The most that one system call of a gathered write takes (a host's write
// takes a run whole, in one buffer). The page cache
// holds a write in folios as large as the write (up to 2 MiB), and large
// folios come from large free blocks, which the host of a virtual machine may
// have taken back (free page reporting): each of their pages then faults in
// the host as it is filled. On such a guest 1 GiB went into the page cache
// with 0.6-0.8 s of system time in 64 KiB writes and 3-4 s in 2 MiB ones.
enum : uint32_t { OV_WRITE_CALL_BYTES = 65536 };
// One system call of a gathered write, without forcing to storage: the run of
// joined pieces that holds the byte `skip` bytes into the pieces (counted
// over all of them in order) is written from that byte on, at most
// OV_WRITE_CALL_BYTES of it; *len is the bytes written, which may be short.
int ov_pwrite_pieces_no_sync(int32_t fd, const OV_FILE_PIECES *list, uint64_t skip, uint32_t *len);
int ov_setfilepos(int32_t fd, uint64_t offset);
int ov_filesize(int32_t fd, uint64_t *size);
// One step towards target: the file grows to min(target, current + 1 MiB) by a
// zero byte written at the new end, and current becomes the new size.
// ov_enlarge_file forces the file to storage after the step; the _no_sync
// form leaves that to one ov_sync_file after the last of many steps.
int ov_enlarge_file(int32_t fd, uint64_t target, uint64_t *current);
int ov_enlarge_file_no_sync(int32_t fd, uint64_t target, uint64_t *current);
int ov_ftruncate(int32_t fd, uint64_t length);
// -1 on failure.
int ov_truncate(const char *path, uint64_t length);
// Forces what was written to the file to storage.
int ov_sync_file(int32_t fd);
// Starts storing the file's changed pages in [offset, offset + length)
// without waiting for them, so that a later ov_sync_file has little left to
// wait for.
int ov_start_writeback(int32_t fd, uint64_t offset, uint64_t length);
// Writes all of data, repeating short writes (without forcing to storage); a
// write that makes no progress gives ENOSPC.
int ov_write_fully(int32_t fd, const char *data, uint32_t size);
// Appends data to the caller's buffer; when it would overflow, the buffered
// bytes are written out (all of them) first, and data larger than the whole buffer is then
// written directly.
int ov_write_save_to_buffer(int32_t fd, char *buf, uint32_t capacity, uint32_t *used,
                            const char *data, uint32_t size);
