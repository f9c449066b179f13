// Building a task record from the application's GQM_CREATE_TASK: the
// eigenvalue that makes a task unique, the checks of every field, the folder
// and the file name (derived names are made unique), and the two branches
// (P2SP tasks, BitTorrent tasks). Manager thread only.
#pragma once

#include <cstdint>

#include "dt_task_record.h"
#include "gqm_api.h"
#include "torrent_parser.h"

enum : int {
    DT_ERR_FILE_MISSING = 6162,
};

enum : uint32_t {
    DT_MAX_NAME_LENGTH = 255, // the info keeps folder and name lengths in one byte
    DT_BT_SMALL_FILE = 5120,  // torrent files this small are not selected by default
    DT_MAX_BT_FILE_INDEX = 0xFFFE,
};

// A URL of an offline-download gateway: the gateway's download prefix (its
// host is a setting; empty means none) or the interface marker.
bool dt_is_gateway_url(const char *url, uint32_t length);

// Eigenvalues (20 bytes). A URL eigenvalue is {u32 length used, u32 hash,
// u32 sum, 8 zero bytes}, little-endian.
int dt_get_url_eigenvalue(const char *url, uint32_t length, uint8_t *out);
int dt_get_cid_eigenvalue(const char *hex, uint8_t *out);
// A magnet link's: its info hash and 0 bytes (dt_task_magnet.cpp).
int dt_get_magnet_eigenvalue(const char *link, uint32_t length, uint8_t *out);
// The name a magnet task shows until its torrent is known: the display
// name, else the info hash in hexadecimal.
int dt_get_magnet_display_name(const char *link, uint32_t length, char *name, uint32_t capacity);
int dt_get_file_eigenvalue(const GQM_CREATE_TASK *create, uint8_t *out);
// By create type; the URL of types 0 and 4 with every "%7C" read as "|".
int dt_generate_eigenvalue(const GQM_CREATE_TASK *create, uint8_t *out);
// 1 when a task with this content id (40 hexadecimal characters, any case)
// exists: a content id task, or any task that stores a content id.
int32_t dt_is_same_cid_task_exist(const char *hex);

// Whether a create without file indexes takes a torrent's file: only one
// larger than DT_BT_SMALL_FILE that is not a padding file (GQM_FILE_TAKEN).
uint32_t dt_default_bt_file_choice(const GQM_TORRENT_FILE_INFO *file);

// A full record for the create; on GQM_ERR_TASK_EXISTS the existing task's id
// goes to existing_id. no_file_check skips the tests of the disk for files
// under the chosen name (the file-name index is always asked).
int dt_init_task_info(const GQM_CREATE_TASK *create, DT_TASK_INFO **out, uint32_t *existing_id,
                      int32_t no_file_check);
int dt_init_p2sp_task_info(const GQM_CREATE_TASK *create, DT_TASK_INFO **out, uint32_t *existing_id,
                           int32_t no_file_check);
int dt_init_bt_task_info(const GQM_CREATE_TASK *create, DT_TASK_INFO **out, uint32_t *existing_id);
// The BitTorrent branch after the torrent was parsed.
int dt_init_bt_task_info_from_seed(const GQM_CREATE_TASK *create, const GQM_TORRENT_SEED_INFO *seed,
                                   DT_TASK_INFO **out, uint32_t *existing_id);
// The torrent at path read in the task list's encoding mode
// (system.encoding_mode); released with em_tp_release_seed_info.
int dt_read_seed_info(const char *path, GQM_TORRENT_SEED_INFO **seed);
// The most files one BitTorrent task may select: its store record (the
// info, strings_length bytes of folder, title, torrent path and user data,
// and 26 bytes per selected file) must stay within a record's length.
uint32_t dt_bt_max_selected_files(uint32_t strings_length);
// The given indexes checked against the torrent's file count, the ones out
// of range dropped, duplicates removed, ascending; heap array.
int dt_check_and_sort_bt_file_index(const uint32_t *indexes, uint32_t count, uint32_t file_count,
                                    uint16_t **out, uint32_t *out_count);

// The default download folder (system.download_path, "./" when not set)
// into buf of 512 bytes.
const char *dt_get_default_download_path(char *buf);
