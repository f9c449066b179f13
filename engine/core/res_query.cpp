// The resource query module's entry points: settings, the queries (each
// builds its request and commits it to its hub's device), cancelling, and
// the DHT and Kad lookups passed to their module.
#include "bencode.h"
#include "ov_errors.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "res_query_internal.h"

namespace
{

// Setting names and fallback port of one hub. The entry's index also selects its slot in
// g_setting.hubs and its kind in k_res_query_hub_kinds, so all three must change together.
struct ENDPOINT_KEYS {
    const char *host;
    const char *port;
    uint32_t default_port;
};

// In the order of RES_QUERY_SETTING's endpoints.
const ENDPOINT_KEYS k_keys[RES_QUERY_HUB_COUNT] = {
    {"res_query_setting.shub_addr", "res_query_setting.shub_port", 3076},
    {"res_query_setting.phub_addr", "res_query_setting.phub_port", 3076},
    {"res_query_setting.partner_cdn_addr", "res_query_setting.partner_cdn_port", 80},
    {"res_query_setting.tracker_addr", "res_query_setting.tracker_port", 3076},
    {"res_query_setting.bt_hub_addr", "res_query_setting.bt_hub_port", 3076},
    {"res_query_setting.cdn_manager_addr", "res_query_setting.cdn_manager_port", 80},
    {"res_query_setting.emule_hub_addr", "res_query_setting.emule_hub_port", 3076},
};

enum : int32_t { DEFAULT_RETRY_TIMES = 3 };

// Fills the URL and referrer fields of queries by cid, which have no URL of their own.
const char k_local_url[] = "http://127.0.0.1";

RES_QUERY_SETTING g_setting;

// Hub hosts have no default: a hub is off until its host is set. A host too
// long for the record is off too rather than cut into another name.
void init_res_query_setting(void)
{
    for (uint32_t i = 0; i < RES_QUERY_HUB_COUNT; ++i) {
        // Read into a buffer of the settings' full text size and copied only if it fits with its
        // terminator, so the hub record never holds a shortened name.
        char host[SETTINGS_TEXT_SIZE] = "";
        settings_get_str_item(k_keys[i].host, host);
        HUB_ENDPOINT &hub = g_setting.hubs[i];
        hub.host[0] = '\0';
        if (ov_strlen(host) < HUB_HOST_SIZE)
            ov_memcpy(hub.host, host, ov_strlen(host) + 1);
        int32_t port = static_cast<int32_t>(k_keys[i].default_port);
        settings_get_int_item(k_keys[i].port, &port);
        hub.port = static_cast<uint32_t>(port);
    }
    int32_t retries = DEFAULT_RETRY_TIMES;
    settings_get_int_item("res_query_setting.cmd_retry_times", &retries);
    // A negative count becomes 0, not the default; an explicit 0 is kept.
    g_setting.cmd_retry_times = retries < 0 ? 0 : static_cast<uint32_t>(retries);
}

// Finds the hub by its position in the kinds table and returns null for a kind not listed there.
// The entry may still have an empty host, meaning that the hub is off.
const HUB_ENDPOINT *endpoint(uint32_t kind)
{
    for (uint32_t i = 0; i < RES_QUERY_HUB_COUNT; ++i)
        if (k_res_query_hub_kinds[i] == kind)
            return &g_setting.hubs[i];
    return nullptr;
}

// Reads the setting at each call, so a changed value applies from the next call on. The fallback
// serves only a missing key: a negative value gives 0.
uint32_t count_setting(const char *key, int32_t fallback)
{
    int32_t value = fallback;
    settings_get_int_item(key, &value);
    return value < 0 ? 0u : static_cast<uint32_t>(value);
}

} // namespace

int32_t res_query_any_hub_configured(void)
{
    for (const HUB_ENDPOINT &hub : g_setting.hubs)
        if (hub.host[0] != '\0')
            return 1;
    return 0;
}

