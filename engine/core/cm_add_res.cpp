// Adding resources to a connect manager: servers, CDN and offline-service
// servers, the origin resource, and the peers of every network.
#include <cctype>
#include <cstring>

#include "cm_internal.h"
#include "cm_setting.h"
#include "emule_resource.h"
#include "ftp_resource.h"
#include "global_connect_manager.h"
#include "gq_task.h"
#include "http_resource.h"
#include "ov_checksum.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_peer.h"
#include "ov_url.h"
#include "p2p_resource.h"

namespace
{

// The scheme (up to the first ':') in lower case, in place.
void lower_scheme(char *url, uint32_t length)
{
    for (uint32_t i = 0; url != nullptr && i < length && url[i] != '\0' && url[i] != ':'; ++i)
        url[i] = static_cast<char>(tolower(static_cast<unsigned char>(url[i])));
}

// RESOURCE_KIND_HTTP or RESOURCE_KIND_FTP for a URL a server resource can take; else 0.
uint32_t server_kind(const char *url, uint32_t length)
{
    switch (ov_get_url_type(url, length)) {
    case URL_TYPE_HTTP:
    case URL_TYPE_HTTPS:
        return RESOURCE_KIND_HTTP;
    case URL_TYPE_FTP:
        return RESOURCE_KIND_FTP;
    default:
        return 0;
    }
}

// A kind other than RESOURCE_KIND_HTTP is judged by the FTP switch, so callers must rule out kind
// 0 before asking.
bool server_enabled(uint32_t kind)
{
    const CM_SETTINGS *s = cm_settings();
    if (!s->enable_server_download)
        return false;
    return kind == RESOURCE_KIND_HTTP ? s->enable_http_download != 0 : s->enable_ftp_download != 0;
}

// Both switches must be on. Active, CDN and passive peers pass through here; BT peers have a
// switch of their own.
bool peer_enabled(void)
{
    return cm_settings()->enable_peer_download && cm_settings()->enable_p2p_download;
}

// The capability yields the way the peer would be reached, and each such way has its own switch. A
// type without a case here is let through.
bool connect_type_enabled(uint8_t capability)
{
    const CM_SETTINGS *s = cm_settings();
    switch (ptl_get_connect_type(capability)) {
    case P2P_CONNECT_NONE:
        return false;
    case P2P_CONNECT_SAME_NAT:
        return s->enable_p2p_same_nat;
    case P2P_CONNECT_TCP:
        return s->enable_p2p_tcp;
    case P2P_CONNECT_UDT:
        return s->enable_p2p_udt;
    case P2P_CONNECT_PUNCH_HOLE:
        return s->enable_p2p_punch_hole;
    case P2P_CONNECT_UDP_BROKER:
        return s->enable_p2p_udp_broker;
    case P2P_CONNECT_TCP_BROKER:
        return s->enable_p2p_tcp_broker;
    default:
        return true;
    }
}

// Below the global budget, or this manager still holds few resources.
bool budget_allows(CONNECT_MANAGER *cm)
{
    // The comparison includes the limit: with min_res_num 5 and the global budget used up, a
    // manager holding 5 resources still takes a sixth and refuses the seventh.
    return gcm_is_need_more_res() || cm->resource_count <= cm_settings()->min_res_num;
}

// Live now, or destroyed since the dropped map was last cleared.
bool is_known(MAP *live, MAP *dropped, uint32_t hash)
{
    // The lookups' results are not tested: a hash that is not found shows by its variable staying
    // 0, so an entry must carry a nonzero value to count as known.
    uintptr_t in_live = 0, in_dropped = 0;
    map_find_node(live, hash, &in_live);
    map_find_node(dropped, hash, &in_dropped);
    return in_live != 0 || in_dropped != 0;
}

// The map holds the resource's address as a plain integer, so the entry has to be erased before
// the resource is destroyed, as the failure paths of the callers do.
int enter_map(MAP *map, uint32_t hash, RESOURCE *resource)
{
    PAIR pair{hash, reinterpret_cast<uintptr_t>(resource)};
    return map_insert_node(map, &pair);
}

// Raises both numbers that bear on the budget, the manager's own and the global one. It is called
// once a resource is in its containers, so a failed add uses up no budget.
void count_resource(CONNECT_MANAGER *cm)
{
    ++cm->resource_count;
    gcm_add_res_num();
}

// Takes a new server resource into the map and the candidates, or destroys it.
int enlist_server(CONNECT_MANAGER *cm, uint32_t hash, uint32_t kind, RESOURCE *resource)
{
    // From here the resource belongs to the manager or is gone: on an error the caller must not
    // touch or destroy it again.
    int ret = enter_map(&cm->server_map, hash, resource);
    if (ret == 0)
        ret = list_push(&cm->server_candidates, reinterpret_cast<uintptr_t>(resource));
    // This also runs when the map insert itself failed. The callers have already ruled out the
    // hash as a duplicate, so the erase does not hit another resource's entry.
    if (ret != 0) {
        map_erase_node(&cm->server_map, hash);
        cm_resource_ops(kind)->resource_destroy(resource);
        return ret;
    }
    count_resource(cm);
    return 0;
}

// The origin flag is 1 for the task's origin resource and 0 for other servers. An FTP resource
// takes no referrer, so that one is dropped here.
int create_server_resource(uint32_t kind, const char *url, uint32_t url_length,
                           const char *referrer, uint32_t referrer_length, uint32_t origin,
                           RESOURCE **resource)
{
    if (kind == RESOURCE_KIND_FTP)
        return ftp_resource_create(url, url_length, origin, resource);
    // The HTTP creator writes a pointer of its own type, so it gets a local one that is converted
    // afterwards; starting at null, it gives the caller no stray address.
    HTTP_SERVER_RESOURCE *http = nullptr;
    int ret = http_resource_create(url, url_length, referrer, referrer_length, origin, &http);
    *resource = reinterpret_cast<RESOURCE *>(http);
    return ret;
}

// What every server add shares: the scheme lower-cased, the URL's kind and
// hash, and the duplicate test. 0 with kind 0 means: drop silently.
int prepare_server(CONNECT_MANAGER *cm, char *url, uint32_t url_length, char *referrer,
                   uint32_t referrer_length, uint32_t *kind, uint32_t *hash)
{
    lower_scheme(url, url_length);
    lower_scheme(referrer, referrer_length);
    *kind = server_kind(url, url_length);
    // The hash is not written on this path, so callers have to look at kind before they use it.
    if (*kind == 0)
        return 0;
    int ret = ov_get_url_hash_value(url, url_length, hash);
    if (ret != 0)
        return ret;
    // A server that was dropped is refused like a live one until the dropped map is cleared, which
    // keeps it from being added again straight away.
    return is_known(&cm->server_map, &cm->dropped_server_map, *hash) ? CM_ERR_DUPLICATE_SERVER : 0;
}

// A server resource for the URL, unless the URL names no server kind or the
// resource cannot be made (resource stays null then).
int new_server(CONNECT_MANAGER *cm, char *url, uint32_t url_length, char *referrer,
               uint32_t referrer_length, uint32_t *kind, uint32_t *hash, RESOURCE **resource)
{
    int ret = prepare_server(cm, url, url_length, referrer, referrer_length, kind, hash);
    if (ret != 0 || *kind == 0)
        return ret;
    // A failed creation is not an error for the caller: it gets 0 and a null resource, the same as
    // for a URL of no server kind. Callers therefore test both the result and the pointer.
    if (create_server_resource(*kind, url, url_length, referrer, referrer_length, 0, resource) != 0)
        *resource = nullptr;
    return 0;
}

// A CDN-list resource: held in the CDN list and (servers) the server map, not counted.
int enter_cdn_list(CONNECT_MANAGER *cm, RESOURCE *resource, MAP *map, uint32_t hash)
{
    int ret = list_push(&cm->cdn_resources, reinterpret_cast<uintptr_t>(resource));
    if (ret == 0 && map != nullptr && enter_map(map, hash, resource) != 0)
        cm_list_remove(&cm->cdn_resources, reinterpret_cast<uintptr_t>(resource));
    if (ret != 0)
        cm_resource_ops(resource->kind)->resource_destroy(resource);
    return ret;
}

} // namespace

