// The piece checker of a BitTorrent task: every piece whose data have fully
// arrived is hashed (SHA-1, 20 bytes per piece from the torrent) from memory,
// from the sub-files' disk files or from the piece-edge file, one piece at a
// time, and each result goes to the data manager. Pieces that straddle a
// file edge are kept whole in the piece-edge file. Engine thread only.
//
// A piece whose bytes arrive in order is hashed as they arrive, on the block
// hash workers (file_info_hasher.h), so that judging it once whole reads
// nothing back and leaves the engine thread free: hashed only once whole, a
// piece whose units had left memory was read back from the disk a unit per
// file-thread trip (half the pieces of a 4 GiB torrent) and hashed on the
// engine thread, which also frames every peer's stream. The read path above
// serves the rest (pieces fetched out of order, in the piece-edge file, or
// stored before a restart).
#pragma once

#include <cstdint>

#include "bt_file_manager.h"
#include "bt_range_switch.h"
#include "bt_tmp_file.h"
#include "ov_sha1.h"

// What the checker tells its owner (the data manager).
struct BT_CHECKER_EVENTS {
    // A piece was judged; range is its touched padding range.
    void (*check_finished)(void *owner, uint32_t piece, const RANGE *range, int32_t passed);
    // A unit is stored in the piece-edge file.
    void (*tmp_range_write_ok)(void *owner, const RANGE *range);
    // 1 when the padding range is wholly received.
    int (*range_is_received)(void *owner, const RANGE *range);
    // The piece-edge file's close, after bt_uninit_piece_checker answered 1,
    // has completed.
    void (*edge_file_closed)(void *owner);
};

struct BT_PIECE_CHECK;

// Pieces hashed as their bytes arrive, at most. A piece whose slot a newer
// one takes is read back from the disk and hashed again once it is whole:
// one fast peer alone keeps up to 14 pieces between their first block and
// their check (a 4 GiB file from a loopback seeder; with 8 slots two thirds
// of its pieces were read back), and every other peer brings its own.
enum : uint32_t { BT_RUNNING_PIECES = 64 };

// A piece being hashed as its bytes arrive. The workers own sha until the
// ticket is done.
struct BT_RUNNING_PIECE {
    SHA1_CTX sha;
    uint32_t piece;
    uint32_t in_use;
    uint64_t next;   // the torrent byte the hash has reached
    uint64_t ticket; // of its last update (0: none)
    uint64_t used;   // the arrival count at its last update: the oldest gives way
};

struct BT_PIECE_CHECKER {
    void *owner;
    const BT_CHECKER_EVENTS *events;
    BT_RANGE_SWITCH *rs;
    BT_FILE_MANAGER *fm;
    const uint8_t *hashes;
    uint32_t hash_length;
    RANGE_LIST need_edge; // edge units still to fetch
    RANGE_LIST to_check;  // padding ranges of the started sub-files
    BT_TMP_FILE tmp;
    uint32_t timer_id;
    uint32_t kick_pending;
    uint32_t kick_id;
    LIST queue; // piece numbers, in arrival order
    BT_PIECE_CHECK *current;
    BT_RUNNING_PIECE running[BT_RUNNING_PIECES];
    uint64_t arrivals;
};

enum : uint32_t { BT_CHECK_INTERVAL_MS = 3000 };

int bt_init_piece_checker(BT_PIECE_CHECKER *checker, void *owner, const BT_CHECKER_EVENTS *events,
                          BT_RANGE_SWITCH *rs, BT_FILE_MANAGER *fm, const uint8_t *hashes,
                          uint32_t hash_length, const char *folder, const char *name);
// 1 when the piece-edge file's close completes later (edge_file_closed).
int bt_uninit_piece_checker(BT_PIECE_CHECKER *checker);
int bt_checker_add_need_check_file(BT_PIECE_CHECKER *checker, uint32_t file_index);
int bt_checker_erase_need_check_range(BT_PIECE_CHECKER *checker, const RANGE *range);
// A copy of data for a range inside the edge ranges goes to the piece-edge
// file (0); any other range 15404.
int bt_checker_put_data(BT_PIECE_CHECKER *checker, const RANGE *range, const char *data,
                        uint32_t data_length);
// The range's data are about to be stored: the pieces they continue in
// order are hashed on (the data stay alive through the pool until the
// workers are done with them).
void bt_checker_hash_arrival(BT_PIECE_CHECKER *checker, const RANGE *range, const char *data,
                             uint32_t data_length);
// The range's data were not stored, or are dropped: the running hashes of
// its pieces are given up (those pieces are read back when whole).
void bt_checker_forget_arrival(BT_PIECE_CHECKER *checker, const RANGE *range);
// Data for the range arrived: the pieces it completes are queued.
int bt_checker_recv_range(BT_PIECE_CHECKER *checker, const RANGE *range);
int bt_checker_get_need_download_range(BT_PIECE_CHECKER *checker, RANGE_LIST *out);
int bt_checker_get_tmp_file_valid_range(BT_PIECE_CHECKER *checker, RANGE_LIST *out);
// Data of a sub-file reached its data file.
void bt_checker_data_written(BT_PIECE_CHECKER *checker);
int bt_checker_read_tmp_file(BT_PIECE_CHECKER *checker, uint32_t unit, char *buffer,
                             uint32_t length, bt_tmp_read_cb callback, void *user);
int bt_checker_del_tmp_file(BT_PIECE_CHECKER *checker);
