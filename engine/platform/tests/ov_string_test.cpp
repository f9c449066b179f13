#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ov_errors.h"
#include "ov_host_ops.h"
#include "ov_list.h"
#include "ov_mem.h"
#include "ov_string.h"

TEST(OvString, Memory)
{
    char a[4] = {1, 2, 3, 4};
    char b[4] = {1, 2, static_cast<char>(0x90), 4};
    EXPECT_EQ(ov_memcmp(a, a, 4), 0);
    EXPECT_EQ(ov_memcmp(a, b, 4), 3 - static_cast<int8_t>(0x90)); // signed bytes
    EXPECT_EQ(ov_data_cmp(a, b, 2), 1);
    EXPECT_EQ(ov_data_cmp(a, b, 3), 0);
    EXPECT_EQ(ov_memcpy(nullptr, a, 0), 0);
    EXPECT_EQ(ov_memcpy(nullptr, a, 1), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_memcpy(b, nullptr, 1), OV_ERR_INVALID_ARGUMENT);
    char m[] = "abcdef";
    ov_memmove(m + 2, m, 4);
    EXPECT_STREQ(m, "ababcd");
    ov_memmove(m, m + 1, 5);
    EXPECT_STREQ(m, "babcdd");
}

TEST(OvString, CopyAndSearch)
{
    char t[8];
    std::memset(t, 'Z', sizeof t);
    ov_strncpy(t, "abc", 8);
    EXPECT_STREQ(t, "abc");
    EXPECT_EQ(t[4], 'Z'); // stops after the zero, no padding
    std::memset(t, 'Z', sizeof t);
    ov_strncpy(t, "abcdefghij", 3);
    EXPECT_EQ(std::string(t, 4), "abcZ"); // unterminated when the source is long
    char c[8] = "ab";
    ov_strcat(c, "cdef", 2);
    EXPECT_STREQ(c, "abcd");
    EXPECT_EQ(ov_strlen(nullptr), 0u);
    const char *s = "a.b.c";
    EXPECT_EQ(ov_strchr(s, '.', 2), s + 3);
    EXPECT_EQ(ov_strstr(s, "b", 3), nullptr);
    EXPECT_EQ(ov_strrchr(s, '.'), s + 3);
    EXPECT_EQ(ov_stricmp("ABC", "abc"), 0);
    EXPECT_EQ(ov_strnicmp("ABCx", "abcy", 3), 0);
    EXPECT_LT(ov_strcmp("a", "b"), 0);
    EXPECT_GT(ov_strcmp("\xC0", "a"), 0); // byte order, bytes unsigned
}

TEST(OvString, CaseAndTrim)
{
    char t[] = "MiXeD 9";
    ov_string_to_low_case(t);
    EXPECT_STREQ(t, "mixed 9");
    char u[] = "ABC";
    ov_strtolower(u);
    EXPECT_STREQ(u, "abc");
    EXPECT_EQ(ov_toupper('q'), 'Q');
    char w[] = " \t\r\nkey value \n\t";
    ov_trim_prefix_lws(w);
    EXPECT_STREQ(w, "key value \n\t");
    ov_trim_postfix_lws(w);
    EXPECT_STREQ(w, "key value");
    char blank[] = " \t ";
    ov_trim_postfix_lws(blank);
    EXPECT_STREQ(blank, "");
}

TEST(OvString, Replace)
{
    struct {
        const char *text;
        uint32_t size;
        const char *pattern;
        const char *replacement;
        int ret;
        const char *result;
    } cases[] = {
        {"aXa", 6, "a", "aa", 0, "aaXaa"},
        {"aXa", 5, "a", "aa", -1, "aXa"}, // result would not fit: unchanged
        {"a--b--c", 8, "--", "-", 0, "a-b-c"},
        {"abab", 5, "ab", "", 0, ""},
        {"aaa", 4, "aa", "b", 0, "ba"},
        {"abc", 4, "x", "yyyy", 0, "abc"},
        {"abc", 4, "", "y", 0, "abc"},
        {"xx", 10, "x", "xx", 0, "xxxx"}, // a replacement holding the pattern is not rescanned
    };
    for (const auto &c : cases) {
        char buf[32];
        std::strcpy(buf, c.text);
        EXPECT_EQ(ov_replace_str(buf, c.size, c.pattern, c.replacement), c.ret) << c.text;
        EXPECT_STREQ(buf, c.result) << c.text;
    }
    // Texts of any length grow as long as the buffer holds the result.
    std::string big(3000, 'a');
    std::vector<char> buf(6001);
    std::memcpy(buf.data(), big.c_str(), big.size() + 1);
    EXPECT_EQ(ov_replace_str(buf.data(), 6001, "a", "bb"), 0);
    EXPECT_EQ(std::string(buf.data()), std::string(6000, 'b'));

    char pipe[] = "a%7Cb%7cc";
    EXPECT_EQ(ov_replace_7c(pipe), 0);
    EXPECT_STREQ(pipe, "a|b|c");
}

TEST(OvString, Utf8Prefix)
{
    const char *three = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97"; // three 3-byte characters
    EXPECT_EQ(ov_get_sub_utf8_str_len(three, 7), 6u);
    EXPECT_EQ(ov_get_sub_utf8_str_len(three, 9), 9u);
    EXPECT_EQ(ov_get_sub_utf8_str_len(three, 100), 9u);
    EXPECT_EQ(ov_get_sub_utf8_str_len(three, 2), 0u);
    EXPECT_EQ(ov_get_sub_utf8_str_len("ab\xC3\xA9", 3), 2u);
    EXPECT_EQ(ov_get_sub_utf8_str_len("\xE4\xB8", 5), 0u); // cut character at the end
    EXPECT_EQ(ov_get_sub_utf8_str_len("\x80\x80", 2), 2u); // stray bytes count alone
    EXPECT_EQ(ov_get_sub_utf8_str_len(nullptr, 4), 0u);
    EXPECT_EQ(ov_get_sub_utf8_str_len("abc", 0), 0u);
}

namespace
{

std::vector<std::string> take_pieces(LIST *list)
{
    std::vector<std::string> out;
    uintptr_t piece = 0;
    while (list_size(list) > 0 && list_pop(list, &piece) == 0) {
        out.emplace_back(reinterpret_cast<char *>(piece));
        ov_free(reinterpret_cast<void *>(piece));
    }
    return out;
}

int fail_string_allocation(uint32_t, void **mem)
{
    *mem = nullptr;
    return OV_ERR_NO_MEMORY;
}

} // namespace

TEST(OvString, Divide)
{
    ASSERT_EQ(list_alloctor_init(), 0);
    struct {
        const char *text;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b,", {"a", "", "b"}}, {",a", {"", "a"}}, {"abc", {"abc"}}, {"", {}}, {",", {""}},
    };
    for (const auto &c : cases) {
        LIST list;
        list_init(&list);
        ASSERT_EQ(ov_divide_str(c.text, ',', &list), 0) << c.text;
        EXPECT_EQ(take_pieces(&list), c.pieces) << c.text;
    }

    // A failed allocation empties the list, earlier pieces included.
    LIST list;
    list_init(&list);
    ASSERT_EQ(ov_divide_str("x", ',', &list), 0);
    set_customed_interface(OV_HOST_TAKE_MEMORY,
                           reinterpret_cast<ov_host_fn>(fail_string_allocation));
    EXPECT_EQ(ov_divide_str("a,b", ',', &list), OV_ERR_NO_MEMORY);
    ov_host_reset();
    EXPECT_EQ(list_size(&list), 0u);
}
