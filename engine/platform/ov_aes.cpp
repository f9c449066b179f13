/*
 * Encrypts and decrypts 16-byte AES blocks with substitution tables built at compile time, and
 * offers a passphrase form over whole buffers. aes_init must fill the context first: it expands
 * the key into round keys, which aes_cipher reads forwards and aes_invcipher backwards. Both work
 * in ctx->state, so one context cannot serve two calls at once. ov_aes_encrypt and ov_aes_decrypt
 * avoid that by building their own context on each call.
 */
#include "ov_aes.h"

#include <array>
#include <cstring>

#include "ov_errors.h"
#include "ov_md5.h"
#include "ov_mem.h"

namespace
{

// Needs n from 1 to 7. The shift is done in int and the cast drops the overflow: 0x81 by 1 gives
// 0x102 | 0x01, cut to 0x03.
constexpr uint8_t rotl8(uint8_t x, int n)
{
    return (uint8_t)((x << n) | (x >> (8 - n)));
}

// Doubles x in GF(2^8). A bit shifted out of the byte is folded back with 0x1b: 0x57 gives 0xae,
// and 0xae gives 0x5c ^ 0x1b = 0x47.
constexpr uint8_t xtime(uint8_t x)
{
    return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Adds up the doublings of a that match the set bits of b: for b = 14 that is 2a ^ 4a ^ 8a, so
// gmul(2, 14) is 4 ^ 8 ^ 16 = 0x1c.
constexpr uint8_t gmul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    for (; b; b >>= 1, a = xtime(a))
        if (b & 1)
            r ^= a;
    return r;
}

struct SBoxes {
    std::array<uint8_t, 256> fwd{};
    std::array<uint8_t, 256> inv{};
};

// Builds the S-box from its definition (multiplicative inverse in GF(2^8) and
// the affine map): p walks the group by multiplying by 3 while q walks it
// backwards by dividing by 3, so q is always p's inverse.
constexpr SBoxes make_sboxes()
{
    SBoxes s;
    uint8_t p = 1, q = 1;
    do {
        p = (uint8_t)(p ^ xtime(p));
        // These shifts divide q by 3. In the first pass q goes 0x01, 0x03, 0x0f, 0xff and then
        // 0xf6, the inverse of p = 3.
        q ^= (uint8_t)(q << 1);
        q ^= (uint8_t)(q << 2);
        q ^= (uint8_t)(q << 4);
        if (q & 0x80)
            q ^= 0x09;
        uint8_t x = (uint8_t)(q ^ rotl8(q, 1) ^ rotl8(q, 2) ^ rotl8(q, 3) ^ rotl8(q, 4));
        s.fwd[p] = x ^ 0x63;
    } while (p != 1);
    // Zero has no inverse and the walk never reaches it, so its entry is set by hand.
    s.fwd[0] = 0x63;
    for (int i = 0; i < 256; ++i)
        s.inv[s.fwd[i]] = (uint8_t)i;
    return s;
}

constexpr SBoxes kBoxes = make_sboxes();
static_assert(kBoxes.fwd[0x00] == 0x63 && kBoxes.fwd[0x53] == 0xed && kBoxes.fwd[0xff] == 0x16);

// Expands the key to 4 * (nr + 1) words, each the XOR of the word nk places back and a changed
// copy of the previous one. The longest key gives 60 words, which exactly fill the 240 bytes of
// round_key.
void KeyExpansion(AES_CTX *ctx)
{
    uint8_t *w = ctx->round_key;
    uint32_t nk = ctx->nk, total = ctx->nb * (ctx->nr + 1);
    memcpy(w, ctx->key, 4 * nk);
    uint8_t rcon = 1;
    for (uint32_t i = nk; i < total; ++i) {
        uint8_t t[4];
        memcpy(t, w + 4 * (i - 1), 4);
        if (i % nk == 0) {
            // Kept because t[0] is overwritten before t[3] needs it for the rotation.
            uint8_t first = t[0];
            t[0] = (uint8_t)(kBoxes.fwd[t[1]] ^ rcon);
            t[1] = kBoxes.fwd[t[2]];
            t[2] = kBoxes.fwd[t[3]];
            t[3] = kBoxes.fwd[first];
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Reached only with 32-byte keys (nk 8), for words 12, 20, 28 and so on: substituted,
            // but without rotation or round constant.
            for (int k = 0; k < 4; ++k)
                t[k] = kBoxes.fwd[t[k]];
        }
        for (int k = 0; k < 4; ++k)
            w[4 * i + k] = w[4 * (i - nk) + k] ^ t[k];
    }
}

void add_round_key(uint8_t *s, const uint8_t *rk)
{
    for (int i = 0; i < 16; ++i)
        s[i] ^= rk[i];
}

// The state is column-major as in the standard: byte r of column c is s[4c + r].
// ShiftRows moves row r left by r columns, so byte (r, c) comes from (r, c + r).
void sub_shift_rows(uint8_t *s)
{
    // A second buffer is needed because bytes move between columns: t[1] comes from s[5], which is
    // itself replaced.
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            t[4 * c + r] = kBoxes.fwd[s[4 * ((c + r) & 3) + r]];
    memcpy(s, t, 16);
}

void inv_sub_shift_rows(uint8_t *s)
{
    uint8_t t[16];
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            t[4 * ((c + r) & 3) + r] = kBoxes.inv[s[4 * c + r]];
    memcpy(s, t, 16);
}

void mix_columns(uint8_t *s)
{
    for (int c = 0; c < 4; ++c) {
        uint8_t *col = s + 4 * c;
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        uint8_t all = a0 ^ a1 ^ a2 ^ a3;
        // The column's own byte cancels out of the sum, leaving 2*a0 ^ 3*a1 ^ a2 ^ a3 with a
        // single doubling. The old bytes were saved because each row needs its neighbour
        // unchanged.
        col[0] ^= all ^ xtime(a0 ^ a1);
        col[1] ^= all ^ xtime(a1 ^ a2);
        col[2] ^= all ^ xtime(a2 ^ a3);
        col[3] ^= all ^ xtime(a3 ^ a0);
    }
}

void inv_mix_columns(uint8_t *s)
{
    for (int c = 0; c < 4; ++c) {
        uint8_t *col = s + 4 * c;
        uint8_t a[4] = {col[0], col[1], col[2], col[3]};
        // The factors 14, 11, 13 and 9 are the inverse of the matrix mix_columns applies.
        for (int r = 0; r < 4; ++r)
            col[r] = gmul(a[r], 14) ^ gmul(a[(r + 1) & 3], 11) ^ gmul(a[(r + 2) & 3], 13) ^
                     gmul(a[(r + 3) & 3], 9);
    }
}

// Key of the passphrase form: the MD5 of the passphrase's characters.
void passphrase_key(AES_CTX *ctx, const char *passphrase)
{
    uint8_t key[16];
    ov_md5_buffer((const uint8_t *)passphrase, (uint32_t)strlen(passphrase), key);
    aes_init(ctx, sizeof(key), key);
}

bool passphrase_args_ok(const char *passphrase, const uint8_t *data, uint32_t len,
                        const uint8_t *out)
{
    return passphrase && *passphrase && data && len && out;
}

} // namespace

