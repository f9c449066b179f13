/*
 * Builds the query packets for the hubs and reads their replies. A packet builder gathers the
 * local peer's data, computes the exact body length, writes the fields in wire order and lets
 * finish_packet encipher the packet and put it in an HTTP POST; the CDN query is a plain HTTP
 * request with the id in its path. For a packet reply, hub_frame_reply finds its size, aes_decrypt
 * must run before hub_read_reply_head can read the command, and a parser then walks the body.
 * Parsed ids are pointers into the caller's bytes, which must outlive the reply record. The
 * sequence counters are shared by all queries and have no lock.
 */
#include "hub_protocol.h"

#include <cstring>

#include "http_request.h"
#include "http_response.h"
#include "ov_aes.h"
#include "ov_cursor.h"
#include "ov_device.h"
#include "ov_errors.h"
#include "ov_md5.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_peer.h"
#include "ov_reader.h"
#include "ov_string.h"
#include "ov_writer.h"
#include "p2p_modules.h"

namespace
{

// Each kind counts on its own; SEQ_KINDS is the number of counters and must stay last.
enum SEQUENCE_KIND : uint32_t { SEQ_SERVER, SEQ_PEER, SEQ_TRACKER, SEQ_BT, SEQ_CDN, SEQ_KINDS };

enum : uint32_t {
    AES_BLOCK = 16,
    PARTNER_ID_SIZE = 16,
    CDN_IP_MAX = 128,
    CDN_PORT_MAX = 8,
    URL_TEXT_MAX = 1023, // a server record's URL and referrer
    WAP_PEER_OPTION = 7,
};

uint32_t g_sequence[SEQ_KINDS];

// Answers the value before the increment, so the first query after a reset carries 0.
uint32_t next_sequence(SEQUENCE_KIND kind)
{
    return g_sequence[kind]++;
}

// ---- writing ------------------------------------------------------------------------------

void put_text(OV_WRITER *w, const char *text)
{
    ov_writer_lp(w, text, ov_strlen(text));
}

// An IPv4 address kept in network order goes out in that order.
void put_ip(OV_WRITER *w, uint32_t network_order)
{
    // This call goes round the writer's own helpers, so it has to respect an earlier error and
    // store its own in w->ret, which finish_packet tests.
    if (w->ret == 0)
        w->ret =
            ov_set_int32_to_bg(&w->at, &w->left, static_cast<int32_t>(ov_ntohl(network_order)));
}

// What every request tells about this peer.
struct LOCAL_PEER {
    char peer_id[OV_PEERID_LEN + 1];
    char partner_id[PARTNER_ID_SIZE];
    uint32_t partner_length;
    uint32_t ip;
    uint8_t capability;
};

void read_local_peer(LOCAL_PEER *peer)
{
    *peer = {};
    // An id that is not valid yet is still sent as it reads.
    get_peerid(peer->peer_id, sizeof peer->peer_id);
    get_partner_id(peer->partner_id, sizeof peer->partner_id);
    peer->partner_length = ov_strlen(peer->partner_id);
    peer->ip = ov_get_local_ip();
    peer->capability = get_peer_capability();
}

// The packet under construction: its buffer has the AES step's 16 spare bytes.
struct PACKET {
    // Owned by the packet from start_packet until finish_packet frees it, so a builder must not
    // return between the two.
    uint8_t *data;
    // Bytes in use without the spare ones; aes_encrypt raises it by the padding.
    uint32_t length;
    OV_WRITER w;
};

// body_length counts all that follows the three leading words, the rest of the header included: 8
// bytes (4 + 2 + 2) for header 54, or the 1 command byte otherwise. On failure there is nothing to
// free.
int start_packet(PACKET *p, uint32_t kind, uint16_t command, uint32_t body_length,
                 uint32_t sequence)
{
    p->length = HUB_CLEAR_PREFIX + body_length;
    void *mem = nullptr;
    // The padding adds 1 to 16 bytes, so one spare block is enough for aes_encrypt to work in
    // place.
    int ret = ov_malloc(p->length + AES_BLOCK, &mem);
    if (ret != 0)
        return ret;
    p->data = static_cast<uint8_t *>(mem);
    ov_writer_init(&p->w, reinterpret_cast<char *>(p->data), p->length);
    const bool v54 = hub_uses_header_54(kind);
    ov_writer_u32(&p->w, v54 ? HUB_VERSION_54 : HUB_VERSION_65);
    ov_writer_u32(&p->w, sequence);
    ov_writer_u32(&p->w, body_length);
    if (v54) {
        ov_writer_u32(&p->w, 0);
        ov_writer_u16(&p->w, 0);
        ov_writer_u16(&p->w, command);
    } else {
        ov_writer_u8(&p->w, static_cast<uint8_t>(command));
    }
    return 0;
}

// Checks that the fields filled the packet exactly, enciphers it and puts it
// in its POST; the packet buffer is freed either way.
int finish_packet(PACKET *p, const HUB_ENDPOINT *hub, char **buffer, uint32_t *length)
{
    // A body_length that is too small shows up as a writer error, one that is too large as bytes
    // left over. A builder whose sum and fields disagree therefore fails here and sends nothing.
    int ret = p->w.ret;
    if (ret == 0 && p->w.left != 0)
        ret = OV_ERR_INTERNAL;
    if (ret == 0 && aes_encrypt(p->data, &p->length) != 0)
        ret = OV_ERR_INTERNAL;
    // p->length is the enciphered length by now. hub_wrap_packet copies the bytes, which is why
    // the packet can be freed right after.
    if (ret == 0)
        ret = hub_wrap_packet(hub, p->data, p->length, buffer, length);
    ov_free(p->data);
    return ret;
}

// The key is the MD5 of the version and sequence, the first 8 bytes, which stay in clear so that
// the receiver can derive it too. The length word after them cannot be part of it, because
// aes_encrypt rewrites that word.
int make_key(const uint8_t *packet, AES_CTX *ctx)
{
    uint8_t key[16];
    ov_md5_buffer(packet, 8, key);
    return aes_init(ctx, sizeof key, key);
}

// ---- reading ------------------------------------------------------------------------------

// An IPv4 address sent in network order, kept in network order.
uint32_t get_ip(OV_READER *r)
{
    int32_t v = 0;
    // Reads through the raw cursor, so it keeps the reader's rule itself: after one failure
    // nothing more is read, and the error stays in r->ret.
    if (r->ret == 0)
        r->ret = ov_get_int32_from_bg(&r->at, &r->left, &v);
    return r->ret == 0 ? ov_htonl(static_cast<uint32_t>(v)) : 0;
}

// A length-prefixed field; *length gets its length.
const char *get_lp(OV_READER *r, uint32_t *length)
{
    *length = ov_reader_u32(r);
    return ov_reader_span(r, *length);
}

// A content id field that may be absent (length 0) or must be 20 bytes.
// Sets bad_length on any other length.
const uint8_t *get_cid(OV_READER *r, bool may_be_empty, bool *bad_length)
{
    // Null means absent or wrong, so callers must look at r->ret and bad_length before using the
    // result. bad_length is only ever set, never cleared, and one flag can gather several fields.
    uint32_t length = 0;
    const char *at = get_lp(r, &length);
    if (r->ret == 0 && length != HUB_CID_SIZE && !(may_be_empty && length == 0))
        *bad_length = true;
    return length == HUB_CID_SIZE ? reinterpret_cast<const uint8_t *>(at) : nullptr;
}

// A sub-reader over the next u32-length record; the outer reader moves past it.
OV_READER get_record(OV_READER *r)
{
    // The outer reader passes the whole record at once, so bytes a record holds beyond the fields
    // read here do no harm to the next one.
    uint32_t length = ov_reader_u32(r);
    const char *at = ov_reader_span(r, length);
    OV_READER sub; // a failed reader when the record is short
    ov_reader_init(&sub, at, length);
    return sub;
}

// Answers false when the record is malformed, which fails the whole reply; *skip drops just this
// record and lets the reading go on.
bool server_record(OV_READER *r, HUB_SERVER_RECORD *server, bool *skip)
{
    OV_READER rec = get_record(r);
    server->url = get_lp(&rec, &server->url_length);
    server->referrer = get_lp(&rec, &server->referrer_length);
    if (server->url_length > URL_TEXT_MAX || server->referrer_length > URL_TEXT_MAX)
        return false;
    ov_reader_span(&rec, 22); // flags and counters the engine does not use
    server->server_kind = ov_reader_u8(&rec);
    // A URL with an embedded zero is shorter than its length: skipped.
    *skip = rec.ret == 0 && memchr(server->url, 0, server->url_length) != nullptr;
    return rec.ret == 0;
}

const char *find(const char *text, uint32_t length, const char *pattern)
{
    // Same guard as any unsigned window search: a pattern longer than the text must not reach
    // length - n.
    uint32_t n = ov_strlen(pattern);
    for (uint32_t i = 0; n <= length && i <= length - n; ++i)
        if (ov_memcmp(text + i, pattern, n) == 0)
            return text + i;
    return nullptr;
}

} // namespace

