// The resource query module: hub queries for every task of the core engine.
// One device per hub keeps a queue of commands, sends one at a time over one
// connection, retries failed commands and times out hanging ones; answers go
// to the registered resource handlers and then to the requester's callback.
// Engine thread only.
#pragma once

#include <cstdint>

#include "bt_tracker.h"
#include "dk_module.h"
#include "hub_protocol.h"

enum : uint32_t {
    RES_QUERY_HUB_COUNT = 7,
    RES_QUERY_RETRY_MS = 5000,
    RES_QUERY_REPLY_TIMEOUT_S = 50,
    RES_QUERY_RECV_BUFFER = 1024,
};

// What a server-hub query by content id carries in place of a group content
// id the task does not know yet.
inline constexpr char RES_QUERY_NO_GCID_TEXT[] = "http://127.0.0.1";

// Settings of server-hub queries, a negative value read as 0: the extra
// resources asked for ("res_query._bonus_res_num", 20) and the queries of
// one file ("res_query.max_query_shub_retry_count", 2).
uint32_t res_query_bonus_res_num(void);
uint32_t res_query_max_shub_queries(void);

// Query kinds of res_query_cancel beyond the hub kinds.
enum : uint32_t {
    RES_QUERY_CANCEL_BT_TRACKER = 6,
    RES_QUERY_CANCEL_DHT = 7,
    RES_QUERY_CANCEL_KAD = 8,
};

// Endpoints in the order server, peer, partner CDN, tracker, BitTorrent hub,
// CDN manager, eMule hub; an empty host means the hub is off.
enum : uint32_t { RES_QUERY_EMULE_HUB = 6 }; // the eMule hub's place among the endpoints
struct RES_QUERY_SETTING {
    HUB_ENDPOINT hubs[RES_QUERY_HUB_COUNT];
    uint32_t cmd_retry_times;
};

// Answer of a server-hub query: (requester, result (0, or -1 for a failed
// query), no-result flag, file size low and high words, content id, group
// content id, its level, block content ids and their length, block size,
// the reply's byte and word, file suffix).
typedef int32_t (*res_query_shub_handler)(uintptr_t requester, int32_t result, uint32_t no_result,
                                          uint32_t size_lo, uint32_t size_hi, const uint8_t *cid,
                                          const uint8_t *gcid, uint32_t gcid_level,
                                          const uint8_t *bcids, uint32_t bcid_length,
                                          uint32_t block_size, uint8_t reply_byte,
                                          uint32_t reply_word, const char *suffix);
// Peer hub: (requester, 0 or -1, the hub's result byte, re-query seconds 600).
typedef int32_t (*res_query_phub_handler)(uintptr_t requester, int32_t result, uint32_t hub_result,
                                          uint32_t requery_seconds);
// Tracker hub: as the peer hub, plus the cookie for the next query.
typedef int32_t (*res_query_tracker_handler)(uintptr_t requester, int32_t result,
                                             uint32_t hub_result, uint32_t requery_seconds,
                                             uint32_t cookie);
// BitTorrent hub: (requester, 0, 8195 or 8196, result byte, has-info, size
// low and high words, content id, group content id, gcid level, block content
// ids and their length, block size, further value).
typedef int32_t (*res_query_bt_info_handler)(uintptr_t requester, int32_t result,
                                             uint32_t hub_result, uint32_t has_info,
                                             uint32_t size_lo, uint32_t size_hi, const uint8_t *cid,
                                             const uint8_t *gcid, uint32_t gcid_level,
                                             const uint8_t *bcids, uint32_t bcid_length,
                                             uint32_t block_size, uint32_t further);
// eMule hub: (0 or -1, the decrypted reply packet and its length, requester).
typedef int32_t (*res_query_emule_handler)(int32_t result, const uint8_t *packet, uint32_t length,
                                           uintptr_t requester);
// CDN manager: each entry (0, requester, 0, 0, IP text, port), then the end
// (0, requester, 0, 1, null, 0); a failed query (8195, requester, 255, 1, null, 0).
typedef int32_t (*res_query_cdn_handler)(int32_t result, uintptr_t requester, uint32_t failed,
                                         uint32_t last, const char *ip, uint32_t port);

