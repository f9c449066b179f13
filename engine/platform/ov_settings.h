// The settings store: a process-wide table of named settings through which
// every engine module reads its tunables. Keys are dotted names, module first
// ("range.data_unit_size"); values are text of at most 255 characters. The
// store lives in memory only. Reading an absent key records the reader's
// current value as the key's value, so the caller's default is what the store
// holds from then on. Every call runs under the store's lock.
//
// Keys and values are stored without leading and trailing white space (space,
// tab, CR, LF) and cut to 255 characters; a key is looked up in that form too,
// so " a " and "a" name the same item. Keys are case-sensitive.
#pragma once

#include <cstdint>

enum : int {
    SETTINGS_ERR_NULL_KEY = 14340,
    SETTINGS_ERR_NULL_VALUE = 14341,
};

enum : uint32_t { SETTINGS_TEXT_SIZE = 256 }; // key and value buffers, zero included

// Creates the item pool, the lock and the empty list; 0 and nothing more when
// the store exists already.
int settings_initialize(void);
// Frees every item, the lock and the pool.
int settings_uninitialize(void);

// value is a buffer of SETTINGS_TEXT_SIZE bytes. A present key copies its value
// into it; an absent one is added with the buffer's current text (trimmed and
// cut), and the buffer stays as it was. OV_ERR_GENERIC when the store is not
// initialised; on any failure the buffer keeps the caller's default.
int settings_get_str_item(const char *key, char *value);
// As the text form through "%d"; stored text that is not a number reads 0.
int settings_get_int_item(const char *key, int32_t *value);
// As the integer form with the default reduced to 0 or 1; any non-zero stored
// number reads 1.
int settings_get_bool_item(const char *key, int32_t *value);

// Replaces an existing key's value (cut to 255 characters, not trimmed), or
// adds a new item with the value trimmed and cut.
int settings_set_str_item(const char *key, const char *value);
int settings_set_int_item(const char *key, int32_t value);
int settings_set_bool_item(const char *key, int32_t value); // stores "0" or "1"