// Decides the header layout for both directions. start_packet and hub_read_reply_head must agree
// on it, or the command and all that follows is read from the wrong place.
bool hub_uses_header_54(uint32_t kind)
{
    return kind == HUB_SERVER || kind == HUB_BT || kind == HUB_EMULE;
}

void hub_reset_sequences(void)
{
    for (uint32_t &s : g_sequence)
        s = 0;
}

// Enciphers everything after the clear prefix in place and updates *length. The buffer must have
// room for up to 16 bytes past *length.
int aes_encrypt(uint8_t *packet, uint32_t *length)
{
    if (packet == nullptr || length == nullptr || *length < HUB_CLEAR_PREFIX)
        return -1;
    uint32_t body = *length - HUB_CLEAR_PREFIX;
    // Always adds at least one byte: a body of 40 becomes 48 with 8 of padding, and a body of 32
    // becomes 48 with 16.
    uint32_t padded = (body / AES_BLOCK + 1) * AES_BLOCK;
    uint8_t pad = static_cast<uint8_t>(padded - body);
    AES_CTX ctx;
    if (make_key(packet, &ctx) != 0)
        return -1;
    uint8_t *start = packet + HUB_CLEAR_PREFIX;
    // Each padding byte holds the padding's length, which lets aes_decrypt learn from the last
    // byte how much to cut.
    ov_memset(start + body, pad, pad);
    // Each block is enciphered on its own and in place, with no chaining to the one before.
    for (uint32_t at = 0; at < padded; at += AES_BLOCK)
        aes_cipher(&ctx, start + at, start + at);
    // Replaces the plain body length written by start_packet with the padded one, so the field at
    // offset 8 matches the bytes that really follow the prefix.
    char *field = reinterpret_cast<char *>(packet + 8);
    int32_t left = 4;
    ov_set_int32_to_lt(&field, &left, static_cast<int32_t>(padded));
    *length = HUB_CLEAR_PREFIX + padded;
    return 0;
}

