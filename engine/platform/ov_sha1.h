// SHA-1 (FIPS 180-1): content ids and block checks. Finish re-initialises the
// context so that it can be reused at once.
#pragma once

#include <cstdint>

struct SHA1_CTX {
    uint32_t state[5];
    uint32_t count[2]; // message length in bytes: low word, high word
    uint8_t buffer[64];
};

void sha1_initialize(SHA1_CTX *ctx);
void sha1_update(SHA1_CTX *ctx, const uint8_t *data, uint32_t len);
void sha1_finish(SHA1_CTX *ctx, uint8_t digest[20]);

// SHA-1 uses the processor's SHA instructions when it has them; tests turn
// them off to check the portable code too.
void sha1_set_cpu_extensions(bool enabled);