int aes_init(AES_CTX *ctx, uint32_t key_len, const uint8_t *key)
{
    // Checked before the copy, so the key always fits the 32 bytes of ctx->key.
    if (key_len != 16 && key_len != 24 && key_len != 32)
        return OV_ERR_INVALID_ARGUMENT;
    ctx->nb = 4;
    ctx->nk = key_len / 4;
    ctx->nr = ctx->nk + 6;
    memcpy(ctx->key, key, key_len);
    KeyExpansion(ctx);
    return 0;
}

void aes_cipher(AES_CTX *ctx, const uint8_t in[16], uint8_t out[16])
{
    uint8_t *s = ctx->state;
    memcpy(s, in, 16);
    add_round_key(s, ctx->round_key);
    for (uint32_t round = 1; round < ctx->nr; ++round) {
        sub_shift_rows(s);
        mix_columns(s);
        add_round_key(s, ctx->round_key + 16 * round);
    }
    // The last round leaves out mix_columns, so it stands outside the loop.
    sub_shift_rows(s);
    add_round_key(s, ctx->round_key + 16 * ctx->nr);
    memcpy(out, s, 16);
}

void aes_invcipher(AES_CTX *ctx, const uint8_t in[16], uint8_t out[16])
{
    uint8_t *s = ctx->state;
    memcpy(s, in, 16);
    add_round_key(s, ctx->round_key + 16 * ctx->nr);
    for (uint32_t round = ctx->nr - 1; round > 0; --round) {
        inv_sub_shift_rows(s);
        // The key comes off before the columns are unmixed, as aes_cipher mixed them before adding
        // it; swapping the two would need different round keys.
        add_round_key(s, ctx->round_key + 16 * round);
        inv_mix_columns(s);
    }
    inv_sub_shift_rows(s);
    add_round_key(s, ctx->round_key);
    memcpy(out, s, 16);
}

