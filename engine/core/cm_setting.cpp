/*
 * Holds the connect manager's limits and switches in one engine-thread record, filled from the
 * settings store and then adjusted to the network. Initialisation walks a table of keys in order,
 * derives some limits from values read earlier, puts fixed values and a network profile on top,
 * and publishes the result in one assignment. The getters read that record, so they give 0 before
 * initialisation and after uninitialisation. The CDN resource limit is the exception: it is read
 * from the store on each call. The per-task pipe limit changes both the record and the store.
 */
#include "cm_setting.h"

#include <algorithm>
#include <cstdio>

#include "ov_net.h"
#include "ov_settings.h"

namespace
{

CM_SETTINGS g_settings; // engine thread

// One stored setting: its key, its default and the record field it fills.
struct CM_SETTING_ITEM {
    const char *key; // without the "connect_manager." prefix
    int32_t default_value;
    // A pointer to member, so one loop can fill fields by table. It is null for a value that has
    // no field, as in cm_cdn_res_num; read_item does not use it.
    uint32_t CM_SETTINGS::*field;
    // Chooses between the store's bool and int readers.
    bool is_bool;
};

// The key is the field's own name turned into text, so renaming a field also changes the key
// looked up in the store.
#define CM_INT(name, value)                                                                        \
    {                                                                                              \
#name, value, &CM_SETTINGS::name, false                                                    \
    }
#define CM_BOOL(name, value)                                                                       \
    {                                                                                              \
#name, value, &CM_SETTINGS::name, true                                                     \
    }

// In reading order, down to the magnet limit; the two core keys come last.
const CM_SETTING_ITEM k_items[] = {
    CM_INT(max_pipe_num, 15),
    CM_INT(max_server_pipe_num, 15),
    CM_INT(max_peer_pipe_num, 15),
    CM_INT(max_pipe_num_each_server, 5),
    CM_INT(max_connecting_num, 15),
    CM_INT(max_connecting_server_pipe_num, 15),
    CM_INT(max_connecting_peer_pipe_num, 15),
    CM_INT(max_res_retry_times, 3),
    CM_INT(retry_res_init_score, 2000),
    CM_INT(retry_res_score_ratio, 2048),
    CM_INT(max_orgin_res_retry_times, 10),
    CM_INT(status_idle_ticks, 60),
    CM_BOOL(enable_peer_download, 1),
    CM_BOOL(enable_server_download, 1),
    CM_BOOL(enable_http_download, 1),
    CM_BOOL(enable_ftp_download, 1),
    CM_BOOL(enable_p2p_download, 1),
    CM_BOOL(enable_bt_download, 1),
    CM_BOOL(enable_p2p_tcp, 1),
    CM_BOOL(enable_p2p_same_nat, 1),
    CM_BOOL(enable_p2p_tcp_broker, 1),
    CM_BOOL(enable_p2p_udp_broker, 1),
    CM_BOOL(enable_p2p_udt, 1),
    CM_BOOL(enable_p2p_punch_hole, 1),
    CM_BOOL(is_only_using_origin_server, 0),
    CM_INT(clear_hash_map_speed_ratio, 4),
    CM_INT(clear_hash_map_ticks, 10),
    CM_INT(discard_res_max_use_num, 3),
    CM_INT(discard_res_use_limit, 10),
    CM_INT(filt_max_speed, 10240),
    CM_INT(filt_speed, 40960),
    CM_INT(filt_max_speed_time, 3),
    CM_INT(pipe_speed_test_time, 20000),
    CM_INT(pipe_retry_interval, 2),
    CM_INT(task_speed_filter_ratio, 90),
    CM_INT(pipe_low_speed_filter, 4096),
    CM_INT(pipes_num_low_limit, 5),
    CM_INT(need_idle_server_res_num, 25),
    CM_INT(need_idle_peer_res_num, 25),
    CM_INT(need_retry_peer_res_num, 50),
    CM_INT(refuse_more_res_speed_limit, 2097152),
    CM_INT(global_normal_speed_ratio, 20),
    CM_INT(global_task_test_time, 60000),
    CM_INT(global_dispatch_period, 4),
    CM_INT(global_max_pipe_num, 20),
    CM_INT(global_test_speed_pipe_num, 5),
    CM_INT(global_max_filter_pipe_num, 15),
    CM_INT(global_pipes_num_low_limit, 2),
    CM_INT(global_max_connecting_pipe_num, 10),
    CM_BOOL(is_use_global_strategy, 0),
    CM_INT(choke_res_level_standard, 8),
    CM_INT(choke_res_time_span, 20000),
    CM_INT(choke_res_speed_span, 10240),
    CM_INT(max_res_num, 400),
    CM_INT(min_res_num, 20),
    CM_INT(excellent_choke_res_speed, 30720),
    CM_INT(magnet_max_pipe_num, 3),
    CM_BOOL(is_slow_speed_core, 0),
    CM_INT(max_idle_core_ticks, 180),
};

#undef CM_INT
#undef CM_BOOL

constexpr uint32_t k_item_count = sizeof(k_items) / sizeof(k_items[0]);
// The number of entries at the table's end that the first loop of the initialisation leaves for
// later. Entries added after them, or a change of this number, shift which keys are read late.
constexpr uint32_t k_core_keys = 2; // is_slow_speed_core, max_idle_core_ticks
constexpr uint32_t k_forced_pipe_num = 6;
constexpr uint32_t k_forced_idle_ticks = 150;
constexpr uint32_t k_forced_low_limit = 2;

// max_pipe_num becomes connect_manager.max_pipe_num. snprintf cuts a key that is too long for the
// buffer rather than overrunning it.
void full_key(const char *name, char *key, size_t size)
{
    snprintf(key, size, "connect_manager.%s", name);
}

// A negative number in the store reads as 0: none of these values has a
// meaning below zero.
uint32_t read_item(const CM_SETTING_ITEM &item)
{
    char key[SETTINGS_TEXT_SIZE];
    full_key(item.key, key, sizeof(key));
    // The readers get the variable with the default already in it.
    int32_t value = item.default_value;
    if (item.is_bool)
        settings_get_bool_item(key, &value);
    else
        settings_get_int_item(key, &value);
    return value < 0 ? 0 : static_cast<uint32_t>(value);
}

void write_item(const char *name, uint32_t value)
{
    char key[SETTINGS_TEXT_SIZE];
    full_key(name, key, sizeof(key));
    settings_set_int_item(key, static_cast<int32_t>(value));
}

// Decides between the two profiles and between a task pipe limit of 20 and 10. The network type is
// asked for on each call, so the answer can differ from the one at initialisation.
bool is_fast_network(void)
{
    return ov_get_net_type() >= OV_NET_TYPE_CELLULAR;
}

// P2P peers only on Wi-Fi in mode 1, never in mode 2.
void apply_p2p_mode(CM_SETTINGS *s)
{
    // Mode 0 leaves the stored switch as read. This function can only turn P2P off, so a stored 0
    // stays 0 in each mode.
    int32_t mode = 0;
    settings_get_int_item("system.p2p_mode", &mode);
    if (mode == 2 || (mode == 1 && (ov_get_net_type() & OV_NET_TYPE_WIFI) == 0))
        s->enable_p2p_download = 0;
}

// Replaces what the store gave for these fields, so it has to run after the table was read. The
// stored pipe numbers still count in one way: pipes_num_low_limit was already derived from them.
void apply_forced_values(CM_SETTINGS *s)
{
    s->max_pipe_num = k_forced_pipe_num;
    s->max_server_pipe_num = k_forced_pipe_num;
    s->max_peer_pipe_num = k_forced_pipe_num;
    s->max_connecting_num = k_forced_pipe_num;
    s->max_connecting_server_pipe_num = k_forced_pipe_num;
    s->max_connecting_peer_pipe_num = k_forced_pipe_num;
    s->global_test_speed_pipe_num = 1;
    s->is_use_global_strategy = 0;
}

// Both profiles share the idle ticks. The fast one changes only two pipe limits more and keeps the
// stored filter speeds and test times; the other also turns off the brokers, UDT and hole punching
// and sets its own speeds and times.
void apply_profile(CM_SETTINGS *s, bool fast)
{
    s->status_idle_ticks = k_forced_idle_ticks;
    if (fast) {
        s->global_max_pipe_num = 20;
        s->global_max_filter_pipe_num = 6;
        return;
    }
    s->enable_p2p_tcp_broker = 0;
    s->enable_p2p_udp_broker = 0;
    s->enable_p2p_udt = 0;
    s->enable_p2p_punch_hole = 0;
    s->filt_speed = 2048;
    s->pipe_speed_test_time = 200000;
    s->refuse_more_res_speed_limit = 15360;
    s->global_task_test_time = 600000;
    s->excellent_choke_res_speed = 6144;
    s->global_max_pipe_num = 10;
    s->global_max_filter_pipe_num = 3;
}

} // namespace

