// libcrypto's SHA-1 through its context-by-value entry points. OpenSSL 3
// marks them deprecated in favour of EVP, whose contexts live on the heap;
// they run the same compression code, and EVP adds a dispatch per update.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "ov_sha1.h"

void sha1_initialize(SHA1_CTX *ctx)
{
    SHA1_Init(&ctx->lib);
}

void sha1_update(SHA1_CTX *ctx, const uint8_t *data, uint32_t len)
{
    SHA1_Update(&ctx->lib, data, len);
}

void sha1_finish(SHA1_CTX *ctx, uint8_t digest[20])
{
    SHA1_Final(digest, &ctx->lib);
    SHA1_Init(&ctx->lib);
}