int aes_decrypt(uint8_t *packet, uint32_t *length)
{
    if (packet == nullptr || length == nullptr)
        return -1;
    // Padding makes an enciphered body a multiple of 16, so any other size is taken as clear text
    // and left unchanged with answer 0.
    if (*length < HUB_CLEAR_PREFIX || (*length - HUB_CLEAR_PREFIX) % AES_BLOCK != 0)
        return 0; // clear text
    // A bare prefix passes the test above with a body of 0, but has no last byte that could tell
    // the padding.
    if (*length == HUB_CLEAR_PREFIX)
        return -1;
    AES_CTX ctx;
    if (make_key(packet, &ctx) != 0)
        return -1;
    for (uint32_t at = HUB_CLEAR_PREFIX; at < *length; at += AES_BLOCK)
        aes_invcipher(&ctx, packet + at, packet + at);
    // After a 48-byte body whose last byte is 8, *length drops by 8. The length word inside the
    // packet keeps the padded value, so a parser should be given a size computed from *length.
    uint8_t pad = packet[*length - 1];
    if (pad < 1 || pad > AES_BLOCK)
        return -1;
    *length -= pad;
    return 0;
}

// On success *buffer is a new block with head and packet in one piece, which the caller owns; on
// failure *buffer and *length are not written.
int hub_wrap_packet(const HUB_ENDPOINT *hub, const uint8_t *packet, uint32_t packet_length,
                    char **buffer, uint32_t *length)
{
    char *head = nullptr;
    uint32_t capacity = 0, head_length = 0;
    // The body is appended here rather than handed to the request writer:
    // that writer guesses a form body from '=' and '&', which ciphertext can hold.
    int ret = http_create_request(&head, &capacity, "/", nullptr, hub->host, hub->port, nullptr,
                                  nullptr, nullptr, HTTP_NO_RANGE, 0, 0, 1, nullptr, 0,
                                  &head_length, 0, 0, packet_length);
    if (ret != 0)
        return ret;
    void *mem = nullptr;
    ret = ov_malloc(head_length + packet_length, &mem);
    if (ret == 0) {
        ov_memcpy(mem, head, head_length);
        ov_memcpy(static_cast<char *>(mem) + head_length, packet, packet_length);
        *buffer = static_cast<char *>(mem);
        *length = head_length + packet_length;
    }
    // The head has been copied or is of no use after a failed allocation, so it is freed either
    // way.
    ov_free(head);
    return ret;
}

