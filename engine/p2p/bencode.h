// Bencode: the reader and writer of BitTorrent's encoding (integers, byte
// strings, lists, dictionaries). The reader builds a tree of typed values from
// a message in memory, or streams a file through the caller's small window; on
// the way it can hash the bytes of the "info" value, skip the piece hashes and
// hand file dictionaries to a callback so that a large torrent is read in
// bounded memory. The writer turns a tree back into bencode.
//
// Two instances share this code, each with its own value pools and each used
// on one thread only: the core engine's (bc_ names) and the engine manager's
// (em_bc_ names, reading only). A value remembers the pools it came from, so
// releasing it needs no instance.
#pragma once

#include <cstdint>

#include "ov_errors.h"
#include "ov_list.h"
#include "ov_map.h"
#include "ov_mem.h"
#include "ov_sha1.h"

enum : int {
    BC_ERR_FILE_NOT_FOUND = 15361,
    // A byte that starts no value, a missing terminator or colon, data ending
    // inside a value, a non-string key, a string length beyond the input or
    // of 2^32 or more, nesting deeper than BC_MAX_DEPTH, an empty file.
    BC_ERR_BAD_DATA = 15362,
    BC_ERR_FILE_TOO_LARGE = 15363, // 4 GiB or more
    BC_ERR_REFILL = 15367,         // window refill: seek or read failed, window inconsistent
    BC_ERR_NOT_READY = 15407,
};

// Value kinds; the numbers are part of the interface.
enum : uint32_t {
    BC_INT = 0,
    BC_STR = 1,
    BC_LIST = 2,
    BC_DICT = 3,
};

enum : uint32_t {
    BC_MIN_WINDOW = 16,
    // Lists and dictionaries nest at most this deep; real torrents and DHT
    // messages need a handful of levels, and a bound keeps hostile input from
    // exhausting the stack.
    BC_MAX_DEPTH = 64,
};

struct BC_VALUE;
struct BC_PARSER;
struct BC_POOLS;

typedef int (*bc_from_str_fn)(BC_VALUE *value, BC_PARSER *parser);
// Writes the encoding into buffer (no terminating zero). An encoding that does
// not fit in capacity gives OV_ERR_INVALID_ARGUMENT; nothing is ever written
// past capacity, but the buffer's content is then unspecified.
typedef int (*bc_to_str_fn)(BC_VALUE *value, char *buffer, uint32_t capacity, uint32_t *written);
// Releases the value and, for lists and dictionaries, everything it holds.
typedef int (*bc_uninit_fn)(BC_VALUE *value);

struct BC_VALUE {
    uint32_t type;
    bc_from_str_fn from_str;
    bc_to_str_fn to_str;
    bc_uninit_fn uninit;
    BC_POOLS *pools; // the instance whose pool holds this object
};

struct BC_INT_VALUE : BC_VALUE {
    uint64_t value;
    // Why a value reads 0 or wrapped: a minus sign (or other non-digit), or
    // more digits than 64 bits hold. Readers that must refuse such a number
    // (a torrent's file lengths) look here; others take the value.
    bool not_digits;
    bool overflowed;
};

struct BC_STR_VALUE : BC_VALUE {
    char *value; // heap copy with a zero byte added; null when the reader skipped it
    uint32_t length;
};

struct BC_LIST_VALUE : BC_VALUE {
    LIST list; // BC_VALUE pointers, owned
};

struct BC_DICT_VALUE : BC_VALUE {
    MAP map;             // BC_STR_VALUE key -> BC_VALUE, both owned, keys in strcmp order
    bool has_length_key; // the dictionary holds a key "length" (a torrent's file entry)
};

// Called with the two caller pointers and a file dictionary that the reader
// will release afterwards; a non-zero result aborts the read with that code.
typedef int (*bc_file_dict_handler)(void *first, void *second, BC_DICT_VALUE *dict);

struct BC_PARSER {
    BC_POOLS *pools;
    char *window;
    uint32_t capacity;
    uint32_t loaded;   // bytes placed into the window since the start
    uint32_t consumed; // bytes consumed since the start
    uint32_t position; // window index of the next unconsumed byte
    bool has_file;
    int32_t fd;
    uint32_t file_size;
    uint32_t depth; // lists and dictionaries open at the current position
    SHA1_CTX *sha1; // set when hashing is on
    bool inside_info;
    uint32_t length_key_count; // file entries: dictionaries with a "length" in a list, and the
                               // info's own
    bool pre_parse;
    bool keep_piece_hashes;
    bool skip_string;
    bc_file_dict_handler file_dict_handler;
    void *handler_first;
    void *handler_second;
};

// Core engine instance.
int init_bc_slabs(void);
void uninit_bc_slabs(void);

