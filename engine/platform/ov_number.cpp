/*
 * Converts between numbers and text, and wraps the C library's byte order, IPv4 text and random
 * functions. The integer-to-text functions for a chosen base all end in ov_u64toa, which checks
 * the arguments and takes its digits from ov_u64_digits; signed values first have their sign split
 * off. The hexadecimal writers share the same digit table but do not go through that path. Apart
 * from the C library's random generator, no state is kept between calls.
 */
#include "ov_number.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

#include "ov_errors.h"
#include "ov_format.h"
#include "ov_string.h"

static const char k_digits[] = "0123456789ABCDEF";

uint32_t ov_u64_digits(uint64_t value, uint32_t base, char digits[OV_MAX_DIGITS])
{
    char reversed[OV_MAX_DIGITS];
    uint32_t count = 0;
    // Division yields the lowest digit first, so the text is collected backwards and then turned
    // round: 26 in base 16 gives A, then 1, and comes out as "1A". The do loop runs once even for
    // 0, giving "0". Base 1 must not get here, since dividing by 1 would never reach 0.
    do {
        reversed[count++] = k_digits[value % base];
        value /= base;
    } while (value != 0);
    for (uint32_t i = 0; i < count; ++i)
        digits[i] = reversed[count - 1 - i];
    return count;
}

int ov_u64toa(uint64_t value, char *buffer, uint32_t size, uint32_t base)
{
    if (base < 1 || base > 16 || !buffer || size == 0)
        return OV_ERR_INVALID_ARGUMENT;
    char digits[OV_MAX_DIGITS];
    uint32_t count = 0;
    if (base == 1 && value == 0)
        digits[count++] = '0';
    else if (base != 1)
        count = ov_u64_digits(value, base, digits);
    // A count of 0 means base 1 with a non-zero value. One byte is kept for the terminating zero,
    // so "255" needs size 4; size - 1 cannot wrap because size 0 was refused above.
    if (count == 0 || count > size - 1) {
        buffer[0] = '\0';
        return OV_ERR_INVALID_ARGUMENT;
    }
    std::memcpy(buffer, digits, count);
    buffer[count] = '\0';
    return 0;
}

int ov_u32toa(uint32_t value, char *buffer, uint32_t size, uint32_t base)
{
    return ov_u64toa(value, buffer, size, base);
}

int ov_i64toa(int64_t value, char *buffer, uint32_t size, uint32_t base)
{
    // Bad arguments go the same way as non-negative values, so ov_u64toa alone decides their error
    // code.
    if (value >= 0 || base < 1 || base > 16 || !buffer || size == 0)
        return ov_u64toa(static_cast<uint64_t>(value), buffer, size, base);
    // The shortest negative text, such as "-5", needs three bytes with its terminating zero.
    if (size <= 2) {
        std::memset(buffer, 0, size);
        return OV_ERR_INVALID_ARGUMENT;
    }
    buffer[0] = '-';
    // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude 2^63
    // has no positive int64_t.
    int ret = ov_u64toa(0 - static_cast<uint64_t>(value), buffer + 1, size - 1, base);
    // Removes the sign already written, so a failure leaves an empty string and not a lone "-".
    if (ret != 0)
        buffer[0] = '\0';
    return ret;
}

int ov_i32toa(int32_t value, char *buffer, uint32_t size, uint32_t base)
{
    // Widening to int64_t keeps the sign, so -1 prints as "-1" and not as a large unsigned number.
    return ov_i64toa(value, buffer, size, base);
}

int ov_u64_to_str(uint64_t value, char *buffer, uint32_t size)
{
    return ov_snprintf(buffer, size, "%llu", static_cast<unsigned long long>(value));
}

int ov_u32_to_str(uint32_t value, char *buffer, uint32_t size)
{
    return ov_snprintf(buffer, size, "%u", value);
}

int ov_str_to_u64(const char *text, uint32_t length, uint64_t *value)
{
    if (!text || length == 0)
        return OV_ERR_INVALID_ARGUMENT;
    // The sum is built in a local, so *value is left alone when a later character turns out not to
    // be a digit.
    uint64_t result = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return OV_ERR_INVALID_ARGUMENT;
        result = result * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    *value = result;
    return 0;
}

int ov_atoi(const char *text)
{
    return std::atoi(text);
}

int ov_abs(int value)
{
    return std::abs(value);
}

uint32_t ov_digit_bit_count(uint64_t value)
{
    uint32_t count = 1;
    // Each division by 10 drops one digit: 100 becomes 10, then 1, which makes the count 3.
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

int char2hex(uint8_t byte, char *buffer, uint32_t size)
{
    if (size < 3)
        return -1;
    buffer[0] = k_digits[byte >> 4];
    buffer[1] = k_digits[byte & 0x0F];
    buffer[2] = '\0';
    return 0;
}

int str2hex(const uint8_t *bytes, uint32_t count, char *buffer, uint32_t size)
{
    // Writes whole pairs only. Three bytes into size 5 give two pairs, since the third would need
    // 6. The return value is 0 even when bytes were left out, so the caller must size the buffer
    // at two characters per byte.
    for (uint32_t i = 0; i < count && 2 * i + 2 <= size; ++i) {
        buffer[2 * i] = k_digits[bytes[i] >> 4];
        buffer[2 * i + 1] = k_digits[bytes[i] & 0x0F];
    }
    return 0;
}

int ov_hex_2_int(char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    // The same result as for the character '0', so callers that must tell them apart check the
    // character first.
    return 0;
}

uint16_t ov_htons(uint16_t value)
{
    return htons(value);
}

uint16_t ov_ntohs(uint16_t value)
{
    return ntohs(value);
}

uint32_t ov_htonl(uint32_t value)
{
    return htonl(value);
}

uint32_t ov_ntohl(uint32_t value)
{
    return ntohl(value);
}

uint32_t ov_inet_addr(const char *text)
{
    // The broadcast address is all ones as well and looks like a failure here; ov_inet_aton
    // reports errors separately.
    return inet_addr(text);
}

int ov_inet_aton(const char *text, uint32_t *address)
{
    struct in_addr parsed;
    if (!text || inet_aton(text, &parsed) == 0)
        return OV_ERR_INVALID_ADDRESS;
    *address = parsed.s_addr;
    return 0;
}

int ov_inet_ntoa(uint32_t address, char *buffer, uint32_t size)
{
    // inet_ntop into a local buffer gives inet_ntoa's text without its
    // shared result buffer.
    char text[INET_ADDRSTRLEN];
    struct in_addr addr;
    addr.s_addr = address;
    inet_ntop(AF_INET, &addr, text, sizeof(text));
    ov_strncpy(buffer, text, size);
    return 0;
}

void ov_srand(uint32_t seed)
{
    std::srand(seed);
}

int ov_rand(void)
{
    return std::rand();
}
