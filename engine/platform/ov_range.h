// Ranges and range lists. Every file is measured in data units (16384 bytes
// unless the setting "range.data_unit_size" says otherwise). A RANGE is a run
// of units; a RANGE_LIST is a set of units in canonical form: nodes sorted by
// index, never overlapping, never touching, never empty.
//
// A range covers units index to index + num - 1 and ends at index + num. An
// empty range (num 0) and a null range are accepted everywhere and change
// nothing. Units are 32-bit: a range that ends beyond 0xFFFFFFFF is refused
// with OV_ERR_INVALID_ARGUMENT by the operations that store it.
//
// Every operation that needs new nodes returns OV_ERR_NO_MEMORY when it cannot
// have them and then leaves its lists as they were; the list-wide operations
// take all the nodes they need before they change anything.
#pragma once

#include <cstdint>

#include "ov_errors.h"

struct RANGE {
    uint32_t index;
    uint32_t num;
};

struct RANGE_LIST_NODE {
    RANGE range;
    RANGE_LIST_NODE *next;
    RANGE_LIST_NODE *prev;
};

struct RANGE_LIST {
    uint32_t node_count;
    RANGE_LIST_NODE *head;
    RANGE_LIST_NODE *tail;
};

enum : uint32_t {
    RANGE_DEFAULT_DATA_UNIT_SIZE = 16384,
    RANGE_DEFAULT_MIN_NODE_NUM = 1024,
    RANGE_DEFAULT_MIN_LIST_NUM = 128,
};

// Module: reads the settings, creates the node and list pools (each only if
// absent). A unit size setting that is not positive keeps the default.
int init_range_module(void);
int uninit_range_module(void);
int alloc_range_list(RANGE_LIST **list); // the caller initialises and clears it
int free_range_list(RANGE_LIST *list);
uint32_t get_data_unit_size(void);

// Conversions between byte positions and units.
uint64_t compute_unit_num(uint64_t size); // units for size bytes, rounded up
uint64_t get_data_pos_from_index(uint32_t index);
// num x unit size; when the file size is not 0 and the range reaches past it,
// the bytes from the range's start to the end of the file (0 when the range
// starts at or past the end).
uint64_t range_to_length(const RANGE *range, uint64_t file_size);
// The units that the bytes touch; {0, 0} when position >= file size.
int pos_length_to_range(RANGE *out, uint64_t position, uint64_t length, uint64_t file_size);
// The whole units that the bytes contain (a short last unit counts as whole
// when the bytes reach the end of the file); {0, 0} when position >= file size.
int pos_length_to_range2(RANGE *out, uint64_t position, uint64_t length, uint64_t file_size);

// Single ranges.
int range_is_overlap(const RANGE *a, const RANGE *b);           // 1 when they share a unit
int relevant_range(RANGE *out, const RANGE *a, const RANGE *b); // intersection

// Lists.
int range_list_init(RANGE_LIST *list);
int range_list_clear(RANGE_LIST *list);
uint32_t range_list_size(const RANGE_LIST *list);
uint64_t range_list_get_total_num(const RANGE_LIST *list);
int range_list_get_head_node(const RANGE_LIST *list, RANGE_LIST_NODE **node);
int range_list_get_tail_node(const RANGE_LIST *list, RANGE_LIST_NODE **node);
int range_list_get_next_node(const RANGE_LIST *list, RANGE_LIST_NODE *node, RANGE_LIST_NODE **next);
int range_list_erase(RANGE_LIST *list, RANGE_LIST_NODE *node);

// Union with one range. start (or null for the head) lets a caller adding an
// ascending sequence scan the list once; it must not lie after the place where
// the range belongs. out gets the node that now holds the range.
int range_list_add_range(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *start,
                         RANGE_LIST_NODE **out);
int range_list_add_range_list(RANGE_LIST *list, const RANGE_LIST *other);
// Difference with one range. out gets the node where the deletion of a later
// range may start (null: from the head).
int range_list_delete_range(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *start,
                            RANGE_LIST_NODE **out);
int range_list_delete_range_list(RANGE_LIST *list, const RANGE_LIST *other);
// Makes destination a copy of source (source first).
int range_list_cp_range_list(const RANGE_LIST *source, RANGE_LIST *destination);
// Keeps in list only the units that also lie in mask. When either list is
// empty nothing changes: an empty mask leaves list as it was.
int range_list_adjust(RANGE_LIST *list, const RANGE_LIST *mask);
// out becomes the intersection of a and b; -1 when any of them is null.
int get_range_list_overlap_list(const RANGE_LIST *a, const RANGE_LIST *b, RANGE_LIST *out);

int range_list_is_include(const RANGE_LIST *list, const RANGE *range);
int range_list_is_relevant(const RANGE_LIST *list, const RANGE *range);
// 2 when no node covers the range's first unit; else 1 when the node that
// covers it ends at or before the range's end, 0 when it reaches beyond.
// 0 for a null or empty range.
int range_list_is_head_relevant(const RANGE_LIST *list, const RANGE *range);
// 1 when every range of other lies inside one node of list. The second form
// walks both lists once.
int range_list_is_contained(const RANGE_LIST *list, const RANGE_LIST *other);
int range_list_is_contained2(const RANGE_LIST *list, const RANGE_LIST *other);
int range_list_get_first_overlap_range(RANGE *out, const RANGE_LIST *list, const RANGE *range);
// These return the num of the node they give (0 and null for an empty list).
uint32_t range_list_get_max_node(const RANGE_LIST *list, RANGE_LIST_NODE **node);
uint32_t range_list_get_rand_node(const RANGE_LIST *list, RANGE_LIST_NODE **node);
// The first node whose index is at or above index, or null.
int range_list_get_lasted_node(const RANGE_LIST *list, uint32_t index, RANGE_LIST_NODE **node);
// Debug listing hooks: the engine writes no log.
int out_put_range_list(const RANGE_LIST *list);
int force_out_put_range_list(const RANGE_LIST *list);
