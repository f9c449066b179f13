// libcrypto's MD5 through its context-by-value entry points (deprecated in
// OpenSSL 3 in favour of EVP, whose contexts live on the heap; the same
// compression code runs under both).
#define OPENSSL_SUPPRESS_DEPRECATED

#include "ov_md5.h"

#include <openssl/crypto.h>

#include "ov_byte_order.h"

void Encode(uint8_t *out, const uint32_t *words, uint32_t len)
{
    for (uint32_t i = 0; i + 4 <= len; i += 4)
        ov_store_le32(out + i, words[i / 4]);
}

void md5_initialize(MD5_CTX *ctx)
{
    MD5_Init(ctx);
}

void md5_update(MD5_CTX *ctx, const uint8_t *data, uint32_t len)
{
    MD5_Update(ctx, data, len);
}

void md5_finish(MD5_CTX *ctx, uint8_t digest[16])
{
    MD5_Final(digest, ctx);
    MD5_Init(ctx);
}

void MD5Init(MD5_CTX *ctx)
{
    MD5_Init(ctx);
}

void MD5Update(MD5_CTX *ctx, const uint8_t *data, uint32_t len)
{
    MD5_Update(ctx, data, len);
}

void MD5Final(uint8_t digest[16], MD5_CTX *ctx)
{
    MD5_Final(digest, ctx);
    // The context held key material of the random generator: leave nothing
    // behind (memset could be dropped as a dead store; this cannot).
    OPENSSL_cleanse(ctx, sizeof(*ctx));
}

void ov_md5_buffer(const uint8_t *data, uint32_t len, uint8_t digest[16])
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data, len);
    MD5Final(digest, &ctx);
}