// Takes over the resource: whichever step fails, it is destroyed here and the caller only passes
// the error on. The hash must already have been checked against the live and dropped maps.
int cm_add_peer_candidate(CONNECT_MANAGER *cm, RESOURCE *resource, uint32_t hash, bool by_level)
{
    int ret = enter_map(&cm->peer_map, hash, resource);
    if (ret != 0) {
        cm_resource_ops(resource->kind)->resource_destroy(resource);
        return ret;
    }
    // Inserting before the end appends, which is the outcome without by_level and also when no
    // held level is lower. With levels 5, 3, 3 held, a new 4 goes before the first 3 and a new 3
    // goes last.
    LIST_ITERATOR before = list_end(&cm->peer_candidates);
    if (by_level) {
        // Descending level; equal levels keep their arrival order.
        for (before = list_begin(&cm->peer_candidates); before != list_end(&cm->peer_candidates);
             before = list_next(before))
            if (reinterpret_cast<RESOURCE *>(before->data)->level < resource->level)
                break;
    }
    ret = list_insert(&cm->peer_candidates, reinterpret_cast<uintptr_t>(resource), before);
    if (ret != 0) {
        map_erase_node(&cm->peer_map, hash);
        cm_resource_ops(resource->kind)->resource_destroy(resource);
        return ret;
    }
    count_resource(cm);
    return 0;
}