namespace
{

// Erases the handler's type so that one commit function serves every query. The pointer must be
// cast back to its exact type before it is called; calling it through the generic type is
// undefined.
template <typename Fn> res_query_callback as_callback(Fn fn)
{
    return reinterpret_cast<res_query_callback>(fn);
}

// Queues a request that was built (or returns the build's error); internal
// codes leave as -1.
int commit(int built, uint32_t kind, uint16_t cmd_id, char *buffer, uint32_t length,
           res_query_callback callback, uintptr_t requester, uint32_t sequence)
{
    // A failed build is never committed; its error goes straight to the caller. Only
    // OV_ERR_INTERNAL is turned into -1, and other codes pass through unchanged.
    int ret = built != 0 ? built
                         : res_query_commit_cmd(kind, cmd_id, buffer, length, callback, requester,
                                                sequence, 0);
    return ret == OV_ERR_INTERNAL ? -1 : ret;
}

int query_server(uintptr_t requester, res_query_shub_handler handler, const HUB_SERVER_QUERY *q)
{
    char *buffer = nullptr;
    uint32_t length = 0, sequence = 0;
    int ret = build_query_server_res_cmd(endpoint(HUB_SERVER), q, &buffer, &length, &sequence);
    return commit(ret, HUB_SERVER, HUB_CMD_SERVER_RES, buffer, length, as_callback(handler),
                  requester, sequence);
}

} // namespace

// Must stay in the order of k_keys: endpoint() uses the index found here to pick the host and
// port. res_query_cancel_by_requester also walks this table, so a kind left out would not be
// cancelled there.
const uint32_t k_res_query_hub_kinds[RES_QUERY_HUB_COUNT] = {
    HUB_SERVER, HUB_PEER, HUB_PARTNER_CDN, HUB_TRACKER, HUB_BT, HUB_CDN_MANAGER, HUB_EMULE};

int init_res_query_module(void)
{
    init_res_query_setting();
    hub_reset_sequences();
    // The engine's bencode pools belong to this module: it starts before and
    // stops after every reader of bencode (tracker replies, DHT messages and
    // the BitTorrent tasks' torrents).
    int ret = init_bc_slabs();
    if (ret != 0)
        return ret;
    res_query_devices_init(&g_setting);
    ret = init_bt_tracker();
    // Undoes the earlier steps in reverse order, so a failed start leaves neither devices nor
    // pools behind.
    if (ret != 0) {
        res_query_devices_uninit();
        uninit_bc_slabs();
        return ret;
    }
    dk_init_module(); // the hubs work without it
    return 0;
}

// The bencode pools go last, after the tracker and the DHT module that read bencode have stopped.
int uninit_res_query_module(void)
{
    res_query_devices_uninit();
    uninit_bt_tracker();
    dk_uninit_module();
    uninit_bc_slabs();
    return 0;
}

int force_close_res_query_module_res(void)
{
    res_query_devices_forget();
    dk_force_close_module_res();
    return 0;
}

int res_query_update_hub(void)
{
    res_query_check_timeouts();
    return 0;
}

const RES_QUERY_SETTING *get_res_query_setting(void)
{
    return &g_setting;
}

int res_query_register_add_resource_handler(res_query_server_res_handler server,
                                            res_query_peer_res_handler peer)
{
    res_query_set_resource_handlers(server, peer);
    return 0;
}

// Looks up resources by URL. A missing handler and a missing URL give the same error, while a
// missing referrer is sent as an empty string. Over-long text is refused rather than cut.
int res_query_shub_by_url(uintptr_t requester, res_query_shub_handler handler, const char *url,
                          const char *referrer, uint32_t task_flag, uint32_t resources_wanted,
                          uint32_t bonus_count, uint32_t query_counter)
{
    if (handler == nullptr || url == nullptr)
        return RES_QUERY_ERR_NO_CALLBACK;
    if (referrer == nullptr)
        referrer = "";
    if (ov_strlen(url) >= HUB_URL_MAX || ov_strlen(referrer) >= HUB_URL_MAX)
        return -1;
    // Fields not set below stay zero; the cid in particular stays null, and bit 1, which
    // res_query_shub_by_cid sets, stays clear.
    HUB_SERVER_QUERY q = {};
    q.flags = task_flag == 0 ? 2 : 0;
    q.text = reinterpret_cast<const uint8_t *>(url);
    q.text_length = ov_strlen(url);
    q.origin_url = url;
    q.resources_wanted = resources_wanted;
    // Only the low 8 bits are kept, so 256 would be sent as 0; callers should stay within 255.
    q.bonus_count = static_cast<uint8_t>(bonus_count);
    q.query_counter = query_counter;
    q.referrer = referrer;
    return query_server(requester, handler, &q);
}

