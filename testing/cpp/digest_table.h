// Messages whose lengths sit on the edges of the 64-byte digest block (the
// padding's 55/56), of the receive unit (16 KiB) and of the content check's
// blocks (256 KiB to 2 MiB), with their SHA-1 and MD5 as an implementation
// of its own (coreutils' sha1sum and md5sum) gives them: a known answer
// that does not come from the library under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct DIGEST_CASE {
    uint32_t length;
    const char *sha1;
    const char *md5;
};

extern const DIGEST_CASE kDigestCases[];
extern const size_t kDigestCaseCount;

// The message of a case: byte i is the top byte of i * 2654435761 (mod 2^32),
// so that no short period hides a piece hashed twice or left out.
std::vector<uint8_t> digest_case_message(uint32_t length);

// The environment that makes libcrypto run a processor with SHA
// instructions as one without them (OPENSSL_ia32cap, the SHA bit of the
// second word cleared): the digests' other path, for a test to run again.
#define DIGEST_NO_SHA_INSTRUCTIONS "env OPENSSL_ia32cap=:~0x20000000"