// Resource handlers, called before the requester's callback: every server of
// a server-hub answer, and every accepted peer of a peer-hub or tracker answer
// (source kind 1 peer hub, 3 partner CDN hub, 0 tracker: no group content id,
// size 0xFFFFFFFF 0xFFFFFFFF).
typedef int32_t (*res_query_server_res_handler)(uintptr_t requester, const char *url,
                                                uint32_t url_length, const char *referrer,
                                                uint32_t referrer_length, uint32_t origin,
                                                uint8_t server_kind);
typedef int32_t (*res_query_peer_res_handler)(uintptr_t requester, const char *peer_id,
                                              const uint8_t *gcid, uint32_t size_lo,
                                              uint32_t size_hi, uint8_t capability, uint32_t ip,
                                              uint16_t tcp_port, uint16_t udp_port, uint8_t extra,
                                              uint8_t source_kind);

int init_res_query_module(void);
int uninit_res_query_module(void);
// After the core engine thread is gone: every hub device forgets its socket.
int force_close_res_query_module_res(void);
// 1 when any hub or the CDN manager has a host set, so that a task may
// still learn of sources besides the ones it has; 0 when all are off.
int32_t res_query_any_hub_configured(void);
// The hubs' time-out check, run by the task manager's refresh.
int res_query_update_hub(void);
// The settings read at module start.
const RES_QUERY_SETTING *get_res_query_setting(void);

int res_query_register_add_resource_handler(res_query_server_res_handler server,
                                            res_query_peer_res_handler peer);

// Queries: 0 when queued (the answer comes through the callback), else the
// error of building or of starting the first command; 8194 without callback
// or id.
int res_query_shub_by_url(uintptr_t requester, res_query_shub_handler handler, const char *url,
                          const char *referrer, uint32_t task_flag, uint32_t resources_wanted,
                          uint32_t bonus_count, uint32_t query_counter);
int res_query_shub_by_cid(uintptr_t requester, res_query_shub_handler handler, const uint8_t *cid,
                          uint32_t size_lo, uint32_t size_hi, uint32_t gcid_flag, const char *text,
                          uint32_t task_flag, uint32_t resources_wanted, uint32_t bonus_count,
                          uint32_t query_counter, uint8_t reserved);
int res_query_phub(uintptr_t requester, res_query_phub_handler handler, const uint8_t *cid,
                   const uint8_t *gcid, uint64_t file_size, uint32_t bonus_count, uint32_t option);
// The count and the two zero fields are not sent.
int res_query_tracker(uintptr_t requester, res_query_tracker_handler handler, uint32_t cookie,
                      const uint8_t *gcid, uint64_t file_size, uint32_t peers_wanted,
                      uint32_t count, uint32_t zero1, uint32_t zero2);
int res_query_bt_info(uintptr_t requester, res_query_bt_info_handler handler,
                      const uint8_t *info_hash, uint32_t file_index, uint32_t flag,
                      uint32_t query_counter);
// The kind and the file size are not read.
int res_query_cdn_manager(uint32_t kind, const uint8_t *gcid, uint32_t size_lo, uint32_t size_hi,
                          res_query_cdn_handler handler, uintptr_t requester);
// A complete request (POST and enciphered packet, hub_wrap_packet) built by
// the eMule code, for the eMule hub (kind 5) only. The buffer is taken over
// and *buffer cleared, also when queuing fails.
int res_query_commit_request(uint32_t kind, uint32_t sequence, char **buffer, uint32_t length,
                             res_query_emule_handler handler, uintptr_t requester);
int res_query_aes_encrypt(uint8_t *packet, uint32_t *length);

// Kinds 0 to 5 and 9: the requester's commands on that hub (an answer in
// flight is dropped when it comes); 6 its tracker announces; 7 and 8 its DHT
// and Kad lookups. 0 when something was removed, -1 when nothing matched.
int res_query_cancel(uintptr_t requester, uint32_t kind);
// Every hub query of the requester.
int res_query_cancel_by_requester(uintptr_t requester);

// DHT and Kad lookups, passed to the DHT/Kad module.
int res_query_dht(uintptr_t requester, const uint8_t *info_hash);
int res_query_kad(uintptr_t requester, const uint8_t *file_hash, uint32_t size_lo,
                  uint32_t size_hi);
int res_query_add_dht_nodes(uintptr_t requester, void *nodes);
int res_query_add_kad_node(uint32_t ip, uint16_t port, uint8_t version);
int res_query_register_dht_res_handler(dht_res_handler handler);
int res_query_register_kad_res_handler(kad_res_handler handler);
