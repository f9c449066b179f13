// Torrent parser: reads a torrent file (metainfo with the "name.utf-8" and
// "path.utf-8" extensions and the seed's own "encoding" and "codepage" keys)
// into a parser object that a BitTorrent task keeps for its life, or into the
// seed information record handed to the engine manager's API.
//
// Names in torrents come in GBK, UTF-8 or Big5; an encoding switch mode (0 to
// 5) says which key is read and what it is converted to. Every name and path
// component is made safe for a writer: it never holds "/" or "\", and never is
// empty, "." or "..", so no file of a torrent can leave its download folder.
//
// Two instances share this code, each used on one thread only and each with
// its own pools and bencode instance: the core engine's (tp_ names) and the
// engine manager's (em_tp_ names, seed information only).
#pragma once

#include <cstdint>

#include "bencode.h"
#include "ov_errors.h"
#include "ov_list.h"
#include "ov_map.h"
#include "ov_set.h"
#include "tp_seed_info.h"

enum : int {
    // BC_ERR_BAD_DATA (15362): a required key missing or of the wrong kind,
    // a root that is no dictionary, bad bencode, a zero conversion capacity,
    // a piece length of 0, an empty "path" list, no file at all, or a file
    // that changed between the two passes of a seed-information reading.
    TP_ERR_BAD_FILE_INDEX = 15364,
    TP_ERR_BAD_SWITCH_MODE = 15368,
    TP_ERR_TO_UTF8 = 15369,
    TP_ERR_GBK_TO_BIG5 = 15370,
    TP_ERR_UTF8_TO_GBK = 15371,
    TP_ERR_UTF8_TO_BIG5 = 15372,
    TP_ERR_BIG5_TO_GBK = 15373,
    TP_ERR_BIG5_TO_UTF8 = 15374,
    TP_ERR_NO_UTF8_NAME = 15375, // switch mode 4 without "name.utf-8" or "path.utf-8"
    TP_ERR_NOT_SELECTED = 15408, // the file has no name: it is not selected
    // "pieces" is no whole number of 20-byte hashes.
    TP_ERR_PIECES_NOT_WHOLE = 15417,
    // "pieces" does not hold one hash per piece of the files' length.
    TP_ERR_PIECES_MISCOUNTED = 15418,
    TP_ERR_BAD_LENGTH = 15419, // a file's length is negative or no number
    // The files add up to more than TP_MAX_TOTAL_SIZE.
    TP_ERR_TOO_LARGE = 15420,
};

// The most a torrent may hold: the core counts a file's 16 KiB units in 32
// bits.
constexpr uint64_t TP_MAX_TOTAL_SIZE = 0xFFFFFFFFull * 16384;

// Seed encodings.
enum : uint32_t {
    TP_ENCODING_GBK = 0,
    TP_ENCODING_UTF8 = 1,
    TP_ENCODING_BIG5 = 2,
};

// Encoding switch modes.
enum : uint32_t {
    TP_MODE_RAW = 0,       // the plain key, bytes as they are
    TP_MODE_GBK = 1,       // ".utf-8" key converted to GBK, else plain key
    TP_MODE_UTF8 = 2,      // the same with UTF-8 as the target
    TP_MODE_BIG5 = 3,      // the same with Big5 as the target
    TP_MODE_UTF8_ONLY = 4, // the ".utf-8" key only
    TP_MODE_DEFAULT = 5,   // the instance's default mode
};

enum : uint32_t {
    TP_TITLE_SIZE = 504, // title and file names, terminating zero included
    TP_DIR_SIZE = 512,   // directory part of a file's path
    TP_INFO_HASH_SIZE = 20,
    TP_PIECE_HASH_SIZE = 20,
};

// A DHT node named by the torrent: IPv4 address in network order and port.
struct TP_DHT_NODE {
    uint8_t ip[4];
    uint16_t port;
};

struct TP_INSTANCE;

struct TORRENT_PARSER {
    TP_INSTANCE *instance;
    char title[TP_TITLE_SIZE];
    uint32_t title_length;
    uint64_t total_size;
    uint32_t file_count; // also the index of the next file read
    uint8_t info_hash[TP_INFO_HASH_SIZE];
    MAP file_map; // file index -> GQM_TORRENT_FILE_INFO *, owned
    uint32_t seed_encoding;
    uint32_t switch_mode;
    uint32_t piece_length;
    char *piece_hashes; // heap copy of "pieces"
    uint32_t piece_hash_length;
    LIST trackers; // zero-terminated heap strings, in order
    SET *selected; // file indices whose names are wanted; null: every file
    uint64_t file_offset;
    bool keep_piece_hashes;
    bool has_dir;
    LIST dht_nodes; // TP_DHT_NODE *, owned
};

