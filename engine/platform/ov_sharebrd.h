// The read/write share board: a two-flag exchange slot through which one
// writer thread publishes a record that one reader thread reads, so that the
// two are never inside the record together.
#pragma once

#include <atomic>
#include <cstdint>

enum : int {
    OV_ERR_SHAREBRD_BUSY = 1174, // the other side holds the board
};

struct RW_SHAREBRD {
    std::atomic<int16_t> reading;
    std::atomic<int16_t> writing;
    void *record;
};

// Boards of their own, allocated with ov_malloc for a caller's record.
int init_customed_rw_sharebrd(void *record, RW_SHAREBRD **board);
int uninit_customed_rw_sharebrd(RW_SHAREBRD *board);

// 0 with the record (when asked for), or OV_ERR_SHAREBRD_BUSY.
int cus_rws_begin_write_data(RW_SHAREBRD *board, void **record);
int cus_rws_end_write_data(RW_SHAREBRD *board);
int cus_rws_begin_read_data(RW_SHAREBRD *board, void **record);
// Waits in 1 ms sleeps while the writer holds the board; always 0.
int cus_rws_begin_read_data_block(RW_SHAREBRD *board, void **record);
int cus_rws_end_read_data(RW_SHAREBRD *board);

// The process-wide board, set up by the core engine with the shared
// task-information record.
int init_default_rw_sharebrd(void *record);
int uninit_default_rw_sharebrd(void);
int begin_write_data(void **record);
int end_write_data(void);
int begin_read_data_block(void **record);
int end_read_data(void);
