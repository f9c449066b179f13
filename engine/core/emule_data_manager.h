// The eMule data manager: the file side of one eMule task. It keeps the
// temporary file through its file record, tells the range dispatcher which
// units are still wanted (in windows of 300 MiB), stores what pipes receive,
// counts the bytes by kind of source, and has every 9,728,000-byte part
// verified against the file's MD4 hash set by its part checker; a part that
// fails is discarded and fetched again. Once every part is verified and
// written, the temporary file becomes the finished file. Engine thread only.
#pragma once

#include <cstdint>

#include "correct_manager.h"
#include "emule_part_checker.h"
#include "emule_tag.h" // EMULE_HASH_SIZE
#include "file_info.h"
#include "ov_bitmap.h"
#include "pipe_interface.h"
#include "range_dispatcher.h"
#include "range_manager.h"

struct ED2K_LINK;
struct GQ_TASK;
struct RESOURCE;

enum : uint32_t {
    EMULE_PART_SIZE = 9728000,
    EMULE_AICH_HASH_SIZE = 20,
    EMULE_NO_PART = 0xFFFFFFFFu,
    EMULE_UNCOMPLETE_WINDOW = 314572800, // bytes opened ahead at a time
    EMULE_UNIT_RETRY_MS = 1000,          // a unit received but not yet on disk
    EMULE_NO_DATA_RETRY_MS = 5000,       // a unit not received, or no open file
};

enum : int {
    // A part whose hash keeps failing, beyond the correct manager's limit,
    // that the file record will not take unchecked.
    EMULE_FAIL_PART_CHECK = 102,
    // A hash set or AICH hash that does not fit the file: wrong length, or
    // part hashes that do not make the file's ed2k hash.
    EMULE_ERR_BAD_HASH = 20484,
};

struct EMULE_DATA_MANAGER;

struct EMULE_DATA_MANAGER {
    FILE_INFO file_info; // first member: the data manager is its owner
    GQ_TASK *task;
    uint32_t cid_known;
    uint8_t cid[20];
    uint8_t gcid[20];
    uint8_t file_hash[EMULE_HASH_SIZE];
    uint64_t file_size;
    BITMAP part_bitmap;         // eMule order; a set bit: the part passed its MD4 check
    RANGE_LIST priority_ranges; // never filled
    RANGE_LIST received_ranges;
    RANGE_LIST uncomplete_ranges;
    uint64_t uncomplete_cursor; // bytes up to which wanted units were opened
    uint32_t complete;
    EMULE_PART_CHECKER checker;
    uint8_t *part_hash; // EMULE_HASH_SIZE per part, in part order
    uint32_t part_hash_length;
    uint8_t *aich_hash;
    uint32_t aich_hash_length;
    RANGE_MANAGER range_manager;
    CORRECT_MANAGER correct_manager;
    uint32_t deleting;
    uint32_t remove_files; // the temporary files go with the data manager
    // Set by an eMule task: called once the file closed after a delete, so
    // that the task finishes its own (null: nobody waits).
    int (*delete_done)(GQ_TASK *task);
    uint32_t final_file_exists;
    uint32_t abandoned;     // opening failed: freed once its data file is closed
    uint32_t finish_msg_id; // waiting for the last writes once all parts passed
    uint64_t server_bytes;
    uint64_t peer_bytes;
    uint64_t emule_bytes;
    uint64_t cdn_bytes;
    uint64_t offline_bytes;
};

// Part arithmetic (file size S, part index i).
uint32_t emule_get_part_count(uint64_t file_size);
// The part's byte length; 0xFFFFFFFF for an index past the end.
uint32_t emule_get_part_size(uint64_t file_size, uint32_t part);
// The units a part touches (its first and last unit are shared with its
// neighbours); -1 for an index past the end.
int emule_part_index_to_range(uint64_t file_size, uint32_t part, RANGE *out);
// Byte size of a unit range; 0 for a range past the end.
uint64_t emule_get_range_size(uint64_t file_size, const RANGE *range);
// The parts wholly inside [begin, end): first index and count (0 when none).
void emule_range_to_include_part_index(uint64_t file_size, uint64_t begin, uint64_t end,
                                       uint32_t *first, uint32_t *count);
