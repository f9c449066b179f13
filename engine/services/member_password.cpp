// The password block. Each half is read as a hexadecimal number and raised
// to 0x10001 modulo the public modulus; the result is written without
// leading zeros and, when shorter than 32 digits, filled up with "0" at its
// end: that is the form the servers read.
#include "member_password.h"

#include <cstring>

#include "ov_bignum.h"
#include "ov_errors.h"
#include "ov_md5.h"
#include "ov_number.h"
#include "ov_string.h"
#include "ov_time.h"

namespace
{

enum : uint32_t {
    HALF = 16,
    PART_LENGTH = 24,
    MODULUS_MAX_DIGITS = 32,
    PUT_ROOM = 8 * BIG_NUMBER_WORDS + 1,
};

const char kHexUpper[] = "0123456789ABCDEF";
const char kExponent[] = "10001";

void draw_random(char out[MEMBER_RANDOM_LENGTH])
{
    uint32_t now = 0;
    ov_time(&now);
    ov_srand(now);
    for (uint32_t i = 0; i < MEMBER_RANDOM_LENGTH; ++i)
        out[i] = kHexUpper[static_cast<uint32_t>(ov_rand()) % HALF];
}

// The modulus digits without leading zeros; false when none is left or
// more than 32 are.
bool modulus_ok(const char *modulus)
{
    while (*modulus == '0')
        ++modulus;
    uint32_t n = ov_strlen(modulus);
    return n != 0 && n <= MODULUS_MAX_DIGITS;
}

// One encrypted half, 32 characters.
void encrypt_part(const char *part, const BIG_NUMBER *modulus, char *out)
{
    BIG_NUMBER base, exponent, result;
    get(&base, part, PART_LENGTH);
    get(&exponent, kExponent, sizeof kExponent - 1);
    rsa(&result, &base, &exponent, modulus);
    char text[PUT_ROOM];
    put(&result, text, sizeof text);
    uint32_t n = ov_strlen(text);
    if (n > MEMBER_PART_HEX_LENGTH)
        n = MEMBER_PART_HEX_LENGTH; // cannot happen below a 128-bit modulus
    std::memcpy(out, text, n);
    std::memset(out + n, '0', MEMBER_PART_HEX_LENGTH - n);
}

} // namespace

void member_md5_hex(const char *text, uint32_t length, char out[MEMBER_MD5_HEX_SIZE])
{
    static const char kHexLower[] = "0123456789abcdef";
    uint8_t digest[16];
    ov_md5_buffer(reinterpret_cast<const uint8_t *>(text), length, digest);
    for (uint32_t i = 0; i < sizeof digest; ++i) {
        out[2 * i] = kHexLower[digest[i] >> 4];
        out[2 * i + 1] = kHexLower[digest[i] & 15];
    }
    out[2 * sizeof digest] = '\0';
}

int member_password_block(const char *password, const char *modulus, const char *random,
                          char block[MEMBER_BLOCK_SIZE], char double_hash[MEMBER_MD5_HEX_SIZE])
{
    if (!password || !modulus || !modulus_ok(modulus))
        return OV_ERR_INVALID_ARGUMENT;
    char drawn[MEMBER_RANDOM_LENGTH];
    if (!random) {
        draw_random(drawn);
        random = drawn;
    }
    member_md5_hex(password, ov_strlen(password), double_hash);
    BIG_NUMBER n;
    get(&n, modulus, ov_strlen(modulus));
    for (uint32_t half = 0; half < 2; ++half) {
        char part[PART_LENGTH];
        std::memcpy(part, double_hash + half * HALF, HALF);
        std::memcpy(part + HALF, random + half * (MEMBER_RANDOM_LENGTH / 2),
                    MEMBER_RANDOM_LENGTH / 2);
        encrypt_part(part, &n, block + half * MEMBER_PART_HEX_LENGTH);
    }
    block[2 * MEMBER_PART_HEX_LENGTH] = '\0';
    return 0;
}
