// Turns a hub's reply into calls: resources to the registered handlers, then
// the answer to the requester's callback. A requester that cancelled hears
// nothing more.
#include "ov_net.h"
#include "res_query_internal.h"

namespace
{

enum : uint8_t {
    SOURCE_TRACKER = 0,
    SOURCE_PEER_HUB = 1,
    SOURCE_PARTNER_CDN = 3,
};

enum : uint32_t {
    TRACKER_SIZE_UNKNOWN = 0xFFFFFFFFu,
    WAP_PEER_REQUIRED = 0x8000u, // a peer reachable through the operator's gateway
    WAP_PEER_REFUSED = 0x0001u,
    CDN_FAILED = 255,
};

// One pair of handlers serves the commands of every hub; while one is null, its resources are
// skipped but the requester's callback still gets its answer.
res_query_server_res_handler g_server_handler;
res_query_peer_res_handler g_peer_handler;

// What give_peer needs beside the peer record itself. It lives on the stack of answer_peers and is
// valid only during the parse.
struct PEER_CONTEXT {
    const RES_QUERY_CMD *cmd;
    const HUB_PEER_REPLY *reply; // null for tracker peers
    uint8_t source_kind;
};

// With high, splits a 64-bit size for the callbacks: 5368709120 (0x140000000) gives low 0x40000000
// and high 1.
uint32_t low(uint64_t v)
{
    return static_cast<uint32_t>(v);
}

uint32_t high(uint64_t v)
{
    return static_cast<uint32_t>(v >> 32);
}

void give_server(void *context, const HUB_SERVER_RECORD *s)
{
    const RES_QUERY_CMD *cmd = static_cast<const RES_QUERY_CMD *>(context);
    // Checked again for each server, because a handler may cancel its own requester while the list
    // is being given out. Cancelling only marks the command in flight and does not free it, so cmd
    // stays valid here.
    if (!cmd->cleared && g_server_handler)
        g_server_handler(cmd->requester, s->url, s->url_length, s->referrer, s->referrer_length, 0,
                         s->server_kind);
}

// Over the operator's gateway only peers that can be reached through it.
bool reachable(uint32_t capability)
{
    if ((ov_get_net_type() & OV_NET_TYPE_WAP) == 0)
        return true;
    // Both conditions must hold: 0x8000 passes, while 0x8001 and 0x0000 are refused.
    return (capability & WAP_PEER_REQUIRED) != 0 && (capability & WAP_PEER_REFUSED) == 0;
}

void give_peer(void *context, const HUB_PEER_RECORD *p)
{
    const PEER_CONTEXT *c = static_cast<const PEER_CONTEXT *>(context);
    if (c->cmd->cleared || !g_peer_handler || !reachable(p->capability))
        return;
    const uint8_t *gcid = c->reply ? c->reply->gcid : nullptr;
    // All bits set, so a tracker peer reports 0xFFFFFFFF for both halves of the size.
    uint64_t size = c->reply ? c->reply->file_size : ~0ull;
    // The handler gets only the low eight bits of the capability, 0x8012 arriving as 0x12, so the
    // gateway test above has to use the full value.
    g_peer_handler(c->cmd->requester, p->peer_id, gcid, low(size), high(size),
                   static_cast<uint8_t>(p->capability), p->ip, p->tcp_port, p->udp_port, p->extra,
                   c->source_kind);
}

// The command stores every callback under one generic type. Fn must be the type it was queued
// with, which the callers derive from the command id or the hub kind; calling through another type
// is undefined.
template <typename Fn> Fn callback_of(const RES_QUERY_CMD *cmd)
{
    return reinterpret_cast<Fn>(cmd->callback);
}

void answer_server(RES_QUERY_CMD *cmd, const uint8_t *body, uint32_t length, bool matches)
{
    auto cb = callback_of<res_query_shub_handler>(cmd);
    HUB_SERVER_REPLY r;
    // A first pass without callbacks only checks the body and fills r; a reply with the wrong
    // sequence number is not parsed and counts as failed.
    int ret = matches ? hub_parse_server_reply(body, length, &r, nullptr, nullptr) : -1;
    if (ret != 0) {
        cb(cmd->requester, -1, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, 0, 0, nullptr);
        return;
    }
    // Servers go out only once the whole reply has proved sound.
    if (!cmd->skip_resources)
        hub_parse_server_reply(body, length, &r, give_server, cmd);
    // A server handler may have cancelled the requester during the second pass.
    if (cmd->cleared)
        return;
    // The no-result flag is the inverse of the hub's result byte: result 0 gives 1, anything else
    // 0. The callback must copy the ids and suffix it wants to keep, since r and the receive
    // buffer do not outlast this answer.
    cb(cmd->requester, 0, r.result == 0 ? 1 : 0, low(r.file_size), high(r.file_size), r.cid, r.gcid,
       r.gcid_level, r.bcids, r.bcid_length, r.block_size, r.reply_byte, r.reply_word, r.suffix);
}

void answer_peers(RES_QUERY_CMD *cmd, uint32_t kind, const uint8_t *body, uint32_t length,
                  bool matches)
{
    HUB_PEER_REPLY r;
    const bool tracker = cmd->cmd_id == HUB_CMD_TRACKER_RES;
    // The context points at r while the parser is still filling it, so the parser must set the
    // group content id and size before it hands over the first peer.
    PEER_CONTEXT context = {cmd, tracker ? nullptr : &r,
                            tracker                   ? SOURCE_TRACKER
                            : kind == HUB_PARTNER_CDN ? SOURCE_PARTNER_CDN
                                                      : SOURCE_PEER_HUB};
    int ret = -1;
    if (matches)
        ret = tracker ? hub_parse_tracker_reply(body, length, &r, give_peer, &context)
                      : hub_parse_peer_reply(body, length, &r, give_peer, &context);
    if (cmd->cleared)
        return;
    if (tracker) {
        auto cb = callback_of<res_query_tracker_handler>(cmd);
        if (ret != 0)
            cb(cmd->requester, -1, 0, 0, 0);
        else
            cb(cmd->requester, 0, r.result, HUB_REQUERY_SECONDS, r.cookie);
    } else {
        auto cb = callback_of<res_query_phub_handler>(cmd);
        if (ret != 0)
            cb(cmd->requester, -1, 0, 0);
        else
            cb(cmd->requester, 0, r.result, HUB_REQUERY_SECONDS);
    }
}

void answer_bt_info(RES_QUERY_CMD *cmd, const uint8_t *body, uint32_t length, bool matches)
{
    auto cb = callback_of<res_query_bt_info_handler>(cmd);
    HUB_BT_INFO_REPLY r;
    int ret = matches ? hub_parse_bt_info_reply(body, length, &r) : -1;
    if (ret != 0)
        cb(cmd->requester, RES_QUERY_ERR_REPLY_TOO_LARGE, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr,
           0, 0, 0);
    else
        cb(cmd->requester, 0, r.result, r.has_info, low(r.file_size), high(r.file_size), r.cid,
           r.gcid, r.gcid_level, r.bcids, r.bcid_length, r.block_size, r.further);
}

// The reply command that belongs to a request. 0 means none is known; eMule replies return before
// this lookup and the CDN manager's take another path.
uint16_t reply_command(uint16_t cmd_id)
{
    switch (cmd_id) {
    case HUB_CMD_SERVER_RES:
        return HUB_CMD_SERVER_RES_REPLY;
    case HUB_CMD_PEER_RES:
        return HUB_CMD_PEER_RES_REPLY;
    case HUB_CMD_TRACKER_RES:
        return HUB_CMD_TRACKER_RES_REPLY;
    case HUB_CMD_BT_INFO:
        return HUB_CMD_BT_INFO_REPLY;
    default:
        return 0;
    }
}

// Passes on one address with the last flag 0; res_query_answer_cdn sends the closing call.
void give_cdn_entry(void *context, const char *ip, uint32_t port)
{
    const RES_QUERY_CMD *cmd = static_cast<const RES_QUERY_CMD *>(context);
    if (!cmd->cleared)
        callback_of<res_query_cdn_handler>(cmd)(0, cmd->requester, 0, 0, ip, port);
}

} // namespace

