#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <openssl/evp.h>

#include "digest_table.h"
#include "hex.h"
#include "ov_md4.h"
#include "ov_md5.h"
#include "ov_sha1.h"
#include "rerun_self.h"

namespace
{

struct Vector {
    std::string message;
    const char *digest;
};

const std::string kDigits80 =
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// RFC 1321 appendix A.5.
const Vector kMd5Vectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
};

// RFC 1320 appendix A.5.
const Vector kMd4Vectors[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {"message digest", "d9130a8164549fe818874806e1c7014b"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {kAlnum, "043f8582f241db351ce627e153e7f0e4"},
    {kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

// FIPS 180-1 appendices A and B, and the empty message.
const Vector kSha1Vectors[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
};

const uint8_t *bytes(const std::string &s)
{
    return reinterpret_cast<const uint8_t *>(s.data());
}

std::string md5_hex(const std::string &m)
{
    MD5_CTX ctx;
    uint8_t d[16];
    md5_initialize(&ctx);
    md5_update(&ctx, bytes(m), (uint32_t)m.size());
    md5_finish(&ctx, d);
    return to_hex(d, 16);
}

std::string md4_hex(const std::string &m)
{
    MD4_CTX ctx;
    uint8_t d[16];
    md4_initialize(&ctx);
    md4_update(&ctx, bytes(m), (uint32_t)m.size());
    md4_finish(&ctx, d);
    return to_hex(d, 16);
}

std::string sha1_hex(const std::string &m)
{
    SHA1_CTX ctx;
    uint8_t d[20];
    sha1_initialize(&ctx);
    sha1_update(&ctx, bytes(m), (uint32_t)m.size());
    sha1_finish(&ctx, d);
    return to_hex(d, 20);
}

} // namespace

TEST(Digests, PublishedVectors)
{
    for (const auto &v : kMd5Vectors)
        EXPECT_EQ(md5_hex(v.message), v.digest) << "MD5 of \"" << v.message << "\"";
    for (const auto &v : kMd4Vectors)
        EXPECT_EQ(md4_hex(v.message), v.digest) << "MD4 of \"" << v.message << "\"";
    for (const auto &v : kSha1Vectors)
        EXPECT_EQ(sha1_hex(v.message), v.digest) << "SHA-1 of \"" << v.message << "\"";
}

// A million "a" (FIPS 180-1 appendix C) fed in uneven pieces crosses every
// block-buffer case: partial fills, exact blocks and runs of whole blocks.
static void expect_million_a_piecewise()
{
    const std::string million(1000000, 'a');
    const uint32_t pieces[] = {1, 63, 64, 65, 127, 128, 4093};
    SHA1_CTX sha;
    MD5_CTX md5;
    MD4_CTX md4;
    sha1_initialize(&sha);
    md5_initialize(&md5);
    md4_initialize(&md4);
    size_t pos = 0;
    for (size_t k = 0; pos < million.size(); ++k) {
        uint32_t n = pieces[k % 7];
        if (n > million.size() - pos)
            n = (uint32_t)(million.size() - pos);
        sha1_update(&sha, bytes(million) + pos, n);
        md5_update(&md5, bytes(million) + pos, n);
        md4_update(&md4, bytes(million) + pos, n);
        pos += n;
    }
    uint8_t d[20];
    sha1_finish(&sha, d);
    EXPECT_EQ(to_hex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    md5_finish(&md5, d);
    EXPECT_EQ(to_hex(d, 16), md5_hex(million));
    md4_finish(&md4, d);
    EXPECT_EQ(to_hex(d, 16), md4_hex(million));
}

TEST(Digests, PiecewiseUpdatesMatchOneShot)
{
    expect_million_a_piecewise();
}

namespace
{

// The library's own one-shot digest through EVP, the door its users take.
std::string evp_hex(const EVP_MD *md, const std::vector<uint8_t> &m)
{
    uint8_t d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(m.data(), m.size(), d, &n, md, nullptr), 1);
    return to_hex(d, n);
}

// SHA-1 and MD5 of m fed in pieces of the given lengths, in turn.
void piecewise_hex(const std::vector<uint8_t> &m, const std::vector<uint32_t> &pieces,
                   std::string *sha1, std::string *md5)
{
    SHA1_CTX sha;
    MD5_CTX ctx;
    sha1_initialize(&sha);
    md5_initialize(&ctx);
    size_t pos = 0;
    for (size_t k = 0; pos < m.size(); ++k) {
        uint32_t n = pieces[k % pieces.size()];
        if (n > m.size() - pos)
            n = static_cast<uint32_t>(m.size() - pos);
        sha1_update(&sha, m.data() + pos, n);
        md5_update(&ctx, m.data() + pos, n);
        pos += n;
    }
    uint8_t d[20];
    sha1_finish(&sha, d);
    *sha1 = to_hex(d, 20);
    md5_finish(&ctx, d);
    *md5 = to_hex(d, 16);
}

} // namespace

// Every length on a block, padding, unit or check-block edge, whole and in
// pieces that end on and beside those edges: the known answer and the
// library's own digest, through each of the engine's entry points.
TEST(Digests, EdgeLengthsMatchKnownAnswersAndTheLibrary)
{
    const std::vector<std::vector<uint32_t>> feeds = {
        {0xffffffffu}, {1}, {63, 1, 64, 65}, {16383, 1, 16385}, {55, 9, 16384}};
    for (size_t c = 0; c < kDigestCaseCount; ++c) {
        const DIGEST_CASE &k = kDigestCases[c];
        SCOPED_TRACE("length " + std::to_string(k.length));
        std::vector<uint8_t> m = digest_case_message(k.length);
        EXPECT_EQ(evp_hex(EVP_sha1(), m), k.sha1);
        EXPECT_EQ(evp_hex(EVP_md5(), m), k.md5);
        for (const auto &feed : feeds) {
            // Piece by piece is slow for the big messages; their edges are
            // the same as those of the small ones.
            if (feed.size() == 1 && feed[0] == 1 && k.length > 16385)
                continue;
            std::string sha1, md5;
            piecewise_hex(m, feed, &sha1, &md5);
            EXPECT_EQ(sha1, k.sha1) << "fed in pieces of " << feed[0] << "...";
            EXPECT_EQ(md5, k.md5) << "fed in pieces of " << feed[0] << "...";
        }
        uint8_t d[16];
        ov_md5_buffer(m.data(), k.length, d);
        EXPECT_EQ(to_hex(d, 16), k.md5);
    }
}

// The same on the code the library runs on a processor without SHA
// instructions (on one without them, the same code again).
TEST(Digests, EdgeLengthsWithoutShaInstructions)
{
    std::string out;
    EXPECT_TRUE(rerun_self(DIGEST_NO_SHA_INSTRUCTIONS,
                           "Digests.EdgeLengthsMatchKnownAnswersAndTheLibrary", &out))
        << out;
}

TEST(Digests, FinishResetsMd5AndSha1ForReuse)
{
    MD5_CTX md5;
    SHA1_CTX sha;
    uint8_t d[20];
    md5_initialize(&md5);
    sha1_initialize(&sha);
    md5_update(&md5, bytes("first"), 5);
    sha1_update(&sha, bytes("first"), 5);
    md5_finish(&md5, d);
    sha1_finish(&sha, d);
    md5_update(&md5, bytes("abc"), 3);
    sha1_update(&sha, bytes("abc"), 3);
    md5_finish(&md5, d);
    EXPECT_EQ(to_hex(d, 16), "900150983cd24fb0d6963f7d28e17f72");
    sha1_finish(&sha, d);
    EXPECT_EQ(to_hex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Digests, Md5FinalEntryPointsAgreeAndClearContext)
{
    MD5_CTX ctx;
    uint8_t d[16];
    MD5Init(&ctx);
    MD5Update(&ctx, bytes("message "), 8);
    MD5Update(&ctx, bytes("digest"), 6);
    MD5Final(d, &ctx);
    EXPECT_EQ(to_hex(d, 16), "f96b697d7cb7938d525a2f31aaf161d0");
    const MD5_CTX zero = {};
    EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);

    ov_md5_buffer(bytes("abc"), 3, d);
    EXPECT_EQ(to_hex(d, 16), "900150983cd24fb0d6963f7d28e17f72");
}
