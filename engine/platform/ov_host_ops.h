// Host operation table: 25 slots through which a host replaces a few system
// primitives. A filled slot is called instead of the system, with the same
// arguments, and its result is returned unchanged. Slot 11 is a hook called
// after a socket was created or accepted; slot 14 is zlib's uncompress.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int {
    OV_ERR_HOST_SLOT_INDEX = 3272, // slot index outside 0..24
    OV_ERR_HOST_SLOT_NULL = 3273,  // null function offered for a slot
};

enum ov_host_slot : int {
    OV_HOST_OPEN_FILE = 0,
    OV_HOST_ENLARGE_FILE = 1,
    OV_HOST_CLOSE_FILE = 2,
    OV_HOST_READ = 3,
    OV_HOST_WRITE = 4,
    OV_HOST_PREAD = 5,
    OV_HOST_PWRITE = 6,
    OV_HOST_SET_FILE_POS = 8,
    OV_HOST_FILE_SIZE = 9,
    OV_HOST_NEW_SOCKET_HOOK = 11,
    OV_HOST_TAKE_MEMORY = 12,
    OV_HOST_RETURN_MEMORY = 13,
    OV_HOST_ZLIB_UNCOMPRESS = 14,
    OV_HOST_SIZE_AND_MTIME = 15,
    OV_HOST_DELETE_FILE = 16,
    OV_HOST_RMDIR = 17,
    OV_HOST_MKDIR = 18,
    OV_HOST_RENAME = 19,
    OV_HOST_CREATE_SOCKET = 20,
    OV_HOST_CLOSE_SOCKET = 21,
    OV_HOST_FILE_EXISTS = 22,
    OV_HOST_SLOT_COUNT = 25,
};

// The signature of each slot's host function.
typedef int (*ov_host_open_file_fn)(const char *path, int32_t flags, int32_t *fd);
typedef int (*ov_host_enlarge_file_fn)(int32_t fd, uint64_t target, uint64_t *current);
typedef int (*ov_host_close_file_fn)(int32_t fd);
typedef int (*ov_host_read_fn)(int32_t fd, char *buf, uint32_t size, uint32_t *len);
typedef int (*ov_host_write_fn)(int32_t fd, const char *data, uint32_t size, uint32_t *len);
typedef int (*ov_host_pread_fn)(int32_t fd, char *buf, uint32_t size, uint64_t offset,
                                uint32_t *len);
typedef int (*ov_host_pwrite_fn)(int32_t fd, const char *data, uint32_t size, uint64_t offset,
                                 uint32_t *len);
typedef int (*ov_host_set_file_pos_fn)(int32_t fd, uint64_t offset);
typedef int (*ov_host_file_size_fn)(int32_t fd, uint64_t *size);
typedef int (*ov_host_new_socket_hook_fn)(int32_t sock, int32_t type);
typedef int (*ov_host_take_memory_fn)(uint32_t size, void **mem);
typedef int (*ov_host_return_memory_fn)(void *mem, uint32_t size);
typedef int (*ov_host_zlib_uncompress_fn)(unsigned char *dst, unsigned long *dst_len,
                                          const unsigned char *src, unsigned long src_len);
typedef int (*ov_host_size_and_mtime_fn)(const char *path, uint64_t *size, uint32_t *mtime);
typedef int (*ov_host_path_fn)(const char *path); // delete, rmdir, mkdir
typedef int (*ov_host_rename_fn)(const char *from, const char *to);
typedef int (*ov_host_create_socket_fn)(int32_t family, int32_t type, int32_t protocol,
                                        int32_t *sock);
typedef int (*ov_host_close_socket_fn)(int32_t sock);
typedef int (*ov_host_file_exists_fn)(const char *path);

// Generic slot value; callers cast it to the slot's signature above.
typedef void (*ov_host_fn)(void);

int set_customed_interface(int index, ov_host_fn fn);
bool is_available_ci(int index);
ov_host_fn ci_ptr(int index);

// Typed read of a slot: ov_host<ov_host_read_fn>(OV_HOST_READ).
template <typename Fn> inline Fn ov_host(int index)
{
    return reinterpret_cast<Fn>(ci_ptr(index));
}

// The flag that marks the device IMEI text as cached, kept beside the slots.
bool ov_host_imei_cached(void);
void ov_host_set_imei_cached(bool cached);

// Empties every slot. Only for tests, which fill slots one case at a time in
// one process; a host fills the table once and never empties it.
void ov_host_reset(void);