// In memory mode the message length is both capacity and loaded; for a file,
// the caller's scratch window, its capacity and 0.
int bc_parser_create(char *buffer, uint32_t capacity, uint32_t loaded, BC_PARSER **parser);
int bc_parser_init_file_para(BC_PARSER *parser, const char *path);
int bc_parser_init_sha1_para(BC_PARSER *parser);
int bc_parser_set_pre_parser(BC_PARSER *parser, bool pre_parse);
int bc_parser_piece_hash_set(BC_PARSER *parser, bool keep);
int bc_parser_set_file_dict_handler(BC_PARSER *parser, bc_file_dict_handler handler, void *first,
                                    void *second);
// Reads one complete value at the current position; on failure every value
// made for it is released and the parser is good only for destruction.
int bc_parser_str(BC_PARSER *parser, BC_VALUE **value);
// The SHA-1 of the "info" value's bytes; OV_ERR_INVALID_ARGUMENT when hashing is off.
int bc_parser_get_info_hash(BC_PARSER *parser, uint8_t hash[20]);
int bc_parser_get_used_str_len(BC_PARSER *parser, uint32_t *count);
int bc_parser_destory(BC_PARSER *parser);

uint32_t bc_get_type(const BC_VALUE *value);
// Null value and 0 when the key is absent; OV_ERR_INVALID_ARGUMENT for a null
// dictionary or a value that is not one.
int bc_dict_get_value(BC_VALUE *dict, const char *key, BC_VALUE **value);

int bc_int_create_with_value(uint64_t number, BC_VALUE **value);
int bc_str_create_with_value(const char *bytes, uint32_t length, BC_VALUE **value);
int bc_dict_create(BC_VALUE **value);
// Takes the value on success; a key already present gives OV_ERR_DUPLICATE and
// the value stays the caller's.
int bc_dict_set_value(BC_VALUE *dict, const char *key, BC_VALUE *value);

// Read and write operations of each kind, bound to every value at creation.
int bc_int_from_str(BC_VALUE *value, BC_PARSER *parser);
int bc_str_from_str(BC_VALUE *value, BC_PARSER *parser);
int bc_list_from_str(BC_VALUE *value, BC_PARSER *parser);
int bc_dict_from_str(BC_VALUE *value, BC_PARSER *parser);
int bc_int_to_str(BC_VALUE *value, char *buffer, uint32_t capacity, uint32_t *written);
int bc_str_to_str(BC_VALUE *value, char *buffer, uint32_t capacity, uint32_t *written);
int bc_list_to_str(BC_VALUE *value, char *buffer, uint32_t capacity, uint32_t *written);
int bc_dict_to_str(BC_VALUE *value, char *buffer, uint32_t capacity, uint32_t *written);
int bc_int_uninit(BC_VALUE *value);
int bc_str_uninit(BC_VALUE *value);
int bc_list_uninit(BC_VALUE *value);
int bc_dict_uninit(BC_VALUE *value);

// Engine manager instance: the same reader on pools of its own.
int em_init_bc_slabs(void);
void em_uninit_bc_slabs(void);
int em_bc_parser_create(char *buffer, uint32_t capacity, uint32_t loaded, BC_PARSER **parser);

// The remaining reading operations act on a parser or value that already
// knows its instance.
inline int em_bc_parser_init_file_para(BC_PARSER *parser, const char *path)
{
    return bc_parser_init_file_para(parser, path);
}
inline int em_bc_parser_init_sha1_para(BC_PARSER *parser)
{
    return bc_parser_init_sha1_para(parser);
}
inline int em_bc_parser_set_pre_parser(BC_PARSER *parser, bool pre_parse)
{
    return bc_parser_set_pre_parser(parser, pre_parse);
}
inline int em_bc_parser_piece_hash_set(BC_PARSER *parser, bool keep)
{
    return bc_parser_piece_hash_set(parser, keep);
}
inline int em_bc_parser_set_file_dict_handler(BC_PARSER *parser, bc_file_dict_handler handler,
                                              void *first, void *second)
{
    return bc_parser_set_file_dict_handler(parser, handler, first, second);
}
inline int em_bc_parser_str(BC_PARSER *parser, BC_VALUE **value)
{
    return bc_parser_str(parser, value);
}
inline int em_bc_parser_get_info_hash(BC_PARSER *parser, uint8_t hash[20])
{
    return bc_parser_get_info_hash(parser, hash);
}
inline int em_bc_parser_destory(BC_PARSER *parser)
{
    return bc_parser_destory(parser);
}
inline int em_bc_dict_get_value(BC_VALUE *dict, const char *key, BC_VALUE **value)
{
    return bc_dict_get_value(dict, key, value);
}
inline int em_bc_int_uninit(BC_VALUE *value)
{
    return bc_int_uninit(value);
}
inline int em_bc_str_uninit(BC_VALUE *value)
{
    return bc_str_uninit(value);
}
inline int em_bc_list_uninit(BC_VALUE *value)
{
    return bc_list_uninit(value);
}
inline int em_bc_dict_uninit(BC_VALUE *value)
{
    return bc_dict_uninit(value);
}
