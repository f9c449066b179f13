// What the dispatcher's passes share: the download map of one pass, the pipe
// classes, the error-block placement and small range-list helpers.
#pragma once

#include <cstdint>

#include "ov_list.h"
#include "ov_map.h"
#include "range_dispatcher.h"

// One entry of the download map, keyed by unit.
struct DISPATCH_ITEM {
    uint32_t started;     // a pipe's range starts here
    uint32_t kind;        // 1 a start, 0 the end of a pipe's range
    uint32_t start_count; // marks as a start with overwrite
    LIST pipes;           // DATA_PIPE pointers whose current range ends here
};

// The pipe classes of one pass (DATA_PIPE pointers).
struct DS_CLASSES {
    LIST busy_reuse;
    LIST busy_no_reuse;
    LIST busy_no_range;
    LIST idle_full;
    LIST idle_no_range;
    LIST idle_no_reuse;
    LIST idle_partial;
    LIST peer_busy;
    LIST peer_idle;
};

// Everything a pass builds and throws away at its end.
struct DS_PASS {
    DISPATCHER *ds;
    uint32_t play;
    uint32_t now;
    uint64_t file_size;
    uint32_t file_units;
    uint32_t grain;         // units a range's cuts fall on (ds_grain; 1 in play mode)
    uint32_t priority_mode; // the need is the owner's priority ranges
    uint32_t first;         // the need's first unit once error blocks are out; DS_NONE
    RANGE_LIST need;
    RANGE_LIST assigned;
    RANGE_LIST being_corrected;
    RANGE_LIST busy_ranges;
    MAP map;
    DS_CLASSES classes;
};

int ds_pass_init(DS_PASS *pass, DISPATCHER *ds, uint32_t play);
int ds_pass_uninit(DS_PASS *pass);
// The priority ranges, else the unfinished ones, into the pass's need.
int ds_read_need(DS_PASS *pass);

// Download map; its items come from one process-wide pool.
int ds_item_pool_create(uint32_t count);
void ds_item_pool_destroy(void);
int download_map_update_item(MAP *map, uint32_t key, uint32_t started, uint32_t kind,
                             DATA_PIPE *pipe, uint32_t overwrite);
int download_map_erase_pipe(MAP *map, uint32_t key, DATA_PIPE *pipe);
int unit_download_map(MAP *map);
// An item (not started, kind 1, overwrite) at the end of every need range.
int ds_build_uncomplete_map(DS_PASS *pass);

enum DS_LIST_KIND : uint32_t { DS_SERVER_LIST, DS_PEER_LIST };
int ds_build_pipe_list_map(DS_PASS *pass, LIST *pipes, DS_LIST_KIND kind, bool with_corrected);
uint32_t ds_usable_count(const DS_CLASSES *c);
// Idle pipes with speed 0 move behind the others (the last keeps its place).
int ds_reorder_idle_lists(DS_CLASSES *c);
// Takes an idle pipe: idle-full, then peer-idle (unless origin), then idle-no-reuse.
DATA_PIPE *ds_get_data_pipe(DS_CLASSES *c, bool with_peers);
uint32_t ds_idle_count(const DS_CLASSES *c, bool with_peers);
// Error blocks: placed on pipes as correction ranges, then taken out of need.
int ds_handle_correct_range(DS_PASS *pass, CORRECT_MANAGER *errors);

// The range a pipe holds after accepting offered: offered, or what the pipe
// really took from its start (an HTTP pipe whose request runs holds what
// that request asked for, shorter or longer).
RANGE ds_taken_range(DATA_PIPE *pipe, const RANGE &offered);
// Before r goes to taker, a server pipe fetching a range that runs over r's
// start is shortened to end there; answers the part of r that no other
// server pipe holds once the kept bytes are out, up to the next unit another
// pipe fetches (num 0 when nothing is left).
RANGE ds_split_from_owner(DISPATCHER *ds, const DATA_PIPE *taker, const RANGE &r);
// Whether a server pipe other than taker is fetching a range over unit.
bool ds_held_by_other(DISPATCHER *ds, const DATA_PIPE *taker, uint32_t unit);

// Marks the unit started; the first-unit rule sets the mark for the need's first unit.
void ds_note_start(DS_PASS *pass, RANGE_LIST *list, uint32_t unit);
// The first unit of the need, or DS_NONE.
uint32_t ds_first_unit_of(const RANGE_LIST *need);

// Range-list helpers.
inline uint64_t ds_end(const RANGE &r)
{
    return static_cast<uint64_t>(r.index) + r.num;
}
int ds_add_unit(RANGE_LIST *list, uint32_t unit);
int ds_add(RANGE_LIST *list, const RANGE &range);
// out = a less b (out may be a).
int ds_diff(RANGE_LIST *out, const RANGE_LIST *a, const RANGE_LIST *b);
int ds_first_range(const RANGE_LIST *list, RANGE *out);
int ds_last_range(const RANGE_LIST *list, RANGE *out);
uint32_t ds_now(void);
// The owner's hash block in units; 1 when it has none.
uint32_t ds_grain(const DISPATCHER *ds);
// A cut meant at unit at, strictly inside (lo, hi), moved onto a grain
// boundary: the one at or below at, else the one above; at itself when no
// boundary lies inside.
uint64_t ds_cut_at(uint64_t at, uint64_t lo, uint64_t hi, uint32_t grain);
// The end of a piece of about block units from pos, at most limit, on a
// grain boundary when one lies inside.
uint64_t ds_piece_end(uint64_t pos, uint32_t block, uint64_t limit, uint32_t grain);
// The second half of a run (a run of one unit whole), cut on a grain
// boundary when one lies inside.
RANGE ds_second_half(const RANGE &r, uint32_t grain);
uint32_t ds_min(uint64_t a, uint64_t b);
inline uint32_t ds_at_least_one(uint32_t n)
{
    return n != 0 ? n : 1;
}
