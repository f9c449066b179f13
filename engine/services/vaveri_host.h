// What the offline-download client needs of the engine manager, handed in by
// the manager when it starts the module: its folder, network check, timers,
// settings and the core engine's small HTTP transfers. The client itself
// never includes the manager's headers.
#pragma once

#include <cstdint>

#include "asyn_frame.h"
#include "gq_api.h"
#include "mini_http.h"

// Settings naming the service endpoints. Hosts are empty by default (a
// request to an endpoint that is not configured fails as an unreachable one
// would); ports default to 80.
#define VAVERI_SETTING_SERVER_HOST "vaveri.server_host"
#define VAVERI_SETTING_SERVER_PORT "vaveri.server_port"
#define VAVERI_SETTING_PLAY_HOST "vaveri.play_host"
#define VAVERI_SETTING_PLAY_PORT "vaveri.play_port"
#define VAVERI_SETTING_FLUX_HOST "vaveri.flux_host"
#define VAVERI_SETTING_FLUX_PORT "vaveri.flux_port"
#define VAVERI_SETTING_CONFIG_HOST "vaveri.config_host"
#define VAVERI_SETTING_CONFIG_PORT "vaveri.config_port"
// The content-address host of play links ("http://" host ":8080/0/...").
#define VAVERI_SETTING_CONTENT_HOST "vaveri.content_host"

// The host of the outside BitTorrent index site whose pages the built-in
// string rule reads; empty (the default): no built-in rule.
#define VAVERI_SETTING_BT_INDEX_HOST "vaveri.bt_index_host"

// Setting values are read into buffers of this size.
enum : uint32_t { VAVERI_HOST_TEXT_SIZE = 256 };

struct VAVERI_HOST {
    const char *(*system_path)(void);
    // Non-zero when the network is up (starting its bring-up when needed).
    int32_t (*is_net_ok)(void);
    int (*start_timer)(MSG_CALLBACK handler, int16_t repeat, uint32_t interval_ms,
                       uintptr_t user_data, uint32_t *timer_id);
    int (*cancel_timer)(uint32_t timer_id);
    // A missing key leaves the caller's value.
    int (*get_str_setting)(const char *key, char *value);
    int (*get_int_setting)(const char *key, int32_t *value);
    int (*http_post)(const MINI_HTTP_REQUEST *request, uint32_t *transfer_id);
    int (*http_get)(const MINI_HTTP_REQUEST *request, uint32_t *transfer_id);
    int (*http_close)(uint32_t transfer_id);
    int (*extract_ed2k_url)(const char *link, GQ_ED2K_LINK_INFO *info);
};

// The table in use (set by lx_set_host before the module starts).
const VAVERI_HOST *lx_host(void);
void lx_set_host(const VAVERI_HOST *host);
