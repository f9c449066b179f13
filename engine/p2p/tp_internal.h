// What the torrent parser's files share inside the module.
#pragma once

#include <cstdint>

#include "bencode.h"
#include "torrent_parser.h"

typedef int (*tp_bc_create_fn)(char *buffer, uint32_t capacity, uint32_t loaded,
                               BC_PARSER **parser);

// One parser instance: its pools, bencode instance, window and default mode.
struct TP_INSTANCE {
    bool started;
    uint32_t default_mode;
    uint32_t window_size;
    tp_bc_create_fn bc_create;
    SLAB *parser_slab;
    SLAB *file_slab;
};

extern TP_INSTANCE g_tp_core;
extern TP_INSTANCE g_tp_manager;

int tp_create_in(TP_INSTANCE *instance, TORRENT_PARSER **parser, uint32_t switch_mode,
                 SET *selected);

// Converts a zero-terminated text between seed encodings into out (capacity
// bytes, always terminated; longer results are cut, UTF-8 on a character
// boundary).
int tp_get_encoding_str(uint32_t from, uint32_t to, const char *text, char *out, uint32_t capacity);
// The title from the info dictionary ("name", "name.utf-8") per switch mode.
int tp_set_title(TORRENT_PARSER *parser, BC_VALUE *info);
// Seed encoding from the root's "encoding" or "codepage".
void tp_set_seed_encoding(TORRENT_PARSER *parser, BC_VALUE *root);
// Fills record from a file dictionary and advances the running offset, the
// total size and the file count. On failure record holds no heap strings.
int tp_get_file_dict_info(TORRENT_PARSER *parser, BC_DICT_VALUE *dict,
                          GQM_TORRENT_FILE_INFO *record);
void tp_free_file_strings(GQM_TORRENT_FILE_INFO *record);
// A file's "length" (an integer value): TP_ERR_BAD_LENGTH for a sign
// or other non-digit, TP_ERR_TOO_LARGE when the files would add up past
// TP_MAX_TOTAL_SIZE, else 0.
int tp_check_file_length(const TORRENT_PARSER *parser, const BC_VALUE *length);

// The full reading with the given file dictionary handler (second pointer
// passed through).
int tp_parse_seed(TORRENT_PARSER *parser, const char *path, bc_file_dict_handler handler,
                  void *second);
int tp_pre_parser_seed_in(TP_INSTANCE *instance, const char *path, uint32_t switch_mode,
                          uint32_t *seed_encoding, uint32_t *file_count, char *name,
                          uint32_t *name_length);
int tp_get_seed_info_in(TP_INSTANCE *instance, const char *path, uint32_t switch_mode,
                        GQM_TORRENT_SEED_INFO **info);