// The kind passed in matters only for telling a CDN request apart; otherwise the kind is worked
// out from the URL.
int cm_add_server_resource(CONNECT_MANAGER *cm, uint32_t file_index, char *url, uint32_t url_length,
                           char *referrer, uint32_t referrer_length, uint32_t kind)
{
    if (kind == RESOURCE_KIND_CDN_REQUEST)
        return cm_add_cdn_server_resource(cm, file_index, url, url_length, referrer,
                                          referrer_length);
    cm = cm_get_sub_manager(cm, file_index);
    if (cm == nullptr)
        return 0;
    uint32_t res_kind = 0, hash = 0;
    int ret = prepare_server(cm, url, url_length, referrer, referrer_length, &res_kind, &hash);
    // A duplicate or a hash failure is reported, while an unusable URL, a switched-off kind or a
    // full budget returns 0, so 0 does not prove that a resource was added.
    if (ret != 0 || res_kind == 0 || !server_enabled(res_kind) || !budget_allows(cm))
        return ret;
    RESOURCE *resource = nullptr;
    if (create_server_resource(res_kind, url, url_length, referrer, referrer_length, 0,
                               &resource) != 0)
        return 0;
    return enlist_server(cm, hash, res_kind, resource);
}

// Stricter than an ordinary server add: a URL of no server kind and a failed creation are reported
// as errors, and the budget is not asked. A result of 0 with a null *resource means there was no
// sub manager or the kind is switched off.
int cm_add_origin_server_resource(CONNECT_MANAGER *cm, uint32_t file_index, char *url,
                                  uint32_t url_length, char *referrer, uint32_t referrer_length,
                                  RESOURCE **resource)
{
    *resource = nullptr;
    CONNECT_MANAGER *target = cm_get_sub_manager(cm, file_index);
    if (target == nullptr)
        return 0;
    uint32_t kind = 0, hash = 0;
    int ret = prepare_server(target, url, url_length, referrer, referrer_length, &kind, &hash);
    if (ret != 0)
        return ret;
    if (kind == 0)
        return TM_ERR_BAD_URL;
    if (!server_enabled(kind))
        return 0;
    RESOURCE *created = nullptr;
    ret = create_server_resource(kind, url, url_length, referrer, referrer_length, 1, &created);
    if (ret != 0)
        return ret;
    // On failure the resource has already been destroyed, so created must not be used after the
    // error return.
    ret = enlist_server(target, hash, kind, created);
    if (ret != 0)
        return ret;
    target->origin_resource = created;
    *resource = created;
    // Pipes are created from the manager passed in, not from the sub manager, which is why target
    // is a separate variable. The origin is enlisted and *resource set by now, so an error from
    // this call leaves both in place.
    return cm_create_pipes(cm);
}