int res_query_shub_by_cid(uintptr_t requester, res_query_shub_handler handler, const uint8_t *cid,
                          uint32_t size_lo, uint32_t size_hi, uint32_t gcid_flag, const char *text,
                          uint32_t task_flag, uint32_t resources_wanted, uint32_t bonus_count,
                          uint32_t query_counter, uint8_t reserved)
{
    if (handler == nullptr || cid == nullptr || text == nullptr)
        return RES_QUERY_ERR_NO_CALLBACK;
    HUB_SERVER_QUERY q = {};
    // Bit 1 marks a query by cid, 2 is set when task_flag is 0, and 4 when text carries a gcid. So
    // task_flag 0 with a gcid gives 7, and a nonzero task_flag without one gives 1.
    q.flags = 1 | (task_flag == 0 ? 2 : 0) | (gcid_flag ? 4 : 0);
    q.text = reinterpret_cast<const uint8_t *>(text);
    // A gcid is raw bytes of fixed size and may contain zeros, so its length can't come from
    // ov_strlen; other text is measured up to its terminator.
    q.text_length = gcid_flag ? HUB_CID_SIZE : ov_strlen(text);
    if (q.text_length > HUB_URL_MAX)
        return -1;
    q.cid = cid;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined. A size_hi of 1
    // and a size_lo of 5 give 4294967301.
    q.file_size = (static_cast<uint64_t>(size_hi) << 32) | size_lo;
    q.origin_url = k_local_url;
    q.resources_wanted = resources_wanted;
    q.bonus_count = static_cast<uint8_t>(bonus_count);
    q.query_counter = query_counter;
    q.reserved = reserved;
    q.referrer = k_local_url;
    return query_server(requester, handler, &q);
}

int res_query_phub(uintptr_t requester, res_query_phub_handler handler, const uint8_t *cid,
                   const uint8_t *gcid, uint64_t file_size, uint32_t bonus_count, uint32_t option)
{
    if (handler == nullptr || cid == nullptr || gcid == nullptr)
        return RES_QUERY_ERR_NO_CALLBACK;
    // bonus_count and option travel as single bytes, so values above 255 lose their upper bits.
    HUB_PEER_QUERY q = {cid, gcid, file_size, static_cast<uint8_t>(bonus_count),
                        static_cast<uint8_t>(option)};
    char *buffer = nullptr;
    uint32_t length = 0, sequence = 0;
    int ret = build_query_peer_res_cmd(endpoint(HUB_PEER), &q, &buffer, &length, &sequence);
    return commit(ret, HUB_PEER, HUB_CMD_PEER_RES, buffer, length, as_callback(handler), requester,
                  sequence);
}

// The last three parameters are accepted but not used. peers_wanted is sent as one byte.
int res_query_tracker(uintptr_t requester, res_query_tracker_handler handler, uint32_t cookie,
                      const uint8_t *gcid, uint64_t file_size, uint32_t peers_wanted, uint32_t,
                      uint32_t, uint32_t)
{
    if (handler == nullptr || gcid == nullptr)
        return RES_QUERY_ERR_NO_CALLBACK;
    HUB_TRACKER_QUERY q = {cookie, gcid, file_size, static_cast<uint8_t>(peers_wanted)};
    char *buffer = nullptr;
    uint32_t length = 0, sequence = 0;
    int ret = build_query_tracker_res_cmd(endpoint(HUB_TRACKER), &q, &buffer, &length, &sequence);
    return commit(ret, HUB_TRACKER, HUB_CMD_TRACKER_RES, buffer, length, as_callback(handler),
                  requester, sequence);
}

int res_query_bt_info(uintptr_t requester, res_query_bt_info_handler handler,
                      const uint8_t *info_hash, uint32_t file_index, uint32_t flag,
                      uint32_t query_counter)
{
    if (handler == nullptr || info_hash == nullptr)
        return RES_QUERY_ERR_NO_CALLBACK;
    char *buffer = nullptr;
    uint32_t length = 0, sequence = 0;
    int ret = build_query_bt_info_cmd(endpoint(HUB_BT), info_hash, file_index, query_counter,
                                      static_cast<uint8_t>(flag), &buffer, &length, &sequence);
    return commit(ret, HUB_BT, HUB_CMD_BT_INFO, buffer, length, as_callback(handler), requester,
                  sequence);
}

