// The DHT/Kad module's tunables, read once at module start; a missing key
// keeps the default written here.
#include "dk_internal.h"
#include "ov_settings.h"
#include "ov_string.h"

// Fills one static record with the tunables of the DHT and Kad kinds and hands it out read-only.
// dk_setting_init reads each value through read_int or read_str, derives node_old_time from two of
// them, then corrects the bucket limits and the timeout. Other code reads the record through
// dk_setting, so init has to run before anything relies on the values. Fields held per kind are
// arrays indexed by DK_DHT and DK_KAD.
static DK_SETTING g_setting;

static int32_t read_int(const char *key, int32_t fallback)
{
    // The fallback goes in before the lookup, and the status is not looked at: a lookup that
    // writes nothing leaves the fallback as the result.
    int32_t value = fallback;
    settings_get_int_item(key, &value);
    return value;
}

// Copies the text through a full-size buffer, then cuts it to size - 1 characters and always ends
// it with a zero. size must be at least 1, since size - 1 is unsigned and indexes out.
static void read_str(const char *key, const char *fallback, char *out, uint32_t size)
{
    char value[SETTINGS_TEXT_SIZE] = {};
    ov_strncpy(value, fallback, SETTINGS_TEXT_SIZE - 1);
    settings_get_str_item(key, value);
    ov_strncpy(out, value, size - 1);
    out[size - 1] = '\0';
}

int dk_setting_init(void)
{
    DK_SETTING &s = g_setting;
    s = DK_SETTING{};
    s.time_out_interval = read_int("dk_setting._time_out_interval", 5000);
    s.ping_tick_cycle = read_int("dk_setting._ping_tick_cycle", 12);
    s.find_empty_bucket_cycle = read_int("dk_setting._find_empty_bucket_cycle", 5);
    s.empty_bucket_find_node_max_num = read_int("dk_setting._empty_bucket_find_node_max_num", 3);
    s.node_max_old_time = read_int("dk_setting._node_max_old_time", 3);
    // Derived, with no key of its own. The defaults give 5000 * 12 * 2 / 1000 = 120. Multiplying
    // first keeps short intervals from vanishing: 500 gives 12, while 500 / 1000 would already be
    // 0.
    s.node_old_time = s.time_out_interval * s.ping_tick_cycle * 2 / 1000;
    s.once_ping_num = read_int("dk_setting._once_ping_num", 20);
    s.max_wait_ping_num = read_int("dk_setting._max_wait_ping_num", 150);
    s.can_split_max_distance = read_int("dk_setting._can_split_max_distance", 1);
    s.ping_inited_node_num = read_int("dk_setting._ping_inited_node_num", 2);
    s.res_query_interval = read_int("dk_setting._res_query_interval", 360);
    s.once_find_node_num = read_int("dk_setting._once_find_node_num", 30);
    s.find_node_from_rt_low_limit = read_int("dk_setting._find_node_from_rt_low_limit", 16);
    s.find_node_idle_count = read_int("dk_setting._find_node_idle_count", 12);
    s.find_node_retry_times = read_int("dk_setting._find_node_retry_times", 4);
    s.manager_idle_count = read_int("dk_setting._manager_idle_count", 60);
    s.root_node_interval = read_int("dk_setting._root_node_interval", 24);
    s.ping_root_node_max_times = read_int("dk_setting._ping_root_node_max_times", 6);
    s.avg_node_num = read_int("dk_setting._avg_node_num", 128);
    s.socket_packet_max_num = read_int("dk_setting._socket_packet_max_num", 50);
    s.find_node_max_num = read_int("dk_setting._find_node_max_num", 600);
    s.filter_cycle = read_int("dk_setting._filter_cycle", 40);
    s.bucket_k[DK_DHT] = read_int("dk_setting._dht_bucket_k", 8);
    s.bucket_max_level[DK_DHT] = read_int("dk_setting._dht_bucket_max_level", 160);
    s.bucket_min_level[DK_DHT] = read_int("dk_setting._dht_bucket_min_level", 4);
    read_str("dk_setting._dht_cfg_path", "./dht.cfg", s.cfg_path[DK_DHT], sizeof(s.cfg_path[0]));
    s.peer_save_num[DK_DHT] = read_int("dk_setting._dht_peer_save_num", 512);
    // Only the first choice: when this port cannot be bound, sh_create takes one the system gives.
    s.udp_port[DK_DHT] = read_int("dk_setting._dht_udp_port", 666);
    s.get_nearest_node_max_num[DK_DHT] = read_int("dk_setting._dht_get_nearest_node_max_num", 8);
    s.node_filter_low_limit[DK_DHT] = read_int("dk_setting._dht_node_filter_low_limit", 16);
    s.bucket_k[DK_KAD] = read_int("dk_setting._kad_bucket_k", 20);
    s.bucket_max_level[DK_KAD] = read_int("dk_setting._kad_bucket_max_level", 128);
    s.bucket_min_level[DK_KAD] = read_int("dk_setting._kad_bucket_min_level", 4);
    read_str("dk_setting._kad_cfg_path", "./kad.cfg", s.cfg_path[DK_KAD], sizeof(s.cfg_path[0]));
    s.peer_save_num[DK_KAD] = read_int("dk_setting._kad_peer_save_num", 512);
    s.udp_port[DK_KAD] = read_int("dk_setting._kad_udp_port", 888);
    s.get_nearest_node_max_num[DK_KAD] = read_int("dk_setting._kad_get_nearest_node_max_num", 50);
    s.node_filter_low_limit[DK_KAD] = read_int("dk_setting._kad_node_filter_low_limit", 40);
    // Outside hosts are settings, and none is contacted unless configured.
    read_str("dk_setting._dht_boot_hosts", "", s.dht_boot_hosts, sizeof(s.dht_boot_hosts));
    // Bounds that keep the tables and lookups finite whatever the store holds.
    for (uint32_t kind = 0; kind < DK_KIND_COUNT; ++kind) {
        uint32_t id_bits = (kind == DK_DHT ? DK_DHT_ID_LEN : DK_KAD_ID_LEN) * 8;
        // Zero and negative levels become the full bit count, the deepest limit and not the
        // shallowest. They are tested first, so the unsigned cast only sees positive values.
        if (s.bucket_max_level[kind] < 1 || (uint32_t)s.bucket_max_level[kind] > id_bits)
            s.bucket_max_level[kind] = (int32_t)id_bits;
        // Raised to 1, not put back to the default of 8 or 20.
        if (s.bucket_k[kind] < 1)
            s.bucket_k[kind] = 1;
    }
    if (s.time_out_interval < 1)
        s.time_out_interval = 5000;
    return 0;
}

void dk_setting_uninit(void)
{
    g_setting = DK_SETTING{};
}

// The pointer stays valid across init and uninit, but the values behind it change in place.
const DK_SETTING *dk_setting(void)
{
    return &g_setting;
}
