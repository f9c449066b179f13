// BitTorrent helpers shared by the task, the peer handshake and the tracker
// announce: this process's peer id and the URL escaping of raw bytes.
#pragma once

#include <cstdint>

enum : uint32_t { BT_PEERID_LEN = 20 };

// Copies the 20-byte local peer id: "-UT3000-" and 12 bytes of a SHA-1 over
// the time and a random number, made the first time it is asked for and then
// kept for the life of the process. -1 when capacity is below 20.
int bt_get_local_peerid(char *out, uint32_t capacity);

// Escapes length bytes for a tracker query: digits and ASCII letters are
// copied, every other byte becomes "%" and two upper-case hex digits. No
// terminating zero; *capacity is reduced by the bytes written. A length of 0
// or less writes nothing and sets *capacity to 0. -1, with nothing written and
// *capacity unchanged, when the escaped text does not fit.
int bt_escape_string(const uint8_t *bytes, int32_t length, char *out, uint32_t *capacity);

// 1 when a peer id names the client family that speaks the 0xA0 to 0xA2
// messages ("-BC" or "exbc"), or the family whose ids begin with "-UT".
int bt_is_bitcomet_peer(const uint8_t *peer_id);
int bt_is_UT_peer(const uint8_t *peer_id);
