// File names out of links, the magnet and ed2k parsers and base64 decoding,
// with reference cases from Python's base64 and urllib.parse.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "em_link.h"
#include "hex.h"
#include "ov_base_codec.h"
#include "ov_errors.h"

namespace
{

// Forty digits in mixed case, so one constant shows both that the parser takes either case and, in
// the tests below, whether a result keeps the link's spelling or is printed anew.
const char kHexHash[] = "0123456789abcdef0123456789ABCDEF01234567";
// base32 of the bytes of "abcdefghijklmnopqrst".
const char kBase32Hash[] = "MFRGGZDFMZTWQ2LKNNWG23TPOBYXE43U";

// A "galvor://" link: base64 of two characters, the inner link and two more.
std::string galvor_link(const std::string &inner)
{
    std::string wrapped = "AA" + inner + "ZZ";
    // Room for base64 padded to whole groups, with at least one byte left for the terminator. For
    // 31 characters the sum gives 4 * 33 / 3 + 2 = 46, while 11 groups need 44 and the terminator
    // one more. The vector starts zeroed.
    std::vector<char> text(4 * (wrapped.size() + 2) / 3 + 2);
    ov_base64_encode(reinterpret_cast<const uint8_t *>(wrapped.data()),
                     static_cast<int32_t>(wrapped.size()), text.data());
    return std::string("galvor://") + text.data();
}

// Turns the null result of a link without a name into "(none)", so that tables can hold refusals
// and names alike. The text is copied into a string at once, which lets a caller keep one result
// while asking for the next.
std::string name_of(const std::string &link)
{
    const char *name = em_get_file_name_from_url(link.c_str(), link.size());
    return name != nullptr ? name : "(none)";
}

TEST(EmLinkName, FileNamesOfLinks)
{
    const std::string ed2k =
        "ed2k://|file|Movie%20One.avi|734003200|0123456789ABCDEF0123456789ABCDEF|/";
    // The rows fix how a name is made: the query is dropped, percent escapes are decoded, and a
    // URL without a path takes its host plus ".html". Characters such as "|" and ":" turn into "_"
    // after decoding, so "a%7Cb:c.avi" becomes "a_b_c.avi". A magnet link without "dn" is named by
    // its hash text, but one with an empty "dn" has no name.
    struct Case {
        std::string link;
        const char *name;
    } cases[] = {
        {"http://a.com/dir/My%20File.mp4?x=1", "My File.mp4"},
        {"ftp://u:p@a.com/pub/file%20x.iso", "file x.iso"},
        {"http://a.com/%D6%D0%CE%C4.avi", "中文.avi"}, // GBK, converted
        {"http://a.com/%E4%B8%AD%E6%96%87.avi", "中文.avi"},
        {"http://a.com/", "a.com.html"},
        {ed2k, "Movie One.avi"},
        {"ED2K://|file|Up.avi|1|h|/", "Up.avi"},
        {"ed2k://%7Cfile%7CPiped.avi%7C1%7Ch%7C/", "Piped.avi"},
        {"ed2k://|file|a%7Cb:c.avi|1|h|/", "a_b_c.avi"},
        {"ed2k://|file||1|h|/", "(none)"},
        {"ed2k://|server|1.2.3.4|4661|/", "(none)"},
        {"ed2k://|file|NoEnd.avi", "(none)"},
        {"magnet:?xt=urn:btih:" + std::string(kHexHash) + "&dn=Film%20A.mkv&xl=9", "Film A.mkv"},
        {"magnet:?xt=urn:btih:" + std::string(kBase32Hash), kBase32Hash},
        {"magnet:?xt=urn:btih:" + std::string(kHexHash) + "&dn=", "(none)"},
        {"magnet:?xt=urn:btih:tooshort&dn=x.avi", "(none)"},
        {galvor_link(ed2k), "Movie One.avi"},
        {galvor_link("http://a.com/in/side.rmvb"), "side.rmvb"},
        {galvor_link("http://a.com/in/side.rmvb") + "/", "side.rmvb"},
        {galvor_link("magnet:?xt=urn:btih:" + std::string(kHexHash)), "(none)"},
        {"galvor://", "(none)"},
        {"galvor://QUE=", "(none)"}, // decodes to fewer than four characters
        {"galvor://!!!!!!!!!!!!", "(none)"},
        {"http://", "(none)"},
        {"short", "(none)"},
        {"not a link at all", "(none)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(name_of(c.link), c.name) << c.link;
    EXPECT_EQ(em_get_file_name_from_url(nullptr, 20), nullptr);
    // Only the first length bytes count.
    EXPECT_STREQ(em_get_file_name_from_url("http://a.com/x.avi.extra", 18), "x.avi");
    EXPECT_EQ(em_get_file_name_from_url("http://a.com/x.avi", 8), nullptr);
}

TEST(EmLinkName, LongLinksStayBounded)
{
    // A magnet link of 1024 characters or more is cut at its last "&" within
    // its first 1023, so a name before the cut survives.
    std::string magnet = "magnet:?xt=urn:btih:" + std::string(kHexHash) + "&dn=Kept.avi&tr=";
    // Pads the link to exactly 3000 characters. The padding holds no "&", so the last one within
    // reach is the one before "tr=", and the cut falls behind the name.
    magnet += std::string(3000 - magnet.size(), 'x');
    EXPECT_EQ(name_of(magnet), "Kept.avi");
    // Names longer than the buffer are cut, never overrun it.
    std::string long_name(2000, 'n');
    // The link is 20 + 40 + 4 + 700 + 5 = 769 characters long, below the 1023 limit. It is
    // therefore not cut as a link, and only the size of the name buffer shortens the name.
    std::string magnet_long = "magnet:?xt=urn:btih:" + std::string(kHexHash) +
                              "&dn=" + long_name.substr(0, 700) + "&xl=1";
    std::string name = name_of(magnet_long);
    // One byte of the buffer is kept for the terminator.
    EXPECT_EQ(name, std::string(EM_FILE_NAME_SIZE - 1, 'n'));
    // The link now runs to 2773 characters and is cut at the "&" before "tr=". That lies behind
    // the name, so the result must not change.
    EXPECT_EQ(name_of(magnet_long + "&tr=" + long_name), name);
    // A name running past 1023 characters is cut away at the last "&".
    EXPECT_EQ(name_of("magnet:?xt=urn:btih:" + std::string(kHexHash) + "&dn=" + long_name),
              kHexHash);
    std::string ed2k = "ed2k://|file|" + long_name + "|1|h|/";
    EXPECT_EQ(name_of(ed2k), "(none)"); // the closing "|" lies past 1023 characters
    // The prefix, name and tail come to 13 + 904 + 6 = 923 characters, so the closing "|" is found
    // this time and the name buffer is the limit that matters. The check fixes the bound, not the
    // text.
    ed2k = "ed2k://|file|" + std::string(900, 'e') + ".avi|1|h|/";
    EXPECT_LT(name_of(ed2k).size(), EM_FILE_NAME_SIZE);
    // Both remaining links exceed 1023 characters, at 1117 and 1109. Unlike a magnet link they are
    // not shortened to something usable but give no name.
    EXPECT_EQ(name_of("http://a.com/" + std::string(1100, 'u') + ".avi"), "(none)");
    EXPECT_EQ(name_of("galvor://" + std::string(1100, 'Q')), "(none)");
}

TEST(EmLinkName, MagnetParse)
{
    // These outputs are shared by the calls below, so each check of a value has to follow the call
    // that wrote it.
    uint8_t hash[EM_INFO_HASH_SIZE];
    char name[EM_FILE_NAME_SIZE];
    uint64_t size = 0;
    std::string hex = std::string("magnet:?xt=urn:btih:") + kHexHash;
    // The order of the parameters is free: here "xl" comes before "dn", elsewhere after it. The
    // "/" decoded from "%2F" becomes "_", so a name cannot carry a directory.
    ASSERT_EQ(em_parse_magnet_url((hex + "&xl=734003200&dn=a%2Fb.avi").c_str(), hash, name, &size),
              0);
    // The digits come back in lower case because they are printed from the 20 decoded bytes, not
    // copied from the link.
    EXPECT_EQ(to_hex(hash, sizeof hash), "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ(size, 734003200u);
    EXPECT_STREQ(name, "a_b.avi");

    // 32 base32 characters of 5 bits each make 160 bits, the same 20 bytes that 40 hexadecimal
    // digits give. Without "dn" the name is the hash as the link spells it.
    ASSERT_EQ(em_parse_magnet_url((std::string("magnet:?xt=urn:btih:") + kBase32Hash).c_str(), hash,
                                  name, &size),
              0);
    // The hash is raw bytes without a terminator, so its length must be passed.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(hash), sizeof hash), "abcdefghijklmnopqrst");
    EXPECT_STREQ(name, kBase32Hash);

    // Only the return code is compared. A wrong URN or a short hash is a bad link, a character
    // outside the base32 alphabet gives -1, and a length that is empty or not all digits is an
    // invalid argument.
    struct Case {
        std::string link;
        int32_t rc;
    } cases[] = {
        {"magnet:?xt=urn:sha1:" + std::string(kHexHash), GQM_ERR_BAD_LINK},
        {"magnet:?xt=urn:btih:" + std::string(kBase32Hash).substr(0, 31), GQM_ERR_BAD_LINK},
        {"magnet:?xt=urn:btih:" + std::string(31, 'A') + "1", -1}, // "1" is not base32
        // 40 characters that are not hexadecimal: the first 32 as base32.
        {"magnet:?xt=urn:btih:" + std::string(kBase32Hash) + "&dn=x", 0},
        {hex + "&xl=12x4", OV_ERR_INVALID_ARGUMENT},
        {hex + "&xl=", OV_ERR_INVALID_ARGUMENT},
        {hex + "&xl=5&dn=ok.avi", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(em_parse_magnet_url(c.link.c_str(), hash, name, &size), c.rc) << c.link;
    // Without a size output the length is not read.
    EXPECT_EQ(em_parse_magnet_url((hex + "&xl=bad").c_str(), hash, name, nullptr), 0);
    // Each call passes a single null among valid arguments, so the error can only come from that
    // one.
    EXPECT_EQ(em_parse_magnet_url(nullptr, hash, name, &size), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(em_parse_magnet_url(hex.c_str(), nullptr, name, &size), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(em_parse_magnet_url(hex.c_str(), hash, nullptr, &size), OV_ERR_INVALID_ARGUMENT);
}

TEST(EmLinkName, Base64Edges)
{
    uint8_t out[16] = {};
    // Six characters are one full group and a rest of two: "QUJD" gives three bytes and "RA" one
    // more.
    ASSERT_EQ(em_base64_decode("QUJDRA", 6, out, sizeof out), 0); // padding supplied
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "ABCD");
    ASSERT_EQ(em_base64_decode("QUJDREVGxxxx", 8, out, sizeof out), 0); // length counts
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 6), "ABCDEF");
    // Eight characters decode to six bytes, one more than the stated capacity.
    EXPECT_EQ(em_base64_decode("QUJDREVG", 8, out, 5), -1); // too small a buffer
    // 1024 characters would decode to 768 bytes, while the buffer holds 16.
    std::string long_text(1024, 'Q');
    EXPECT_EQ(em_base64_decode(long_text.c_str(), 1024, out, sizeof out), -1);
    EXPECT_EQ(em_base64_decode(nullptr, 4, out, sizeof out), -1);
    EXPECT_EQ(em_base64_decode("QUJD", 4, nullptr, 4), -1);
}

// Runs the reference script and returns all it prints. If the pipe cannot be opened the result is
// empty, which still fails the calling test, since its counts then stay at zero.
std::string run_reference()
{
    std::string command =
        std::string("/usr/bin/python3 ") + NIMBRA_TEST_DATA_DIR + "/link_reference.py 19";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string out;
    char chunk[4096];
    // Reads until fread returns 0 and appends by count, because a chunk has no terminator.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
    // pclose waits for the script and returns its status, so a script that breaks off fails the
    // test even though its partial output is still compared.
    EXPECT_EQ(pclose(pipe), 0);
    return out;
}

// Decodes a hexadecimal field, with "-" for an empty value. The lines are split at white space, so
// a truly empty field would vanish and shift the ones after it.
std::string dash_empty(const std::string &hex)
{
    if (hex == "-")
        return "";
    std::vector<uint8_t> bytes = from_hex(hex);
    return std::string(bytes.begin(), bytes.end());
}

TEST(EmLinkName, AgreesWithPython)
{
    std::istringstream lines(run_reference());
    std::string kind;
    int counts[3] = {};
    // The first word of a record decides how many fields follow. Each branch must read exactly its
    // own fields, or the next word taken as a kind would be data.
    while (lines >> kind) {
        if (kind == "b64") {
            std::string text, expect;
            lines >> text >> expect;
            // Decoded data is never longer than its base64 text, so a buffer of the text's size is
            // enough.
            std::vector<uint8_t> out(text.size());
            ASSERT_EQ(em_base64_decode(text.c_str(), text.size(), out.data(), out.size()), 0);
            // A group ending in "=" gives two bytes; Python counts one when
            // the second is padding, so compare Python's bytes.
            std::string bytes = dash_empty(expect);
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), bytes.size()), bytes)
                << text;
            ++counts[0];
        } else if (kind == "magnet") {
            std::string link, hash_hex, size_text, name_hex;
            lines >> link >> hash_hex >> size_text >> name_hex;
            uint8_t hash[EM_INFO_HASH_SIZE];
            char name[EM_FILE_NAME_SIZE];
            // Reset for each link, so a size from the previous record cannot pass for this one.
            uint64_t size = 0;
            // Stops the test on failure, because the hash and name would otherwise be compared
            // without having been filled.
            ASSERT_EQ(em_parse_magnet_url(link.c_str(), hash, name, &size), 0) << link;
            EXPECT_EQ(to_hex(hash, sizeof hash), hash_hex) << link;
            EXPECT_EQ(size, std::stoull(size_text)) << link;
            EXPECT_EQ(std::string(name), dash_empty(name_hex)) << link;
            ++counts[1];
        } else {
            std::string url, name_hex;
            lines >> url >> name_hex;
            EXPECT_EQ(name_of(url), dash_empty(name_hex)) << url;
            ++counts[2];
        }
    }
    // Demands more than 50 records of each kind, so that a script printing little or nothing
    // cannot pass.
    for (int n : counts)
        EXPECT_GT(n, 50);
}

} // namespace