int build_query_server_res_cmd(const HUB_ENDPOINT *hub, const HUB_SERVER_QUERY *q, char **buffer,
                               uint32_t *length, uint32_t *sequence)
{
    LOCAL_PEER me;
    read_local_peer(&me);
    // A null cid still takes its 4-byte length, written as 0, so the fields after it keep their
    // order.
    const uint32_t cid_length = q->cid ? static_cast<uint32_t>(HUB_CID_SIZE) : 0u;
    // 60 is 8 bytes of header 54, six length prefixes of 4 and 28 bytes of fixed fields. Adding or
    // dropping a field below must change this sum, or finish_packet fails.
    const uint32_t body = 60 + q->text_length + cid_length + ov_strlen(q->origin_url) +
                          OV_PEERID_LEN + ov_strlen(q->referrer) + me.partner_length;
    *sequence = next_sequence(SEQ_SERVER);
    PACKET p;
    int ret = start_packet(&p, HUB_SERVER, HUB_CMD_SERVER_RES, body, *sequence);
    if (ret != 0)
        return ret;
    ov_writer_u8(&p.w, q->flags);
    ov_writer_lp(&p.w, q->text, q->text_length);
    ov_writer_lp(&p.w, q->cid, cid_length);
    ov_writer_u64(&p.w, q->file_size);
    put_text(&p.w, q->origin_url);
    ov_writer_u32(&p.w, q->resources_wanted);
    ov_writer_u8(&p.w, q->bonus_count);
    ov_writer_lp(&p.w, me.peer_id, OV_PEERID_LEN);
    put_ip(&p.w, me.ip);
    ov_writer_u8(&p.w, me.capability);
    ov_writer_u32(&p.w, q->query_counter);
    ov_writer_u8(&p.w, q->reserved);
    put_text(&p.w, q->referrer);
    ov_writer_lp(&p.w, me.partner_id, me.partner_length);
    ov_writer_u32(&p.w, get_product_flag());
    return finish_packet(&p, hub, buffer, length);
}

int build_query_peer_res_cmd(const HUB_ENDPOINT *hub, const HUB_PEER_QUERY *q, char **buffer,
                             uint32_t *length, uint32_t *sequence)
{
    LOCAL_PEER me;
    read_local_peer(&me);
    // 62 is the command byte, four length prefixes of 4 and 45 bytes of fixed fields. Both ids are
    // counted at full size, so unlike the server query neither may be absent.
    const uint32_t body = 62 + OV_PEERID_LEN + 2 * HUB_CID_SIZE + me.partner_length;
    const bool wap = (ov_get_net_type() & OV_NET_TYPE_WAP) != 0;
    *sequence = next_sequence(SEQ_PEER);
    PACKET p;
    int ret = start_packet(&p, HUB_PEER, HUB_CMD_PEER_RES, body, *sequence);
    if (ret != 0)
        return ret;
    ov_writer_lp(&p.w, me.peer_id, OV_PEERID_LEN);
    ov_writer_lp(&p.w, q->cid, HUB_CID_SIZE);
    ov_writer_u64(&p.w, q->file_size);
    ov_writer_lp(&p.w, q->gcid, HUB_CID_SIZE);
    ov_writer_u32(&p.w, me.capability);
    put_ip(&p.w, me.ip);
    ov_writer_u32(&p.w, 0);
    ov_writer_u8(&p.w, q->bonus_count);
    // On a WAP network the caller's option is replaced by the fixed one.
    ov_writer_u8(&p.w, wap ? static_cast<uint8_t>(WAP_PEER_OPTION) : q->option);
    ov_writer_u64(&p.w, 0);
    ov_writer_u32(&p.w, get_p2p_capability());
    ov_writer_u32(&p.w, 0);
    ov_writer_u16(&p.w, 0);
    ov_writer_u8(&p.w, 1);
    ov_writer_lp(&p.w, me.partner_id, me.partner_length);
    ov_writer_u32(&p.w, get_product_flag());
    return finish_packet(&p, hub, buffer, length);
}

int build_query_tracker_res_cmd(const HUB_ENDPOINT *hub, const HUB_TRACKER_QUERY *q, char **buffer,
                                uint32_t *length, uint32_t *sequence)
{
    LOCAL_PEER me;
    read_local_peer(&me);
    // 71 is the command byte, three length prefixes of 4 and 58 bytes of fixed fields, the two
    // ports included.
    const uint32_t body = 71 + HUB_CID_SIZE + OV_PEERID_LEN + me.partner_length;
    *sequence = next_sequence(SEQ_TRACKER);
    PACKET p;
    int ret = start_packet(&p, HUB_TRACKER, HUB_CMD_TRACKER_RES, body, *sequence);
    if (ret != 0)
        return ret;
    ov_writer_u32(&p.w, q->cookie);
    ov_writer_u8(&p.w, 1);
    ov_writer_lp(&p.w, q->gcid, HUB_CID_SIZE);
    ov_writer_u64(&p.w, q->file_size);
    ov_writer_lp(&p.w, me.peer_id, OV_PEERID_LEN);
    put_ip(&p.w, me.ip);
    ov_writer_u16(&p.w, ptl_get_local_tcp_port());
    ov_writer_u8(&p.w, q->peers_wanted);
    ov_writer_u32(&p.w, 0);
    ov_writer_u8(&p.w, 0);
    ov_writer_u64(&p.w, 0);
    ov_writer_u32(&p.w, me.capability);
    ov_writer_u32(&p.w, 0);
    ov_writer_u32(&p.w, 0);
    ov_writer_u16(&p.w, 0);
    ov_writer_u32(&p.w, get_p2p_capability());
    ov_writer_u16(&p.w, ptl_get_local_udp_port());
    ov_writer_u8(&p.w, 1);
    ov_writer_lp(&p.w, me.partner_id, me.partner_length);
    ov_writer_u32(&p.w, get_product_flag());
    return finish_packet(&p, hub, buffer, length);
}

