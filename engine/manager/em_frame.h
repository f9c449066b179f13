// The manager thread: a second instance of the event loop, without
// reactors, that owns every piece of manager state (task list, settings,
// reports, VOD and mini tasks, network bring-up). Other threads reach it
// through the blocking post of the gqm_ API or through posts that do not
// wait; timers and messages are posted on the manager thread itself.
#pragma once

#include <cstdint>

#include "asyn_frame.h"
#include "ov_api_errors.h"
#include "ov_sevent.h"

enum : uint32_t { EM_CALL_ARGS = 6 };

struct EM_CALL;
// A manager-thread handler of a carried call: reads its arguments, and ends
// with em_finish_call.
typedef void (*em_call_fn)(EM_CALL *call);

// The parameter record of a carried call: the caller's wake-up, the result,
// then the call's arguments in call order, one pointer-wide word each.
struct EM_CALL {
    SEVENT_HANDLE event; // set up by the blocking post; unused by posts that do not wait
    int32_t result;
    uint32_t signal; // 1 when a caller waits for em_finish_call (the API's posts)
    em_call_fn handler;
    uintptr_t arg[EM_CALL_ARGS];
};

// Caller's thread: start and stop of the manager thread. The hooks run on
// it, the init hook before it takes work, the uninit hook when it stops.
// 3672 while it runs; otherwise the init hook's result.
int em_start_asyn_frame(asyn_init_fn init, void *init_arg, asyn_init_fn uninit, void *uninit_arg);
int em_stop_asyn_frame(void);
int em_is_asyn_frame_running(void);

// Manager thread only.
int em_post_message(const MSG_INFO *info, MSG_CALLBACK handler, int16_t repeat,
                    uint32_t interval_ms, uint32_t *msg_id);
int em_start_timer(MSG_CALLBACK handler, int16_t repeat, uint32_t interval_ms, int32_t tag,
                   uintptr_t user_data, uint32_t *msg_id);
int em_cancel_message_by_msgid(uint32_t msg_id);
int em_cancel_timer(uint32_t msg_id);
// The engine clock as the manager's wheel last read it.
uint32_t em_get_current_timestamp(void);
bool em_on_manager_thread(void);

// Any thread.
int em_post_message_from_other_thread(cross_thread_fn fn, void *arg);
// The manager's own critical error: a non-zero code also appends a stack
// trace to the urgent file and ends the manager thread after its turn.
int em_set_critical_error(int32_t code);
int32_t em_get_critical_error(void);
// The answer of a call that finds the manager thread gone: the critical
// error (0x0FFFFFFF as -1), else -1.
int em_gone_code(void);

// Carries call->handler to the manager thread with the record and waits for
// its result; one call at a time. GQM_ERR_BUSY at once on the manager thread
// (a callback) or on the core engine thread, and when a call is pending.
int em_post_function(EM_CALL *call);
// Posts handler with one argument word from any thread and returns the
// posting result at once; nobody is woken. The record is the call's static
// one: a second post before the first was handled overwrites it, so the
// handler sees the latest value.
int em_post_function_unlock(EM_CALL *record, em_call_fn handler, uintptr_t arg);
// Answers the pending blocking call with GQM_ERR_BAD_ADDRESS; nothing when
// no call is pending.
void em_force_signal_sevent(void);
// Manager thread, the handler's last act: writes the result and wakes the
// caller when one waits.
void em_finish_call(EM_CALL *call, int32_t result);

// Sets the message-id counter: the next id is the one after it. For tests
// of the wrap-around only.
void em_asyn_frame_set_msgid_counter(uint32_t value);
