/*
 * Does arithmetic on multi-word natural numbers, from addition up to the modular exponentiation in
 * rsa. rsa drives mul_mod, which combines mul_by_u32, add and mod, and mod repeats cmp and
 * sub_multiple until the remainder is below the modulus. Sums and products of single words are
 * formed in 64 bits, so that the upper half can carry into the next word. Operands must be
 * initialised and trimmed, since cmp, is_zero, mod and rsa judge a number's size by its len.
 */
#include "ov_bignum.h"

#include <cstring>

// Sets len to the words in use (at least 1) out of `used`.
static void trim(BIG_NUMBER *n, uint32_t used)
{
    while (used > 1 && !n->words[used - 1])
        --used;
    n->len = used ? used : 1;
    if (!used)
        n->words[0] = 0;
}

static void set_word(BIG_NUMBER *n, uint32_t w)
{
    n->words[0] = w;
    n->len = 1;
}

static bool is_zero(const BIG_NUMBER *n)
{
    return n->len == 1 && !n->words[0];
}

// Works from the leftmost digit, multiplying by 16 and adding: "1A" passes through 0, 1 and 26. An
// empty text gives zero.
void get(BIG_NUMBER *out, const char *text, uint32_t len)
{
    BIG_NUMBER r;
    set_word(&r, 0);
    for (uint32_t i = 0; i < len; ++i) {
        char c = text[i];
        uint32_t digit = 0;
        if (c >= '0' && c <= '9')
            digit = (uint32_t)(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = (uint32_t)(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = (uint32_t)(c - 'a' + 10);
        mul_by_u32(&r, &r, 16);
        add_by_u32(&r, &r, digit);
    }
    *out = r;
}

int put(const BIG_NUMBER *n, char *buf, uint32_t size)
{
    // The check allows eight digits for each word plus the terminating zero, so a two-word number
    // needs 17 bytes even when it prints shorter.
    if (size <= 8 * n->len)
        return -1;
    memset(buf, 0, size);
    static const char kDigits[] = "0123456789ABCDEF";
    uint32_t pos = 0;
    bool started = false;
    for (int64_t i = (int64_t)n->len * 8 - 1; i >= 0; --i) {
        uint32_t digit = (n->words[i / 8] >> (4 * (i % 8))) & 15;
        // The test for position 0 forces out one digit for the number zero, which would otherwise
        // give an empty string.
        started = started || digit || i == 0;
        if (started)
            buf[pos++] = kDigits[digit];
    }
    return 0;
}

int cmp(const BIG_NUMBER *a, const BIG_NUMBER *b)
{
    // More words means a larger value only because trimmed numbers have no zero word on top.
    if (a->len != b->len)
        return a->len > b->len ? 1 : -1;
    for (int64_t i = (int64_t)a->len - 1; i >= 0; --i)
        if (a->words[i] != b->words[i])
            return a->words[i] > b->words[i] ? 1 : -1;
    return 0;
}

void add(BIG_NUMBER *out, const BIG_NUMBER *a, const BIG_NUMBER *b)
{
    BIG_NUMBER r;
    uint32_t n = a->len > b->len ? a->len : b->len;
    uint64_t carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        carry += (uint64_t)(i < a->len ? a->words[i] : 0) + (i < b->len ? b->words[i] : 0);
        r.words[i] = (uint32_t)carry;
        carry >>= 32;
    }
    if (carry && n < BIG_NUMBER_WORDS)
        r.words[n++] = (uint32_t)carry;
    trim(&r, n);
    *out = r;
}

void add_by_u32(BIG_NUMBER *out, const BIG_NUMBER *a, uint32_t w)
{
    BIG_NUMBER b;
    set_word(&b, w);
    add(out, a, &b);
}

void sub(BIG_NUMBER *out, const BIG_NUMBER *a, const BIG_NUMBER *b)
{
    BIG_NUMBER r;
    if (cmp(a, b) <= 0) {
        set_word(out, 0);
        return;
    }
    int64_t borrow = 0;
    for (uint32_t i = 0; i < a->len; ++i) {
        // A negative difference borrows 2^32 from the next word: 0 - 1 gives t = -1, stored as
        // 0xFFFFFFFF with borrow 1.
        int64_t t = (int64_t)a->words[i] - (i < b->len ? b->words[i] : 0) - borrow;
        borrow = t < 0;
        r.words[i] = (uint32_t)(t + (borrow << 32));
    }
    trim(&r, a->len);
    *out = r;
}

void mul(BIG_NUMBER *out, const BIG_NUMBER *a, const BIG_NUMBER *b)
{
    BIG_NUMBER r;
    uint32_t n = a->len + b->len;
    if (n > BIG_NUMBER_WORDS)
        n = BIG_NUMBER_WORDS;
    memset(r.words, 0, sizeof(r.words));
    for (uint32_t i = 0; i < a->len; ++i) {
        uint64_t carry = 0;
        for (uint32_t k = 0; k < b->len && i + k < n; ++k) {
            // This cannot overflow: the largest sum is (2^32 - 1)^2 + 2 * (2^32 - 1), which is
            // exactly 2^64 - 1.
            carry += (uint64_t)a->words[i] * b->words[k] + r.words[i + k];
            r.words[i + k] = (uint32_t)carry;
            carry >>= 32;
        }
        // Earlier rows have not reached this word yet, so the last carry of the row is stored, not
        // added.
        if (i + b->len < n)
            r.words[i + b->len] = (uint32_t)carry;
    }
    trim(&r, n);
    *out = r;
}

void mul_by_u32(BIG_NUMBER *out, const BIG_NUMBER *a, uint32_t w)
{
    BIG_NUMBER b;
    set_word(&b, w);
    mul(out, a, &b);
}

void div_by_u32(BIG_NUMBER *out, const BIG_NUMBER *a, uint32_t w)
{
    BIG_NUMBER r;
    if (!w) {
        set_word(out, 0);
        return;
    }
    // Long division from the top word down. As rem stays below w, each quotient digit fits one
    // word: 2^32 / 2 gives digit 0 with rem 1, then 0x80000000.
    uint64_t rem = 0;
    for (int64_t i = (int64_t)a->len - 1; i >= 0; --i) {
        uint64_t cur = (rem << 32) | a->words[i];
        r.words[i] = (uint32_t)(cur / w);
        rem = cur % w;
    }
    trim(&r, a->len);
    *out = r;
}

uint32_t mod_by_u32(const BIG_NUMBER *a, uint32_t w)
{
    if (!w)
        return 0;
    uint64_t rem = 0;
    for (int64_t i = (int64_t)a->len - 1; i >= 0; --i)
        rem = ((rem << 32) | a->words[i]) % w;
    return (uint32_t)rem;
}

// r -= q * m * 2^(32 * shift); the caller guarantees the result is not negative.
static void sub_multiple(BIG_NUMBER *r, const BIG_NUMBER *m, uint32_t q, uint32_t shift)
{
    uint64_t carry = 0;
    int64_t borrow = 0;
    for (uint32_t i = 0; i + shift < r->len; ++i) {
        // Above the modulus's own words only a carry or borrow is left to pass on, and once both
        // are 0 the higher words stay as they are.
        if (i < m->len)
            carry += (uint64_t)q * m->words[i];
        else if (!carry && !borrow)
            break;
        int64_t t = (int64_t)r->words[i + shift] - (int64_t)(uint32_t)carry - borrow;
        carry >>= 32;
        borrow = t < 0;
        r->words[i + shift] = (uint32_t)(t + (borrow << 32));
    }
    trim(r, r->len);
}

// Subtracts multiples of the modulus, each quotient digit estimated from the
// top one or two words of the remainder divided by the modulus's top word
// plus one. The estimate never exceeds the true quotient, so the remainder
// never goes negative.
void mod(BIG_NUMBER *out, const BIG_NUMBER *a, const BIG_NUMBER *m)
{
    if (is_zero(m)) {
        set_word(out, 0);
        return;
    }
    BIG_NUMBER r = *a;
    // Held in 64 bits because a top word of 0xFFFFFFFF plus one needs 33. For 100 mod 7 the
    // divisor is 8: q = 12 leaves 16, then q = 2 leaves 2.
    uint64_t divisor = (uint64_t)m->words[m->len - 1] + 1;
    while (cmp(&r, m) >= 0) {
        uint64_t top = r.words[r.len - 1];
        uint64_t q;
        uint32_t shift;
        if (r.len == m->len || top >= divisor) {
            q = top / divisor;
            shift = r.len - m->len;
            if (!q) // same length and the same top word: less than twice m
                q = 1;
        } else {
            // The top word alone is too small to divide, so it is joined with the next one and the
            // digit applies one word lower. Since top is below divisor, q fits 32 bits.
            q = ((top << 32) | r.words[r.len - 2]) / divisor;
            shift = r.len - m->len - 1;
        }
        sub_multiple(&r, m, (uint32_t)q, shift);
    }
    *out = r;
}

// a * b mod m, built from b's most significant word down: shift the partial
// result one word, add a times the next word, reduce.
static void mul_mod(BIG_NUMBER *out, const BIG_NUMBER *a, const BIG_NUMBER *b, const BIG_NUMBER *m)
{
    BIG_NUMBER r, term;
    set_word(&r, 0);
    for (int64_t i = (int64_t)b->len - 1; i >= 0; --i) {
        // Zero is not shifted, because that would leave a zero word on top and break the trimmed
        // form. The words overlap their destination, hence memmove.
        if (!is_zero(&r) && r.len < BIG_NUMBER_WORDS) {
            memmove(r.words + 1, r.words, r.len * sizeof(uint32_t));
            r.words[0] = 0;
            ++r.len;
        }
        mul_by_u32(&term, a, b->words[i]);
        add(&r, &r, &term);
        mod(&r, &r, m);
    }
    *out = r;
}

void rsa(BIG_NUMBER *out, const BIG_NUMBER *base, const BIG_NUMBER *e, const BIG_NUMBER *m)
{
    if (is_zero(e)) {
        set_word(out, 1);
        return;
    }
    // r starts as the base, which accounts for the top bit of the exponent. b keeps an unchanged
    // copy for the multiplications while r is squared.
    BIG_NUMBER r = *base, b = *base;
    uint32_t top = e->words[e->len - 1];
    // The top word of a trimmed non-zero exponent is not 0, as __builtin_clz requires. For e = 5
    // (binary 101) bit is 2, and the loop squares, then squares and multiplies: base^2, base^4,
    // base^5.
    int bit = 31 - __builtin_clz(top) + 32 * (int)(e->len - 1);
    for (--bit; bit >= 0; --bit) {
        mul_mod(&r, &r, &r, m);
        if ((e->words[bit / 32] >> (bit % 32)) & 1)
            mul_mod(&r, &r, &b, m);
    }
    *out = r;
}
