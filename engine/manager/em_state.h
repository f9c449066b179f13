// The manager's state, shared by its start-up, network and core-start
// files. Manager thread only, except where a field says otherwise.
#pragma once

#include <atomic>
#include <cstdint>

#include "gqm_api.h"

struct EM_STATE {
    char system_path[GQM_PATH_MAX]; // written before the thread starts taking calls
    int32_t net_state;              // EM_NET_STATE
    uint32_t app_net_type;          // the application's last gqm_set_net_type
    bool notify_pending;
    bool net_init_wanted;
    bool gq_running;
    bool gq_start_needed;
    bool net_down_known;
    uint32_t last_net_down_s;
    bool gq_started_before;
    uint32_t last_gq_start_ms;
    uint32_t next_msg_id; // the pending next step, 0 when none
    uint32_t scheduler_id;
    uint32_t notify_msg_id; // the pending network answer step, 0 when none
    int32_t task_auto_start;
    gqm_network_callback net_callback;
    gqm_task_state_callback task_callback;
    bool new_install;
    bool version_push_pending;
};

extern EM_STATE g_em;
