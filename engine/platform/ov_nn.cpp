/*
 * Does the arithmetic for a modular power on multi-digit natural numbers. NN_Decode turns a byte
 * string into digits and NN_Encode turns digits back. In between, NN_ModExp drives nn_mod_mult,
 * which forms a double-length product with NN_Mult and keeps only the remainder from NN_Div. The
 * work is done in fixed-size arrays on the stack, so nothing is allocated and no state is shared
 * between calls. Results are built in those arrays and copied out last, which lets an output be
 * the same array as an input; NN_ModExp relies on that.
 */
#include "ov_nn.h"

#include <cstring>

enum : uint32_t { NN_DIGIT_BITS = 32 };

// The length check matters when out is null: memset with a null pointer is undefined even for zero
// bytes.
void R_memset(void *out, int value, uint32_t len)
{
    if (len)
        memset(out, value, len);
}

void R_memcpy(void *out, const void *in, uint32_t len)
{
    if (len)
        memcpy(out, in, len);
}

// Number of significant digits (0 for zero).
static uint32_t nn_digits(const NN_DIGIT *a, uint32_t digits)
{
    // Testing digits first keeps a[digits - 1] from being read once the count reaches 0.
    while (digits && !a[digits - 1])
        --digits;
    return digits;
}

void NN_Decode(NN_DIGIT *a, uint32_t digits, const uint8_t *b, uint32_t len)
{
    uint32_t i = 0;
    // A signed 64-bit index can reach -1, which ends the loops and also covers len 0.
    int64_t j = (int64_t)len - 1;
    // Bytes are taken from the end of the string, four to a digit. For the bytes 01 02 03 04 05,
    // a[0] becomes 0x02030405 and a[1] becomes 0x01.
    for (; i < digits && j >= 0; ++i) {
        NN_DIGIT t = 0;
        for (uint32_t u = 0; j >= 0 && u < NN_DIGIT_BITS; --j, u += 8)
            t |= (NN_DIGIT)b[j] << u;
        a[i] = t;
    }
    for (; i < digits; ++i)
        a[i] = 0;
}

void NN_Encode(uint8_t *a, uint32_t len, const NN_DIGIT *b, uint32_t digits)
{
    int64_t j = (int64_t)len - 1;
    // Fills from the last byte backwards. Digit 0x01020304 with len 6 gives 00 00 01 02 03 04;
    // with len 2 only 03 04 remain, so the high bytes are dropped.
    for (uint32_t i = 0; i < digits && j >= 0; ++i) {
        NN_DIGIT t = b[i];
        for (uint32_t u = 0; j >= 0 && u < NN_DIGIT_BITS; --j, u += 8)
            a[j] = (uint8_t)(t >> u);
    }
    for (; j >= 0; --j)
        a[j] = 0;
}

void NN_Mult(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, uint32_t digits)
{
    NN_DIGIT t[2 * NN_MAX_DIGITS] = {};
    if (digits <= NN_MAX_DIGITS) {
        for (uint32_t i = 0; i < digits; ++i) {
            uint64_t carry = 0;
            for (uint32_t k = 0; k < digits; ++k) {
                // Cannot overflow: the largest value is (2^32 - 1)^2 + 2 * (2^32 - 1), which is
                // exactly 2^64 - 1.
                uint64_t p = (uint64_t)b[i] * c[k] + t[i + k] + carry;
                t[i + k] = (NN_DIGIT)p;
                carry = p >> 32;
            }
            // Earlier rows reached at most index i + digits - 1, so this slot is still zero and
            // can be assigned instead of added to.
            t[i + digits] = (NN_DIGIT)carry;
        }
    }
    R_memcpy(a, t, 2 * digits * sizeof(NN_DIGIT));
}