// Bits of the part-status bitmap: floor(S / part size) + 1.
uint32_t emule_part_bitmap_bits(uint64_t file_size);
// 1 when the part hashes fit the file: as many as the file has parts (or,
// at an exact multiple of the part size, one more for the empty part that
// follows), whose MD4 is the file hash (for one part: the hash itself).
int emule_part_hash_fits(uint64_t file_size, const uint8_t *file_hash, const uint8_t *hashes,
                         uint32_t length);

// Creates the data manager for the link's file (name already chosen) in
// folder and opens it, continuing from a temporary file and its config file
// when both exist. 0, or a file record status.
int emule_create_data_manager(EMULE_DATA_MANAGER **out, const ED2K_LINK *link, const char *folder,
                              GQ_TASK *task);
// 4120 while the temporary file is open: it is closed, and the task finishes
// its delete from the close callback (then calls this again). Otherwise the
// data manager is freed (0) and the caller drops its pointer.
int emule_close_data_manager(EMULE_DATA_MANAGER *dm);

// A receive buffer for a pipe (length in: wanted, out: given); when the
// pool is full the file record writes out what it holds, so that buffers
// come back.
int emule_get_data_buffer(EMULE_DATA_MANAGER *dm, char **buffer, uint32_t *length);
// Stores one received unit range and takes the buffer (the caller's pointer
// is cleared); data the task cannot take now are dropped, still 0.
int emule_write_data(EMULE_DATA_MANAGER *dm, const RANGE *range, char **buffer,
                     uint32_t data_length, uint32_t buffer_length, RESOURCE *resource);
int emule_read_data(EMULE_DATA_MANAGER *dm, FILE_INFO_READ *request);

// Stored once: a copy when none is stored and the length is not 0. The
// hash set must fit the file (emule_part_hash_fits) and the AICH hash be 20
// bytes: anything else is refused with EMULE_ERR_BAD_HASH.
int emule_set_part_hash(EMULE_DATA_MANAGER *dm, const uint8_t *bytes, uint32_t length);
int emule_set_aich_hash(EMULE_DATA_MANAGER *dm, const uint8_t *bytes, uint32_t length);
int emule_is_part_hash_valid(EMULE_DATA_MANAGER *dm);
int emule_is_aich_hash_valid(EMULE_DATA_MANAGER *dm);
RANGE_LIST *emule_get_recved_range_list(EMULE_DATA_MANAGER *dm);
uint64_t emule_get_file_size(EMULE_DATA_MANAGER *dm);
// 1 and the gcid when the content id is known, else 0.
int emule_get_gcid(EMULE_DATA_MANAGER *dm, uint8_t *gcid);
// Server, peer, eMule, CDN and offline bytes; any output may be null.
int emule_get_dl_bytes(EMULE_DATA_MANAGER *dm, uint64_t *server, uint64_t *peer, uint64_t *emule,
                       uint64_t *cdn, uint64_t *offline);
// The dispatcher's view of the data manager.
int emule_set_dispatch_interface(EMULE_DATA_MANAGER *dm, DS_DATA_INFO *out);
// Opens the next window of wanted units when the cursor is below the size.
int emule_date_manager_adjust_uncomplete_range(EMULE_DATA_MANAGER *dm);
// A part's check ended: verified parts are reported, failed ones discarded.
int emule_notify_check_part_hash_result(EMULE_DATA_MANAGER *dm, uint32_t part, int32_t passed);

// 1 when every unit the part touches is received; 1 when it passed its check.
int emule_part_is_received(EMULE_DATA_MANAGER *dm, uint32_t part);
int emule_part_is_verified(EMULE_DATA_MANAGER *dm, uint32_t part);