int cm_add_cdn_server_resource(CONNECT_MANAGER *cm, uint32_t file_index, char *url,
                               uint32_t url_length, char *referrer, uint32_t referrer_length)
{
    cm = cm_get_sub_manager(cm, file_index);
    // The limit is on the CDN list, not the resource budget: with a limit of 4, a fifth entry is
    // dropped with 0.
    if (cm == nullptr || list_size(&cm->cdn_resources) >= cm_cdn_res_num())
        return 0;
    uint32_t kind = 0, hash = 0;
    RESOURCE *resource = nullptr;
    int ret = new_server(cm, url, url_length, referrer, referrer_length, &kind, &hash, &resource);
    if (ret != 0 || !resource)
        return ret;
    set_resource_level(resource, RESOURCE_LEVEL_CDN);
    ret = enter_cdn_list(cm, resource, &cm->server_map, hash);
    if (ret != 0)
        return ret;
    // On Wi-Fi a CDN server waits for CDN mode; elsewhere it is used at once.
    if (cm->cdn_mode == 1 || ov_get_net_type() != OV_NET_TYPE_WIFI)
        return cm_create_cdn_pipe(cm, resource);
    // The resource stays in the CDN list without a pipe.
    return 0;
}

// Shares the CDN list but not its limit, and gets its pipe at once whatever the network type or
// CDN mode.
int cm_add_vaveri_server_resource(CONNECT_MANAGER *cm, uint32_t file_index, char *url,
                                  uint32_t url_length, char *referrer, uint32_t referrer_length,
                                  const char *cookie, uint32_t cookie_length)
{
    cm = cm_get_sub_manager(cm, file_index);
    if (cm == nullptr)
        return 0;
    uint32_t kind = 0, hash = 0;
    RESOURCE *resource = nullptr;
    int ret = new_server(cm, url, url_length, referrer, referrer_length, &kind, &hash, &resource);
    if (ret != 0 || !resource)
        return ret;
    // The cast holds only for the HTTP kind, so an FTP resource goes on without the cookie and the
    // flag. Both are set before the pipe is created on the resource.
    if (kind == RESOURCE_KIND_HTTP) {
        auto *http = reinterpret_cast<HTTP_SERVER_RESOURCE *>(resource);
        if (cookie != nullptr && cookie_length > 0)
            http_resource_set_cookies(http, cookie, cookie_length);
        http_resource_set_vaveri(http, 1);
    }
    ret = enter_cdn_list(cm, resource, &cm->server_map, hash);
    return ret != 0 ? ret : cm_create_cdn_pipe(cm, resource);
}

int cm_add_active_peer_resource(CONNECT_MANAGER *cm, uint32_t file_index, const char *peer_id,
                                const uint8_t *gcid, uint64_t file_size, uint8_t capability,
                                uint32_t address, uint16_t port, uint16_t second_port,
                                uint8_t level, uint8_t source_kind)
{
    if (source_kind == P2P_FROM_REFUSED)
        return 0;
    // Routed before the peer switches and the duplicate test, because the CDN path makes its own;
    // connect types and the budget are not checked there.
    if (source_kind == P2P_FROM_CDN_PEER || is_cdn(capability))
        return cm_add_cdn_peer_resource(cm, file_index, peer_id, gcid, file_size, capability,
                                        address, port, second_port, level, source_kind);
    cm = cm_get_sub_manager(cm, file_index);
    if (cm == nullptr || !peer_enabled() || !connect_type_enabled(capability))
        return 0;
    uint32_t hash = 0;
    int ret = get_peer_hash_value(peer_id, OV_PEERID_LEN, address, port, &hash);
    if (ret != 0)
        return ret;
    // Tested before the budget, so a known peer is reported as a duplicate even when no more
    // resources are wanted.
    if (is_known(&cm->peer_map, &cm->dropped_peer_map, hash))
        return CM_ERR_DUPLICATE_PEER;
    RESOURCE *resource = nullptr;
    // The budget is asked first, so nothing is created that would have to be thrown away. The size
    // travels as two halves: 5368709120 bytes become low 1073741824 and high 1.
    if (!budget_allows(cm) ||
        p2p_resource_create(&resource, peer_id, gcid, static_cast<uint32_t>(file_size),
                            static_cast<uint32_t>(file_size >> 32), capability, address, port,
                            second_port, level, source_kind) != 0)
        return 0;
    return cm_add_peer_candidate(cm, resource, hash, true);
}

