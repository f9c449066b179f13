/*
 * Computes MD4 digests of messages that may arrive in pieces. md4_initialize sets the starting
 * state, md4_update counts the bytes and absorbs them, and md4_finish pads the tail and writes the
 * state out. Both hand md4_blocks to the shared hash helpers, which apply it to 64-byte blocks.
 * The low six bits of the byte count tell how full the context's buffer is, so the count and the
 * buffer must stay in step.
 */
#include "ov_md4.h"

#include "ov_byte_order.h"
#include "ov_hash_block.h"
#include "ov_md5.h"

// Picks y where a bit of x is 1 and z where it is 0: for x = 1, z ^ (y ^ z) leaves y.
#define MD4_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The two terms of the majority never share a bit, so they can be added separately.
#define MD4_G(x, y, z) (((x) & (y)) + ((z) & ((x) ^ (y))))
#define MD4_H(x, y, z) ((x) ^ (y) ^ (z))

// Updates only a; the callers rotate the argument order, so four steps renew all four words.
#define MD4_STEP(f, a, b, c, d, x, k, s)                                                           \
    do {                                                                                           \
        (a) += f((b), (c), (d)) + (x) + (uint32_t)(k);                                             \
        (a) = ov_rotl32((a), (s));                                                                 \
    } while (0)

static void md4_blocks(uint32_t *state, const uint8_t *p, size_t count)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; count; --count, p += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = ov_load_le32(p + 4 * i);
        uint32_t aa = a, bb = b, cc = c, dd = d;

        for (int i = 0; i < 16; i += 4) {
            MD4_STEP(MD4_F, a, b, c, d, x[i], 0, 3);
            MD4_STEP(MD4_F, d, a, b, c, x[i + 1], 0, 7);
            MD4_STEP(MD4_F, c, d, a, b, x[i + 2], 0, 11);
            MD4_STEP(MD4_F, b, c, d, a, x[i + 3], 0, 19);
        }
        for (int i = 0; i < 4; ++i) {
            MD4_STEP(MD4_G, a, b, c, d, x[i], 0x5a827999, 3);
            MD4_STEP(MD4_G, d, a, b, c, x[i + 4], 0x5a827999, 5);
            MD4_STEP(MD4_G, c, d, a, b, x[i + 8], 0x5a827999, 9);
            MD4_STEP(MD4_G, b, c, d, a, x[i + 12], 0x5a827999, 13);
        }
        // The third round takes the words in bit-reversed index order: 0, 8, 4, 12, then 2, 10, 6,
        // 14, then 1, 9, 5, 13, then 3, 11, 7, 15.
        static const int order[4] = {0, 2, 1, 3};
        for (int k = 0; k < 4; ++k) {
            int i = order[k];
            MD4_STEP(MD4_H, a, b, c, d, x[i], 0x6ed9eba1, 3);
            MD4_STEP(MD4_H, d, a, b, c, x[i + 8], 0x6ed9eba1, 9);
            MD4_STEP(MD4_H, c, d, a, b, x[i + 4], 0x6ed9eba1, 11);
            MD4_STEP(MD4_H, b, c, d, a, x[i + 12], 0x6ed9eba1, 15);
        }

        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

void md4_initialize(MD4_CTX *ctx)
{
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void md4_update(MD4_CTX *ctx, const uint8_t *data, uint32_t len)
{
    // Taken before the count grows, because it describes the buffer as the previous call left it.
    uint32_t used = ctx->count[0] & 63;
    ctx->count[0] += len;
    // A sum smaller than len means the low word wrapped: 0xfffffff0 + 0x20 gives 0x10, so one is
    // carried into the high word.
    if (ctx->count[0] < len)
        ++ctx->count[1];
    ov_hash_absorb(ctx->state, ctx->buffer, used, data, len, md4_blocks);
}

void md4_finish(MD4_CTX *ctx, uint8_t digest[16])
{
    // The padding needs the length in bits, hence the shift by 3 on the joined 64-bit byte count.
    uint64_t bytes = ((uint64_t)ctx->count[1] << 32) | ctx->count[0];
    ov_hash_pad(ctx->state, ctx->buffer, ctx->count[0] & 63, bytes << 3, false, md4_blocks);
    Encode(digest, ctx->state, 16);
}