void res_query_set_resource_handlers(res_query_server_res_handler server,
                                     res_query_peer_res_handler peer)
{
    g_server_handler = server;
    g_peer_handler = peer;
}

// The result steers read_reply: 0 finishes the command, RES_QUERY_REPLY_NOTICE drops this packet
// and reads on, anything else closes the connection and retries. The packet is decrypted in place
// and length becomes the decrypted length, so the caller has to keep its own count of the bytes
// received.
int res_query_answer_reply(RES_QUERY_CMD *cmd, uint32_t kind, uint8_t *packet, uint32_t length)
{
    // A reply that cannot be read answers nothing; the command is retried.
    if (aes_decrypt(packet, &length) != 0)
        return RES_QUERY_ERR_BAD_REPLY;
    if (kind == HUB_EMULE) {
        if (!cmd->cleared)
            callback_of<res_query_emule_handler>(cmd)(0, packet, length, cmd->requester);
        return 0;
    }
    HUB_REPLY_HEAD head;
    if (hub_read_reply_head(kind, packet, length, &head) != 0)
        return RES_QUERY_ERR_BAD_REPLY;
    // Tested before the command comparison, which would otherwise turn a notice into a bad reply
    // and cost a retry.
    if (head.command == HUB_CMD_NOTICE)
        return RES_QUERY_REPLY_NOTICE;
    // Only the reply to the command in flight is read, so that no answer is
    // ever given to a callback of another kind.
    if (head.command != reply_command(cmd->cmd_id))
        return RES_QUERY_ERR_BAD_REPLY;
    // Still 0 for a cancelled command: its reply has been consumed, so the connection can carry
    // the next one.
    if (cmd->cleared)
        return 0;
    const uint32_t header = hub_uses_header_54(kind) ? HUB_HEADER_54_SIZE : HUB_HEADER_65_SIZE;
    const uint8_t *body = packet + header;
    // Unsigned, so this relies on hub_read_reply_head having refused a packet shorter than its
    // header.
    const uint32_t body_length = length - header;
    // A wrong sequence number is reported to the requester as a failed query, and the 0 returned
    // below means it is not retried.
    const bool matches = head.sequence == cmd->sequence;
    switch (cmd->cmd_id) {
    case HUB_CMD_SERVER_RES:
        answer_server(cmd, body, body_length, matches);
        break;
    case HUB_CMD_BT_INFO:
        answer_bt_info(cmd, body, body_length, matches);
        break;
    default:
        answer_peers(cmd, kind, body, body_length, matches);
        break;
    }
    return 0;
}