// Knuth's long division (algorithm D) on a normalised divisor.
void NN_Div(NN_DIGIT *a, NN_DIGIT *b, const NN_DIGIT *c, uint32_t c_digits, const NN_DIGIT *d,
            uint32_t d_digits)
{
    NN_DIGIT q[2 * NN_MAX_DIGITS] = {};
    NN_DIGIT u[2 * NN_MAX_DIGITS + 1] = {};
    NN_DIGIT v[NN_MAX_DIGITS] = {};
    // An oversized operand is treated as having no digits, which keeps the loops below inside
    // their arrays.
    uint32_t n = d_digits <= NN_MAX_DIGITS ? nn_digits(d, d_digits) : 0;
    uint32_t m = c_digits <= 2 * NN_MAX_DIGITS ? nn_digits(c, c_digits) : 0;

    if (n && m >= n) {
        // Shifts the divisor until its top bit is set, which keeps each quotient estimate close to
        // the true digit. A top digit of 1 gives a shift of 31. nn_digits made sure this digit is
        // not zero, for which __builtin_clz is undefined. The dividend is shifted by the same
        // amount, so the quotient is unchanged; shift 0 is handled apart because shifting a 32-bit
        // value by 32 is undefined.
        int shift = __builtin_clz(d[n - 1]);
        for (uint32_t i = n - 1; i > 0; --i)
            v[i] = shift ? (d[i] << shift) | (d[i - 1] >> (32 - shift)) : d[i];
        v[0] = d[0] << shift;
        u[m] = shift ? c[m - 1] >> (32 - shift) : 0;
        for (uint32_t i = m - 1; i > 0; --i)
            u[i] = shift ? (c[i] << shift) | (c[i - 1] >> (32 - shift)) : c[i];
        u[0] = c[0] << shift;

        for (int64_t j = (int64_t)(m - n); j >= 0; --j) {
            // Estimates the quotient digit from the top two remaining digits, then lowers it while
            // the next divisor digit shows it is too large. Once rhat needs more than 32 bits the
            // test can no longer succeed, and rhat << 32 would lose bits.
            uint64_t num = ((uint64_t)u[j + n] << 32) | u[j + n - 1];
            uint64_t qhat = num / v[n - 1], rhat = num % v[n - 1];
            while (qhat >> 32 || (n > 1 && qhat * v[n - 2] > ((rhat << 32) | u[j + n - 2]))) {
                --qhat;
                rhat += v[n - 1];
                if (rhat >> 32)
                    break;
            }
            // u[j .. j+n] -= qhat * v, tracking the borrow in a signed word.
            int64_t k = 0, t;
            for (uint32_t i = 0; i < n; ++i) {
                uint64_t p = qhat * v[i];
                t = (int64_t)u[i + j] - k - (int64_t)(p & 0xffffffffu);
                u[i + j] = (NN_DIGIT)t;
                // t >> 32 is negative when the subtraction went below zero, so subtracting it adds
                // the borrow to the high half of p.
                k = (int64_t)(p >> 32) - (t >> 32);
            }
            t = (int64_t)u[j + n] - k;
            u[j + n] = (NN_DIGIT)t;
            q[j] = (NN_DIGIT)qhat;
            if (t < 0) { // qhat was one too large: add the divisor back
                --q[j];
                uint64_t carry = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    uint64_t s = (uint64_t)u[i + j] + v[i] + carry;
                    u[i + j] = (NN_DIGIT)s;
                    carry = s >> 32;
                }
                // This last carry cancels the borrow left in the top digit.
                u[j + n] += (NN_DIGIT)carry;
            }
        }
        // Undo the normalisation of the remainder.
        for (uint32_t i = 0; i < n; ++i)
            u[i] = shift ? (u[i] >> shift) | (u[i + 1] << (32 - shift)) : u[i];
        for (uint32_t i = n; i <= m; ++i)
            u[i] = 0;
    } else if (n) { // dividend below the divisor: quotient 0, remainder the dividend
        R_memcpy(u, c, m * sizeof(NN_DIGIT));
    }

    // Results beyond the working sizes are zero, so the outputs are always set.
    if (a) {
        R_memset(a, 0, c_digits * sizeof(NN_DIGIT));
        // An m-digit dividend and an n-digit divisor give at most m - n + 1 quotient digits; the
        // memset before has cleared the rest.
        R_memcpy(a, q, (m >= n && n ? m - n + 1 : 0) * sizeof(NN_DIGIT));
    }
    if (b) {
        R_memset(b, 0, d_digits * sizeof(NN_DIGIT));
        R_memcpy(b, u, (n ? (m < n ? m : n) : 0) * sizeof(NN_DIGIT));
    }
}

// a = b * c mod d, all of `digits` digits.
static void nn_mod_mult(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, const NN_DIGIT *d,
                        uint32_t digits)
{
    NN_DIGIT t[2 * NN_MAX_DIGITS];
    NN_Mult(t, b, c, digits);
    NN_Div(nullptr, a, t, 2 * digits, d, digits);
}

// Scans the exponent two bits at a time from its top non-zero digit, with
// b, b^2 and b^3 precomputed.
void NN_ModExp(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, uint32_t c_digits,
               const NN_DIGIT *d, uint32_t d_digits)
{
    // Rejected before anything is copied, because power and t hold only NN_MAX_DIGITS digits.
    if (d_digits > NN_MAX_DIGITS || c_digits > NN_MAX_DIGITS) {
        R_memset(a, 0, d_digits * sizeof(NN_DIGIT));
        return;
    }
    NN_DIGIT power[3][NN_MAX_DIGITS] = {}, t[NN_MAX_DIGITS] = {};
    R_memcpy(power[0], b, d_digits * sizeof(NN_DIGIT));
    nn_mod_mult(power[1], power[0], b, d, d_digits);
    nn_mod_mult(power[2], power[1], b, d, d_digits);
    t[0] = 1;

    uint32_t top = nn_digits(c, c_digits);
    for (int64_t i = (int64_t)top - 1; i >= 0; --i) {
        NN_DIGIT ci = c[i];
        uint32_t bits = NN_DIGIT_BITS;
        if (i == (int64_t)top - 1) {
            // Skips leading zero pairs, which would only square 1. It ends because the top digit
            // is not zero.
            while (!(ci >> 30)) {
                ci <<= 2;
                bits -= 2;
            }
        }
        // Two squarings raise t to the fourth power, then the pair's own power of b is multiplied
        // in. For exponent 11, binary 10 11, t goes from 1 to b^2, then to (b^2)^4 * b^3 = b^11.
        for (uint32_t j = 0; j < bits; j += 2, ci <<= 2) {
            nn_mod_mult(t, t, t, d, d_digits);
            nn_mod_mult(t, t, t, d, d_digits);
            uint32_t s = ci >> 30;
            if (s)
                nn_mod_mult(t, t, power[s - 1], d, d_digits);
        }
    }
    // Reduces the start value 1 too, for a zero exponent or a modulus of 1.
    NN_Div(nullptr, a, t, d_digits, d, d_digits);
}