int ov_aes_encrypt(const char *passphrase, const uint8_t *data, uint32_t len, uint8_t *out,
                   uint32_t *out_len)
{
    if (!out_len)
        return OV_ERR_INVALID_ARGUMENT;
    // *out_len brings in the room and takes back the length; clearing it now makes every later
    // failure report 0.
    uint32_t capacity = *out_len;
    *out_len = 0;
    // The limit on len comes before the sum, which could otherwise wrap to a small number and pass
    // the capacity test.
    if (!passphrase_args_ok(passphrase, data, len, out) || len > UINT32_MAX - 16 ||
        capacity < len + 16)
        return OV_ERR_INVALID_ARGUMENT;

    // The plain text is padded in a scratch copy, so data and out may overlap.
    uint32_t padded_len = (len / 16 + 1) * 16;
    uint8_t *padded = nullptr;
    int rc = ov_malloc(len + 16, (void **)&padded);
    if (rc)
        return rc;
    memcpy(padded, data, len);
    memset(padded + len, (int)(padded_len - len), padded_len - len);

    AES_CTX ctx;
    passphrase_key(&ctx, passphrase);
    for (uint32_t i = 0; i < padded_len; i += 16)
        aes_cipher(&ctx, padded + i, out + i);
    ov_free(padded);
    *out_len = padded_len;
    return 0;
}

int ov_aes_decrypt(const char *passphrase, const uint8_t *data, uint32_t len, uint8_t *out,
                   uint32_t *out_len)
{
    if (!out_len)
        return OV_ERR_INVALID_ARGUMENT;
    uint32_t capacity = *out_len;
    *out_len = 0;
    if (!passphrase_args_ok(passphrase, data, len, out) || capacity < len)
        return OV_ERR_INVALID_ARGUMENT;
    if (len % 16)
        return -1;

    AES_CTX ctx;
    passphrase_key(&ctx, passphrase);
    // Blocks are written to out before the padding is checked, so a refused text may leave bytes
    // there while *out_len stays 0.
    for (uint32_t i = 0; i < len; i += 16)
        aes_invcipher(&ctx, data + i, out + i);

    // Every padding byte must carry the count; anything else is not our cipher text.
    uint32_t count = out[len - 1];
    // The range is tested before count is subtracted; len is at least 16 here, so len - count
    // cannot wrap. With len 32 and count 12, bytes 20 to 31 are checked and 20 are reported.
    if (count < 1 || count > 16)
        return -1;
    for (uint32_t i = len - count; i < len; ++i)
        if (out[i] != count)
            return -1;
    *out_len = len - count;
    return 0;
}
