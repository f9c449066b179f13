// The common head of every resource record: one source of data for a task
// (an HTTP or FTP server URL, a peer of one of the peer networks). Each kind's
// record starts with this head, so the connect manager and the correct
// manager can treat every resource alike.
#pragma once

#include <cstdint>

enum : uint32_t {
    RESOURCE_KIND_P2P = 101,
    RESOURCE_KIND_HTTP = 102,
    RESOURCE_KIND_FTP = 103,
    RESOURCE_KIND_BT = 104,
    RESOURCE_KIND_EMULE = 105,
    // Not a record kind: what a caller passes to the connect manager to ask
    // for a CDN server resource (the record made is an HTTP or FTP one).
    RESOURCE_KIND_CDN_REQUEST = 106,
};

enum : uint32_t {
    RESOURCE_STATE_NEW = 0,       // a candidate
    RESOURCE_STATE_IN_USE = 1,    // one of its pipes got connected
    RESOURCE_STATE_ABANDONED = 2, // found unusable; goes to the discard list
};

enum : uint32_t {
    RESOURCE_DEFAULT_MAX_RETRIES = 3,
    RESOURCE_NO_RETRY_LIMIT = 0xFFFFFFFF,
    RESOURCE_LEVEL_CDN = 255,
};

struct RESOURCE {
    uint32_t kind;
    uint32_t state;
    uint32_t retry_count;
    uint32_t max_retries;
    uint32_t retry_wait;        // seconds after the last failure before a retry pipe
    uint32_t last_failure_time; // engine clock (ms)
    uint32_t pipe_count;
    uint32_t connecting_pipe_count;
    uint32_t peak_speed; // bytes per second, best of its pipes
    uint32_t last_error_code;
    uint32_t retry_score;
    uint32_t error_times; // blames for blocks that failed their check
    uint32_t level;       // 0 to 255, set by the kind's creator
    // Failed attempts since the task last stored new data, valid while
    // stall_epoch equals the connect manager's (a new epoch starts at 0).
    uint32_t stall_epoch;
    uint32_t stall_attempts;
    uint32_t stall_time; // engine clock (ms) of the last counted attempt's failure
};

// Sets the kind and max retries 3; every other field 0 (the creator sets the level).
int init_resource_info(RESOURCE *resource, uint32_t kind);
int uninit_resource_info(RESOURCE *resource);

uint32_t get_resource_type(const RESOURCE *resource);
uint32_t get_resource_state(const RESOURCE *resource);
int set_resource_state(RESOURCE *resource, uint32_t state);
uint32_t get_resource_level(const RESOURCE *resource);
int set_resource_level(RESOURCE *resource, uint32_t level);
int set_resource_err_code(RESOURCE *resource, uint32_t code);
int set_resource_max_retry_time(RESOURCE *resource, uint32_t max_retries);
// Adds one blame and answers the new count.
uint32_t inc_resource_error_times(RESOURCE *resource);
