// AES (FIPS-197) on single 16-byte blocks, and the passphrase form the manager
// API offers: AES-128 in ECB mode keyed by the MD5 of a passphrase, with PKCS#7
// padding. Callers chain blocks themselves.
#pragma once

#include <cstdint>

struct AES_CTX {
    uint32_t nb; // block size in words, always 4
    uint32_t nk; // key length in words: 4, 6 or 8
    uint32_t nr; // rounds: 10, 12 or 14
    uint8_t state[16];
    uint8_t key[32];
    uint8_t round_key[240];
};

// key_len is 16, 24 or 32; any other length is refused with 1624.
int aes_init(AES_CTX *ctx, uint32_t key_len, const uint8_t *key);
// One block each way; in and out may be the same buffer.
void aes_cipher(AES_CTX *ctx, const uint8_t in[16], uint8_t out[16]);
void aes_invcipher(AES_CTX *ctx, const uint8_t in[16], uint8_t out[16]);

// Encrypts len bytes into (len / 16 + 1) * 16 bytes of output, which must offer
// at least len + 16 bytes. *out_len is set to 0 first, then to the output length.
// 1624 for a null or empty passphrase, null data or output, a length of 0 or a
// short output; an allocation failure is returned as it came.
int ov_aes_encrypt(const char *passphrase, const uint8_t *data, uint32_t len, uint8_t *out,
                   uint32_t *out_len);
// Decrypts len bytes (a multiple of 16) and strips the padding, whose bytes must
// all equal the count (1 to 16). 1624 for the same bad arguments (output below
// len), -1 for a length that is not a multiple of 16 or bad padding.
int ov_aes_decrypt(const char *passphrase, const uint8_t *data, uint32_t len, uint8_t *out,
                   uint32_t *out_len);