const CM_SETTINGS *cm_settings(void)
{
    return &g_settings;
}

int cm_init_connect_manager_setting(void)
{
    // Built in a local, so g_settings does not hold half-adjusted values at any point.
    CM_SETTINGS s{};
    for (uint32_t i = 0; i < k_item_count - k_core_keys; ++i) {
        s.*k_items[i].field = read_item(k_items[i]);
        // These adjustments run inside the loop, right after their own key is read, and depend on
        // the table order: the maximums they divide must already be in s. With the defaults,
        // pipes_num_low_limit is min(5, 15 / 3, 15 / 3) = 5, and global_max_filter_pipe_num is
        // min(15, 20 / 3) = 6.
        if (k_items[i].field == &CM_SETTINGS::enable_p2p_download)
            apply_p2p_mode(&s);
        else if (k_items[i].field == &CM_SETTINGS::pipes_num_low_limit)
            s.pipes_num_low_limit =
                std::min({s.pipes_num_low_limit, s.max_pipe_num / 3, s.max_connecting_num / 3});
        else if (k_items[i].field == &CM_SETTINGS::global_max_filter_pipe_num)
            s.global_max_filter_pipe_num =
                std::min(s.global_max_filter_pipe_num, s.global_max_pipe_num / 3);
    }
    apply_forced_values(&s);
    apply_profile(&s, is_fast_network());
    // Brings the default 5 down to 2, while a smaller derived limit stays: a stored max_pipe_num
    // of 3 gave 3 / 3 = 1.
    s.pipes_num_low_limit = std::min(s.pipes_num_low_limit, k_forced_low_limit);
    // The core keys are read last; neither the forced values nor the profile touches them.
    for (uint32_t i = k_item_count - k_core_keys; i < k_item_count; ++i)
        s.*k_items[i].field = read_item(k_items[i]);
    g_settings = s;
    return 0;
}

