// The engine's own formatter. It writes at most size - 1 characters, always
// ends the output with a zero (when size is not 0) and returns the number of
// characters written. Conversions, with no flags, width or precision:
//   %d %ld   signed 32-bit, decimal      %lld  signed 64-bit, decimal
//   %u %lu   unsigned 32-bit, decimal    %llu  unsigned 64-bit, decimal
//   %x %X    unsigned 32-bit, upper-case hexadecimal without prefix
//   %s       string, copied up to the space left; null prints nothing
// Note that %ld and %lu take 32-bit arguments. Any other character after "%"
// (a second "%" too) prints the "%" itself, and formatting goes on with the
// character after it. A number that does not fit in the space left keeps its
// lowest digits; a negative one keeps its "-" and needs room for one digit.
#pragma once

#include <cstdarg>
#include <cstdint>

int ov_vsnprintf(char *buffer, uint32_t size, const char *format, va_list args);
// No printf format attribute: %ld and %lu take 32-bit arguments here, which the
// compiler's printf checks would flag.
int ov_snprintf(char *buffer, uint32_t size, const char *format, ...);

// Formats into a 512-byte buffer (at most 511 characters) and writes it to the
// file descriptor with ov_write; returns the write's status.
int ov_fprintf(int32_t fd, const char *format, ...);
