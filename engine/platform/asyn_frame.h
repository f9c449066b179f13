// The event framework: the engine thread that runs posted messages, timers
// and the completions of the socket, file and host-lookup reactors, and the
// one entry through which other threads hand it work.
#pragma once

#include <cstdint>

#include "ov_errors.h"

enum : int {
    ASYN_ERR_BAD_OPERATION = 2049, // operation out of range or not of the device type
    ASYN_ERR_NULL_HANDLER = 2050,  // null callback or function
    ASYN_ERR_NO_HANDLER = 1029,    // recorded as critical error: a message without callback
    ASYN_ERR_TIMER_SLOT = 2548,    // timer slot outside the wheel
    ASYN_ERR_ALREADY_RUNNING = 3672,
};

// Results handed to callbacks besides the operations' own codes.
enum : int32_t {
    MSG_RESULT_TIMEOUT = -1, // the timeout expired; for timers: the timer fired
    MSG_RESULT_CANCELLED = -2,
};

enum DEVICE_TYPE : uint16_t {
    DEVICE_NONE = 0,
    DEVICE_FILE = 512,
    DEVICE_TCP = 1024,
    DEVICE_UDP = 2048,
};

// Operation types: the low byte selects the operation, the high bits repeat
// the device type.
enum : uint16_t {
    OP_TIMER = 0,
    OP_DNS = 1,
    OP_PROXY_CONNECT = 1025, // TCP connect through the WAP gateway
    OP_ACCEPT = 1026,
    OP_RECV = 1027,
    OP_SEND = 1028,
    OP_RECVFROM = 2053,
    OP_SENDTO = 2054,
    OP_CONNECT = 3079,
    OP_OPEN = 520,
    OP_READ = 521,
    OP_WRITE = 522,
    OP_CLOSE = 523,
};

enum : uint32_t { MSG_NO_TIMEOUT = 0xFFFFFFFFu };

// The caller's description of an operation, copied when posted and passed
// back to the callback.
struct MSG_INFO {
    int32_t device_id;    // descriptor; 0 for host lookups; the tag for timers
    uint16_t kind;        // every poster sets 2
    uint16_t device_type; // DEVICE_TYPE
    uint16_t operation_type;
    uint16_t pending_count; // socket operations still registered, on completion
    void *params;           // the operation's parameter record (copied when posted)
    uintptr_t user_data;
};

// Called on the engine thread; the result is 0, the operation's status code,
// MSG_RESULT_TIMEOUT or MSG_RESULT_CANCELLED. The return value is ignored.
typedef int32_t (*MSG_CALLBACK)(const MSG_INFO *info, int32_t result, int32_t repeat_left,
                                uint32_t elapsed_ms, uint32_t msg_id);

typedef int32_t (*asyn_init_fn)(void *arg);
typedef void (*cross_thread_fn)(void *arg);

// Engine thread.
int start_asyn_frame(asyn_init_fn init, void *init_arg, asyn_init_fn uninit, void *uninit_arg);
int is_asyn_frame_running(void);
int stop_asyn_frame(void);

// On the engine thread only.
int post_message(const MSG_INFO *info, MSG_CALLBACK handler, int16_t repeat, uint32_t timeout_ms,
                 uint32_t *msg_id);
int start_timer(MSG_CALLBACK handler, int16_t repeat, uint32_t interval_ms, int32_t tag,
                uintptr_t user_data, uint32_t *msg_id);
int cancel_message_by_msgid(uint32_t msg_id);
int cancel_timer(uint32_t msg_id);
int cancel_message_by_device_id(int32_t device_id, uint16_t device_type);
int peek_operation_count_by_device_id(int32_t device_id, uint16_t device_type, uint32_t *count);

// From any thread other than the engine thread.
int post_message_from_other_thread(cross_thread_fn fn, void *arg);
// Waits until count() reads 0, looked at after every turn of the engine's
// loop (what count() counts changes only there), while the loop runs, at most
// limit_ms; true when it read 0.
bool wait_asyn_frame_drained(uint32_t (*count)(void), uint32_t limit_ms);

// Sets the message-id counter: the next id is the one after it. For tests of
// the wrap-around only.
void asyn_frame_set_msgid_counter(uint32_t value);