// read_cdn calls this with all the text received so far, and again after more bytes as long as the
// result is not 0. The closing call goes out only after a successful parse.
int res_query_answer_cdn(RES_QUERY_CMD *cmd, const char *text, uint32_t length)
{
    int ret = hub_parse_cdn_reply(text, length, give_cdn_entry, cmd);
    if (ret == 0 && !cmd->cleared)
        callback_of<res_query_cdn_handler>(cmd)(0, cmd->requester, 0, 1, nullptr, 0);
    return ret;
}

// Does not look at cleared: on_timer and network_error test it first. Both also detach the command
// from its device before calling, so a callback may queue a new query, and they free the command
// afterwards.
void res_query_answer_failure(const RES_QUERY_CMD *cmd)
{
    switch (cmd->cmd_id) {
    case HUB_CMD_SERVER_RES:
        callback_of<res_query_shub_handler>(cmd)(cmd->requester, -1, 0, 0, 0, nullptr, nullptr, 0,
                                                 nullptr, 0, 0, 0, 0, nullptr);
        break;
    case HUB_CMD_PEER_RES:
        callback_of<res_query_phub_handler>(cmd)(cmd->requester, -1, 0, 0);
        break;
    case HUB_CMD_TRACKER_RES:
        callback_of<res_query_tracker_handler>(cmd)(cmd->requester, -1, 0, 0, 0);
        break;
    case HUB_CMD_BT_INFO:
        callback_of<res_query_bt_info_handler>(cmd)(cmd->requester, RES_QUERY_ERR_FAILED, 0, 0, 0,
                                                    0, nullptr, nullptr, 0, nullptr, 0, 0, 0);
        break;
    case HUB_CMD_CDN_MANAGER:
        callback_of<res_query_cdn_handler>(cmd)(RES_QUERY_ERR_FAILED, cmd->requester, CDN_FAILED, 1,
                                                nullptr, 0);
        break;
    default: // the eMule hub
        callback_of<res_query_emule_handler>(cmd)(-1, nullptr, 0, cmd->requester);
        break;
    }
}
