// Each side raises its own flag before it looks at the other's (sequentially
// consistent), and lowers it again when it finds the other's raised, so at
// most one side is ever inside the record.
#include "ov_sharebrd.h"

#include <new>

#include "ov_errors.h"
#include "ov_mem.h"
#include "ov_thread.h"

namespace
{

RW_SHAREBRD g_default_board = {{0}, {0}, nullptr};

// Raises mine; keeps it and hands out the record when theirs is down.
bool try_enter(RW_SHAREBRD *board, std::atomic<int16_t> *mine, const std::atomic<int16_t> *theirs,
               void **record)
{
    mine->store(1);
    if (theirs->load() != 0) {
        mine->store(0);
        return false;
    }
    if (record != nullptr)
        *record = board->record;
    return true;
}

} // namespace

int init_customed_rw_sharebrd(void *record, RW_SHAREBRD **board)
{
    if (board == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(RW_SHAREBRD), &mem);
    if (ret != 0)
        return ret;
    *board = new (mem) RW_SHAREBRD{{0}, {0}, record};
    return 0;
}

int uninit_customed_rw_sharebrd(RW_SHAREBRD *board)
{
    if (board == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    board->~RW_SHAREBRD();
    return ov_free(board);
}

int cus_rws_begin_write_data(RW_SHAREBRD *board, void **record)
{
    // The reader may be just passing its check: one more try before giving up.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (try_enter(board, &board->writing, &board->reading, record))
            return 0;
    return OV_ERR_SHAREBRD_BUSY;
}

int cus_rws_end_write_data(RW_SHAREBRD *board)
{
    board->writing.store(0);
    return 0;
}

int cus_rws_begin_read_data(RW_SHAREBRD *board, void **record)
{
    return try_enter(board, &board->reading, &board->writing, record) ? 0 : OV_ERR_SHAREBRD_BUSY;
}

int cus_rws_begin_read_data_block(RW_SHAREBRD *board, void **record)
{
    while (!try_enter(board, &board->reading, &board->writing, record))
        ov_sleep(1);
    return 0;
}

int cus_rws_end_read_data(RW_SHAREBRD *board)
{
    board->reading.store(0);
    return 0;
}

int init_default_rw_sharebrd(void *record)
{
    g_default_board.reading.store(0);
    g_default_board.writing.store(0);
    g_default_board.record = record;
    return 0;
}

int uninit_default_rw_sharebrd(void)
{
    g_default_board.record = nullptr;
    return 0;
}

int begin_write_data(void **record)
{
    return cus_rws_begin_write_data(&g_default_board, record);
}

int end_write_data(void)
{
    return cus_rws_end_write_data(&g_default_board);
}

int begin_read_data_block(void **record)
{
    return cus_rws_begin_read_data_block(&g_default_board, record);
}

int end_read_data(void)
{
    return cus_rws_end_read_data(&g_default_board);
}
