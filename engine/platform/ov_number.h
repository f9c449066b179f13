// Number conversions, hexadecimal text, byte order, IPv4 address text and the
// process-wide random generator. Number text uses the upper-case digit
// alphabet "0123456789ABCDEF" in every base.
#pragma once

#include <cstdint>

enum : int {
    OV_ERR_INVALID_ADDRESS = 1924, // text is not a dotted IPv4 address
};

// Longest digit text of a 64-bit value (base 2), without the terminating zero.
enum : uint32_t { OV_MAX_DIGITS = 64 };

// Writes every digit of value in base (2 to 16) into digits, most significant
// first, without a terminating zero; returns the digit count ("0" for zero).
uint32_t ov_u64_digits(uint64_t value, uint32_t base, char digits[OV_MAX_DIGITS]);

// Digits most significant first and a terminating zero. OV_ERR_INVALID_ARGUMENT
// for a base outside 1 to 16 or a null buffer (nothing written), and also when
// the digits do not fit in size - 1 characters: the buffer then holds an empty
// string. In base 1 only zero has a finite text.
int ov_u64toa(uint64_t value, char *buffer, uint32_t size, uint32_t base);
int ov_u32toa(uint32_t value, char *buffer, uint32_t size, uint32_t base);
// Negative values get "-" before the magnitude; a text that does not fit
// gives OV_ERR_INVALID_ARGUMENT and an empty string, as for ov_u64toa.
int ov_i64toa(int64_t value, char *buffer, uint32_t size, uint32_t base);
int ov_i32toa(int32_t value, char *buffer, uint32_t size, uint32_t base);
// "%llu" and "%u" through the engine's formatter; return the count written.
int ov_u64_to_str(uint64_t value, char *buffer, uint32_t size);
int ov_u32_to_str(uint32_t value, char *buffer, uint32_t size);

// Decimal digits only; OV_ERR_INVALID_ARGUMENT for a null text, length 0 or any
// character that is not a digit. Overflow wraps.
int ov_str_to_u64(const char *text, uint32_t length, uint64_t *value);
int ov_atoi(const char *text);
int ov_abs(int value);
uint32_t ov_digit_bit_count(uint64_t value); // decimal digits, 1 for 0

// Two hexadecimal digits and a zero; -1 when size is below 3.
int char2hex(uint8_t byte, char *buffer, uint32_t size);
// Two hexadecimal digits per byte, without a terminating zero, for as many
// whole pairs as fit in size; 0.
int str2hex(const uint8_t *bytes, uint32_t count, char *buffer, uint32_t size);
int ov_hex_2_int(char character); // 0-9, a-f, A-F; 0 for anything else

uint16_t ov_htons(uint16_t value);
uint16_t ov_ntohs(uint16_t value);
uint32_t ov_htonl(uint32_t value);
uint32_t ov_ntohl(uint32_t value);

// Dotted IPv4 address in network order; all ones when invalid.
uint32_t ov_inet_addr(const char *text);
// The same into address; OV_ERR_INVALID_ADDRESS for invalid text.
int ov_inet_aton(const char *text, uint32_t *address);
// Dotted text of an address in network order, copied with ov_strncpy.
int ov_inet_ntoa(uint32_t address, char *buffer, uint32_t size);

void ov_srand(uint32_t seed);
int ov_rand(void);
