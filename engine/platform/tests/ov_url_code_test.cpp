#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "iconv_helper.h"
#include "ov_url_code.h"

namespace
{

// Hexadecimal, "-" for nothing (as the reference script prints it).
std::string hex_of(const std::string &bytes)
{
    std::string hex = to_hex(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return hex.empty() ? "-" : hex;
}

typedef int32_t (*CODER)(const char *, char *, uint32_t);

std::string run(CODER fn, const std::string &text, int32_t *count = nullptr)
{
    std::vector<char> out(text.size() * 3 + 1);
    int32_t n = fn(text.c_str(), out.data(), out.size());
    if (count != nullptr)
        *count = n;
    return out.data();
}

std::string step(const std::string &text, uint32_t s)
{
    char out[4096];
    if (url_convert_format_to_step(text.c_str(), text.size(), out, sizeof out, s) != 0)
        return "(fail)";
    return out;
}

} // namespace

TEST(OvUrlCode, PercentCodingCases)
{
    struct Case {
        CODER fn;
        const char *in;
        const char *out;
        int32_t count;
    } cases[] = {
        {url_object_decode, "%2F%41%2f%3d", "%2FA%2f%3d", 1},
        {url_object_decode_ex, "%2F%41", "/A", 2},
        {url_object_decode, "100%", "100%", 0},
        {url_object_decode, "%4", "%4", 0},
        {url_object_decode, "%zz%e4%B8%ad", "%zz\xE4\xB8\xAD", 3},
        {url_object_encode, "a b%41%", "a%20b%41%25", 2},
        {url_object_encode, "/p?q=1&r=~x#y", "/p?q=1&r=%7Ex%23y", 2},
        {url_object_encode, "\xE4\xB8\xAD\x7F\x01", "%E4%B8%AD%7F%01", 5},
        {url_object_encode_ex, "a/b?c=d@e", "a%2Fb%3Fc%3Dd%40e", 4},
        {url_object_encode_ex, "%2F%zz", "%2F%25zz", 1},
    };
    for (const Case &c : cases) {
        int32_t n = -2;
        EXPECT_EQ(run(c.fn, c.in, &n), c.out) << c.in;
        EXPECT_EQ(n, c.count) << c.in;
    }
}

TEST(OvUrlCode, PercentCodingRoom)
{
    char out[8];
    EXPECT_EQ(url_object_decode("abcdefgh", out, 8), -1); // no room for the zero
    EXPECT_EQ(url_object_encode("abc", out, 3), -1);
    EXPECT_EQ(url_object_encode("a b c", out, 8), -1); // grows past the output
    EXPECT_STREQ(out, "");
    EXPECT_EQ(url_object_decode_ex("%41%42%43abcdef", out, 8), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(url_object_decode_ex("%41%42%43abcd", out, 8), 3);
    EXPECT_STREQ(out, "ABCabcd");
    EXPECT_EQ(url_object_decode(nullptr, out, 8), -1);
    EXPECT_EQ(url_object_encode_ex("a", nullptr, 8), -1);
}

// Against Python's quote and unquote, with the engine's differences mapped
// in the reference script.
TEST(OvUrlCode, AgreesWithUrllib)
{
    std::vector<std::string> texts = {
        "http://a.com/path with space/file~1.mp4?q=a b&r=%41%zz%",
        "%2F%2f%3A%3a%40%25%7E%7e/%E4%B8%AD",
        "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
    };
    std::mt19937 rng(7);
    const std::string alphabet = "%%%0123456789abcdefABCDEF/?=&@:;+$, ~#<>\"\x7F\x01\xC3\xE4\xFF";
    for (int i = 0; i < 300; ++i) {
        std::string t;
        for (int len = rng() % 24; len > 0; --len)
            t += alphabet[rng() % alphabet.size()];
        texts.push_back(t);
    }
    std::string input = testing::TempDir() + "percent_inputs.txt";
    {
        std::ofstream f(input);
        for (const std::string &t : texts)
            f << (t.empty() ? "" : hex_of(t)) << "\n";
    }
    std::istringstream lines(command_output(std::string("/usr/bin/python3 ") +
                                            NIMBRA_TEST_DATA_DIR + "/percent_reference.py " +
                                            input));
    std::string expect[4];
    size_t i = 0;
    for (; i < texts.size() && lines >> expect[0] >> expect[1] >> expect[2] >> expect[3]; ++i) {
        const std::string &t = texts[i];
        SCOPED_TRACE(hex_of(t));
        EXPECT_EQ(hex_of(run(url_object_encode, t)), expect[0]);
        EXPECT_EQ(hex_of(run(url_object_encode_ex, t)), expect[1]);
        // A decoded %00 ends the engine's text, so only compare up to it.
        std::string dec = run(url_object_decode, t), dec_ex = run(url_object_decode_ex, t);
        EXPECT_EQ(hex_of(dec), expect[2].substr(0, dec.empty() ? 1 : dec.size() * 2));
        EXPECT_EQ(hex_of(dec_ex), expect[3].substr(0, dec_ex.empty() ? 1 : dec_ex.size() * 2));
    }
    EXPECT_EQ(i, texts.size());
}

TEST(OvUrlCode, EncodeModes)
{
    struct Case {
        const char *text;
        uint32_t mode;
    } cases[] = {
        {"/dir/file.mp4", URL_ENCODE_MODE_ASCII},
        {"/dir/a%20b.mp4", URL_ENCODE_MODE_ASCII_ESCAPED},
        {"/\xD6\xD0\xCE\xC4\xCF\xC2\xD4\xD8/", URL_ENCODE_MODE_GBK},
        {"/%D6%D0%CE%C4%CF%C2%D4%D8/", URL_ENCODE_MODE_GBK_ESCAPED},
        {"/\xB9\x71\xBC\x76\xA4\x55\xB8\xFC/", URL_ENCODE_MODE_BIG5},
        {"/%B9%71%BC%76%A4%55%B8%FC/", URL_ENCODE_MODE_BIG5_ESCAPED},
        // An escaped "@" stays encoded, which leaves no double-byte text.
        {"/%A4%40%AD%D3/", URL_ENCODE_MODE_ASCII_ESCAPED},
        {"/中文下载/", URL_ENCODE_MODE_UTF8},
        {"/%E4%B8%AD%E6%96%87%E4%B8%8B%E8%BD%BD/", URL_ENCODE_MODE_UTF8_ESCAPED},
    };
    for (const Case &c : cases)
        EXPECT_EQ(url_get_encode_mode(c.text, strlen(c.text)), c.mode) << c.text;
    EXPECT_EQ(url_get_encode_mode("/%41", 2), URL_ENCODE_MODE_ASCII); // length counts
}

TEST(OvUrlCode, NoAuthString)
{
    char out[1024];
    EXPECT_EQ(
        url_object_to_noauth_decode_string("http://u:p@www.a.com:8080/a%20b%2F", out, sizeof out),
        1);
    EXPECT_STREQ(out, "http://www.a.com:8080/a b%2F");
    EXPECT_EQ(url_object_to_noauth_decode_string("http://www.a.com/x", out, sizeof out), 0);
    EXPECT_EQ(url_object_to_noauth_decode_string("http://u@www.a.com:80/x", out, sizeof out), 1);
    EXPECT_STREQ(out, "http://www.a.com/x");
    EXPECT_EQ(url_object_to_noauth_decode_string("http:///x", out, sizeof out), -1); // no host
    EXPECT_EQ(url_object_to_noauth_decode_string("http://www.a.com/x", out, 1023), -1);
}

// Raw characters of a path become escapes once, as a browser sends them;
// a path that would no longer fit is left as it is.
TEST(OvUrlCode, RawCharactersEscapedOnce)
{
    const struct {
        const char *raw;
        const char *sent;
        int32_t count;
    } cases[] = {
        {"/a b/c d.bin", "/a%20b/c%20d.bin", 2},
        {"/a%20b.bin", "/a%20b.bin", 0},    // already escaped: never twice
        {"/100%.bin", "/100%.bin", 0},      // a lone percent stays too
        {"/{x}<y>\"`.bin?k={v} w", "/%7Bx%7D%3Cy%3E%22%60.bin?k={v}%20w", 7},
        {"/tab\there\x7f", "/tab%09here%7F", 2},
        {"/caf\xc3\xa9.bin", "/caf\xc3\xa9.bin", 0}, // UTF-8 stays for the name guess
    };
    for (const auto &c : cases) {
        char path[1024];
        std::strcpy(path, c.raw);
        EXPECT_EQ(url_escape_raw_characters(path, sizeof path), c.count) << c.raw;
        EXPECT_STREQ(path, c.sent);
    }
    char tight[8] = "/a b.c";
    EXPECT_EQ(url_escape_raw_characters(tight, sizeof tight), -1);
    EXPECT_STREQ(tight, "/a b.c");
}

// Each character-set step gives what iconv gives for the decoded URL.
TEST(OvUrlCode, StepsAgreeWithIconv)
{
    const std::string gbk_url = "http://a.com/%D6%D0%CE%C4 %CF%C2%D4%D8.mp4";
    const std::string gbk = "http://a.com/\xD6\xD0\xCE\xC4 \xCF\xC2\xD4\xD8.mp4";
    const std::string utf8_url = "http://a.com/%E7%94%B5%E5%BD%B1.mp4";
    const std::string utf8 = "http://a.com/电影.mp4";
    const std::string big5 = "http://a.com/\xB9\x71\xBC\x76.rmvb";
    auto encoded = [](const std::string &s) { return run(url_object_encode, s); };

    EXPECT_EQ(step(gbk_url, URL_STEP_DECODE), gbk);
    EXPECT_EQ(step(gbk, URL_STEP_ENCODE), encoded(gbk));
    EXPECT_EQ(step(gbk_url, URL_STEP_GBK_TO_UTF8), iconv_convert("GBK", "UTF-8", gbk));
    EXPECT_EQ(step(gbk_url, URL_STEP_GBK_TO_UTF8_ENCODED),
              encoded(iconv_convert("GBK", "UTF-8", gbk)));
    EXPECT_EQ(step(utf8_url, URL_STEP_UTF8_TO_GBK), iconv_convert("UTF-8", "GBK", utf8));
    EXPECT_EQ(step(utf8_url, URL_STEP_UTF8_TO_GBK_ENCODED),
              encoded(iconv_convert("UTF-8", "GBK", utf8)));
    EXPECT_EQ(step(big5, URL_STEP_BIG5_TO_UTF8), iconv_convert("CP950", "UTF-8", big5));
    EXPECT_EQ(step(encoded(big5), URL_STEP_BIG5_TO_UTF8_ENCODED),
              encoded(iconv_convert("CP950", "UTF-8", big5)));
    EXPECT_EQ(step("http://a.com/%FF%FE", URL_STEP_GBK_TO_UTF8), "(fail)"); // not GBK
    EXPECT_EQ(step(gbk_url, 9), "(fail)");
    EXPECT_EQ(step(gbk_url, 0), "(fail)");

    char cut[12];
    ASSERT_EQ(url_convert_format_to_step(gbk_url.c_str(), gbk_url.size(), cut, sizeof cut,
                                         URL_STEP_DECODE),
              0);
    EXPECT_STREQ(cut, "http://a.co"); // cut to the output
}

TEST(OvUrlCode, ConversionChain)
{
    char out[4096];
    struct Case {
        std::string url;
        std::vector<uint32_t> steps; // the steps taken, in order, then the end
    } cases[] = {
        {"http://a.com/plain.mp4", {}},
        {"http://a.com/a b.mp4", {URL_STEP_ENCODE}},
        {"http://a.com/a%20b.mp4", {URL_STEP_DECODE}},
        // Nothing left to encode after decoding: on to the character sets.
        // GBK read as UTF-8 has no GBK form, which ends the chain after 8.
        {"http://a.com/%D6%D0%CE%C4%CF%C2%D4%D8.mp4",
         {URL_STEP_DECODE, URL_STEP_GBK_TO_UTF8_ENCODED, URL_STEP_GBK_TO_UTF8,
          URL_STEP_BIG5_TO_UTF8_ENCODED, URL_STEP_BIG5_TO_UTF8}},
        {"http://a.com/%E4%B8%AD%E6%96%87%E4%B8%8B%E8%BD%BD.mp4",
         {URL_STEP_DECODE, URL_STEP_UTF8_TO_GBK_ENCODED, URL_STEP_UTF8_TO_GBK}},
        // Raw BIG5: encoded first, then re-encoded as UTF-8; its bytes pass
        // the UTF-8 to GBK steps unchanged, as no UTF-8 sequence is among them.
        {"http://a.com/\xB9\x71\xBC\x76\xA4\x55\xB8\xFC.rmvb",
         {URL_STEP_ENCODE, URL_STEP_BIG5_TO_UTF8_ENCODED, URL_STEP_BIG5_TO_UTF8,
          URL_STEP_UTF8_TO_GBK_ENCODED, URL_STEP_UTF8_TO_GBK}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        uint32_t s = URL_STEP_NONE;
        for (uint32_t expected : c.steps) {
            ASSERT_EQ(url_convert_format(c.url.c_str(), c.url.size(), out, sizeof out, &s), 0);
            EXPECT_EQ(s, expected);
            EXPECT_EQ(std::string(out), step(c.url, expected));
        }
        EXPECT_EQ(url_convert_format(c.url.c_str(), c.url.size(), out, sizeof out, &s), -1);
        EXPECT_EQ(s, URL_STEP_END);
    }
}
