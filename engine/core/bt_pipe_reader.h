// The pipe reader manager: serves one peer's block request from the
// sub-files' disk files, unit by unit, waiting (a 500 ms retry) for units
// still on their way to the disk. Each manager sits in its data manager's
// list until it ends. Engine thread only.
#pragma once

#include <cstdint>

#include "bt_data_manager.h"
#include "bt_data_reader.h"

enum : uint32_t { BPR_RETRY_MS = 500 };

// One unit's part of the request: where it goes in the buffer and the exact
// BT range of the wanted bytes.
struct BPR_READ_REQUEST {
    uint32_t dest_offset;
    uint32_t file_index;
    uint32_t unit;
    BT_RANGE range;
};

// The reader of the request under way.
struct BT_PIPE_READER {
    BT_DATA_READER *reader; // null while none runs
    uint32_t dest_offset;
    uint32_t expected;
    uint32_t file_index;
    RANGE file_range;
    BT_RANGE range;
    uint32_t started;
    uint32_t got; // bytes the reader delivered
};

struct BPRM_MANAGER {
    BT_PIPE_READER reader;
    BT_DATA_MANAGER *bdm;
    DATA_PIPE *pipe;
    char *buffer; // the caller's (ov_malloc): freed here when the pipe went away
    BT_RANGE asked;
    uint32_t total;   // bytes requested
    uint32_t to_read; // of them from files
    uint32_t read;    // read from files so far
    bdm_pipe_read_callback callback;
    LIST requests; // BPR_READ_REQUEST *, in order
    uint32_t timer;
    uint32_t cancelled;
};

int init_bpr(void);
int uninit_bpr(void);

int bprm_init_list(LIST *list);
// Ends every manager with -1, freeing its buffers without calling back.
int bprm_uninit_list(LIST *list);
int bprm_init_struct(BPRM_MANAGER **out, BT_DATA_MANAGER *bdm, DATA_PIPE *pipe, char *buffer,
                     const BT_RANGE *asked, uint32_t total, bdm_pipe_read_callback callback);
// Takes the request (heap) into the manager.
int bprm_add_read_range(BPRM_MANAGER *m, BPR_READ_REQUEST *request);
// Joins the data manager's list and starts reading; the callback follows.
int bprm_start(BPRM_MANAGER *m);
// The requesting pipe closed: nothing is called back any more.
int bprm_clear(BPRM_MANAGER *m);
// Ends the manager: callback (unless cancelled), out of the list, freed.
int bprm_finished(BPRM_MANAGER *m, int32_t result);
// Frees a manager that never started.
void bprm_free(BPRM_MANAGER *m);

// The reader side.
int bpr_init_struct(BT_PIPE_READER *reader, const BPR_READ_REQUEST *request);
int bpr_add_read_bt_range(BT_PIPE_READER *reader, const BT_RANGE *range);
int bpr_read_data(BPRM_MANAGER *m);
void bpr_add_data(void *user, const char *data, uint32_t length);
void bpr_read_data_result_handler(void *user, int32_t result, uint32_t bytes);
