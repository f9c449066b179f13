// What the member client needs of the engine manager, handed to it at its
// start: the manager's small HTTP transfers, its settings, its system
// folder and network state, and the saved login files of its tree store.
// Every operation runs on the manager thread, as the client does.
#pragma once

#include <cstdint>

enum : uint32_t {
    MEMBER_URL_SIZE = 1024,
    MEMBER_SETTING_SIZE = 256, // setting values, zero included
    MEMBER_TIMEOUT_S = 10,
};

struct MEMBER_TRANSFER;
// A transfer's end on the manager thread: result 0 or the transfer's error,
// and the reply bytes kept in recv (never more than recv_size).
typedef void (*member_transfer_done)(MEMBER_TRANSFER *transfer, int32_t result, uint32_t length);

// One transfer, owned by the client until done is called.
struct MEMBER_TRANSFER {
    char url[MEMBER_URL_SIZE];
    const char *body; // POST body, or null for a GET
    uint32_t body_length;
    char *recv; // the reply; null for a GET into a file
    uint32_t recv_size;
    const char *folder; // GET into folder/name (replaced only on success)
    const char *name;
    member_transfer_done done;
    int32_t deferred_result; // used by fail_later
};

struct MEMBER_HOST {
    // Start a transfer; 0 when it runs (done follows), else the start error
    // (done never follows).
    int (*post)(MEMBER_TRANSFER *t);
    int (*get)(MEMBER_TRANSFER *t);
    // done follows with t->deferred_result a moment later: a transfer to a
    // server that is not configured fails like one that cannot be reached.
    int (*fail_later)(MEMBER_TRANSFER *t);
    // Non-zero when the network is up; otherwise a bring-up is started.
    int32_t (*is_net_ok)(void);
    // The manager's system folder ("" when none).
    const char *(*system_path)(void);
    // Settings: a missing key leaves the caller's value (and records it).
    int (*get_str)(const char *key, char value[MEMBER_SETTING_SIZE]);
    int (*set_str)(const char *key, const char *value);
    int (*get_int)(const char *key, int32_t *value);
    int (*set_int)(const char *key, int32_t value);
    // Saved login files, by file name: whether it exists; its one record
    // (data and the record's name; a file without a record is an error);
    // write it anew with one record; delete it (0 when absent).
    int (*saved_exists)(const char *file);
    int (*saved_read)(const char *file, uint8_t *data, uint32_t *length, char *name,
                      uint32_t name_size);
    int (*saved_write)(const char *file, const char *name, const uint8_t *data, uint32_t length);
    int (*saved_delete)(const char *file);
};
