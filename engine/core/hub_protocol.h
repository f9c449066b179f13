// The packets of the resource hubs: the binary headers, each request and
// reply, the AES step that hides every body, the HTTP envelope that carries a
// request, and the CDN manager's plain GET and its reply text. All integers
// on the wire are little-endian; addresses are in network order.
#pragma once

#include <cstdint>

enum : int {
    RES_QUERY_ERR_BAD_REPLY = 8193,       // a reply field has a forbidden length, or ends early
    RES_QUERY_ERR_NO_CALLBACK = 8194,     // a query without callback or id
    RES_QUERY_ERR_FAILED = 8195,          // a BitTorrent hub or CDN manager command failed
    RES_QUERY_ERR_REPLY_TOO_LARGE = 8196, // also: a BitTorrent hub reply that does not parse
    RES_QUERY_ERR_TIMEOUT = 8197,         // a command timed out (retried)
};

// Hub kinds: they select the endpoint, the device and the packet header.
enum HUB_KIND : uint32_t {
    HUB_SERVER = 0,
    HUB_PEER = 1,
    HUB_PARTNER_CDN = 2,
    HUB_TRACKER = 3,
    HUB_BT = 4,
    HUB_EMULE = 5,
    HUB_CDN_MANAGER = 9,
};

enum : uint16_t {
    HUB_CMD_SERVER_RES = 2001,
    HUB_CMD_SERVER_RES_REPLY = 2002,
    HUB_CMD_PEER_RES = 59,
    HUB_CMD_PEER_RES_REPLY = 60,
    HUB_CMD_TRACKER_RES = 22,
    HUB_CMD_TRACKER_RES_REPLY = 236,
    HUB_CMD_BT_INFO = 4001,
    HUB_CMD_BT_INFO_REPLY = 4002,
    HUB_CMD_CDN_MANAGER = 5001, // the command id of the CDN manager's GET; never on the wire
    HUB_CMD_EMULE = 0,          // eMule hub requests are built by the eMule code
    HUB_CMD_NOTICE = 1006,      // accepted on any hub and dropped
    HUB_EMULE_INFO_COMMAND = 5001, // the eMule hub's file-information request on the wire
};

enum : uint32_t {
    HUB_VERSION_54 = 54,
    HUB_VERSION_65 = 65,
    HUB_HEADER_54_SIZE = 20,
    HUB_HEADER_65_SIZE = 13,
    HUB_CLEAR_PREFIX = 12, // version, sequence and length stay in clear
    HUB_MAX_REPLY = 1048576,
    HUB_CID_SIZE = 20,
    HUB_PEERID_SIZE = 16,
    HUB_URL_MAX = 1024,
    HUB_SUFFIX_MAX = 15,
    HUB_CDN_REPLY_MAX = 1024,
    HUB_HOST_SIZE = 64, // host text of at most 63 characters
    HUB_REQUERY_SECONDS = 600,
};

struct HUB_ENDPOINT {
    char host[HUB_HOST_SIZE]; // empty: the hub is not configured
    uint32_t port;
};

// Whether a hub speaks the version-54 header (server, BitTorrent, eMule hubs).
bool hub_uses_header_54(uint32_t kind);

// Forgets every request kind's sequence counter (module start).
void hub_reset_sequences(void);

// The AES step. The packet has 16 spare bytes behind *length; the body after
// offset 12 is padded (PKCS#7) and enciphered with the key MD5(first 8 bytes),
// and the length field at offset 8 rewritten. -1 when it would not fit.
int aes_encrypt(uint8_t *packet, uint32_t *length);
// A packet whose length is not 12 plus a multiple of 16 is clear text and
// left as it is; otherwise it is deciphered and its padding removed; -1 when
// the padding is wrong or no cipher block follows the clear prefix.
int aes_decrypt(uint8_t *packet, uint32_t *length);

// Request builders: packet, AES step and HTTP POST to the endpoint, in one
// buffer taken with ov_malloc (*buffer, *length); *sequence is the packet's
// sequence number. Any failure leaves nothing behind.
struct HUB_SERVER_QUERY {
    uint8_t flags;       // bit 0 a content id follows, bit 1 identity query, bit 2 text is a gcid
    const uint8_t *text; // URL, or the 20-byte group content id with bit 2
    uint32_t text_length;
    const uint8_t *cid; // 20 bytes with bit 0, else null
    uint64_t file_size;
    const char *origin_url;
    uint32_t resources_wanted;
    uint8_t bonus_count;
    uint32_t query_counter;
    uint8_t reserved;
    const char *referrer;
};
int build_query_server_res_cmd(const HUB_ENDPOINT *hub, const HUB_SERVER_QUERY *query,
                               char **buffer, uint32_t *length, uint32_t *sequence);

struct HUB_PEER_QUERY {
    const uint8_t *cid;  // 20 bytes
    const uint8_t *gcid; // 20 bytes
    uint64_t file_size;
    uint8_t bonus_count;
    uint8_t option; // 7 replaces it on a WAP connection
};
int build_query_peer_res_cmd(const HUB_ENDPOINT *hub, const HUB_PEER_QUERY *query, char **buffer,
                             uint32_t *length, uint32_t *sequence);

struct HUB_TRACKER_QUERY {
    uint32_t cookie;
    const uint8_t *gcid; // 20 bytes
    uint64_t file_size;
    uint8_t peers_wanted;
};
int build_query_tracker_res_cmd(const HUB_ENDPOINT *hub, const HUB_TRACKER_QUERY *query,
                                char **buffer, uint32_t *length, uint32_t *sequence);

