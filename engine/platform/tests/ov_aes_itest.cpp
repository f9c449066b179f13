// The passphrase form of AES against the openssl command line tool: AES-128
// in ECB mode with PKCS#7 padding, keyed by the MD5 of the passphrase.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "hex.h"
#include "ov_aes.h"
#include "ov_md5.h"

TEST(PassphraseAesAgainstOpenssl, SameCipherTextBothWays)
{
    const char *pass = "pass phrase";
    uint8_t key[16];
    // openssl gets this digest as a raw key through -K, so it adds no salt or derivation of its
    // own, while ov_aes_encrypt is given the passphrase.
    ov_md5_buffer(reinterpret_cast<const uint8_t *>(pass), (uint32_t)strlen(pass), key);
    char path[] = "/tmp/aes_plainXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);

    // The lengths sit around the 16-byte block: 15 is padded by one byte to 16, while 16 gains a
    // whole block and becomes 32.
    for (uint32_t len : {1u, 15u, 16u, 33u, 1000u}) {
        std::vector<uint8_t> plain(len);
        for (uint32_t i = 0; i < len; ++i)
            plain[i] = (uint8_t)(i * 31 + len);
        // The temporary stream is closed at the end of this statement, so openssl reads a complete
        // file.
        std::ofstream(path, std::ios::binary).write((const char *)plain.data(), len);
        std::string theirs = command_output("openssl enc -aes-128-ecb -K " + to_hex(key, 16) +
                                            " -in " + path + " | od -An -v -tx1 | tr -d ' \\n'");

        // Padding adds 1 to 16 bytes, so 16 extra are enough.
        std::vector<uint8_t> ours(len + 16);
        uint32_t ours_len = (uint32_t)ours.size();
        ASSERT_EQ(ov_aes_encrypt(pass, plain.data(), len, ours.data(), &ours_len), 0);
        EXPECT_EQ(to_hex(ours.data(), ours_len), theirs) << len;

        // Decrypts the tool's text instead of ours, so each direction is checked on its own.
        auto cipher = from_hex(theirs);
        std::vector<uint8_t> back(cipher.size());
        uint32_t back_len = (uint32_t)back.size();
        ASSERT_EQ(
            ov_aes_decrypt(pass, cipher.data(), (uint32_t)cipher.size(), back.data(), &back_len),
            0);
        EXPECT_EQ(to_hex(back.data(), back_len), to_hex(plain.data(), len));
    }
    unlink(path);
}
