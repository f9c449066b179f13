/*
 * Checks two big-number interfaces and an MD5-based random generator on values that can be worked
 * out by hand. The NN functions take bare digit arrays with their lengths alongside, while the
 * BIG_NUMBER functions use a record that carries its own length, filled by big() and read back by
 * text(). Both keep the least significant word first. Two of the random tests set the generator's
 * fields directly to start from a known state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hex.h"
#include "ov_bignum.h"
#include "ov_md5.h"
#include "ov_nn.h"
#include "ov_random.h"

namespace
{

BIG_NUMBER big(const char *hex)
{
    BIG_NUMBER n;
    get(&n, hex, (uint32_t)strlen(hex));
    return n;
}

std::string text(const BIG_NUMBER &n)
{
    char buf[8 * BIG_NUMBER_WORDS + 1];
    EXPECT_EQ(put(&n, buf, sizeof(buf)), 0);
    return buf;
}

} // namespace

TEST(NN, EncodeDecodeBigEndian)
{
    // The value is 1, low digit first. Ten bytes are more than two digits fill, so the front is
    // padded with zeros.
    const NN_DIGIT one[2] = {1, 0};
    uint8_t out[10];
    memset(out, 0xAA, sizeof(out));
    NN_Encode(out, sizeof(out), one, 2);
    EXPECT_EQ(to_hex(out, 10), "00000000000000000001");

    // Decoding works from the end: the last four bytes become d[0], the two left over at the front
    // become d[2], and d[3] is cleared.
    const auto bytes = from_hex("0102030405060708090a");
    NN_DIGIT d[4];
    NN_Decode(d, 4, bytes.data(), (uint32_t)bytes.size());
    EXPECT_EQ(d[0], 0x0708090au);
    EXPECT_EQ(d[1], 0x03040506u);
    EXPECT_EQ(d[2], 0x0102u);
    EXPECT_EQ(d[3], 0u);
    NN_Encode(out, 3, d, 4); // high digits that do not fit are dropped
    EXPECT_EQ(to_hex(out, 3), "08090a");
}

TEST(NN, DivByZeroLeavesZeroedOutputs)
{
    NN_DIGIT c[3] = {5, 6, 7}, d[2] = {0, 0}, q[3], r[2];
    // Filled with ones first, so that zeros afterwards must have been written by the call.
    memset(q, 0xFF, sizeof(q));
    memset(r, 0xFF, sizeof(r));
    NN_Div(q, r, c, 3, d, 2);
    for (NN_DIGIT x : q)
        EXPECT_EQ(x, 0u);
    for (NN_DIGIT x : r)
        EXPECT_EQ(x, 0u);
}

TEST(NN, SmallModExp)
{
    // 4^65537 is 2 modulo 7 and 36 modulo 71; since 497 = 7 * 71, the one value below 497 with
    // both remainders is 107.
    NN_DIGIT b[1] = {4}, e[1] = {65537}, m[1] = {497}, a[1];
    NN_ModExp(a, b, e, 1, m, 1);
    EXPECT_EQ(a[0], 107u);
    NN_DIGIT zero[1] = {0}, one[1] = {1};
    NN_ModExp(a, b, zero, 1, m, 1);
    EXPECT_EQ(a[0], 1u);
    NN_ModExp(a, b, zero, 1, one, 1); // anything mod 1 is 0
    EXPECT_EQ(a[0], 0u);
}

TEST(NN, MemoryHelpers)
{
    uint8_t buf[4] = {1, 2, 3, 4};
    // Length 0 must touch nothing, so the first byte stays 1.
    R_memset(buf, 9, 0);
    R_memcpy(buf, nullptr, 0);
    EXPECT_EQ(buf[0], 1);
    R_memset(buf, 9, 2);
    EXPECT_EQ(to_hex(buf, 4), "09090304");
}

TEST(BigNumber, TextInAndOut)
{
    BIG_NUMBER n = big("1F");
    EXPECT_EQ(n.len, 1u);
    EXPECT_EQ(n.words[0], 31u);
    char buf[9];
    memset(buf, 'x', sizeof(buf));
    // The room asked for depends on the words and not on the digits printed: one word needs 8 + 1
    // bytes even for "1F", so 8 is refused.
    ASSERT_EQ(put(&n, buf, 9), 0);
    EXPECT_STREQ(buf, "1F");
    EXPECT_EQ(put(&n, buf, 8), -1);

    EXPECT_EQ(text(big("")), "0");
    EXPECT_EQ(text(big("000abcDEF")), "ABCDEF");
    EXPECT_EQ(text(big("1g2")), "102"); // other characters count as 0
    EXPECT_EQ(big("100000000").len, 2u);
    EXPECT_EQ(text(big("FFFFFFFF00000000")), "FFFFFFFF00000000");
}

TEST(BigNumber, Arithmetic)
{
    BIG_NUMBER r, a = big("FFFFFFFFFFFFFFFF"), b = big("1");
    add(&r, &a, &b);
    EXPECT_EQ(text(r), "10000000000000000");
    // The result may be the same record as an operand. The borrow runs through both lower words
    // and the top one disappears.
    sub(&r, &r, &b);
    EXPECT_EQ(text(r), "FFFFFFFFFFFFFFFF");
    BIG_NUMBER five = big("5"), seven = big("7");
    // A difference below zero gives 0 instead of wrapping round.
    sub(&r, &five, &seven);
    EXPECT_EQ(text(r), "0");
    sub(&r, &five, &five);
    EXPECT_EQ(text(r), "0");
    EXPECT_EQ(cmp(&five, &seven), -1);
    EXPECT_EQ(cmp(&a, &five), 1);
    EXPECT_EQ(cmp(&five, &five), 0);

    mul(&r, &a, &a);
    // (2^64 - 1)^2 = 2^128 - 2^65 + 1, which carries through the whole product.
    EXPECT_EQ(text(r), "FFFFFFFFFFFFFFFE0000000000000001");
    mul_by_u32(&r, &a, 0);
    EXPECT_EQ(text(r), "0");
    add_by_u32(&r, &a, 2);
    EXPECT_EQ(text(r), "10000000000000001");
    // Dividing by 0x10000 drops the last four hex digits.
    div_by_u32(&r, &a, 0x10000);
    EXPECT_EQ(text(r), "FFFFFFFFFFFF");
    EXPECT_EQ(mod_by_u32(&a, 1000), 18446744073709551615ull % 1000);
    // Division by zero gives 0, as does the remainder modulo zero further down.
    div_by_u32(&r, &a, 0);
    EXPECT_EQ(text(r), "0");

    BIG_NUMBER m = big("1234567"), zero = big("0");
    mod(&r, &a, &m);
    EXPECT_EQ(r.words[0], (uint32_t)(18446744073709551615ull % 0x1234567));
    mod(&r, &five, &m);
    EXPECT_EQ(text(r), "5");
    mod(&r, &a, &zero);
    EXPECT_EQ(text(r), "0");
}

TEST(BigNumber, RsaOfSmallExample)
{
    BIG_NUMBER base = big("4"), e = big("10001"), m = big("1F1"), r; // 497
    rsa(&r, &base, &e, &m);
    EXPECT_EQ(r.len, 1u);
    EXPECT_EQ(r.words[0], 107u);
}

TEST(BigNumber, OversizedTextStaysInBounds)
{
    std::string huge(400, 'F'); // more digits than the record holds
    BIG_NUMBER n = big(huge.c_str());
    // The length stops at the record's capacity, and the top word is still filled.
    EXPECT_EQ(n.len, BIG_NUMBER_WORDS);
    EXPECT_EQ(n.words[BIG_NUMBER_WORDS - 1], 0xFFFFFFFFu);
}

TEST(Random, RefusesUntilSeeded)
{
    R_RANDOM_STRUCT r = {};
    r.bytesNeeded = RANDOM_SEED_BYTES;
    uint8_t out[4];
    EXPECT_EQ(R_GenerateBytes(out, 4, &r), OV_ERR_NEED_RANDOM);
    // One byte fewer than the seed needs, so output is still refused. The next ten bytes then
    // bring the count to 0 and not below it.
    uint8_t seed[511] = {};
    R_RandomUpdate(&r, seed, sizeof(seed));
    EXPECT_EQ(r.bytesNeeded, 1u);
    EXPECT_EQ(R_GenerateBytes(out, 4, &r), OV_ERR_NEED_RANDOM);
    R_RandomUpdate(&r, seed, 10);
    EXPECT_EQ(r.bytesNeeded, 0u);
    EXPECT_EQ(R_GenerateBytes(out, 4, &r), 0);
}

// Output blocks are the MD5 of the state, which then counts up by one.
TEST(Random, OutputIsMd5OfCountingState)
{
    // A zeroed structure needs no more seed bytes and holds no buffered output, so the first
    // request hashes the state set here.
    R_RANDOM_STRUCT r = {};
    r.state[15] = 0xFF; // the next block carries into byte 14
    uint8_t got[40];
    ASSERT_EQ(R_GenerateBytes(got, 5, &r), 0);
    // The 11 bytes left of the first block are used before a new one is made, so splitting a
    // request does not change the stream.
    ASSERT_EQ(R_GenerateBytes(got + 5, 35, &r), 0);
    uint8_t state[16] = {}, expect[48];
    state[15] = 0xFF;
    ov_md5_buffer(state, 16, expect);
    // The state counts as a big-endian number: 00FF becomes 0100 in its last two bytes, then 0101.
    state[15] = 0;
    state[14] = 1;
    ov_md5_buffer(state, 16, expect + 16);
    state[15] = 1;
    ov_md5_buffer(state, 16, expect + 32);
    EXPECT_EQ(to_hex(got, 40), to_hex(expect, 40));
    // Three blocks make 48 bytes, of which 40 were taken.
    EXPECT_EQ(r.outputAvailable, 8u);
}

// Each structure is seeded by its own R_RandomCreate call, so equal output would mean that both
// got the same seed.
TEST(Random, SeededStructuresDiffer)
{
    R_RANDOM_STRUCT a, b;
    ASSERT_EQ(R_RandomCreate(&a), 0);
    ASSERT_EQ(R_RandomCreate(&b), 0);
    EXPECT_EQ(a.bytesNeeded, 0u);
    uint8_t x[32], y[32];
    ASSERT_EQ(R_GenerateBytes(x, sizeof(x), &a), 0);
    ASSERT_EQ(R_GenerateBytes(y, sizeof(y), &b), 0);
    EXPECT_NE(to_hex(x, 32), to_hex(y, 32));
}
