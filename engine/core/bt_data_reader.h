// The BitTorrent data reader: reads one BT range from the sub-files' disk
// files, a few units at a time, and hands the wanted bytes on as they come.
// Engine thread only.
#pragma once

#include <cstdint>

#include "bt_range_switch.h"
#include "file_manager.h"

// The engine reads data back one unit at a time.
enum : uint32_t {
    BDR_READ_LENGTH = 16384,
    BDR_MAX_FAILURES = 4,
};

struct BDR_CALLBACKS {
    // Starts an asynchronous read of node's units of one file; done follows.
    int (*read)(void *user, uint32_t file_index, RANGE_DATA_BUFFER *node, fm_read_callback done,
                void *reader);
    // The next wanted bytes, in order.
    void (*add_data)(void *user, const char *data, uint32_t length);
    // The end: 0 and the bytes delivered, or a failure.
    void (*result)(void *user, int32_t result, uint32_t bytes);
};

struct BT_DATA_READER;

int bdr_init_module(void);
int bdr_uninit_module(void);

// Starts reading range (0: the result callback follows, possibly inside this
// call when no read can be started; otherwise nothing is called back).
int bdr_read_bt_range(BT_RANGE_SWITCH *rs, const BT_RANGE *range, const BDR_CALLBACKS *callbacks,
                      void *user, BT_DATA_READER **out);
// The user is gone: no callback runs any more; the reader frees itself once
// its read under way has come back.
void bdr_cancel(BT_DATA_READER *reader);