int cm_uninit_connect_manager_setting(void)
{
    // Zeroes the record, so limits and switches read as 0 until the next initialisation.
    g_settings = CM_SETTINGS{};
    return 0;
}

// Applies at once to the total, server and peer limits; the connecting limits keep their values. A
// request for 50 becomes 20 or 10 depending on the network.
int cm_set_task_max_pipe(uint32_t n)
{
    n = std::min(n, is_fast_network() ? 20u : 10u);
    g_settings.max_pipe_num = n;
    g_settings.max_server_pipe_num = n;
    g_settings.max_peer_pipe_num = n;
    write_item("max_pipe_num", n);
    write_item("max_server_pipe_num", n);
    write_item("max_peer_pipe_num", n);
    // The low limit must not exceed a third of the new maximum: with a limit of 2, n = 4 and 6
    // connecting it is min(2, 1, 2) = 1. The old limit takes part, so this call can lower it but
    // not raise it.
    g_settings.pipes_num_low_limit =
        std::min({g_settings.pipes_num_low_limit, n / 3, g_settings.max_connecting_num / 3});
    return 0;
}

uint32_t cm_max_pipe_num(void)
{
    return g_settings.max_pipe_num;
}

uint32_t cm_max_orgin_res_retry_times(void)
{
    return g_settings.max_orgin_res_retry_times;
}

uint32_t cm_pipe_retry_interval_time(void)
{
    return g_settings.pipe_retry_interval;
}

uint32_t cm_is_enable_punch_hole(void)
{
    return g_settings.enable_p2p_punch_hole;
}

uint32_t cm_is_only_using_origin_server(void)
{
    return g_settings.is_only_using_origin_server;
}

uint32_t cm_is_use_global_strategy(void)
{
    return g_settings.is_use_global_strategy;
}

// Not part of CM_SETTINGS, so it works without initialisation and follows a change in the store at
// the next call. The default is 6.
uint32_t cm_cdn_res_num(void)
{
    return read_item({"cdn_res_num", 6, nullptr, false});
}