int build_query_bt_info_cmd(const HUB_ENDPOINT *hub, const uint8_t *info_hash, uint32_t file_index,
                            uint32_t query_counter, uint8_t flag, char **buffer, uint32_t *length,
                            uint32_t *sequence)
{
    LOCAL_PEER me;
    read_local_peer(&me);
    *sequence = next_sequence(SEQ_BT);
    PACKET p;
    // The leading 8 is the rest of header 54, each 4 is a length prefix, and 9 is the file index,
    // the counter and the flag.
    int ret = start_packet(&p, HUB_BT, HUB_CMD_BT_INFO,
                           8 + 4 + OV_PEERID_LEN + 4 + HUB_CID_SIZE + 9, *sequence);
    if (ret != 0)
        return ret;
    ov_writer_lp(&p.w, me.peer_id, OV_PEERID_LEN);
    ov_writer_lp(&p.w, info_hash, HUB_CID_SIZE);
    ov_writer_u32(&p.w, file_index);
    ov_writer_u32(&p.w, query_counter);
    ov_writer_u8(&p.w, flag);
    return finish_packet(&p, hub, buffer, length);
}

int build_query_emule_info_cmd(const HUB_ENDPOINT *hub, const uint8_t *file_hash,
                               uint64_t file_size, char **buffer, uint32_t *length)
{
    enum : uint32_t { ED2K_HASH_SIZE = 16, QUERY_FLAG = 1 };
    LOCAL_PEER me;
    read_local_peer(&me);
    PACKET p;
    // The sequence is a constant 0: this query uses no counter, so there is no number for the
    // caller to match a reply with.
    int ret = start_packet(&p, HUB_EMULE, HUB_EMULE_INFO_COMMAND,
                           8 + 4 + OV_PEERID_LEN + 4 + ED2K_HASH_SIZE + 8 + 4 + 4 + 4, 0);
    if (ret != 0)
        return ret;
    ov_writer_lp(&p.w, me.peer_id, OV_PEERID_LEN);
    ov_writer_lp(&p.w, file_hash, ED2K_HASH_SIZE);
    ov_writer_u64(&p.w, file_size);
    ov_writer_u32(&p.w, QUERY_FLAG);
    ov_writer_u32(&p.w, 0); // no extra bytes
    ov_writer_u32(&p.w, 0);
    return finish_packet(&p, hub, buffer, length);
}

int build_query_cdn_manager_info_cmd(const HUB_ENDPOINT *hub, const uint8_t *gcid, char **buffer,
                                     uint32_t *length, uint32_t *sequence)
{
    static const char prefix[] = "/getCdnresource_common?ver=2000&gcid=";
    // sizeof prefix already counts a terminator, so there is room for the 40 hex digits and a
    // closing zero, which the initializer supplies.
    char path[sizeof prefix + 2 * HUB_CID_SIZE] = {};
    ov_memcpy(path, prefix, sizeof prefix - 1);
    str2hex(gcid, HUB_CID_SIZE, path + sizeof prefix - 1, 2 * HUB_CID_SIZE);
    *sequence = next_sequence(SEQ_CDN);
    uint32_t capacity = 0;
    *buffer = nullptr;
    int ret =
        http_create_request(buffer, &capacity, path, nullptr, hub->host, hub->port, nullptr,
                            nullptr, nullptr, HTTP_NO_RANGE, 0, 0, 0, nullptr, 0, length, 0, 0, 0);
    // On failure nothing is left for the caller to free; on success the caller owns *buffer.
    if (ret != 0 && *buffer != nullptr) {
        ov_free(*buffer);
        *buffer = nullptr;
    }
    return ret;
}

// ---- replies ----------------------------------------------------------------------------

