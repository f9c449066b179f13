/*
 * Exercises content ids and the URLs that carry them. Forty hex digits become a binary id, and the
 * play and LAN URL forms place such ids beside a file size. Many refusal cases spoil one part of
 * an otherwise good URL, so a failure points at that part. Private-address detection and a byte
 * sum are covered as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ov_cid.h"
#include "ov_file_name.h"

namespace
{

// Mixes upper and lower case because both must decode to the same digits.
const std::string kGcid = "0123456789ABCDEF0123456789abcdef01234567";
const std::string kCid = "FEDCBA9876543210FEDCBA9876543210FEDCBA98";

// Gathers the return code and outputs of one parse, so a refusal can be checked in a single
// expression.
struct Vod {
    int32_t ret;
    uint8_t gcid[CID_SIZE];
    uint8_t cid[CID_SIZE];
    uint64_t size;
    char name[OV_FILE_NAME_SIZE];
};

Vod parse_vod(const std::string &url)
{
    Vod v = {};
    v.ret = ov_parse_miravu_vod_url(url.c_str(), url.size(), v.gcid, v.cid, &v.size, v.name);
    return v;
}

} // namespace

TEST(OvCid, StringToCid)
{
    uint8_t id[CID_SIZE];
    EXPECT_EQ(ov_string_to_cid(kGcid.c_str(), id), 0);
    EXPECT_EQ(id[0], 0x01);
    EXPECT_EQ(id[19], 0x67);
    // Byte 13 comes from digits 26 and 27, the lower-case "ab".
    EXPECT_EQ(id[13], 0xAB);
    // Forty zeros return 1, a result separate from the -1 for a wrong length, a non-hex digit or
    // null.
    EXPECT_EQ(ov_string_to_cid(std::string(40, '0').c_str(), id), 1);
    EXPECT_EQ(ov_string_to_cid(std::string(39, 'a').c_str(), id), -1);
    EXPECT_EQ(ov_string_to_cid((std::string(39, 'a') + "g").c_str(), id), -1);
    EXPECT_EQ(ov_string_to_cid(nullptr, id), -1);

    uint8_t a[CID_SIZE], b[CID_SIZE];
    ov_string_to_cid(kCid.c_str(), a);
    ov_string_to_cid(kCid.c_str(), b);
    EXPECT_EQ(ov_is_cid_equal(a, b), 1);
    // Changes one bit in the last byte, which a comparison that stops early would miss.
    b[19] ^= 1;
    EXPECT_EQ(ov_is_cid_equal(a, b), 0);
    EXPECT_EQ(ov_is_cid_equal(a, nullptr), 0);
    EXPECT_EQ(ov_is_cid_valid(a), 1);
    std::memset(b, 0, sizeof b);
    EXPECT_EQ(ov_is_cid_valid(b), 0);
    EXPECT_EQ(ov_is_cid_valid(nullptr), 0);
    EXPECT_EQ(ov_is_bcid_equal(a, 5, a, 5), 1);
    // The counts must match too, even for the same pointer.
    EXPECT_EQ(ov_is_bcid_equal(a, 5, a, 6), 0);
    EXPECT_EQ(ov_is_bcid_equal(nullptr, 0, a, 0), 0);
}

TEST(OvCid, PlayUrls)
{
    const std::string head = "http://vod.a.com/seg/" + kGcid + "/" + kCid + "/";
    // The size is hexadecimal, and the name is what follows the last slash, so "x/y/" is dropped.
    Vod v = parse_vod(head + "1A2B/x/y/movie.mp4");
    ASSERT_EQ(v.ret, 0);
    EXPECT_EQ(v.size, 0x1A2Bu);
    EXPECT_STREQ(v.name, "movie.mp4");
    EXPECT_EQ(v.gcid[0], 0x01);
    EXPECT_EQ(v.cid[0], 0xFE);

    // Forty digits are fine while the value fits 64 bits; a larger one is refused.
    v = parse_vod(head + std::string(24, '0') + "FFFFFFFFFFFFFFFF/movie.mp4");
    ASSERT_EQ(v.ret, 0);
    EXPECT_EQ(v.size, UINT64_MAX);
    // A 1 followed by sixteen hex zeros is 2^64, one more than the largest size.
    EXPECT_EQ(parse_vod(head + "1" + std::string(16, '0') + "/movie.mp4").ret, -1);
    EXPECT_EQ(parse_vod(head + std::string(41, '1') + "/movie.mp4").ret, -1);

    EXPECT_EQ(parse_vod(head + "1A2B").ret, -1);  // no "/" after the size
    EXPECT_EQ(parse_vod(head + "1A2B/").ret, -1); // empty file name
    EXPECT_EQ(parse_vod(head + "1A2B/" + std::string(504, 'n')).ret, -1);
    EXPECT_EQ(parse_vod("https://vod.a.com/seg/" + kGcid + "/" + kCid + "/1/m").ret, -1);
    EXPECT_EQ(parse_vod("http://vod.a.com/seg/" + std::string(40, '0') + "/" + kCid + "/1/m").ret,
              1); // the id conversion's code
    EXPECT_EQ(parse_vod("http://vod.a.com/seg/" + kGcid + "x/" + kCid + "/1/m").ret, -1);
    EXPECT_EQ(
        parse_vod("http://vod.a.com/" + std::string(256, 's') + "/" + kGcid + "/" + kCid + "/1/m")
            .ret,
        -1);
}

TEST(OvCid, LanUrls)
{
    uint8_t id[CID_SIZE];
    uint64_t size = 0;
    // The last path part is the id, an underscore, a decimal size and an extension.
    std::string url = "http://192.168.1.5:8080/share/" + kCid + "_1234.mp4";
    ASSERT_EQ(ov_get_cid_filesize_from_lan_url(url.c_str(), id, &size), 0);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(id[0], 0xFE);
    // In order: a PNG extension, a letter in the size, no size, no extension, no underscore, and
    // no id at all.
    for (const std::string &bad :
         {"http://h.a/" + kCid + "_1234.PNG", "http://h.a/" + kCid + "_12a4.mp4",
          "http://h.a/" + kCid + "_.mp4", "http://h.a/" + kCid + "_1234",
          "http://h.a/" + kCid + "1234.mp4", std::string("http://h.a/x")})
        EXPECT_EQ(ov_get_cid_filesize_from_lan_url(bad.c_str(), id, &size), -1) << bad;
}

TEST(OvCid, PrivateAddressesAndSums)
{
    EXPECT_EQ(ov_check_if_in_nat_url("http://192.168.1.5:8080/x"), 1);
    EXPECT_EQ(ov_check_if_in_nat_url("http://172.31.255.255/x"), 1);
    EXPECT_EQ(ov_check_if_in_nat_url("http://172.32.0.1/x"), 0);
    EXPECT_EQ(ov_check_if_in_nat_url("http://www.a.com/x"), 0);
    EXPECT_EQ(ov_check_if_in_nat_url("not a url"), 0);
    EXPECT_EQ(ov_check_if_in_nat_host("10.1.2.3"), 1);
    EXPECT_EQ(ov_check_if_in_nat_host("10.1"), 0); // not the dotted form
    EXPECT_EQ(ov_check_if_in_nat_host(nullptr), 0);

    int32_t sum = 0;
    EXPECT_EQ(ov_get_url_sum("ab\xFF", 3, &sum), 0);
    // Bytes add as signed values: 0xFF counts as -1, giving 97 + 98 - 1 = 194.
    EXPECT_EQ(sum, 'a' + 'b' - 1);
    // The length must equal the string's own length, which is 2 here.
    EXPECT_EQ(ov_get_url_sum("ab", 3, &sum), -1);
    EXPECT_EQ(ov_get_url_sum("ab", 0, &sum), -1);
    EXPECT_EQ(ov_get_url_sum(nullptr, 1, &sum), -1);
}
