// Start and stop of the engine manager on its thread, the one-second
// scheduler, network bring-up, and the lazy start and restart of the core
// engine. Everything here runs on the manager thread unless it says so.
#pragma once

#include <cstdint>

#include "em_frame.h"
#include "gqm_api.h"

enum : int {
    EM_ERR_NO_DISK_SPACE = 28,
    EM_ERR_CORE_START_TOO_SOON = 102415,
    EM_ERR_NEXT_PENDING = 102417,
};

enum EM_NET_STATE : int32_t {
    EM_NET_DOWN = 0,
    EM_NET_CONNECTING = 1,
    EM_NET_UP = 2,
    EM_NET_REFUSED = 3,
};

enum : uint32_t {
    EM_SCHEDULER_MS = 1000,
    EM_CORE_RESTART_GAP_MS = 1000,
    EM_MIN_FREE_KIB = 1024,
};

#define EM_RESERVE_FILE_NAME "gqm_disk_cache_file.dat"

// Any thread once the manager started: the folder given to gqm_init.
const char *em_get_system_path(void);
// Sets the system folder (gqm_init's copy; also for tests of the settings).
void em_set_system_path(const char *path);
int32_t em_is_task_auto_start(void);

// Hooks of the manager thread: the argument of em_init is the folder path.
int32_t em_init(void *path);
int32_t em_uninit(void *unused);
// Handler carried by gqm_uninit before the stop.
void em_clear(EM_CALL *call);

// Posts fn as the one pending next step, run after delay_ms;
// EM_ERR_NEXT_PENDING when one is pending already.
typedef void (*em_next_fn)(void);
int em_post_next(em_next_fn fn, uint32_t delay_ms);
void em_post_network_notify(void);
void em_scheduler(void);

// Network.
int32_t em_get_net_state(void);
int32_t em_is_net_ok(int32_t start);
void em_init_network_impl(int32_t ap_id);
void em_uninit_network_impl(int32_t stop_waiting);
void em_init_default_network(void);
void em_notify_init_network(int32_t ap_id, int32_t result, uint32_t net_type);
// Handlers: gqm_init_network (arg 0 access point), gqm_get_network_status,
// gqm_set_net_type (arg 0 type; not waited for), gqm_set_network_cnt_notify_callback.
void em_init_network(EM_CALL *call);
void em_get_network_status(EM_CALL *call);
void em_set_net_type(EM_CALL *call);
void em_set_network_cnt_notify_callback(EM_CALL *call);
// Runs the bring-up that gqm_init_network asked for while the first step was pending.
void em_do_pending_network(void);

// Core engine.
int32_t em_is_gq_running(void);
int em_start_gq(void);
int em_restart_gq(void);
int em_start_gq_sub_step(void);
int em_stop_gq_sub_step(void);
int em_set_gq_config(void);
// The application version settings into the core's settings store and its
// reporter, with the new-install report when a push is pending.
int em_push_version_to_core(void);
// Asks the core (when it runs) for its critical error and handles it.
void em_check_core_critical_error(void);

// Flags of the version push (settings handlers and the core start).
void em_set_new_install(bool value);
bool em_is_new_install(void);
void em_set_version_push_pending(bool value);
bool em_is_version_push_pending(void);

// The application's callbacks, called on the manager thread.
gqm_task_state_callback em_get_task_state_changed_callback(void);
void em_set_task_state_changed_callback(EM_CALL *call);
