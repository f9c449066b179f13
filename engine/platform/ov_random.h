// Random bytes for the eMule obfuscation keys: a 128-bit state that is hashed
// with MD5 to give output 16 bytes at a time and then counted up. The state is
// seeded from the kernel's random source; no output is served before it has
// taken 512 seed bytes.
#pragma once

#include <cstdint>

enum : int {
    OV_ERR_NEED_RANDOM = 1032, // the structure has not been seeded yet
};

enum : uint32_t { RANDOM_SEED_BYTES = 512 };

struct R_RANDOM_STRUCT {
    uint32_t bytesNeeded;
    uint8_t state[16];
    uint32_t outputAvailable;
    uint8_t output[16];
};

// Clears the structure and seeds it with 512 bytes from getrandom. When the
// kernel cannot supply them the structure stays unseeded and 1032 is returned.
int R_RandomCreate(R_RANDOM_STRUCT *random);
// Mixes the MD5 of the bytes into the state (128-bit big-endian addition) and
// counts them against the seed bytes still needed.
void R_RandomUpdate(R_RANDOM_STRUCT *random, const uint8_t *block, uint32_t len);
// 1032 while seed bytes are still needed; otherwise 0 and len bytes.
int R_GenerateBytes(uint8_t *out, uint32_t len, R_RANDOM_STRUCT *random);