int hub_frame_reply(char *buffer, uint32_t received, uint32_t *head_length, uint32_t *total)
{
    // Only a view of the caller's buffer. It must not go through http_reset_respn_header, which
    // would hand that buffer to the head pool.
    HTTP_RESPONSE_HEADER h = {};
    h.raw = buffer;
    h.size = received;
    h.received = received;
    int ret = http_parse_header(&h);
    // An incomplete head is no error: the caller reads more and calls again with the longer
    // buffer. An answer of 0 tells only that *total is known, so the caller still has to wait
    // until that many bytes are there.
    if (ret == HTTP_READ_MORE)
        return HUB_FRAME_MORE;
    if (ret != 0)
        return ret;
    *head_length = static_cast<uint32_t>(h.body_start - buffer);
    // Tested before the packet's size, because a prompt page is not a packet and its bytes must
    // not be read as a length.
    if ((ov_get_net_type() & OV_NET_TYPE_WAP) != 0 && is_cmwap_prompt_page(buffer, *head_length))
        return HUB_FRAME_WAP_PAGE;
    if (h.body_bytes < HUB_CLEAR_PREFIX)
        return HUB_FRAME_MORE;
    OV_READER r;
    // Offset 8 is the body length word, which stays in clear, so a reply can be framed before it
    // is deciphered.
    ov_reader_init(&r, reinterpret_cast<const uint8_t *>(h.body_start) + 8, 4);
    // Summed in 64 bits, as a length word near 0xFFFFFFFF would wrap in 32 and slip under the
    // limit. With a head of 150, a prefix of 12 and a body of 48 the whole is 210.
    uint64_t whole = static_cast<uint64_t>(*head_length) + HUB_CLEAR_PREFIX + ov_reader_u32(&r);
    if (whole > HUB_MAX_REPLY)
        return RES_QUERY_ERR_REPLY_TOO_LARGE;
    *total = static_cast<uint32_t>(whole);
    return 0;
}

int hub_read_reply_head(uint32_t kind, const uint8_t *packet, uint32_t length, HUB_REPLY_HEAD *head)
{
    OV_READER r;
    ov_reader_init(&r, packet, length);
    head->version = ov_reader_u32(&r);
    head->sequence = ov_reader_u32(&r);
    head->body_length = ov_reader_u32(&r);
    if (hub_uses_header_54(kind)) {
        // Passes the 4-byte and 2-byte words that start_packet writes as zeros before the command.
        ov_reader_span(&r, 6);
        head->command = ov_reader_u16(&r);
    } else {
        head->command = ov_reader_u8(&r);
    }
    return r.ret != 0 ? -1 : 0;
}

// The visitor runs while the list is being read, before the tail is checked, so it may have seen
// servers even when the answer is an error. The record and its texts point into body.
int hub_parse_server_reply(const uint8_t *body, uint32_t length, HUB_SERVER_REPLY *reply,
                           hub_server_visitor visitor, void *context)
{
    *reply = {};
    OV_READER r;
    ov_reader_init(&r, body, length);
    reply->result = ov_reader_u8(&r);
    // Result 0 is the short form: one word, followed by a second one when the first is 1, and then
    // nothing more. Leftover bytes make it a bad reply.
    if (r.ret == 0 && reply->result == 0) {
        if (ov_reader_u32(&r) == 1)
            ov_reader_u32(&r);
        return r.ret != 0 || r.left != 0 ? RES_QUERY_ERR_BAD_REPLY : 0;
    }
    bool bad_length = false;
    reply->file_size = ov_reader_u64(&r);
    reply->cid = get_cid(&r, true, &bad_length);
    ov_reader_u64(&r);
    uint32_t count = ov_reader_u32(&r);
    // The r.ret test ends the loop at the first short read, so a count larger than the data cannot
    // keep it running.
    for (uint32_t i = 0; i < count && r.ret == 0; ++i) {
        HUB_SERVER_RECORD server;
        bool skip = false;
        if (!server_record(&r, &server, &skip))
            return RES_QUERY_ERR_BAD_REPLY;
        if (!skip && visitor)
            visitor(context, &server);
    }
    ov_reader_u8(&r);
    reply->gcid = get_cid(&r, true, &bad_length);
    reply->block_size = ov_reader_u32(&r);
    reply->gcid_level = ov_reader_u32(&r);
    ov_reader_u8(&r);
    reply->bcids = reinterpret_cast<const uint8_t *>(get_lp(&r, &reply->bcid_length));
    // Block content ids come 20 bytes each; a torn list would check the
    // wrong bytes against the wrong blocks.
    bad_length = bad_length || reply->bcid_length % HUB_CID_SIZE != 0;
    ov_reader_span(&r, 4);
    ov_reader_u32(&r);
    reply->reply_word = ov_reader_u32(&r);
    ov_reader_span(&r, 3 * 4 + 1 + 4 + 1);
    reply->reply_byte = ov_reader_u8(&r);
    ov_reader_span(&r, 3);
    uint32_t suffix_length = 0;
    const char *suffix = get_lp(&r, &suffix_length);
    bad_length = bad_length || suffix_length > HUB_SUFFIX_MAX;
    ov_reader_span(&r, 4 + 1 + 1);
    // Must stand before the copy: it covers both a suffix too long for its array and a suffix
    // pointer from a failed read.
    if (r.ret != 0 || bad_length)
        return RES_QUERY_ERR_BAD_REPLY;
    ov_memcpy(reply->suffix, suffix, suffix_length);
    reply->suffix[suffix_length] = '\0';
    return 0;
}

