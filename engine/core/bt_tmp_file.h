// The piece-edge file of a BitTorrent task: a piece that straddles a
// selected file and its neighbour can only be checked with the neighbour's
// bytes too, so the units of such pieces are kept here, one unit per slot,
// with a config file recording which unit sits in which slot so that the
// file survives a restart. Positions are padding units. Engine thread only.
//
// Config file ("<name>.cfg"), all fields u32 little-endian: version 2, unit
// size 16384, edge range count and (start, count) pairs, valid range count
// and pairs, slot count, slot record count (equal to the slot count) and
// (padding unit, 1, slot) triples in unit order.
#pragma once

#include <cstdint>

#include "bt_range_switch.h"
#include "file_manager.h"
#include "ov_list.h"
#include "ov_map.h"

enum : uint32_t {
    BT_TMP_CFG_VERSION = 2,
    BT_TMP_STATE_NOT_OPENED = 0,
    BT_TMP_STATE_OPENING = 1,
    BT_TMP_STATE_OPEN = 2,
    BT_TMP_STATE_CLOSING = 4,
    BT_TMP_FOLDER_SIZE = 512,
    BT_TMP_NAME_SIZE = 504,
};

// A finished read of one unit: result 0 and the bytes read, or a failure
// (6248 when the file closed first).
typedef void (*bt_tmp_read_cb)(void *user, uint32_t unit, int32_t result, uint32_t bytes);
// A finished write of one unit.
typedef void (*bt_tmp_write_cb)(void *user, uint32_t unit, int32_t result);
// The data file's close, begun by bt_uninit_tmp_file, has completed.
typedef void (*bt_tmp_closed_cb)(void *user);

struct BT_TMP_READ;
struct BT_TMP_WRITE;

struct BT_TMP_FILE {
    BT_RANGE_SWITCH *rs;
    RANGE_LIST edge;  // touched units of the edge pieces
    RANGE_LIST valid; // units stored in the file
    uint32_t slot_count;
    MAP slots; // padding unit -> slot
    LIST read_queue;
    LIST write_queue;
    BT_TMP_READ *reading;
    BT_TMP_WRITE *writing;
    TMP_FILE *file;
    uint32_t state;
    char folder[BT_TMP_FOLDER_SIZE];
    char name[BT_TMP_NAME_SIZE];
    uint32_t del_flag;
    bt_tmp_closed_cb closed; // set by the owner after bt_init_tmp_file
    void *closed_user;
};

// folder ends with "/". Loads the config file when the data file exists; a
// config file that does not load is forgotten (the edge units start over).
int bt_init_tmp_file(BT_TMP_FILE *tmp, BT_RANGE_SWITCH *rs, const char *folder, const char *name);
// Saves (or, with the delete flag, deletes) the config file and closes the
// data file; queued requests end with 6248. 1 when the data file's close
// completes later (told through closed), else 0.
int bt_uninit_tmp_file(BT_TMP_FILE *tmp);
int bt_tmp_file_load_from_cfg_file(BT_TMP_FILE *tmp);
int bt_tmp_file_save_to_cfg_file(BT_TMP_FILE *tmp);
// Deletes the data and config files now; later reads and writes are refused.
int bt_tmp_file_set_del_flag(BT_TMP_FILE *tmp);
// The edge pieces of one file join the edge ranges.
int bt_add_tmp_file(BT_TMP_FILE *tmp, uint32_t file_index);
// Edge ranges minus stored units minus queued and running writes.
int bt_get_tmp_file_need_donwload_range_list(BT_TMP_FILE *tmp, RANGE_LIST *out);
RANGE_LIST *bt_tmp_file_get_valid_range_list(BT_TMP_FILE *tmp);
int bt_is_tmp_file_range(BT_TMP_FILE *tmp, const RANGE *range);
int bt_is_tmp_range_valid(BT_TMP_FILE *tmp, const RANGE *range);
// The units of range no longer count as stored (their piece failed its
// check): the piece is complete again only once each was written anew, into
// the slot it had.
int bt_tmp_file_forget_range(BT_TMP_FILE *tmp, const RANGE *range);
// One unit into buffer (length at least one unit); -1 when not stored.
int bt_read_tmp_file(BT_TMP_FILE *tmp, uint32_t unit, char *buffer, uint32_t length,
                     bt_tmp_read_cb callback, void *user);
// A copy of the data of range (units of edge ranges only, else -1) is queued,
// unit by unit; the callback runs once per unit.
int bt_write_tmp_file(BT_TMP_FILE *tmp, const RANGE *range, const char *data, uint32_t data_length,
                      bt_tmp_write_cb callback, void *user);

// The config file's bytes and their reading (also for the fuzz target):
// parse fills edge, valid, slot count and slots of a zeroed record whose
// lists and map are initialised; a failure leaves them empty.
int bt_tmp_file_build_cfg(BT_TMP_FILE *tmp, char **out, uint32_t *length);
int bt_tmp_file_parse_cfg(BT_TMP_FILE *tmp, const uint8_t *data, uint32_t length);
// Initialises and empties the lists and the slot map.
void bt_tmp_file_init_state(BT_TMP_FILE *tmp);
void bt_tmp_file_clear_state(BT_TMP_FILE *tmp);