int cm_add_cdn_peer_resource(CONNECT_MANAGER *cm, uint32_t file_index, const char *peer_id,
                             const uint8_t *gcid, uint64_t file_size, uint8_t capability,
                             uint32_t address, uint16_t port, uint16_t second_port, uint8_t,
                             uint8_t source_kind)
{
    cm = cm_get_sub_manager(cm, file_index);
    if (cm == nullptr || !peer_enabled() || list_size(&cm->cdn_resources) >= cm_cdn_res_num())
        return 0;
    // CDN peers are not entered in the peer map, so duplicates are found by walking the list. It
    // holds servers too, hence the kind test before the address is compared.
    for (LIST_ITERATOR it = list_begin(&cm->cdn_resources); it != list_end(&cm->cdn_resources);
         it = list_next(it)) {
        auto *held = reinterpret_cast<RESOURCE *>(it->data);
        if (held->kind == RESOURCE_KIND_P2P && p2p_resource_has_address(held, address, port))
            return CM_ERR_DUPLICATE_PEER;
    }
    // CDN-manager and offline-service peers are known by address alone.
    static const char k_zero_id[OV_PEERID_LEN + 1] = "0000000000000000";
    if (source_kind == P2P_FROM_CDN_MANAGER || source_kind == P2P_FROM_VAVERI) {
        peer_id = k_zero_id;
        set_peer_capability(&capability, 0, 1, 0, 1, 1, 0, 0);
    }
    RESOURCE *resource = nullptr;
    if (p2p_resource_create(&resource, peer_id, gcid, static_cast<uint32_t>(file_size),
                            static_cast<uint32_t>(file_size >> 32), capability, address, port,
                            second_port, RESOURCE_LEVEL_CDN, source_kind) != 0)
        return 0;
    int ret = enter_cdn_list(cm, resource, nullptr, 0);
    if (ret != 0)
        return ret;
    // Other entries, such as a CDN-manager peer outside CDN mode, stay in the list without a pipe.
    if (source_kind == P2P_FROM_CDN_PEER || source_kind == P2P_FROM_VAVERI ||
        (source_kind == P2P_FROM_CDN_MANAGER && cm->cdn_mode == 1))
        return cm_create_cdn_pipe(cm, resource);
    return 0;
}

// Works on the manager it is given, without choosing a sub manager by file index.
int cm_add_bt_resource(CONNECT_MANAGER *cm, uint32_t address, uint16_t port, const uint8_t *peer_id)
{
    uint32_t hash = 0;
    int ret = bt_get_peer_hash_value(address, port, peer_id, &hash);
    if (ret != 0)
        return ret;
    if (is_known(&cm->peer_map, &cm->dropped_peer_map, hash))
        return CM_ERR_DUPLICATE_BT_PEER;
    RESOURCE *resource = nullptr;
    // Creation stands last so that the switch and the budget can refuse before anything is
    // allocated; each of the three refusals returns 0.
    if (!cm_settings()->enable_bt_download || !budget_allows(cm) ||
        bt_resource_create(&resource, address, port) != 0)
        return 0;
    return cm_add_peer_candidate(cm, resource, hash, false);
}

// eMule peers get no allowance beyond the global budget.
int cm_add_emule_resource(CONNECT_MANAGER *cm, uint32_t address, uint16_t port,
                          uint32_t server_address, uint16_t server_port)
{
    // Asked before the hash, so with the budget used up even a known peer returns 0 instead of the
    // duplicate error.
    if (!gcm_is_need_more_res())
        return 0;
    uint32_t hash = 0;
    // The server's address is not part of the hash: the same peer reported by a second server is a
    // duplicate.
    int ret = emule_get_peer_hash_value(address, port, &hash);
    if (ret != 0)
        return ret;
    if (is_known(&cm->peer_map, &cm->dropped_peer_map, hash))
        return CM_ERR_DUPLICATE_EMULE_PEER;
    RESOURCE *resource = nullptr;
    if (emule_resource_create(&resource, address, port, server_address, server_port) != 0)
        return 0;
    return cm_add_peer_candidate(cm, resource, hash, false);
}