int hub_parse_peer_reply(const uint8_t *body, uint32_t length, HUB_PEER_REPLY *reply,
                         hub_peer_visitor visitor, void *context)
{
    *reply = {};
    OV_READER r;
    ov_reader_init(&r, body, length);
    reply->result = ov_reader_u8(&r);
    // The sense is the reverse of the server reply: here any result but 0 ends the body, and 0 is
    // followed by the list.
    if (r.ret == 0 && reply->result != 0)
        return r.left != 0 ? RES_QUERY_ERR_BAD_REPLY : 0;
    bool bad_length = false;
    // The id itself is not kept, but a wrong length still fails the reply.
    get_cid(&r, true, &bad_length);
    reply->file_size = ov_reader_u64(&r);
    reply->gcid = get_cid(&r, false, &bad_length);
    ov_reader_u8(&r);
    uint32_t count = ov_reader_u32(&r);
    if (r.ret != 0 || bad_length)
        return RES_QUERY_ERR_BAD_REPLY;
    // No r.ret test is needed here: when the outer reader runs dry, get_record gives a failed
    // sub-reader and the check in the loop returns.
    for (uint32_t i = 0; i < count; ++i) {
        OV_READER rec = get_record(&r);
        HUB_PEER_RECORD peer = {};
        uint32_t id_length = 0;
        peer.peer_id = get_lp(&rec, &id_length);
        uint32_t skipped = 0;
        get_lp(&rec, &skipped);
        peer.ip = get_ip(&rec);
        peer.tcp_port = ov_reader_u16(&rec);
        // One byte left after the TCP port marks the short record, whose capability is a single
        // byte and whose udp_port and extra stay 0. Otherwise 8 more bytes are read: port, two
        // single bytes and a 4-byte capability.
        if (rec.left == 1) {
            peer.capability = ov_reader_u8(&rec);
        } else {
            peer.udp_port = ov_reader_u16(&rec);
            peer.extra = ov_reader_u8(&rec);
            ov_reader_u8(&rec);
            peer.capability = ov_reader_u32(&rec);
        }
        if (rec.ret != 0 || id_length != HUB_PEERID_SIZE)
            return RES_QUERY_ERR_BAD_REPLY;
        if (visitor)
            visitor(context, &peer);
    }
    ov_reader_u32(&r);
    ov_reader_u16(&r);
    return r.ret != 0 ? RES_QUERY_ERR_BAD_REPLY : 0;
}

// Unlike the peer reply, the result does not change how the body is read, so the caller has to
// look at reply->result. The peers also stand in the body directly, without a record length around
// each.
int hub_parse_tracker_reply(const uint8_t *body, uint32_t length, HUB_PEER_REPLY *reply,
                            hub_peer_visitor visitor, void *context)
{
    *reply = {};
    OV_READER r;
    ov_reader_init(&r, body, length);
    reply->result = ov_reader_u8(&r);
    uint32_t count = ov_reader_u32(&r);
    for (uint32_t i = 0; i < count && r.ret == 0; ++i) {
        HUB_PEER_RECORD peer = {};
        uint32_t id_length = ov_reader_u32(&r);
        // The id is read at its fixed size whatever the prefix says. A differing prefix fails the
        // reply below, before the visitor sees the peer.
        peer.peer_id = ov_reader_span(&r, HUB_PEERID_SIZE);
        peer.ip = get_ip(&r);
        peer.tcp_port = ov_reader_u16(&r);
        peer.udp_port = ov_reader_u16(&r);
        peer.extra = ov_reader_u8(&r);
        ov_reader_u8(&r);
        peer.capability = ov_reader_u32(&r);
        if (r.ret != 0 || id_length != HUB_PEERID_SIZE)
            return RES_QUERY_ERR_BAD_REPLY;
        if (visitor)
            visitor(context, &peer);
    }
    ov_reader_u32(&r);
    reply->cookie = ov_reader_u32(&r);
    ov_reader_u16(&r);
    return r.ret != 0 ? RES_QUERY_ERR_BAD_REPLY : 0;
}

