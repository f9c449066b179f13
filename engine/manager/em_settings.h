// The manager's own settings: text key and value pairs kept in memory in
// file order and mirrored in "gqm.cfg" in the system folder. Reading a key
// that is missing adds it with the caller's default; the default goes into
// the file with the next save a change makes (a default lost with the
// process is added again, the same, by the next read), so a start that
// changes nothing writes nothing. Every change (a value set that differs
// from the one held, or an item set that was not there) rewrites the whole
// file: a temporary file is written and renamed over the old one, so that a
// crash never leaves the settings half written. A changed value the file
// held is forced to storage before the rename; items the file did not hold
// are not, since a power loss that takes them back leaves the file as it
// was before they came (a fresh data folder's first save does not wait for
// the folder's other new files to reach storage). The file is created 0600.
// Every call is safe from any thread (one settings lock).
#pragma once

#include <cstdint>

#include "ov_api_errors.h"
#include "ov_settings.h"

enum : int {
    EM_SETTINGS_ERR_EMPTY_PATH = 14337,
    EM_SETTINGS_ERR_EMPTY_LIST = 14342,
};

enum : uint32_t {
    EM_SETTINGS_TEXT_SIZE = 256, // key and value buffers, zero included
};

#define EM_SETTINGS_FILE_NAME "gqm.cfg"

// Once: the item pool, the lock, and the items of "gqm.cfg" in the system
// folder (a load error keeps what was read so far, and is returned).
int em_settings_initialize(void);
// Saves what a hold put off, then frees every item.
int em_settings_uninitialize(void);
// Loads the file of that name in the system folder into the list (emptied first).
int em_settings_config_load(const char *file_name);
int em_settings_config_save(void);

// value is a buffer of EM_SETTINGS_TEXT_SIZE bytes holding the default.
int em_settings_get_str_item(const char *key, char *value);
int em_settings_set_str_item(const char *key, const char *value);
int em_settings_get_int_item(const char *key, int32_t *value);
int em_settings_set_int_item(const char *key, int32_t value);
// A value that every run gives again (the access point a network bring-up
// uses): a key not there yet is added as a read adds its default, with no
// save of its own; a value held that differs is changed as by a set.
int em_settings_note_int_item(const char *key, int32_t value);
int em_settings_get_bool_item(const char *key, int32_t *value);
int em_settings_set_bool_item(const char *key, int32_t value);

// While held, the saves that changes want are put off and made once, at the
// last release (nested holds count); the release returns that save's result.
// A start reads dozens of missing items, each added with its default: one
// forced write for all of them instead of one for each. Hold only for a
// stretch of work that ends before any caller is answered, so that what a
// call changed is on disk when the call returns.
void em_settings_hold(void);
int em_settings_release(void);

// Called between writing the temporary file and renaming it over the
// settings file. For tests of an interrupted save only.
void em_settings_set_before_rename_hook(void (*hook)(void));
