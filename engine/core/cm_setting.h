// The limits, thresholds and switches shared by every connect manager. They
// are read once when the connect manager module starts, adjusted by fixed
// overrides and by a network profile chosen from the network type at that
// moment, and afterwards changed only by the task's connection limit.
#pragma once

#include <cstdint>

// Field names are the setting keys without the "connect_manager." prefix.
struct CM_SETTINGS {
    uint32_t max_pipe_num;
    uint32_t max_server_pipe_num;
    uint32_t max_peer_pipe_num;
    uint32_t max_pipe_num_each_server;
    uint32_t max_connecting_num;
    uint32_t max_connecting_server_pipe_num;
    uint32_t max_connecting_peer_pipe_num;
    uint32_t max_res_retry_times;
    uint32_t retry_res_init_score;
    uint32_t retry_res_score_ratio;
    uint32_t max_orgin_res_retry_times;
    uint32_t status_idle_ticks;
    uint32_t enable_peer_download;
    uint32_t enable_server_download;
    uint32_t enable_http_download;
    uint32_t enable_ftp_download;
    uint32_t enable_p2p_download;
    uint32_t enable_bt_download;
    uint32_t enable_p2p_tcp;
    uint32_t enable_p2p_same_nat;
    uint32_t enable_p2p_tcp_broker;
    uint32_t enable_p2p_udp_broker;
    uint32_t enable_p2p_udt;
    uint32_t enable_p2p_punch_hole;
    uint32_t is_only_using_origin_server;
    uint32_t clear_hash_map_speed_ratio;
    uint32_t clear_hash_map_ticks;
    uint32_t discard_res_max_use_num;
    uint32_t discard_res_use_limit;
    uint32_t filt_max_speed;
    uint32_t filt_speed;
    uint32_t filt_max_speed_time;
    uint32_t pipe_speed_test_time; // ms
    uint32_t pipe_retry_interval;  // s
    uint32_t task_speed_filter_ratio;
    uint32_t pipe_low_speed_filter;
    uint32_t pipes_num_low_limit;
    uint32_t need_idle_server_res_num;
    uint32_t need_idle_peer_res_num;
    uint32_t need_retry_peer_res_num;
    uint32_t refuse_more_res_speed_limit;
    uint32_t global_normal_speed_ratio;
    uint32_t global_task_test_time;
    uint32_t global_dispatch_period;
    uint32_t global_max_pipe_num;
    uint32_t global_test_speed_pipe_num;
    uint32_t global_max_filter_pipe_num;
    uint32_t global_pipes_num_low_limit;
    uint32_t global_max_connecting_pipe_num;
    uint32_t is_use_global_strategy;
    uint32_t choke_res_level_standard;
    uint32_t choke_res_time_span; // ms
    uint32_t choke_res_speed_span;
    uint32_t max_res_num;
    uint32_t min_res_num;
    uint32_t excellent_choke_res_speed;
    uint32_t magnet_max_pipe_num;
    uint32_t is_slow_speed_core;
    uint32_t max_idle_core_ticks;
};

// The values in force (all 0 before the module starts and after it stops).
const CM_SETTINGS *cm_settings(void);

// Reads, forces and profiles the values; the profile stays until the next start.
int cm_init_connect_manager_setting(void);
int cm_uninit_connect_manager_setting(void);

// The task manager's connection limit: capped at 20 on a cellular or Wi-Fi
// network and at 10 on a slower one (checked now), written back to the store.
int cm_set_task_max_pipe(uint32_t n);

// Getters named by other modules.
uint32_t cm_max_pipe_num(void);
uint32_t cm_max_orgin_res_retry_times(void);
uint32_t cm_pipe_retry_interval_time(void);
uint32_t cm_is_enable_punch_hole(void);
uint32_t cm_is_only_using_origin_server(void);
uint32_t cm_is_use_global_strategy(void);
// Read from the store at each use, not at start.
uint32_t cm_cdn_res_num(void);
