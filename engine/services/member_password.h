// The password forms of the member login: the lower-case hexadecimal MD5
// that stands for the password, its double hash, and the 64-character
// password block, two halves encrypted with the service's public key.
#pragma once

#include <cstdint>

enum : uint32_t {
    MEMBER_MD5_HEX_SIZE = 33,    // 32 characters and the zero
    MEMBER_BLOCK_SIZE = 65,      // 64 characters and the zero
    MEMBER_RANDOM_LENGTH = 16,   // random characters mixed into the block
    MEMBER_PART_HEX_LENGTH = 32, // one encrypted half
};

void member_md5_hex(const char *text, uint32_t length, char out[MEMBER_MD5_HEX_SIZE]);

// The block and the double hash of a password text; modulus is the public
// modulus in hexadecimal, at most 128 bits. random holds the 16 characters
// of "0123456789ABCDEF" to mix in, or null to draw them. 1624 for a modulus
// that is zero or longer than 128 bits.
int member_password_block(const char *password, const char *modulus, const char *random,
                          char block[MEMBER_BLOCK_SIZE], char double_hash[MEMBER_MD5_HEX_SIZE]);
