/*
 * Checks the AES block cipher, RC4, and a passphrase form of AES that adds padding. Published
 * vectors pin the two ciphers. The passphrase tests go through the encrypt and decrypt calls, and
 * a helper built from MD5 and single-block AES supplies blocks whose padding the test chooses.
 * Those two calls take the output capacity in their size argument and hand back the length
 * written, or 0 when they refuse.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hex.h"
#include "ov_aes.h"
#include "ov_errors.h"
#include "ov_md5.h"
#include "ov_rc4.h"

// FIPS-197 appendix C: one plain text under 128-, 192- and 256-bit keys.
TEST(Aes, Fips197AppendixC)
{
    struct {
        const char *key, *cipher;
    } const cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    const auto plain = from_hex("00112233445566778899aabbccddeeff");
    for (const auto &c : cases) {
        const auto key = from_hex(c.key);
        AES_CTX ctx;
        ASSERT_EQ(aes_init(&ctx, (uint32_t)key.size(), key.data()), 0);
        // Rounds are the key's 32-bit words plus 6: 10, 12 and 14 for 16, 24 and 32 bytes.
        EXPECT_EQ(ctx.nr, key.size() / 4 + 6);
        uint8_t block[16];
        aes_cipher(&ctx, plain.data(), block);
        EXPECT_EQ(to_hex(block, 16), c.cipher) << c.key;
        aes_invcipher(&ctx, block, block); // in place
        EXPECT_EQ(to_hex(block, 16), to_hex(plain.data(), 16)) << c.key;
    }
    AES_CTX ctx;
    // Only 16, 24 and 32 bytes are key lengths. The buffer holds just 16 bytes, so the length has
    // to be refused before the key is read.
    EXPECT_EQ(aes_init(&ctx, 20, plain.data()), OV_ERR_INVALID_ARGUMENT);
}

// RFC 6229, 40-bit key 0102030405: the schedule discards 1024 bytes, so the
// stream starts at the RFC's offset 1024.
TEST(Rc4, KeystreamFromOffset1024)
{
    const uint8_t key[] = {1, 2, 3, 4, 5};
    RC4_STATE st;
    ASSERT_EQ(rc4_init_key(&st, key, sizeof(key)), 0);
    // Zeros turn into the bare keystream when encrypted. The size is 16 + 480 + 32, so an index
    // here is the distance from offset 1024, and 496 lands on 1520.
    std::vector<uint8_t> stream(528, 0);
    rc4_crypt(stream.data(), stream.data(), 16, &st); // in place over zeros
    // Null buffers advance the state by 480 bytes without producing output; skipping this call
    // would make the last 32 bytes come from the wrong offset.
    rc4_crypt(nullptr, nullptr, 480, &st);            // offset 1520 of the RFC
    rc4_crypt(stream.data() + 496, stream.data() + 496, 32, &st);
    EXPECT_EQ(to_hex(stream.data(), 16), "30abbcc7c20b01609f23ee2d5f6bb7df");
    EXPECT_EQ(to_hex(stream.data() + 496, 32),
              "3294f744d8f9790507e70f62e5bbceead8729db41882259bee4f825325f5a130");
}

TEST(Rc4, RefusesEmptyKey)
{
    RC4_STATE st;
    const uint8_t key[] = {1};
    EXPECT_EQ(rc4_init_key(&st, key, 0), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(rc4_init_key(&st, nullptr, 1), OV_ERR_INVALID_ARGUMENT);
}

namespace
{

const uint8_t *bytes(const char *s)
{
    return reinterpret_cast<const uint8_t *>(s);
}

// Encrypts one 16-byte block with the passphrase form's key, so tests can make
// cipher texts with chosen (also malformed) padding.
std::vector<uint8_t> encrypt_block_with_passphrase(const char *pass, const uint8_t block[16])
{
    // An MD5 digest is 16 bytes, exactly an AES-128 key. The passphrase is hashed without its
    // terminating zero.
    uint8_t key[16];
    ov_md5_buffer(bytes(pass), (uint32_t)strlen(pass), key);
    AES_CTX ctx;
    aes_init(&ctx, 16, key);
    std::vector<uint8_t> out(16);
    aes_cipher(&ctx, block, out.data());
    return out;
}

} // namespace

TEST(PassphraseAes, PadsWithAWholeBlockAndRoundTrips)
{
    const char *pass = "secret";
    // The lengths surround the block edge: 1 and 15 give 16 bytes, 16 and 17 give 32, and 100
    // gives 112.
    for (uint32_t len : {1u, 15u, 16u, 17u, 100u}) {
        std::vector<uint8_t> plain(len);
        for (uint32_t i = 0; i < len; ++i)
            plain[i] = (uint8_t)(i * 7 + 1);
        // Padding adds between 1 and 16 bytes, so len + 16 is enough for every length.
        std::vector<uint8_t> enc(len + 16);
        uint32_t enc_len = (uint32_t)enc.size();
        ASSERT_EQ(ov_aes_encrypt(pass, plain.data(), len, enc.data(), &enc_len), 0);
        EXPECT_EQ(enc_len, (len / 16 + 1) * 16);
        std::vector<uint8_t> dec(enc_len);
        uint32_t dec_len = enc_len;
        ASSERT_EQ(ov_aes_decrypt(pass, enc.data(), enc_len, dec.data(), &dec_len), 0);
        ASSERT_EQ(dec_len, len);
        EXPECT_EQ(memcmp(dec.data(), plain.data(), len), 0);
    }
    // 16 bytes give 32: the second block is sixteen 0x10 bytes encrypted.
    uint8_t data[16] = {}, enc[32];
    uint32_t enc_len = sizeof(enc);
    ASSERT_EQ(ov_aes_encrypt(pass, data, 16, enc, &enc_len), 0);
    uint8_t pad[16];
    memset(pad, 16, sizeof(pad));
    // Equality with the pad block encrypted on its own shows that the second block does not depend
    // on the first.
    EXPECT_EQ(to_hex(enc + 16, 16), to_hex(encrypt_block_with_passphrase(pass, pad).data(), 16));
}

TEST(PassphraseAes, BadArgumentsReportSizeZero)
{
    uint8_t data[32] = {}, out[64];
    // The last two columns are the output sizes offered to encrypt and decrypt.
    struct {
        const char *pass;
        const uint8_t *data;
        uint32_t len;
        uint8_t *out;
        // In the last row, 31 is one short of the 32 bytes that 16 encrypt to, and 15 is one short
        // of the 16 that decrypt is given.
        uint32_t enc_cap, dec_cap;
    } const cases[] = {
        {nullptr, data, 16, out, 64, 64}, {"", data, 16, out, 64, 64},
        {"k", nullptr, 16, out, 64, 64},  {"k", data, 0, out, 64, 64},
        {"k", data, 16, nullptr, 64, 64}, {"k", data, 16, out, 31, 15},
    };
    for (const auto &c : cases) {
        uint32_t size = c.enc_cap;
        EXPECT_EQ(ov_aes_encrypt(c.pass, c.data, c.len, c.out, &size), OV_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(size, 0u);
        // The refused encrypt call has set size to 0, so the capacity must be set again before
        // decrypting.
        size = c.dec_cap;
        EXPECT_EQ(ov_aes_decrypt(c.pass, c.data, c.len, c.out, &size), OV_ERR_INVALID_ARGUMENT);
        EXPECT_EQ(size, 0u);
    }
    uint32_t size = 64;
    EXPECT_EQ(ov_aes_decrypt("k", data, 20, out, &size), -1); // not whole blocks
    EXPECT_EQ(size, 0u);
}

// Every padding byte must carry the count, not only the last one.
TEST(PassphraseAes, DecryptRejectsMalformedPadding)
{
    const char *pass = "secret";
    uint8_t block[16];
    // A valid count lies between 1 and 16. The rows try 0, then 17, then a 4 preceded by zeros,
    // then a 3 whose bytes 13 to 15 hold 9, 4 and 3.
    const struct {
        uint8_t fill, last;
    } cases[] = {{0, 0}, {17, 17}, {0, 4}, {4, 3}};
    for (const auto &c : cases) {
        memset(block, c.fill, sizeof(block));
        block[15] = c.last;
        if (c.fill == 4 && c.last == 3)
            block[13] = 9; // last byte 3, but the byte two before it is not 3
        auto enc = encrypt_block_with_passphrase(pass, block);
        uint8_t out[16];
        uint32_t size = sizeof(out);
        EXPECT_EQ(ov_aes_decrypt(pass, enc.data(), 16, out, &size), -1)
            << (int)c.fill << "/" << (int)c.last;
        EXPECT_EQ(size, 0u);
    }
    memset(block, 'x', sizeof(block));
    // The accepted counterpart: two bytes of value 2 are removed and 14 remain. It also shows that
    // the helper's key matches, so the refusals above come from the padding.
    block[15] = block[14] = 2;
    auto enc = encrypt_block_with_passphrase(pass, block);
    uint8_t out[16];
    uint32_t size = sizeof(out);
    EXPECT_EQ(ov_aes_decrypt(pass, enc.data(), 16, out, &size), 0);
    EXPECT_EQ(size, 14u);
}
