// The BitTorrent HTTP tracker announces inside the resource query module:
// queued from any number of tasks, run one at a time over an HTTP data pipe
// whose owner is this module, each reply read whole and then parsed, every
// peer handed to the registered handler. Engine thread only.
#pragma once

#include <cstdint>

// The announce's result: (requester, 0 or -1, or the error of a start that
// failed, and for a failure the words that say why: "the tracker host:port
// refused: its reason", "... answered HTTP 500" and the like, printable
// characters only; null for a success). The words live only for the call.
typedef void (*res_query_bt_tracker_handler)(uintptr_t requester, int32_t result,
                                             const char *why);
// Each announced peer: (requester, IPv4 address in network order, port).
typedef int32_t (*res_query_bt_res_handler)(uintptr_t requester, uint32_t ip, uint16_t port);

enum : uint32_t {
    BT_TRACKER_URL_SIZE = 1024, // the announce URL field, zero included
    BT_TRACKER_CMD_SIZE = 1024, // the request text, zero included
    BT_TRACKER_INFO_HASH_LEN = 20,
    BT_TRACKER_TICK_MS = 1000,
    // A reply is read whole before it is parsed; a tracker's answer to 200
    // wanted peers is a few KiB, so anything past this is not a tracker reply.
    BT_TRACKER_MAX_REPLY = 1024 * 1024,
    // The transport's TCP port setting and its default, announced while the
    // transport is not listening.
    BT_TRACKER_DEFAULT_TCP_PORT = 1080,
    // The words of a failed announce, zero included; a tracker's own reason
    // is cut to BT_TRACKER_REASON_SIZE, its host and port to 64 characters.
    BT_TRACKER_WHY_SIZE = 256,
    BT_TRACKER_REASON_SIZE = 128,
};

// Where an announce stands.
enum : int32_t {
    BT_TRACKER_NO_ANNOUNCE = -1, // none running (bt_tracker_get_running_status only)
    BT_TRACKER_WAITING = 0,      // waiting for the reply
    BT_TRACKER_PARSED = 1,       // the reply parsed, its peers handed over
    BT_TRACKER_FAILED = 2,
};

int init_bt_tracker(void);
int uninit_bt_tracker(void);

// -1 without callback or with a URL of 1024 characters or more, else 0. The
// announce starts at the next tick (or when the one before it finishes).
int res_query_bt_tracker(uintptr_t requester, res_query_bt_tracker_handler callback,
                         const char *announce_url, const uint8_t *info_hash);
// 1 when an announce of the requester is queued or running.
int res_query_bt_tracker_exist(uintptr_t requester);
// Drops the requester's announces without calling back.
int bt_tracker_cancel_query(uintptr_t requester);
int res_query_register_add_bt_res_handler(res_query_bt_res_handler handler);

// The announce request for url and the 20-byte info hash into buffer (zero
// ended); -1 when the URL does not parse or the text does not fit capacity.
int bt_tracker_build_query_cmd(const char *url, const uint8_t *info_hash, char *buffer,
                               uint32_t capacity, uint32_t *length);
// Parses one whole reply body: BT_TRACKER_PARSED with every peer handed to
// handler (when set), or BT_TRACKER_FAILED. A body shorter than the bencode
// reader's 16-byte minimum cannot be read and fails. A tracker that refused
// with a "failure reason" has it written into reason (when given, of
// BT_TRACKER_REASON_SIZE bytes) as printable text; reason is emptied otherwise.
int32_t bt_tracker_parse_reply(uintptr_t requester, char *body, uint32_t length,
                               res_query_bt_res_handler handler, char *reason);
// Copies length bytes of outside text into out (capacity bytes, zero ended)
// so that a terminal shows it as it stands: every byte outside printable
// ASCII becomes '?', and text too long ends in "...".
void bt_tracker_printable(const char *text, uint32_t length, char *out, uint32_t capacity);
// What the running announce will finish with at the next tick (a failed pipe
// counts as failed unless a reply was parsed before), or BT_TRACKER_NO_ANNOUNCE.
int32_t bt_tracker_get_running_status(void);