// Only the gcid, handler and requester are used; the unnamed numbers have no effect. Unlike in the
// queries above, the requester comes last.
int res_query_cdn_manager(uint32_t, const uint8_t *gcid, uint32_t, uint32_t,
                          res_query_cdn_handler handler, uintptr_t requester)
{
    if (handler == nullptr || gcid == nullptr)
        return RES_QUERY_ERR_NO_CALLBACK;
    char *buffer = nullptr;
    uint32_t length = 0, sequence = 0;
    int ret = build_query_cdn_manager_info_cmd(endpoint(HUB_CDN_MANAGER), gcid, &buffer, &length,
                                               &sequence);
    return commit(ret, HUB_CDN_MANAGER, HUB_CMD_CDN_MANAGER, buffer, length, as_callback(handler),
                  requester, sequence);
}

// Sends a request that the caller has already built, including its sequence number; only the
// HUB_EMULE kind is accepted.
int res_query_commit_request(uint32_t kind, uint32_t sequence, char **buffer, uint32_t length,
                             res_query_emule_handler handler, uintptr_t requester)
{
    // On this error the caller still owns its buffer. Past this point the buffer is taken over and
    // the caller's pointer set to null, whatever the result, so the caller must not free it.
    if (buffer == nullptr || *buffer == nullptr || length == 0)
        return OV_ERR_INVALID_ARGUMENT;
    char *request = *buffer;
    *buffer = nullptr;
    // A rejected request is freed here because the caller has already lost its pointer. A wrong
    // kind is reported ahead of a missing handler.
    if (kind != HUB_EMULE || handler == nullptr) {
        ov_free(request);
        return kind != HUB_EMULE ? -1 : RES_QUERY_ERR_NO_CALLBACK;
    }
    return commit(0, HUB_EMULE, HUB_CMD_EMULE, request, length, as_callback(handler), requester,
                  sequence);
}

int res_query_aes_encrypt(uint8_t *packet, uint32_t *length)
{
    return aes_encrypt(packet, length);
}

uint32_t res_query_bonus_res_num(void)
{
    return count_setting("res_query._bonus_res_num", 20);
}

uint32_t res_query_max_shub_queries(void)
{
    return count_setting("res_query.max_query_shub_retry_count", 2);
}

int res_query_cancel(uintptr_t requester, uint32_t kind)
{
    // The three special values share one parameter with the hub kinds, so they must differ from
    // every HUB_ value; anything else is treated as a hub kind.
    switch (kind) {
    case RES_QUERY_CANCEL_BT_TRACKER:
        return bt_tracker_cancel_query(requester);
    case RES_QUERY_CANCEL_DHT:
        return dk_unregister_qeury(requester, DK_DHT);
    case RES_QUERY_CANCEL_KAD:
        return dk_unregister_qeury(requester, DK_KAD);
    default:
        return res_query_remove_cmd(kind, requester);
    }
}

// Tries every hub without stopping at the first hit, since a requester may have queries at
// several. Returns 0 if at least one hub removed something, otherwise -1. Tracker, DHT and Kad
// lookups are not covered and need res_query_cancel.
int res_query_cancel_by_requester(uintptr_t requester)
{
    int ret = -1;
    for (uint32_t kind : k_res_query_hub_kinds)
        if (res_query_remove_cmd(kind, requester) == 0)
            ret = 0;
    return ret;
}

int res_query_dht(uintptr_t requester, const uint8_t *info_hash)
{
    // The two zeros take the place of the file size, which a DHT lookup does not have. DK_DHT must
    // match the value used when cancelling.
    return dk_register_qeury(info_hash, HUB_CID_SIZE, requester, 0, 0, DK_DHT);
}

// Unlike the DHT lookup, this one passes a 16-byte hash and the file size, split into its low and
// high halves.
int res_query_kad(uintptr_t requester, const uint8_t *file_hash, uint32_t size_lo, uint32_t size_hi)
{
    return dk_register_qeury(file_hash, 16, requester, size_lo, size_hi, DK_KAD);
}

int res_query_add_dht_nodes(uintptr_t requester, void *nodes)
{
    return dht_add_routing_nodes(requester, nodes);
}

int res_query_add_kad_node(uint32_t ip, uint16_t port, uint8_t version)
{
    return kad_add_routing_node(ip, port, version);
}

// res_query_dht passes only a requester and no handler, so the handler for DHT results is set
// separately here; the Kad one below works the same way.
int res_query_register_dht_res_handler(dht_res_handler handler)
{
    return dht_register_res_handler(handler);
}

int res_query_register_kad_res_handler(kad_res_handler handler)
{
    return kad_register_res_handler(handler);
}
