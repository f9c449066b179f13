// SHA-1 (FIPS 180-1): content ids and block checks. Finish re-initialises the
// context so that it can be reused at once.
//
// The compression is libcrypto's, which picks the processor's fastest code
// (SHA instructions, AVX2, SSSE3) when it loads; OPENSSL_ia32cap in the
// environment narrows that choice, e.g. ":~0x20000000" runs a processor
// with SHA instructions as one without them.
#pragma once

#include <cstdint>

#include <openssl/sha.h>

// A plain value: callers embed it in their records, copy it with = and
// allocate it by sizeof, so it holds the library's state itself rather than
// a handle to one (which an EVP context would be).
struct SHA1_CTX {
    SHA_CTX lib;
};

void sha1_initialize(SHA1_CTX *ctx);
void sha1_update(SHA1_CTX *ctx, const uint8_t *data, uint32_t len);
void sha1_finish(SHA1_CTX *ctx, uint8_t digest[20]);