// Core engine instance: pools, the window size ("bt.seed_read_max_len",
// 1024) and the default switch mode ("bt.encoding_switch_mode", 1).
int init_tp_module(void);
int uninit_tp_module(void);

// Light first pass: the seed encoding, the number of files and the converted
// title. name_length holds the capacity on entry, which must exceed the
// title's length (else 1424), and the title's length on return.
int tp_pre_parser_seed(const char *path, uint32_t switch_mode, uint32_t *seed_encoding,
                       uint32_t *file_count, char *name, uint32_t *name_length);
// Mode above 5: 15368 and nothing made. selected is kept, not owned.
int tp_create(TORRENT_PARSER **parser, uint32_t switch_mode, SET *selected);
int tp_set_exist_seed_title_name(TORRENT_PARSER *parser, const char *name, uint32_t length);
int tp_force_set_seed_encoding(TORRENT_PARSER *parser, uint32_t encoding);
// The full reading; the title must have been set from the first pass, since
// file paths are built while the file list is read.
int tp_task_parse_seed(TORRENT_PARSER *parser, const char *path);
int tp_destroy(TORRENT_PARSER *parser);

const char *tp_get_seed_title_name(TORRENT_PARSER *parser);
uint32_t tp_get_seed_file_num(TORRENT_PARSER *parser);
uint64_t tp_get_file_total_size(TORRENT_PARSER *parser);
uint32_t tp_get_piece_size(TORRENT_PARSER *parser);
uint32_t tp_get_piece_num(TORRENT_PARSER *parser);
int tp_get_piece_hash(TORRENT_PARSER *parser, const char **hashes, uint32_t *length);
const uint8_t *tp_get_file_info_hash(TORRENT_PARSER *parser);
LIST *tp_get_tracker_url(TORRENT_PARSER *parser);
LIST *tp_get_dht_node_list(TORRENT_PARSER *parser);
bool tp_has_dir(TORRENT_PARSER *parser);
// Padding: zeros that align the next file to a piece, marked by the file's
// "attr" or, by older makers, by a name beginning with "_____padding_file".
// It lies in the torrent's byte space but is never a file of its own.
bool tp_is_padding_file(const GQM_TORRENT_FILE_INFO *file);

// 15364 for an unknown index; 15408 (record still given) for a file that is
// not selected.
int tp_get_file_info(TORRENT_PARSER *parser, uint32_t index, GQM_TORRENT_FILE_INFO *out);
int tp_get_sub_file_size(TORRENT_PARSER *parser, uint32_t index, uint64_t *size);
// Lengths hold capacities on entry (which must exceed the text's length) and
// the text lengths on return; when a text does not fit, 1424 and the lengths
// needed, terminating zero included.
int tp_get_file_name(TORRENT_PARSER *parser, uint32_t index, char *name, uint32_t *length);
const char *tp_get_file_name_ptr(TORRENT_PARSER *parser, uint32_t index);
int tp_get_file_path_and_name(TORRENT_PARSER *parser, uint32_t index, char *path,
                              uint32_t *path_length, char *name, uint32_t *name_length);
// Path and name in one buffer, and the file size.
int tp_get_file_info_detail(TORRENT_PARSER *parser, uint32_t index, char *buffer, uint32_t *length,
                            uint64_t *size);

// The core instance's default switch mode, saved as "bt.encoding_switch_mode";
// a mode above 5 is refused.
int tp_set_default_switch_mode(uint32_t mode);

// Seed information: a new record with one entry per file, released only by
// tp_release_seed_info; on failure *info is null.
int tp_get_seed_info(const char *path, uint32_t switch_mode, GQM_TORRENT_SEED_INFO **info);
int tp_release_seed_info(GQM_TORRENT_SEED_INFO *info);

// Engine manager instance: a 1024-byte window, default mode 1 from its start,
// and a default that is not saved.
int em_init_tp_module(void);
int em_uninit_tp_module(void);
int em_tp_set_default_switch_mode(uint32_t mode);
int em_tp_get_seed_info(const char *path, uint32_t switch_mode, GQM_TORRENT_SEED_INFO **info);
int em_tp_release_seed_info(GQM_TORRENT_SEED_INFO *info);
