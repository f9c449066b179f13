// The file manager: the open data file of a task, every access to it done
// asynchronously on the file reactor (open, write lists of received buffers,
// read ranges back, resize, close). Operations queue per file; at most one
// write and one read per file are in flight. Completions run on the engine
// thread.
//
// This is the range variant: each range is written at its own offset and
// neighbouring writes are merged (block storage mode 0, every new task).
// Objects of any other mode are refused with FM_ERR_SLOT_INDEX.
#pragma once

#include <cstdint>

#include "data_receiver.h"
#include "ov_list.h"

enum : int {
    FM_ERR_SLOT_INDEX = 6244, // block slot index invalid (block storage modes)
    FM_ERR_SHORT_IO = 6245,   // short read or write
    FM_ERR_CLOSING = 6246,    // refused while closing
    FM_ERR_WRITE_CANCELLED = 6247,
    FM_ERR_READ_CANCELLED = 6248,
    FM_ERR_OPEN_AFTER_CLOSE = 6251,
};

enum : uint32_t {
    FM_MAX_NAME = 504,
    FM_MAX_FOLDER = 512,
};

struct TMP_FILE;

typedef void (*fm_open_callback)(TMP_FILE *file, void *user_data, int32_t result);
// list holds the caller's RANGE_DATA_BUFFER nodes (their buffers are back in
// the pool); the caller frees the nodes; the list itself belongs to the file
// manager.
typedef void (*fm_write_callback)(TMP_FILE *file, void *user_data, LIST *list, int32_t result);
typedef void (*fm_read_callback)(TMP_FILE *file, void *user_data, RANGE_DATA_BUFFER *node,
                                 int32_t result, uint32_t bytes_read);
typedef void (*fm_close_callback)(TMP_FILE *file, void *user_data, int32_t result);

struct TMP_FILE {
    char file_name[FM_MAX_NAME + 1];
    uint32_t name_length;
    char folder[FM_MAX_FOLDER];
    uint32_t folder_length;
    uint64_t file_size;
    uint64_t new_size; // of a pending resize
    int32_t handle;    // -1 until opened
    LIST read_queue;
    LIST write_queue;
    fm_close_callback close_callback;
    void *close_user_data;
    uint32_t created;
    uint32_t closing;
    uint32_t writing;
    uint32_t reading;
    uint32_t reopening;
    uint32_t creating;
    uint32_t open_msg_id;
    uint32_t close_posted;
    uint32_t mode;
    // The creator's completion, called again after a resize.
    fm_open_callback open_callback;
    void *open_user_data;
};

// Settings read at start.
int init_file_manager_module(void);
int uninit_file_manager_module(void);

// Creates the object of the variant for mode and starts opening folder +
// name (created when absent, sized to size).
int fm_create_file_struct(const char *file_name, const char *folder, uint64_t size, void *user_data,
                          fm_open_callback callback, TMP_FILE **out, uint32_t mode);
int fm_init_file_info(TMP_FILE *file, uint64_t size, uint32_t block_size);
// Takes every node of list (which ends empty).
int fm_file_write_buffer_list(TMP_FILE *file, LIST *list, fm_write_callback callback,
                              void *user_data);
// Fills node->buffer with node->data_length bytes from unit node->index.
int fm_file_asyn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *node, fm_read_callback callback,
                             void *user_data);
int fm_file_syn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *node);
int fm_change_file_size(TMP_FILE *file, uint64_t size, void *user_data, fm_open_callback callback);
// The object is freed after the completion.
int fm_close(TMP_FILE *file, fm_close_callback callback, void *user_data);
int fm_file_is_created(const TMP_FILE *file);
// folder + name into path (OV_MAX_PATH bytes).
int fm_get_file_full_path(const TMP_FILE *file, char *path);
