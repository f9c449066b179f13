#include "ov_sha1.h"

#include <atomic>

#include "ov_byte_order.h"
#include "ov_hash_block.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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
// The two terms of Maj never share a bit, so they can be added separately.
#define SHA1_MAJ(x, y, z) (((x) & (y)) + ((z) & ((x) ^ (y))))

// Five rounds rotate the roles of a..e back to where they started. The
// schedule word of round i is the input word for the first 16 rounds.
#define SHA1_WORD(i) ((i) < 16 ? w[(i)&15] : SHA1_W(i))
#define SHA1_FIVE(f, k, i)                                                                         \
    do {                                                                                           \
        SHA1_ROUND(f, k, a, b, c, d, e, SHA1_WORD(i));                                             \
        SHA1_ROUND(f, k, e, a, b, c, d, SHA1_WORD(i + 1));                                         \
        SHA1_ROUND(f, k, d, e, a, b, c, SHA1_WORD(i + 2));                                         \
        SHA1_ROUND(f, k, c, d, e, a, b, SHA1_WORD(i + 3));                                         \
        SHA1_ROUND(f, k, b, c, d, e, a, SHA1_WORD(i + 4));                                         \
    } while (0)

// Fully unrolled, so that every schedule index is a constant.
static void sha1_blocks(uint32_t *state, const uint8_t *p, size_t count)
{
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (; count; --count, p += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = ov_load_be32(p + 4 * i);
        uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;

        SHA1_FIVE(SHA1_CH, 0x5a827999, 0);
        SHA1_FIVE(SHA1_CH, 0x5a827999, 5);
        SHA1_FIVE(SHA1_CH, 0x5a827999, 10);
        SHA1_FIVE(SHA1_CH, 0x5a827999, 15);
        SHA1_FIVE(SHA1_PARITY, 0x6ed9eba1, 20);
        SHA1_FIVE(SHA1_PARITY, 0x6ed9eba1, 25);
        SHA1_FIVE(SHA1_PARITY, 0x6ed9eba1, 30);
        SHA1_FIVE(SHA1_PARITY, 0x6ed9eba1, 35);
        SHA1_FIVE(SHA1_MAJ, 0x8f1bbcdc, 40);
        SHA1_FIVE(SHA1_MAJ, 0x8f1bbcdc, 45);
        SHA1_FIVE(SHA1_MAJ, 0x8f1bbcdc, 50);
        SHA1_FIVE(SHA1_MAJ, 0x8f1bbcdc, 55);
        SHA1_FIVE(SHA1_PARITY, 0xca62c1d6, 60);
        SHA1_FIVE(SHA1_PARITY, 0xca62c1d6, 65);
        SHA1_FIVE(SHA1_PARITY, 0xca62c1d6, 70);
        SHA1_FIVE(SHA1_PARITY, 0xca62c1d6, 75);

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

#if defined(__x86_64__)
// The same compression on the processor's SHA instructions, four rounds per
// instruction. Group g covers rounds 4g to 4g + 3; the message words rotate
// through m[0..3] and the E values alternate between e[0] and e[1]. The first
// and last groups leave out the schedule steps whose words are not needed.
#define SHA1_NI_GROUP(g, msg2, msg1, mix)                                                          \
    do {                                                                                           \
        e[(g)&1] = _mm_sha1nexte_epu32(e[(g)&1], m[(g)&3]);                                        \
        e[((g) + 1) & 1] = abcd;                                                                   \
        if (msg2)                                                                                  \
            m[((g) + 1) & 3] = _mm_sha1msg2_epu32(m[((g) + 1) & 3], m[(g)&3]);                     \
        abcd = _mm_sha1rnds4_epu32(abcd, e[(g)&1], (g) / 5);                                       \
        if (msg1)                                                                                  \
            m[((g) + 3) & 3] = _mm_sha1msg1_epu32(m[((g) + 3) & 3], m[(g)&3]);                     \
        if (mix)                                                                                   \
            m[((g) + 2) & 3] = _mm_xor_si128(m[((g) + 2) & 3], m[(g)&3]);                          \
    } while (0)

__attribute__((target("sha,sse4.1"))) static void sha1_blocks_ni(uint32_t *state, const uint8_t *p,
                                                                 size_t count)
{
    const __m128i swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i *)state), 0x1b);
    __m128i e[2] = {_mm_set_epi32((int)state[4], 0, 0, 0), _mm_setzero_si128()};
    for (; count; --count, p += 64) {
        __m128i abcd_saved = abcd, e_saved = e[0], m[4];
        for (int i = 0; i < 4; ++i)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 16 * i)), swap);

        e[0] = _mm_add_epi32(e[0], m[0]);
        e[1] = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e[0], 0);
        SHA1_NI_GROUP(1, false, true, false);
        SHA1_NI_GROUP(2, false, true, true);
        SHA1_NI_GROUP(3, true, true, true);
        SHA1_NI_GROUP(4, true, true, true);
        SHA1_NI_GROUP(5, true, true, true);
        SHA1_NI_GROUP(6, true, true, true);
        SHA1_NI_GROUP(7, true, true, true);
        SHA1_NI_GROUP(8, true, true, true);
        SHA1_NI_GROUP(9, true, true, true);
        SHA1_NI_GROUP(10, true, true, true);
        SHA1_NI_GROUP(11, true, true, true);
        SHA1_NI_GROUP(12, true, true, true);
        SHA1_NI_GROUP(13, true, true, true);
        SHA1_NI_GROUP(14, true, true, true);
        SHA1_NI_GROUP(15, true, true, true);
        SHA1_NI_GROUP(16, true, true, true);
        SHA1_NI_GROUP(17, true, false, true);
        SHA1_NI_GROUP(18, true, false, false);
        SHA1_NI_GROUP(19, false, false, false);

        e[0] = _mm_sha1nexte_epu32(e[0], e_saved);
        abcd = _mm_add_epi32(abcd, abcd_saved);
    }
    _mm_storeu_si128((__m128i *)state, _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = (uint32_t)_mm_extract_epi32(e[0], 3);
}

static bool cpu_has_sha(void)
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1))
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}
#else
static bool cpu_has_sha(void)
{
    return false;
}
#define sha1_blocks_ni sha1_blocks
#endif

static std::atomic<ov_hash_blocks_fn> g_sha1_blocks{nullptr};

void sha1_set_cpu_extensions(bool enabled)
{
    g_sha1_blocks = enabled && cpu_has_sha() ? sha1_blocks_ni : sha1_blocks;
}

// The compression function for this processor, chosen on first use.
static ov_hash_blocks_fn sha1_compress(void)
{
    ov_hash_blocks_fn fn = g_sha1_blocks.load(std::memory_order_relaxed);
    if (!fn) {
        sha1_set_cpu_extensions(true);
        fn = g_sha1_blocks.load(std::memory_order_relaxed);
    }
    return fn;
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
    ov_hash_absorb(ctx->state, ctx->buffer, used, data, len, sha1_compress());
}

void sha1_finish(SHA1_CTX *ctx, uint8_t digest[20])
{
    uint64_t bytes = ((uint64_t)ctx->count[1] << 32) | ctx->count[0];
    ov_hash_pad(ctx->state, ctx->buffer, ctx->count[0] & 63, bytes << 3, true, sha1_compress());
    for (int i = 0; i < 5; ++i)
        ov_store_be32(digest + 4 * i, ctx->state[i]);
    sha1_initialize(ctx);
}
