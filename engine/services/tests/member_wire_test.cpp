// The member wire format and record: command bytes, replies cut at every
// length, the portal's entry limit, the membership text, the password block
// (a vector computed independently with Python's pow), the saved record's
// byte layout and the level tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "member_password.h"
#include "member_record.h"
#include "member_wire.h"
#include "ov_errors.h"

namespace
{

// Writes the low byte first whatever the host's byte order: 100 becomes 64 00 00 00 in hex.
void put32(std::string &s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>(v >> (8 * i));
}

// A text is its length in four bytes followed by the characters, with no terminating zero: "alice"
// takes nine bytes.
void put_text(std::string &s, const std::string &t)
{
    put32(s, static_cast<uint32_t>(t.size()));
    s += t;
}

// A reply: the 18-byte header, the command number and the body.
std::string reply(uint16_t command, const std::string &body)
{
    std::string s;
    put32(s, 100);
    put32(s, 1);
    // The third word counts what follows it: six more header bytes, two for the command number,
    // and the body.
    put32(s, static_cast<uint32_t>(6 + 2 + body.size()));
    put32(s, 0);
    s += std::string(2, '\0');
    // The command number is also low byte first, so 23 is sent as 17 00 in hex.
    s += static_cast<char>(command);
    s += static_cast<char>(command >> 8);
    return s + body;
}

std::string login_reply_body(void)
{
    std::string b(1, '\0');
    // The explicit length is needed because the literal contains zero bytes, at which the plain
    // constructor would stop.
    b += std::string("\x87\xd6\x12\0\0\0\0\0", 8); // user id 1234567
    put_text(b, "alice");
    b += std::string("\x01\0\0\0\0\0\0\0", 8); // account number 1
    b += '\x01';                               // name type
    put_text(b, "SESSION");
    put_text(b, "JK");
    put_text(b, "http://h/p/50x50/u.jpg");
    return b;
}

TEST(MemberWire, PingCommandBytes)
{
    // The 7 is expected in the second header word, 19 as the single byte 0x13 after the session
    // text, and the version as the last text.
    MEMBER_COMMAND_CONTEXT c = {7, 19, "1.8.0.0"};
    char buf[128];
    uint32_t length = 0;
    ASSERT_EQ(member_build_session_command(&c, MEMBER_CMD_PING, 0x0102030405060708ull, "AB", 2, buf,
                                           sizeof buf, &length),
              0);
    std::string body;
    body += std::string("\x11\x00", 2);
    body += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
    put_text(body, "AB");
    body += '\x13';
    put_text(body, "1.8.0.0");
    std::string expected;
    put32(expected, 100);
    put32(expected, 7);
    // The body already includes the command number, so just the six header bytes are added. It is
    // 28 bytes long here: the word holds 34 and the whole command takes 46.
    put32(expected, static_cast<uint32_t>(6 + body.size()));
    put32(expected, 0);
    expected += std::string(2, '\0');
    expected += body;
    // The comparison uses the reported length because the command contains zero bytes and a C
    // string comparison would stop at the first.
    EXPECT_EQ(std::string(buf, length), expected);
    // A buffer too small for the command.
    EXPECT_EQ(member_build_session_command(&c, MEMBER_CMD_PING, 1, "AB", 2, buf, 20, &length),
              OV_ERR_BUFFER_SHORT);
}

TEST(MemberWire, LoginReplyCutAnywhereIsShort)
{
    const std::string whole = reply(1, login_reply_body());
    // The whole reply is 90 bytes and the user id occupies bytes 21 to 28. From a cut at 29 on the
    // id is complete, yet it must still read as zero, so the parser may not fill the record until
    // everything has been read.
    for (size_t n = 0; n < whole.size(); ++n) {
        MEMBER_REPLY r = {};
        int32_t result = -5;
        EXPECT_EQ(member_parse_login_reply(whole.data(), static_cast<uint32_t>(n), &result, &r),
                  OV_ERR_BUFFER_SHORT)
            << n;
        EXPECT_EQ(r.user_id, 0u); // nothing half-filled
    }
    MEMBER_REPLY r = {};
    // Starting from -5 shows that the 0 checked below was really written by the parser.
    int32_t result = -5;
    ASSERT_EQ(
        member_parse_login_reply(whole.data(), static_cast<uint32_t>(whole.size()), &result, &r),
        0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(r.user_id, 1234567u);
    EXPECT_STREQ(r.session_id, "SESSION");
    EXPECT_EQ(r.session_id_length, 7u);
    // The rewrite happens in place and makes the text two characters longer, which is why the size
    // of the array is passed along.
    member_rewrite_picture_url(r.picture_url, sizeof r.picture_url);
    EXPECT_STREQ(r.picture_url, "http://h/p/100x100/u.jpg");
}

TEST(MemberWire, RefusalsTextsTooLongAndHugeLengths)
{
    MEMBER_REPLY r = {};
    int32_t result = 0;
    // A refusal carries just its result byte. It still parses successfully: the return value tells
    // whether the reply could be read, and result holds the service's answer, 3.
    std::string refused = reply(1, std::string(1, '\x03'));
    EXPECT_EQ(member_parse_login_reply(refused.data(), static_cast<uint32_t>(refused.size()),
                                       &result, &r),
              0);
    EXPECT_EQ(result, 3);

    std::string body(1, '\0');
    body += std::string(8, '\x01');
    put_text(body, std::string(64, 'n')); // no room for its zero
    // The zeros after the name supply bytes for the fields behind it, so the reply is refused for
    // the name's length and not for being short.
    std::string long_name = reply(1, body + std::string(64, '\0'));
    EXPECT_EQ(member_parse_login_reply(long_name.data(), static_cast<uint32_t>(long_name.size()),
                                       &result, &r),
              MEMBER_ERR_BAD_REPLY);

    std::string huge(1, '\0');
    huge += std::string(8, '\x01');
    // The text would start at offset 33, and adding this length in 32 bits wraps round to 17,
    // which looks as if it fits. The length has to be checked against the bytes that are left.
    put32(huge, 0xFFFFFFF0u);
    std::string h = reply(1, huge);
    EXPECT_EQ(member_parse_login_reply(h.data(), static_cast<uint32_t>(h.size()), &result, &r),
              OV_ERR_BUFFER_SHORT);
}

TEST(MemberWire, PortalKeepsFifteenEntriesFromEntryOne)
{
    std::string body;
    put32(body, 20);
    // Twenty entries are sent with ports 80 to 99, low byte first. Fifteen are kept, in slots 1 to
    // 15, so the last port stored is 80 + 14 = 94, and slot 0 stays as it was.
    for (int i = 0; i < 20; ++i) {
        put_text(body, "10.0.0." + std::to_string(i + 1));
        body += static_cast<char>(80 + i);
        body += '\0';
    }
    std::string whole = reply(23, body);
    MEMBER_SERVER_LIST list = {};
    list.count = 1;
    uint32_t found = 0;
    ASSERT_EQ(
        member_parse_portal_reply(whole.data(), static_cast<uint32_t>(whole.size()), &list, &found),
        0);
    EXPECT_EQ(found, 15u);
    EXPECT_EQ(list.entries[0].port, 0);
    EXPECT_EQ(list.entries[1].port, 80);
    EXPECT_EQ(list.entries[15].port, 94);

    // A bad address or a cut entry leaves the list as it was.
    MEMBER_SERVER_LIST before = list;
    std::string bad;
    put32(bad, 1);
    put_text(bad, "not-an-address");
    bad += std::string(2, '\x01');
    std::string b = reply(23, bad);
    EXPECT_EQ(member_parse_portal_reply(b.data(), static_cast<uint32_t>(b.size()), &list, &found),
              MEMBER_ERR_BAD_REPLY);
    // The first entry ends at byte 38, so a cut at 40 falls inside the second. Even the complete
    // first entry may not reach the list, which the comparison of the whole structure below
    // confirms.
    EXPECT_EQ(member_parse_portal_reply(whole.data(), 40, &list, &found), OV_ERR_BUFFER_SHORT);
    EXPECT_EQ(std::memcmp(&before, &list, sizeof list), 0);
}

TEST(MemberWire, MembershipText)
{
    // The answer is the ret value, or 0 when there is none, and a nonzero one leaves the other
    // fields empty even if isvip=1 follows. With vas_type=2 the date comes from month_expire
    // although expire is present too. In the sub-account case both flags are set in spite of
    // isvip=0.
    struct Case {
        const char *body;
        int32_t answer;
        uint8_t is_vip;
        uint32_t platinum;
        const char *expire;
    } cases[] = {
        {"ret=0&isvip=1&vas_type=3&expire=20991231", 0, 1, 1, "20991231"},
        {"ret=5&isvip=1", 5, 0, 0, ""},
        {"isvip=1&vas_type=2&month_expire=201201&expire=2012", 0, 1, 0, "201201"},
        // "expire" is never read out of "month_expire" or a value.
        {"month_expire=20200101&note=expire=1&expire=20991231", 0, 0, 0, "20991231"},
        {"isvip=0&uservas=268435457", 0, 1, 1, "未知"}, // a sub-account
        {"", 0, 0, 0, ""},
    };
    // Each case gets a zeroed record, so flags or dates from the case before cannot hide a field
    // that was not set.
    for (const Case &c : cases) {
        MEMBER_REPLY r = {};
        EXPECT_EQ(member_parse_cache_reply(c.body, static_cast<uint32_t>(std::strlen(c.body)), &r),
                  c.answer)
            << c.body;
        EXPECT_EQ(r.is_vip, c.is_vip) << c.body;
        EXPECT_EQ(r.is_platinum, c.platinum) << c.body;
        EXPECT_STREQ(r.expire, c.expire) << c.body;
    }
}

TEST(MemberPassword, BlockPadsAShortResultAtItsEnd)
{
    char md5[MEMBER_MD5_HEX_SIZE];
    member_md5_hex("secret", 6, md5);
    EXPECT_STREQ(md5, "5ebe2294ecd0e0f08eab7690d2a6ee69");
    char block[MEMBER_BLOCK_SIZE];
    char double_hash[MEMBER_MD5_HEX_SIZE];
    // The block is two halves of 32 hex digits, each padded to full width by itself. The
    // comparisons also fix the letter case: capitals in the block, small letters in both hashes.
    ASSERT_EQ(member_password_block(md5, "6C081A08DF2F0CCBB9B9FF875BCBE386", "42BDE2B3C7CFAF83",
                                    block, double_hash),
              0);
    EXPECT_STREQ(double_hash, "7022cd14c42ff272619d6beacdc9ffde");
    // The first half's result has 31 digits: one "0" follows them.
    EXPECT_STREQ(block, "EC9009C8E03183A4F4D0774B3B8B43A04D2F25901D10E522713F3F2695109E2E");
    // A one followed by 32 zeros is 2 to the power of 128, the smallest value that no longer fits
    // in 128 bits. The other refused value, "000", is zero despite having digits.
    const std::string too_long = "1" + std::string(32, '0'); // 129 bits
    EXPECT_EQ(member_password_block(md5, too_long.c_str(), nullptr, block, double_hash),
              OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(member_password_block(md5, "000", nullptr, block, double_hash),
              OV_ERR_INVALID_ARGUMENT);
}

TEST(MemberRecord, BytesAtTheirOffsetsAndBack)
{
    // Zeroing matters for the comparison at the end, which covers the whole structure, including
    // the fields this test never sets.
    tagGQM_MEMBER_INFO info = {};
    info._is_vip = 1;
    info._userid = 0x0102030405060708ull;
    info._level = 0x1234;
    info._vas_type = 0xA1B2C3D4;
    std::strcpy(info._username, "alice");
    std::strcpy(info._session_id, "S");
    uint8_t bytes[MEMBER_RECORD_SIZE];
    member_encode_record(&info, bytes);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(std::memcmp(bytes + 12, "\x08\x07\x06\x05\x04\x03\x02\x01", 8), 0);
    EXPECT_EQ(bytes[168], 0x34);
    EXPECT_EQ(bytes[169], 0x12);
    // Six bytes are compared so that the terminating zero is checked too.
    EXPECT_EQ(std::memcmp(bytes + 24, "alice", 6), 0);
    EXPECT_EQ(bytes[1244], 'S');
    EXPECT_EQ(std::memcmp(bytes + 1900, "\xD4\xC3\xB2\xA1", 4), 0);
    // Left uninitialised on purpose of the check: decoding has to set the whole structure for the
    // comparison to hold.
    tagGQM_MEMBER_INFO back;
    member_decode_record(bytes, sizeof bytes, &back);
    EXPECT_EQ(std::memcmp(&back, &info, sizeof info), 0);
    // A short record leaves the rest zero; texts always end within their field.
    std::memset(bytes + 24, 'x', 64);
    // The name field, bytes 24 to 87, lies inside these 100 bytes and is full of x, so its last
    // byte must become the zero. The _vas_type at offset 1900 lies outside, and the value from the
    // previous decode must be cleared.
    member_decode_record(bytes, 100, &back);
    EXPECT_EQ(std::strlen(back._username), 63u);
    EXPECT_EQ(back._vas_type, 0u);
}

TEST(MemberRecord, LevelTables)
{
    EXPECT_STREQ(member_level_title(0), "");
    EXPECT_STREQ(member_level_title(1), "列兵");
    EXPECT_STREQ(member_level_title(7), "上校");
    EXPECT_STREQ(member_level_title(8), "大校");
    // Levels 8 to 11 share one title, so both ends of the range are checked along with level 12,
    // where the next begins. From 55 upwards the title stays the same, up to the largest 16-bit
    // value.
    EXPECT_STREQ(member_level_title(11), "大校");
    EXPECT_STREQ(member_level_title(12), "少将");
    EXPECT_STREQ(member_level_title(54), "大元帅");
    EXPECT_STREQ(member_level_title(55), "联军司令");
    EXPECT_STREQ(member_level_title(65535), "联军司令");
    EXPECT_EQ(member_growth_threshold(1), 200u);
    EXPECT_EQ(member_growth_threshold(4), 1400u);
    EXPECT_EQ(member_growth_threshold(55), 159500u);
    EXPECT_EQ(member_growth_threshold(56), 99999999u);
    // A growth value equal to a threshold has already reached it: 1400 is T(4), so the target is
    // the next one, 2000. The second argument selects the daily rate, here 70, 100 or 140 for 0, 3
    // and 9.
    EXPECT_EQ(member_update_days(1400, 3), 6u); // to 2000 at 100 a day
    EXPECT_EQ(member_update_days(1401, 3), 6u); // rounded up
    EXPECT_EQ(member_update_days(0, 0), 3u);    // below T(1): to 200 at 70 a day
    // Past the last real threshold the target is 99999999. Adding 139 before dividing by 140
    // rounds up, giving 713147 days.
    EXPECT_EQ(member_update_days(159500, 9), (99999999u - 159500u + 139u) / 140u);
}

} // namespace