int hub_parse_bt_info_reply(const uint8_t *body, uint32_t length, HUB_BT_INFO_REPLY *reply)
{
    *reply = {};
    OV_READER r;
    ov_reader_init(&r, body, length);
    reply->result = ov_reader_u8(&r);
    if (r.ret == 0 && reply->result != 0)
        reply->has_info = ov_reader_u32(&r);
    if (r.ret != 0)
        return RES_QUERY_ERR_BAD_REPLY;
    // A success without data: only result and has_info count, and the ids stay null.
    if (reply->result == 0 || reply->has_info == 0)
        return 0;
    bool bad_length = false;
    reply->file_size = ov_reader_u64(&r);
    reply->cid = get_cid(&r, false, &bad_length);
    reply->gcid = get_cid(&r, true, &bad_length);
    reply->block_size = ov_reader_u32(&r);
    reply->gcid_level = ov_reader_u32(&r);
    reply->further = ov_reader_u32(&r);
    reply->bcids = reinterpret_cast<const uint8_t *>(get_lp(&r, &reply->bcid_length));
    bad_length = bad_length || reply->bcid_length % HUB_CID_SIZE != 0;
    // On an error the record may be partly filled, so it must not be used.
    return r.ret != 0 || bad_length ? RES_QUERY_ERR_BAD_REPLY : 0;
}

// Takes the whole deciphered packet, not just the body as the other parsers do, and steps over the
// header itself.
int hub_parse_emule_info_reply(const uint8_t *packet, uint32_t length, HUB_EMULE_INFO_REPLY *reply)
{
    *reply = {};
    if (packet == nullptr || length < HUB_HEADER_54_SIZE)
        return RES_QUERY_ERR_BAD_REPLY;
    OV_READER r;
    ov_reader_init(&r, packet + HUB_HEADER_54_SIZE, length - HUB_HEADER_54_SIZE);
    uint8_t result = ov_reader_u8(&r);
    if (r.ret == 0 && result != 0)
        reply->has_info = ov_reader_u32(&r);
    if (r.ret != 0)
        return RES_QUERY_ERR_BAD_REPLY;
    // Both cases answer 0 with has_info 0. The result byte is not stored, so has_info is what
    // tells the caller whether the ids are there.
    if (result == 0 || reply->has_info == 0) {
        reply->has_info = 0;
        return 0;
    }
    bool bad_length = false;
    reply->aich = get_cid(&r, false, &bad_length);
    reply->hash_set = reinterpret_cast<const uint8_t *>(get_lp(&r, &reply->hash_set_length));
    reply->cid = get_cid(&r, false, &bad_length);
    reply->gcid = get_cid(&r, false, &bad_length);
    // The values are dropped, but reading them makes a reply that is cut short here fail.
    for (int i = 0; i < 3; ++i)
        ov_reader_u32(&r);
    // The record is cleared again, so no pointer into a torn reply is left behind.
    if (r.ret != 0 || bad_length) {
        *reply = {};
        return RES_QUERY_ERR_BAD_REPLY;
    }
    return 0;
}

int hub_parse_cdn_reply(const char *text, uint32_t length, hub_cdn_visitor visitor, void *context)
{
    const char *end_script = find(text, length, "</script>");
    // Until both script tags have arrived the list may be incomplete, so nothing is visited and
    // the caller is asked to read more. Each later call scans from the start.
    if (find(text, length, "<script>") == nullptr || end_script == nullptr)
        return HUB_FRAME_MORE;
    // An entry reads {ip:"X",port:80} and gives the visitor "X" and 80. The sizeof - 1 below
    // leaves out each pattern's terminator.
    static const char first[] = "{ip:\"", second[] = "\",port:", third[] = "}";
    const char *at = text;
    const char *const stop = text + length;
    for (;;) {
        const char *m1 = find(at, static_cast<uint32_t>(stop - at), first);
        const char *ip = m1 ? m1 + sizeof first - 1 : nullptr;
        const char *m2 = ip ? find(ip, static_cast<uint32_t>(stop - ip), second) : nullptr;
        const char *port = m2 ? m2 + sizeof second - 1 : nullptr;
        const char *m3 = port ? find(port, static_cast<uint32_t>(stop - port), third) : nullptr;
        // Ends the walk when no whole entry is left, or when the next one would close only after
        // the script's end.
        if (m3 == nullptr || m3 > end_script)
            return 0;
        uint32_t ip_length = static_cast<uint32_t>(m2 - ip);
        uint32_t port_length = static_cast<uint32_t>(m3 - port);
        // Keeps the copies inside the two local arrays. An oversized field ends the whole walk,
        // not just this entry, and the entries already visited stand.
        if (ip_length > CDN_IP_MAX || port_length > CDN_PORT_MAX)
            return 0;
        char ip_text[CDN_IP_MAX + 1] = {}, port_text[CDN_PORT_MAX + 1] = {};
        ov_memcpy(ip_text, ip, ip_length);
        ov_memcpy(port_text, port, port_length);
        // Called without a null test, so this parser needs a visitor. ip_text is a local array:
        // the visitor has to copy what it wants to keep.
        visitor(context, ip_text, static_cast<uint32_t>(ov_atoi(port_text)));
        at = m3 + sizeof third - 1;
    }
}
