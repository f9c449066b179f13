// The global connect manager: every connect manager of the process in one
// list, the resources they hold counted against one budget, and the pause
// with which the task manager stops the data pipes while a small transfer of
// its own runs. Engine thread only.
#pragma once

#include <cstdint>

#include "ov_list.h"

struct CONNECT_MANAGER;

struct GLOBAL_CONNECT_MANAGER {
    LIST managers;           // CONNECT_MANAGER pointers, in registration order
    uint32_t resource_count; // resources of every manager; CDN-list resources excluded
    uint32_t strategy;       // the cross-task strategy; never in force
};

int gcm_init_struct(void);
int gcm_uninit_struct(void);
GLOBAL_CONNECT_MANAGER *gcm_get_ptr(void);
int gcm_register_connect_manager(CONNECT_MANAGER *cm);
// 0 also when the manager is not registered.
int gcm_unregister_connect_manager(CONNECT_MANAGER *cm);
// 1 while the resource count is below connect_manager.max_res_num.
int32_t gcm_is_need_more_res(void);
uint32_t gcm_get_res_num(void);
int gcm_add_res_num(void);
int gcm_sub_res_num(void);
uint32_t gcm_is_global_strategy(void);
// Answers at once: the cross-task strategy is never in force.
int gcm_do_connect_dispatch(void);

int pause_global_pipes(void);
int resume_global_pipes(void);

// Once a second from the task manager's update timer.
int cm_do_global_connect_dispatch(void);
// Kept off while a VOD task plays on a cellular or Wi-Fi network.
int cm_pause_global_pipes(void);
int cm_resume_global_pipes(void);
// The pause mark: 1 while the global pipes are paused.
int32_t is_pause_global_pipes(void);
