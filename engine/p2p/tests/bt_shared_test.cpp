/*
 * Checks how raw bytes are percent-escaped into a caller's buffer and how the local peer id is
 * copied out. Output buffers are filled with '#' beforehand, so a byte written past the result, or
 * on a refusal, shows up. The capacity argument goes in as the room available and comes back as
 * the room left, so it has to be set again before each call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bt_shared.h"

using namespace std::string_literals;

struct Escape {
    std::string bytes;
    std::string escaped;
};

TEST(BtEscapeString, EscapesAllButDigitsAndLetters)
{
    // Even - . _ ~ are escaped, though URLs may carry them bare. The s suffix keeps the zero byte
    // that would otherwise end the literal. In the last row 0x34, 0x56 and 0x78 are 4, V and x and
    // stay as they are.
    const Escape cases[] = {
        {"azAZ09", "azAZ09"},
        {"-._~ /", "%2D%2E%5F%7E%20%2F"},
        {"\x00\x7f\x80\xff"s, "%00%7F%80%FF"},
        {"\x12\x34\x56\x78\x9a\xbc\xde\xf0\x12\x34\x56\x78\x9a\xbc\xde\xf0\x12\x34\x56\x78"s,
         "%124Vx%9A%BC%DE%F0%124Vx%9A%BC%DE%F0%124Vx"},
    };
    for (const Escape &c : cases) {
        SCOPED_TRACE(c.escaped);
        char out[128];
        std::memset(out, '#', sizeof(out));
        uint32_t capacity = sizeof(out);
        ASSERT_EQ(bt_escape_string(reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                   static_cast<int32_t>(c.bytes.size()), out, &capacity),
                  0);
        EXPECT_EQ(capacity, sizeof(out) - c.escaped.size());
        EXPECT_EQ(std::string(out, c.escaped.size()), c.escaped);
        EXPECT_EQ(out[c.escaped.size()], '#'); // no terminating zero
    }
}

TEST(BtEscapeString, EmptyInputAndTooSmallOutput)
{
    const uint8_t bytes[] = {'a', ' ', 'b'};
    char out[8];
    std::memset(out, '#', sizeof(out));
    uint32_t capacity = sizeof(out);
    EXPECT_EQ(bt_escape_string(bytes, 0, out, &capacity), 0);
    // With nothing to escape the capacity comes back as 0, not as the 8 that went in.
    EXPECT_EQ(capacity, 0u);
    capacity = sizeof(out);
    EXPECT_EQ(bt_escape_string(bytes, -3, out, &capacity), 0);
    EXPECT_EQ(capacity, 0u);

    // "a%20b" needs 5 bytes: 4 refuse and write nothing.
    capacity = 4;
    EXPECT_EQ(bt_escape_string(bytes, 3, out, &capacity), -1);
    EXPECT_EQ(capacity, 4u);
    EXPECT_EQ(out[0], '#');
    capacity = 5;
    EXPECT_EQ(bt_escape_string(bytes, 3, out, &capacity), 0);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(std::string(out, 5), "a%20b");
}

TEST(BtLocalPeerId, PrefixedAndKeptForTheProcess)
{
    char first[24];
    char again[20];
    std::memset(first, '#', sizeof(first));
    ASSERT_EQ(bt_get_local_peerid(first, sizeof(first)), 0);
    EXPECT_EQ(std::string(first, 8), "-UT3000-");
    EXPECT_EQ(first[20], '#'); // exactly 20 bytes copied
    ASSERT_EQ(bt_get_local_peerid(again, sizeof(again)), 0);
    EXPECT_EQ(std::memcmp(first, again, 20), 0);
    // One byte less than the id needs is refused, not filled with a shortened id.
    EXPECT_EQ(bt_get_local_peerid(again, 19), -1);
    EXPECT_EQ(bt_get_local_peerid(nullptr, 20), -1);
}
