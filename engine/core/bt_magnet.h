// The magnet metadata task: what a BitTorrent task made from a magnet link
// carries until it has its torrent. Peers found for the info hash (trackers
// of the link, DHT) are connected in magnet mode, asked for the torrent's
// info dictionary piece by piece, and the first pipe whose pieces add up to
// metadata with the link's info hash gives the torrent file. Engine thread
// only.
#pragma once

#include <cstdint>

#include "bt_magnet_link.h"
#include "connect_manager.h"
#include "ov_list.h"
#include "ov_map.h"

struct DATA_PIPE;
struct BT_MAGNET_TASK;

enum : uint32_t {
    BT_MAGNET_KIND = 3, // the first word of a magnet task: peers are routed by it
    BT_MAGNET_FETCHING = 0,
    BT_MAGNET_READY = 1,
    BT_MAGNET_FAILED = 2,
    BT_MAGNET_FOLDER_SIZE = 512,
    BT_MAGNET_PATH_SIZE = 1016,
    // "<HASH>.torrent", then "<HASH>.1.torrent" … when a stranger's file
    // holds a name.
    BT_MAGNET_NAME_TRIES = 16,
    // Peers remembered for the files' download, which starts with them.
    BT_MAGNET_PEER_MEMORY = 64,
};

enum : int {
    BT_ERR_MAGNET_FAILED = 15414,   // the metadata could not be fetched
    BT_ERR_MAGNET_HANDOVER = 15415, // the fetched torrent could not become the task's files
    BT_ERR_METADATA_MISMATCH = 15412, // metadata whose SHA-1 is not the info hash
};

// The part of the magnet task that magnet pipes see as their owner: one
// metadata logic per pipe that took part.
struct BT_MAGNET_DATA_MANAGER {
    BT_MAGNET_TASK *task;
    MAP logics; // DATA_PIPE * -> BT_MAGNET_LOGIC *
};

struct BT_MAGNET_TASK {
    uint32_t kind; // BT_MAGNET_KIND
    LIST trackers; // char *, owned
    uint8_t info_hash[20];
    uint32_t status;
    uint32_t tracker_state; // BT_QUERY_STATE
    uint32_t dht_state;
    uint32_t tracker_timer;
    uint32_t tick_timer; // the connect step, every second
    CONNECT_MANAGER connect_manager;
    uint32_t connect_manager_up;
    BT_MAGNET_DATA_MANAGER data_manager;
    char folder[BT_MAGNET_FOLDER_SIZE]; // ends with "/"
    char torrent_name[64];              // the name the verified torrent got
    uint32_t peer_count;
    uint32_t peer_ips[BT_MAGNET_PEER_MEMORY]; // network order
    uint16_t peer_ports[BT_MAGNET_PEER_MEMORY];
};

// Makes a magnet task for a parsed link and a data folder ending with "/";
// nothing runs until bmt_start.
int bmt_create(const BT_MAGNET_LINK *link, const char *folder, BT_MAGNET_TASK **out);
// Announces to the link's trackers, asks the DHT and starts the connect
// step; a torrent already fetched for this hash makes the status 1 at once.
// The status becomes 2 when neither trackers nor the DHT can be asked.
int bmt_start(BT_MAGNET_TASK *task);
// Stops every query, timer and pipe (bt_stop_task of a magnet task).
void bmt_stop(BT_MAGNET_TASK *task);
int bm_get_task_status(BT_MAGNET_TASK *task, uint32_t *status);
// The verified torrent: data folder and torrent name; -1 when it does not fit.
int bm_get_seed_full_path(BT_MAGNET_TASK *task, char *path, uint32_t capacity);
int bm_get_data_path(BT_MAGNET_TASK *task, char *folder, uint32_t capacity);
int bm_destory_task(BT_MAGNET_TASK *task);
// A peer found for the info hash; the first ones are remembered for the
// download of the files.
int bmt_add_bt_resource(BT_MAGNET_TASK *task, uint32_t ip, uint16_t port);
// The live magnet task behind a requester; null for anything else.
BT_MAGNET_TASK *bmt_live_task(uintptr_t requester);

// Used by magnet pipes, the pipe being the logic's key.
int bt_magnet_data_manager_get_infohash(BT_MAGNET_DATA_MANAGER *dm, const uint8_t **hash);
// The peer's metadata size: makes the pipe's logic (a logic that had another
// size starts again). 15390 for a size of 0 or above 10,485,760.
int bt_magnet_data_manager_set_metadata_size(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe,
                                             uint32_t size, uint32_t *piece_count);
int bt_magnet_logic_set_metadata_type(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe, uint8_t type);
int bt_magnet_logic_get_metadata_type(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe, uint8_t *type);
// One metadata piece. A piece number past the count or a length other than
// 16 KiB (the last piece: the remainder) is refused before anything is kept;
// once every piece is in, the metadata must have the info hash, else the
// logic starts again and BT_ERR_METADATA_MISMATCH drops the peer.
int bt_magnet_data_manager_write_data(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe, uint32_t piece,
                                      const char *bytes, uint32_t length);
// The pipe closed: its logic goes (its pointer may be reused).
void bt_magnet_data_manager_forget_pipe(BT_MAGNET_DATA_MANAGER *dm, DATA_PIPE *pipe);

// The torrent file made from verified metadata (bt_magnet_torrent.cpp):
// written under a temporary name in the folder and linked to "<HASH>.torrent",
// or to the first free numbered name when a file of another torrent holds
// it; a file that already holds this torrent is taken as it is. *name gets
// the name used.
int bmt_write_torrent(const char *folder, const uint8_t *info_hash, LIST *trackers,
                      const char *metadata, uint32_t size, char *name, uint32_t capacity);
// A torrent of this info hash already in the folder under one of the names
// above: 1 and its name, else 0.
int bmt_find_torrent(const char *folder, const uint8_t *info_hash, char *name, uint32_t capacity);
