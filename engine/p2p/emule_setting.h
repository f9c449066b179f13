// The eMule module's switches and identity settings (engine settings store,
// a missing key keeps the default written at the reader), and what a peer's
// hello tags and user hash say about it.
#pragma once

#include <cstdint>

#include "emule_tag.h"

bool emule_enable_p2sp(void);
bool emule_enable_server(void);
bool emule_enable_obfuscation(void);
bool emule_enable_source_exchange(void);
bool emule_enable_kad(void);
bool emule_enable_galvor_tag(void);
// 1 with the address (network order) and port of the only server to use when
// "emule.server_ip" and a non-zero "emule.server_port" are set, else 0. The
// address is written as soon as the text is a valid address.
int emule_designate_server(uint32_t *ip, uint16_t *port);
// The 16-byte user hash stored Base64 under "emule.userid": 0, or -1 when
// none (or not 16 bytes) is stored.
int emule_get_user_id(uint8_t hash[EMULE_HASH_SIZE]);
int emule_set_user_id(const uint8_t hash[EMULE_HASH_SIZE]);

// Bits 8 to 11 and 12 to 15 of the peer's u32 tag 0xFA (misc options 1); 0
// when the tag is missing or not a u32.
uint32_t emule_peer_get_extended_requests_option(EMULE_TAG_LIST *hello_tags);
uint32_t emule_peer_get_source_exchange_option(EMULE_TAG_LIST *hello_tags);
// The client family that a user hash's bytes 5 and 14 mark: 0 eMule, 52, 10 or 54.
uint32_t emule_get_user_id_type(const uint8_t hash[EMULE_HASH_SIZE]);
