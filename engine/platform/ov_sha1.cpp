#include "ov_sha1.h"

#include "ov_byte_order.h"
#include "ov_hash_block.h"

// The message schedule is kept as a rolling window of 16 words.
#define SHA1_W(i)                                                                                  \
    (w[(i)&15] =                                                                                   \
         ov_rotl32(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))

#define SHA1_ROUND(f, k, a, b, c, d, e, wi)                                                        \
    do {                                                                                           \
        (e) += ov_rotl32((a), 5) + f((b), (c), (d)) + (uint32_t)(k) + (wi);                        \
        (b) = ov_rotl32((b), 30);                                                                  \
    } while (0)

#define SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))

// Five rounds rotate the roles of a..e back to where they started.
#define SHA1_FIVE(f, k, i, wexpr)                                                                  \
    do {                                                                                           \
        SHA1_ROUND(f, k, a, b, c, d, e, wexpr(i));                                                 \
        SHA1_ROUND(f, k, e, a, b, c, d, wexpr(i + 1));                                             \
        SHA1_ROUND(f, k, d, e, a, b, c, wexpr(i + 2));                                             \
        SHA1_ROUND(f, k, c, d, e, a, b, wexpr(i + 3));                                             \
        SHA1_ROUND(f, k, b, c, d, e, a, wexpr(i + 4));                                             \
    } while (0)

#define SHA1_W0(i) (w[i])

static void sha1_blocks(uint32_t *state, const uint8_t *p, size_t count)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (; count; --count, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = ov_load_be32(p + 4 * i);
        uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;

        SHA1_FIVE(SHA1_CH, 0x5a827999, 0, SHA1_W0);
        SHA1_FIVE(SHA1_CH, 0x5a827999, 5, SHA1_W0);
        SHA1_FIVE(SHA1_CH, 0x5a827999, 10, SHA1_W0);
        SHA1_ROUND(SHA1_CH, 0x5a827999, a, b, c, d, e, w[15]);
        SHA1_ROUND(SHA1_CH, 0x5a827999, e, a, b, c, d, SHA1_W(16));
        SHA1_ROUND(SHA1_CH, 0x5a827999, d, e, a, b, c, SHA1_W(17));
        SHA1_ROUND(SHA1_CH, 0x5a827999, c, d, e, a, b, SHA1_W(18));
        SHA1_ROUND(SHA1_CH, 0x5a827999, b, c, d, e, a, SHA1_W(19));
        for (int i = 20; i < 40; i += 5)
            SHA1_FIVE(SHA1_PARITY, 0x6ed9eba1, i, SHA1_W);
        for (int i = 40; i < 60; i += 5)
            SHA1_FIVE(SHA1_MAJ, 0x8f1bbcdc, i, SHA1_W);
        for (int i = 60; i < 80; i += 5)
            SHA1_FIVE(SHA1_PARITY, 0xca62c1d6, i, SHA1_W);

        a += aa;
        b += bb;
        c += cc;
        d += dd;
        e += ee;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
}

void sha1_initialize(SHA1_CTX *ctx)
{
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xc3d2e1f0;
    ctx->count[0] = ctx->count[1] = 0;
}

void sha1_update(SHA1_CTX *ctx, const uint8_t *data, uint32_t len)
{
    uint32_t used = ctx->count[0] & 63;
    ctx->count[0] += len;
    if (ctx->count[0] < len)
        ++ctx->count[1];
    ov_hash_absorb(ctx->state, ctx->buffer, used, data, len, sha1_blocks);
}

void sha1_finish(SHA1_CTX *ctx, uint8_t digest[20])
{
    uint64_t bytes = ((uint64_t)ctx->count[1] << 32) | ctx->count[0];
    ov_hash_pad(ctx->state, ctx->buffer, ctx->count[0] & 63, bytes << 3, true, sha1_blocks);
    for (int i = 0; i < 5; ++i)
        ov_store_be32(digest + 4 * i, ctx->state[i]);
    sha1_initialize(ctx);
}
