/*
 * Checks how a file name is derived from a URL and how a suffix is added to a name within a fixed
 * buffer. The URL cases go through name_from, which gives the library a buffer without a
 * terminating zero and turns a failure into a marker text. The suffix cases run two functions on
 * the same inputs, because they differ in which characters they replace and when they treat a
 * suffix as already present. Both change the name in place, so each call starts from a fresh copy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ov_file_name.h"
#include "ov_string.h"

namespace
{

std::string name_from(const std::string &url, int32_t *ret = nullptr)
{
    char name[OV_FILE_NAME_SIZE];
    // With no zero byte in the buffer, a name that the library left unterminated would show up as
    // extra characters.
    std::memset(name, 'x', sizeof name);
    int32_t r = ov_get_file_name_from_url(url.c_str(), url.size(), name);
    if (ret != nullptr)
        *ret = r;
    return r == 0 ? std::string(name) : "(fail)";
}

// A name is well-formed UTF-8 when no character is cut.
bool ends_on_boundary(const std::string &s)
{
    // The call returns the length of the whole characters that fit, which equals the full size
    // only when the last character is complete.
    return ov_get_sub_utf8_str_len(s.c_str(), s.size()) == s.size();
}

} // namespace

// The last part of the path is decoded and characters not allowed in a name become "_":
// "a%3Ab%7C.avi" decodes to "a:b|.avi" and ends as "a_b_.avi". With no such part, the host plus
// ".html" is used, and for a URL nested in the path it is the inner host.
TEST(OvFileName, FromUrls)
{
    struct Case {
        const char *url;
        const char *name;
    } cases[] = {
        {"http://www.a.com/dir/movie.mp4", "movie.mp4"},
        {"http://www.a.com/dir/%E4%B8%AD%E6%96%87.MP4", "中文.MP4"},
        {"http://www.a.com/a%3Ab%7C.avi", "a_b_.avi"},
        {"http://www.a.com/d/a%2Fbc.zip", "bc.zip"}, // the last "/"-part after decoding
        {"http://www.a.com/file.mp4;jsessionid=1", "file.mp4"},
        {"http://www.a.com/readme", "readme"},
        {"http://www.a.com/dir/", "www.a.com.html"},
        {"http://www.a.com", "www.a.com.html"},
        {"http://www.a.com/play.php?id=1&file=movie.mp4&x=2", "movie.mp4"},
        {"http://www.a.com/go/http://www.b.com/x/clip.flv", "clip.flv"},
        {"http://www.a.com/go/http://www.b.com/x/", "www.b.com.html"},
        // Only dots would name a folder.
        {"http://www.a.com/dir/..", OV_UNKNOWN_FILE_NAME},
        {"http://www.a.com/dir/.", OV_UNKNOWN_FILE_NAME},
        {"http://www.a.com/dir/%2E%2E", OV_UNKNOWN_FILE_NAME},
    };
    for (const Case &c : cases)
        EXPECT_EQ(name_from(c.url), c.name) << c.url;
    EXPECT_EQ(name_from("http://localhost/x.mp4"), "x.mp4");
    int32_t ret = 0;
    EXPECT_EQ(name_from("http:///x.mp4", &ret), "(fail)"); // no host
    EXPECT_EQ(ret, -1);
    char name[OV_FILE_NAME_SIZE];
    // The text has 18 characters but 30 are claimed, so the end of the string is met too early and
    // the call fails.
    EXPECT_EQ(ov_get_file_name_from_url("http://www.a.com/x", 30, name), -1); // text too short
    EXPECT_EQ(ov_get_file_name_from_url("http://www.a.com/x", 0, name), -1);
    EXPECT_EQ(ov_get_file_name_from_url(nullptr, 10, name), -1);
}

// The suffix comparison ignores case, so "movie.MP4" stays as it is. Only ov_get_valid_name
// replaces bad characters, and it does so in the suffix too: "x?y" with ".t|t" gives "x_y.t_t".
TEST(OvFileName, DecodeAndValidName)
{
    struct Case {
        const char *name;
        const char *suffix;
        const char *decoded;
        const char *valid;
    } cases[] = {
        {"movie", ".mp4", "movie.mp4", "movie.mp4"},
        {"movie.MP4", ".mp4", "movie.MP4", "movie.MP4"},
        {"movie.avi", ".mp4", "movie.avi.mp4", "movie.avi.mp4"},
        {"a.b", ".b", "a.b.b", "a.b"}, // decoding wants a suffix of 3 or more characters
        {".hidden", ".txt", ".hidden.txt", ".hidden.txt"},
        {"x?y", ".t|t", "x?y.t|t", "x_y.t_t"},
        {"..", "", OV_UNKNOWN_FILE_NAME, OV_UNKNOWN_FILE_NAME},
        {"..", ".mp4", OV_UNKNOWN_FILE_NAME ".mp4", OV_UNKNOWN_FILE_NAME ".mp4"},
        {"", ".", "", OV_UNKNOWN_FILE_NAME},
        {"plain", "", "plain", "plain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " + " + c.suffix);
        char name[OV_FILE_NAME_SIZE] = {};
        std::strcpy(name, c.name);
        int32_t ok = ov_decode_file_name(name, c.suffix);
        // Decoding returns 1 for success and 0 for an empty name, while ov_get_valid_name returns
        // 0 for success.
        EXPECT_EQ(ok, *c.name != 0 ? 1 : 0);
        if (ok) {
            EXPECT_STREQ(name, c.decoded);
        }
        std::strcpy(name, c.name);
        EXPECT_EQ(ov_get_valid_name(name, c.suffix), 0);
        EXPECT_STREQ(name, c.valid);
    }
}

// A name near the 504-byte limit is shortened to take its suffix, on a
// character boundary.
TEST(OvFileName, LongNamesKeepTheSuffix)
{
    std::string long_name;
    // The loop stops at 167 characters, 501 bytes. With the suffix that makes 505, one over the
    // limit. Cutting to 500 bytes would split a character, so the name drops to 166 characters,
    // 498 bytes, and ends at 502.
    while (long_name.size() < 500)
        long_name += "中"; // 3 bytes each: 501 bytes
    long_name.resize(501);
    for (auto fn : {ov_decode_file_name, ov_get_valid_name}) {
        char name[OV_FILE_NAME_SIZE] = {};
        std::strcpy(name, long_name.c_str());
        fn(name, ".mp4");
        std::string got(name);
        EXPECT_LE(got.size(), OV_FILE_NAME_SIZE - 1u);
        EXPECT_EQ(got.substr(got.size() - 4), ".mp4");
        EXPECT_TRUE(ends_on_boundary(got));
        EXPECT_EQ(got.size(), 498u + 4u); // 166 whole characters
    }
    // The decoded name has 601 characters and is cut to fill the buffer, leaving one byte for the
    // terminating zero.
    std::string url = "http://www.a.com/" + std::string(600, 'n') + "%3F";
    std::string got = name_from(url);
    EXPECT_EQ(got.size(), OV_FILE_NAME_SIZE - 1u);
}