namespace
{

// A pipe of ours on the same peer: a choked one gets its resource a short
// random retry wait; a connected one refuses the newcomer.
int check_pipes_on_peer(LIST *pipes, RESOURCE *resource)
{
    // The walk goes on after a match, so that every choked pipe on this peer gets its wait.
    int ret = 0;
    for (LIST_ITERATOR it = list_begin(pipes); it != list_end(pipes); it = list_next(it)) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        if (is_peer_res_equal(pipe->resource, resource) != 1)
            continue;
        // The cast to unsigned keeps the remainder within 0 to 8 even for a negative random
        // number.
        if (pipe->state == PIPE_STATE_CHOKED)
            pipe->resource->retry_wait = static_cast<uint32_t>(ov_rand()) % 9;
        // The range starts at the choked state, so a choked pipe refuses the newcomer as well. The
        // test relies on the order of the state values.
        if (pipe->state >= PIPE_STATE_CHOKED && pipe->state <= PIPE_STATE_FAILED)
            ret = CM_ERR_PEER_CONNECTED;
    }
    return ret;
}

// The newcomer replaces every idle record of the same peer, taking over
// what it lacks.
void replace_equal_peers(CONNECT_MANAGER *cm, LIST *list, RESOURCE *resource)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list);) {
        auto *old = reinterpret_cast<RESOURCE *>(it->data);
        // Fetched before the erase, after which the iterator can no longer be followed.
        LIST_ITERATOR next = list_next(it);
        if (is_peer_res_equal(old, resource) == 1) {
            if (p2p_resource_copy_lack_info(resource, old) != 0)
                resource->max_retries = old->max_retries;
            // Unlinked before it is destroyed, so the list does not keep the address of a
            // destroyed resource.
            list_erase(list, it);
            cm_destroy_resource(cm, old, false);
        }
        it = next;
    }
}

} // namespace

// Unlike the candidate adds, a failure here destroys neither the resource nor the pipe: both stay
// with the caller until 0 is returned.
int cm_add_passive_peer(CONNECT_MANAGER *cm, uint32_t file_index, RESOURCE *resource,
                        DATA_PIPE *pipe)
{
    if (!peer_enabled())
        return CM_ERR_PEER_DISABLED;
    if (cm == nullptr)
        return CM_ERR_NO_SUB_MANAGER;
    cm = cm_get_sub_manager(cm, file_index);
    if (cm == nullptr || !budget_allows(cm))
        return CM_ERR_PEER_DISABLED;
    // Both lists are walked before either result is tested; joining the calls with || would skip
    // the retry waits in the second list.
    int connecting = check_pipes_on_peer(&cm->connecting_peer_pipes, resource);
    int working = check_pipes_on_peer(&cm->working_peer_pipes, resource);
    if (connecting != 0 || working != 0)
        return CM_ERR_PEER_CONNECTED;
    LIST *lists[] = {&cm->peer_candidates, &cm->peer_standby, &cm->peer_retries,
                     &cm->peer_discards};
    for (LIST *list : lists)
        replace_equal_peers(cm, list, resource);
    int ret = list_push(&cm->peers_in_use, reinterpret_cast<uintptr_t>(resource));
    if (ret == 0)
        ret = list_push(&cm->working_peer_pipes, reinterpret_cast<uintptr_t>(pipe));
    if (ret != 0) {
        // The pipe's push comes last, so only the resource may need taking back out.
        cm_list_remove(&cm->peers_in_use, reinterpret_cast<uintptr_t>(resource));
        return ret;
    }
    // The pipe is tied to this manager only after both pushes succeeded, so a refused one keeps
    // the interface, owner and resource it came with.
    dp_set_pipe_interface(pipe, &cm->pipe_interface);
    pipe->owner = cm->owner;
    pipe->resource = resource;
    count_resource(cm);
    // The pipe already exists and is not created by this manager, so it is counted here by hand,
    // on the manager and on its resource.
    ++cm->pipe_count;
    ++resource->pipe_count;
    return 0;
}
