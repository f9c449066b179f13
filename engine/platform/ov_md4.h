// MD4 (RFC 1320), used by the eMule code for its file and block hashes.
// Unlike md5_finish, md4_finish leaves the context as padding left it.
#pragma once

#include <cstdint>

struct MD4_CTX {
    uint32_t count[2]; // message length in bytes: low word, high word
    uint32_t state[4];
    uint8_t buffer[64];
};

void md4_initialize(MD4_CTX *ctx);
void md4_update(MD4_CTX *ctx, const uint8_t *data, uint32_t len);
void md4_finish(MD4_CTX *ctx, uint8_t digest[16]);
