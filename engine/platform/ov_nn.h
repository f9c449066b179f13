// Multiple-precision natural numbers for the eMule obfuscated server
// connection's key agreement: arrays of 32-bit digits, least significant
// first, with their digit count passed alongside; byte strings are big-endian.
// Operands hold at most NN_MAX_DIGITS digits (products twice that); calls
// beyond those sizes give zeroed results.
#pragma once

#include <cstdint>

typedef uint32_t NN_DIGIT;

enum : uint32_t { NN_MAX_DIGITS = 33 };

// Loads a big-endian byte string into `digits` digits (higher digits 0; bytes
// that do not fit are dropped).
void NN_Decode(NN_DIGIT *a, uint32_t digits, const uint8_t *b, uint32_t len);
// Writes b as a big-endian string of exactly len bytes, zero-padded at the front.
void NN_Encode(uint8_t *a, uint32_t len, const NN_DIGIT *b, uint32_t digits);
// a (2 * digits digits) = b * c.
void NN_Mult(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, uint32_t digits);
// a (c_digits digits) = c / d, b (d_digits digits) = c mod d; either output may
// be null. A zero divisor zeroes both outputs.
void NN_Div(NN_DIGIT *a, NN_DIGIT *b, const NN_DIGIT *c, uint32_t c_digits, const NN_DIGIT *d,
            uint32_t d_digits);
// a = b^c mod d, where a and b have d_digits digits.
void NN_ModExp(NN_DIGIT *a, const NN_DIGIT *b, const NN_DIGIT *c, uint32_t c_digits,
               const NN_DIGIT *d, uint32_t d_digits);

// Fill and copy; a length of 0 does nothing.
void R_memset(void *out, int value, uint32_t len);
void R_memcpy(void *out, const void *in, uint32_t len);
