// Fixed-size natural numbers with hexadecimal text input and output and a
// modular exponentiation, for the member login's password block. Results are
// built in a temporary, so a result may be the same record as an operand.
// Values are trimmed: len counts the words in use, at least 1 (zero is one
// word 0). Numbers are kept below 2^1120: higher words are dropped.
#pragma once

#include <cstdint>

enum : uint32_t { BIG_NUMBER_WORDS = 35 };

struct BIG_NUMBER {
    uint32_t len;
    uint32_t words[BIG_NUMBER_WORDS]; // least significant first
};

// Reads hexadecimal digits of either case; any other character counts as 0.
void get(BIG_NUMBER *out, const char *text, uint32_t len);
// Upper-case hexadecimal without leading zeros ("0" for zero), after clearing
// the buffer. -1 when size is not above 8 * words in use; else 0.
int put(const BIG_NUMBER *n, char *buf, uint32_t size);
// 1, 0 or -1.
int cmp(const BIG_NUMBER *a, const BIG_NUMBER *b);

void add(BIG_NUMBER *out, const BIG_NUMBER *a, const BIG_NUMBER *b);
void add_by_u32(BIG_NUMBER *out, const BIG_NUMBER *a, uint32_t w);
// a - b, or zero when a is not above b.
void sub(BIG_NUMBER *out, const BIG_NUMBER *a, const BIG_NUMBER *b);
void mul(BIG_NUMBER *out, const BIG_NUMBER *a, const BIG_NUMBER *b);
void mul_by_u32(BIG_NUMBER *out, const BIG_NUMBER *a, uint32_t w);
// Quotient and remainder by one word; a zero divisor gives 0.
void div_by_u32(BIG_NUMBER *out, const BIG_NUMBER *a, uint32_t w);
uint32_t mod_by_u32(const BIG_NUMBER *a, uint32_t w);
// a mod m; a zero modulus gives 0.
void mod(BIG_NUMBER *out, const BIG_NUMBER *a, const BIG_NUMBER *m);
// base^e mod m by left-to-right square-and-multiply. The result is reduced
// only when e is at least 2 (e = 1 gives the base itself, e = 0 gives 1).
void rsa(BIG_NUMBER *out, const BIG_NUMBER *base, const BIG_NUMBER *e, const BIG_NUMBER *m);
