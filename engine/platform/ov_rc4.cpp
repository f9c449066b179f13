/*
 * Runs the RC4 key schedule and keystream over one shared state: rc4_init_key must come first, and
 * successive rc4_crypt calls then continue the stream where the last one stopped, however the data
 * is split.
 */
#include "ov_rc4.h"

#include "ov_errors.h"

enum : uint32_t { RC4_DISCARD = 1024 };

int rc4_init_key(RC4_STATE *state, const uint8_t *key, uint32_t key_len)
{
    if (!key || !key_len)
        return OV_ERR_INVALID_ARGUMENT;
    for (int k = 0; k < 256; ++k)
        state->perm[k] = (uint8_t)k;
    uint8_t j = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        j = (uint8_t)(j + state->perm[k] + key[k % key_len]);
        uint8_t t = state->perm[k];
        state->perm[k] = state->perm[j];
        state->perm[j] = t;
    }
    // Both indices must be zero before the discard, which advances the generator from them.
    state->i = state->j = 0;
    rc4_crypt(nullptr, nullptr, RC4_DISCARD, state);
    return 0;
}

void rc4_crypt(const uint8_t *in, uint8_t *out, uint32_t len, RC4_STATE *state)
{
    uint8_t i = state->i, j = state->j;
    uint8_t *s = state->perm;
    for (uint32_t n = 0; n < len; ++n) {
        i = (uint8_t)(i + 1);
        j = (uint8_t)(j + s[i]);
        uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        if (in)
            out[n] = in[n] ^ s[(uint8_t)(s[i] + s[j])];
    }
    state->i = i;
    state->j = j;
}
