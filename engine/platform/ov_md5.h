// MD5 (RFC 1321) under two sets of entry points: the engine's md5_* (finish
// re-initialises the context for reuse) and MD5Init/MD5Update/MD5Final used by
// the random-byte generator (final clears the whole context).
//
// The digest is libcrypto's, which picks the processor's fastest code.
#pragma once

#include <cstdint>

// MD5_CTX is libcrypto's context, a plain value as the engine's records
// need (embedded, copied with =): the engine's name for it is the same.
#include <openssl/md5.h>

void md5_initialize(MD5_CTX *ctx);
void md5_update(MD5_CTX *ctx, const uint8_t *data, uint32_t len);
void md5_finish(MD5_CTX *ctx, uint8_t digest[16]);

void MD5Init(MD5_CTX *ctx);
void MD5Update(MD5_CTX *ctx, const uint8_t *data, uint32_t len);
void MD5Final(uint8_t digest[16], MD5_CTX *ctx);

// MD5 of one buffer (through MD5Init/MD5Update/MD5Final).
void ov_md5_buffer(const uint8_t *data, uint32_t len, uint8_t digest[16]);

// Writes words little-endian (MD5's output order); len is in bytes, a multiple of 4.
void Encode(uint8_t *out, const uint32_t *words, uint32_t len);
