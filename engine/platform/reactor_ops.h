// The operation handlers shared by the socket and file reactors, and what
// reactor threads have in common.
#pragma once

#include <cstdint>

#include "asyn_msg.h"
#include "device_reactor.h"
#include "ov_thread.h"

enum : int {
    REACTOR_ERR_END_OF_FILE = 2298, // a read reached the end before the length
    FS_ERR_FILE_TOO_LARGE = 3172,   // larger than the target size plus 2 MiB
};

// Bits of FILE_IO_PARAM.no_sync for writes. FILE_IO_GATHER: buffer points at
// an OV_FILE_PIECES record, len is the bytes of all its pieces and done counts
// over them in order; the pieces are written in order (a run of joined pieces
// in one system call), and the file is forced to storage once at the end
// unless FILE_IO_NO_SYNC is set too.
enum : uint32_t {
    FILE_IO_NO_SYNC = 1,
    FILE_IO_GATHER = 2,
};

// Runs the handler of the message's operation. *first is 1 for a first
// attempt, 0 for a continuation after readiness; on return it is 1 when the
// operation finished (the result is then its status) and 0 when it must
// wait (the result is then -2).
int handle_msg(MSG *msg, int32_t *first);

// Socket byte totals, increased by the handlers.
void add_socket_bytes(bool tcp, bool received, uint32_t count);

// Ends a reactor thread: through exiting to finished, or on an error it
// cannot recover from, recorded as critical error.
void reactor_thread_end(THREAD_STATE_WORD *word, int code);
// Starts `count` threads of one reactor without waiting for their first
// step (begin_thread); when one cannot start, those already made are
// stopped again.
int start_reactor_threads(DEVICE_REACTOR *reactor, ov_task_entry entry, uint32_t stack_size,
                          uint32_t count, THREAD_STATE_WORD *words, TASK_HANDLE *threads,
                          void **args);
// Asks the threads to stop, dropping completions (no callback) and waking
// them through the register queue until each has finished, then joins them.
void stop_reactor_threads(DEVICE_REACTOR *reactor, uint32_t count, THREAD_STATE_WORD *words,
                          TASK_HANDLE *threads);