int build_query_bt_info_cmd(const HUB_ENDPOINT *hub, const uint8_t *info_hash, uint32_t file_index,
                            uint32_t query_counter, uint8_t flag, char **buffer, uint32_t *length,
                            uint32_t *sequence);

// The CDN manager's GET (not enciphered).
int build_query_cdn_manager_info_cmd(const HUB_ENDPOINT *hub, const uint8_t *gcid, char **buffer,
                                     uint32_t *length, uint32_t *sequence);

// The eMule hub's file-information request (sequence 0) by the file's ed2k
// hash (16 bytes) and size.
int build_query_emule_info_cmd(const HUB_ENDPOINT *hub, const uint8_t *file_hash,
                               uint64_t file_size, char **buffer, uint32_t *length);

// Wraps an enciphered packet built elsewhere (the eMule code) in the POST.
int hub_wrap_packet(const HUB_ENDPOINT *hub, const uint8_t *packet, uint32_t packet_length,
                    char **buffer, uint32_t *length);

// ---- replies ----------------------------------------------------------------------------

// Framing of a reply in the receive buffer: HUB_FRAME_MORE until the HTTP head
// and the clear prefix arrived, then the reply's total (head included) in
// *total and the head's length in *head_length. RES_QUERY_ERR_REPLY_TOO_LARGE
// above 1 MiB, or the HTTP reader's error for a head that is not HTTP.
enum : int { HUB_FRAME_MORE = 1, HUB_FRAME_WAP_PAGE = 2 };
int hub_frame_reply(char *buffer, uint32_t received, uint32_t *head_length, uint32_t *total);

// The clear fields of a decrypted packet, by the hub that was asked.
struct HUB_REPLY_HEAD {
    uint32_t version;
    uint32_t sequence;
    uint32_t body_length;
    uint16_t command;
};
// -1 when the packet is shorter than its header.
int hub_read_reply_head(uint32_t kind, const uint8_t *packet, uint32_t length,
                        HUB_REPLY_HEAD *head);

struct HUB_SERVER_RECORD {
    const char *url; // not terminated
    uint32_t url_length;
    const char *referrer;
    uint32_t referrer_length;
    uint8_t server_kind; // 106: a CDN server
};
struct HUB_SERVER_REPLY {
    uint8_t result; // 0: the hub does not know the file
    uint64_t file_size;
    const uint8_t *cid; // null when absent
    const uint8_t *gcid;
    uint32_t block_size;
    uint32_t gcid_level;
    const uint8_t *bcids;
    uint32_t bcid_length;
    uint32_t reply_word; // the second of the five words
    uint8_t reply_byte;  // the second of the five bytes
    char suffix[HUB_SUFFIX_MAX + 1];
};
typedef void (*hub_server_visitor)(void *context, const HUB_SERVER_RECORD *server);
// The body of a 2002 reply (after the header). Servers go to the visitor
// (may be null) in order; callers that must not act on a reply that fails
// later parse twice. 0, or RES_QUERY_ERR_BAD_REPLY.
int hub_parse_server_reply(const uint8_t *body, uint32_t length, HUB_SERVER_REPLY *reply,
                           hub_server_visitor visitor, void *context);

struct HUB_PEER_RECORD {
    const char *peer_id; // 16 bytes
    uint32_t ip;         // network order
    uint16_t tcp_port;
    uint16_t udp_port;
    uint8_t extra; // handed to the caller
    uint32_t capability;
};
struct HUB_PEER_REPLY {
    uint8_t result; // non-zero: no peers
    uint64_t file_size;
    const uint8_t *gcid;
    uint32_t cookie; // tracker replies
};
typedef void (*hub_peer_visitor)(void *context, const HUB_PEER_RECORD *peer);
// 60 and 236 reply bodies. Peers go to the visitor as they are read, so
// those before a failing field have been handed over.
int hub_parse_peer_reply(const uint8_t *body, uint32_t length, HUB_PEER_REPLY *reply,
                         hub_peer_visitor visitor, void *context);
int hub_parse_tracker_reply(const uint8_t *body, uint32_t length, HUB_PEER_REPLY *reply,
                            hub_peer_visitor visitor, void *context);

struct HUB_BT_INFO_REPLY {
    uint8_t result;
    uint32_t has_info;
    uint64_t file_size;
    const uint8_t *cid;
    const uint8_t *gcid;
    uint32_t block_size;
    uint32_t gcid_level;
    uint32_t further;
    const uint8_t *bcids;
    uint32_t bcid_length;
};
int hub_parse_bt_info_reply(const uint8_t *body, uint32_t length, HUB_BT_INFO_REPLY *reply);

// The eMule hub's decrypted file-information reply, its 20-byte header
// included. has_info 0 (result byte 0, or no information): nothing more is
// read. Otherwise every id must be 20 bytes long; RES_QUERY_ERR_BAD_REPLY for
// any other length or a reply that ends early.
struct HUB_EMULE_INFO_REPLY {
    uint32_t has_info;
    const uint8_t *aich; // 20 bytes
    const uint8_t *hash_set;
    uint32_t hash_set_length;
    const uint8_t *cid;  // 20 bytes
    const uint8_t *gcid; // 20 bytes
};
int hub_parse_emule_info_reply(const uint8_t *packet, uint32_t length,
                               HUB_EMULE_INFO_REPLY *reply);

// The CDN manager's text: HUB_FRAME_MORE until both script markers are in
// it, else 0 after every entry went to the visitor (IP text, port).
typedef void (*hub_cdn_visitor)(void *context, const char *ip, uint32_t port);
int hub_parse_cdn_reply(const char *text, uint32_t length, hub_cdn_visitor visitor, void *context);
