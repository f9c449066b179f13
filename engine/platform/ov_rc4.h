// RC4 with a key schedule that throws away the first 1024 keystream bytes
// (the weak start of the stream), as the eMule obfuscation expects.
#pragma once

#include <cstdint>

struct RC4_STATE {
    uint8_t perm[256];
    uint8_t i;
    uint8_t j;
};

// 1624 for a null or empty key (the schedule needs at least one key byte).
int rc4_init_key(RC4_STATE *state, const uint8_t *key, uint32_t key_len);
// XORs len keystream bytes into out (in may equal out); a null in only
// advances the keystream and leaves out alone.
void rc4_crypt(const uint8_t *in, uint8_t *out, uint32_t len, RC4_STATE *state);
