// The correct manager of a data manager: it remembers every hash block that
// failed its check, who supplied it and how often it failed, and decides whom
// to blame. It also holds the task's priority ranges, which the dispatcher
// serves first.
#pragma once

#include <cstdint>

#include "ov_list.h"
#include "ov_range.h"

struct RESOURCE;

// Answers of correct_manager_add_error_block.
enum : int {
    CORRECT_NOBODY_BLAMED = -1,   // several suppliers: fetch the block again
    CORRECT_SUPPLIER_BLAMED = -2, // one supplier (or none known): fetch again
    CORRECT_ORIGIN_BLAMED = -3,   // traced to the origin: download from the origin only
    CORRECT_GIVE_UP = -4,         // failed too often
};

enum : uint32_t {
    ERROR_BLOCK_STATE_SEVERAL = 0, // several suppliers, nobody blamed
    ERROR_BLOCK_STATE_SINGLE = 1,  // one non-origin supplier blamed, or supplier unknown
    ERROR_BLOCK_STATE_ORIGIN = 2,  // traced to the origin
};

struct ERROR_BLOCK {
    RANGE range;
    uint32_t failures;
    uint32_t state;
    LIST suppliers; // RESOURCE pointers, without duplicates
};

// How the checked data a resource supplied fared: a resource that shares
// every piece it supplies with others (peers of a torrent, whose ranges meet
// inside pieces) is never blamed alone, yet its bad data show as checks
// that fail more often than they pass.
struct CORRECT_SUPPLIER {
    RESOURCE *resource;
    uint32_t failed; // checks failed that it supplied a part of
    uint32_t passed; // checks passed that it supplied a part of
};

struct CORRECT_MANAGER {
    LIST error_blocks; // ERROR_BLOCK pointers, ascending by first unit
    RANGE_LIST priority_ranges;
    RESOURCE *origin;
    LIST suppliers; // CORRECT_SUPPLIER pointers, one per resource judged
};

// Module: reads the correct manager settings and creates the error-block pool.
int init_correct_manager_module(void);
int uninit_correct_manager_module(void);

int init_correct_manager(CORRECT_MANAGER *cm);
// Frees every error block and the priority ranges.
int unit_correct_manager(CORRECT_MANAGER *cm);
int clear_error_block_list(CORRECT_MANAGER *cm);
int correct_manager_set_origin_res(CORRECT_MANAGER *cm, RESOURCE *origin);

int correct_manager_add_prority_range(CORRECT_MANAGER *cm, const RANGE *range);
int correct_manager_add_prority_range_list(CORRECT_MANAGER *cm, const RANGE_LIST *list);
int correct_manager_del_prority_range_list(CORRECT_MANAGER *cm, const RANGE_LIST *list);
int correct_manager_clear_prority_range_list(CORRECT_MANAGER *cm);

// Records a failed block and decides whom to blame; suppliers lists the
// RESOURCE pointers that supplied it (empty when nobody can be blamed).
// Answers one of the CORRECT_ codes, or an allocation failure.
int correct_manager_add_error_block(CORRECT_MANAGER *cm, const RANGE *block, LIST *suppliers);
// One more blame; a resource blamed too often is abandoned (state 2).
int correct_manager_inc_res_error_times(RESOURCE *resource);
// Adds the resources of others that list does not hold yet.
int correct_manager_add_res_list(LIST *list, LIST *others);
int correct_manager_clear_res_list(LIST *list);
// Forgets the record of exactly that range.
int correct_manager_erase_error_block(CORRECT_MANAGER *cm, const RANGE *block);
// Adds every error block's range to out.
int get_error_block_range_list(CORRECT_MANAGER *cm, RANGE_LIST *out);
// Marks the error blocks inside a range (or each range of a list) as given up.
int set_cannot_correct_error_block(CORRECT_MANAGER *cm, const RANGE *range);
int set_cannot_correct_error_block_list(CORRECT_MANAGER *cm, const RANGE_LIST *list);
// A checked block or piece passed or failed: each resource that supplied a
// part of it is counted. One whose parts failed at least as often as a
// single supplier may be blamed before it is abandoned, and more often than
// they passed, is abandoned (state 2); the origin never is.
int correct_manager_count_check(CORRECT_MANAGER *cm, LIST *suppliers, bool passed);
// Removes a resource from every error block's suppliers and from the counts.
int correct_manager_erase_abandon_res(CORRECT_MANAGER *cm, RESOURCE *resource);
// 1 when the range overlaps any error block.
int correct_manager_is_relate_error_block(CORRECT_MANAGER *cm, const RANGE *range);
