// Received data in memory: buffers tagged with the units they hold, kept in
// ascending order until the file manager has written them, and the data
// receiver of a file record that holds them with the ranges they cover.
#pragma once

#include <cstdint>

#include "ov_list.h"
#include "ov_range.h"

// One received piece of data. data_length equals count x 16384 except for the
// file's last unit. While the node is in a list of a file record, the record
// owns the buffer.
struct RANGE_DATA_BUFFER {
    uint32_t index;
    uint32_t count;
    uint32_t data_length;
    uint32_t buffer_length; // as given by the data buffer pool
    char *buffer;
};

struct DATA_RECEIVER {
    uint32_t reserved;
    RANGE_LIST received; // in memory or written
    RANGE_LIST cached;   // whose buffers are still held here
    LIST buffers;        // of RANGE_DATA_BUFFER *, sorted
};

enum : int32_t {
    DATA_RECEIVER_DEFAULT_MAX_FLUSH_UNIT_NUM = 128,
    DATA_RECEIVER_DEFAULT_MIN_ALLOC_NODE_NUM = 128,
};

// Module: the node slab and the two settings.
int init_data_receiver_module(void);
int uninit_data_receiver_module(void);
uint32_t data_receiver_max_flush_unit_num(void);

int alloc_range_data_buffer(RANGE_DATA_BUFFER **node);
void free_range_data_buffer(RANGE_DATA_BUFFER *node);
inline RANGE buffer_range(const RANGE_DATA_BUFFER *node)
{
    return RANGE{node->index, node->count};
}

// Buffer lists.
int buffer_list_init(LIST *list);
// Inserts before the first node with a larger index, after equal ones.
int buffer_list_add(LIST *list, RANGE_DATA_BUFFER *node);
// Merges the sorted list `other` into `list` in order; `other` ends empty.
int buffer_list_splice(LIST *list, LIST *other);
// Frees the data of range: nodes inside it go, a node reaching past it keeps
// its units outside (copied into nodes of their own). What went (the range's
// units held, and a whole node where no memory was left to keep its outside
// units) is added to `removed` when given.
int buffer_list_delete(LIST *list, const RANGE *range, RANGE_LIST *removed);
int drop_buffer_list(LIST *list);                // buffers and nodes
int drop_buffer_list_without_buffer(LIST *list); // nodes only
int drop_buffer_from_range_buffer(RANGE_DATA_BUFFER *node);
int range_list_add_buffer_range_list(RANGE_LIST *ranges, LIST *list);
int range_list_erase_buffer_range_list(RANGE_LIST *ranges, LIST *list);
int get_range_list_from_buffer_list(LIST *list, RANGE_LIST *ranges);
// Appends to out every node of list overlapping range (nodes stay owned by
// list).
int get_releate_data_buffer_from_range_data_buffer_by_range(LIST *list, const RANGE *range,
                                                            LIST *out);

// The receiver.
int data_receiver_init(DATA_RECEIVER *receiver);
int data_receiver_unit(DATA_RECEIVER *receiver);
// Takes the node (sorted insert); its range joins received and cached ranges.
int data_receiver_add_buffer(DATA_RECEIVER *receiver, RANGE_DATA_BUFFER *node);
int data_receiver_del_buffer(DATA_RECEIVER *receiver, const RANGE *range);
// Moves every buffer to out; cached ranges are cleared, received ones stay.
int data_receiver_copy_out(DATA_RECEIVER *receiver, LIST *out);
int data_receiver_erase_range(DATA_RECEIVER *receiver, const RANGE *range);
// Frees every buffer whose range is no longer wholly received.
int data_receiver_syn_data_buffer(DATA_RECEIVER *receiver);
int data_receiver_range_is_recv(DATA_RECEIVER *receiver, const RANGE *range);
int data_receiver_get_releate_data_buffer(DATA_RECEIVER *receiver, const RANGE *range, LIST *out);
