// The account error texts: each table's rows, its fallback, and the unknown
// member code that names itself without a shared buffer.
#include <gtest/gtest.h>

#include "NBAccountErrorTexts.h"

namespace
{

TEST(AccountErrorTexts, MemberCodesAndTheUnknownOne)
{
    // Negative codes have rows of their own too: -107 and -1 give a fixed text, while -2 below
    // falls through to the unknown one.
    EXPECT_EQ(get_member_errcode_description(-107), "您的帐号已在别处登录");
    EXPECT_EQ(get_member_errcode_description(3), "密码不正确");
    EXPECT_EQ(get_member_errcode_description(7), "您的帐户已被锁定");
    EXPECT_EQ(get_member_errcode_description(-1), "网络连接超时，请稍后再试。");
    EXPECT_EQ(get_member_errcode_description(20012), "含有不可用的字符");
    // Two unknown codes at once: neither text overwrites the other.
    std::string first = get_member_errcode_description(12345);
    std::string second = get_member_errcode_description(-2);
    EXPECT_EQ(first, "遇到一个未知错误。\n错误码为:12345");
    EXPECT_EQ(second, "遇到一个未知错误。\n错误码为:-2");
    // 4 lies between the known codes 3 and 7 but has no row, so it gets the unknown text: codes
    // are matched one by one, not by range.
    EXPECT_EQ(get_member_errcode_description(4), "遇到一个未知错误。\n错误码为:4");
}

TEST(AccountErrorTexts, RegistrationHttpAndActionTables)
{
    // The three lookups share one signature, so a single loop can run them through a function
    // pointer. Their fallback is a constant text without the code in it, unlike that of the member
    // codes.
    struct Case {
        const char *(*table)(int32_t);
        int32_t code;
        const char *text;
    } cases[] = {
        {get_regist_errcode_description, 4006, "验证码错误"},
        {get_regist_errcode_description, 4008, "验证码错误 "},
        {get_regist_errcode_description, 4002, "该用户名已被使用"},
        {get_regist_errcode_description, 1002, "用户名不符合规范"},
        {get_regist_errcode_description, 4001, "用户名不符合规范"},
        {get_regist_errcode_description, 3003, "参数错误"},
        {get_regist_errcode_description, 4003, "密码过于简单"},
        {get_regist_errcode_description, 0, "操作失败"},
        {get_http_errcode_description, 403, "帐号被锁定，禁止访问"},
        {get_http_errcode_description, 402, "操作失败"},
        {get_action_errcode_description, 201, "可使用空间不足"},
        {get_action_errcode_description, 104, "操作失败"},
        {get_action_errcode_description, 106, "操作失败"},
    };
    // EXPECT_STREQ compares the characters, where EXPECT_EQ on two const char * would compare
    // addresses. The trailing space in the text for 4008 therefore counts; it is all that sets it
    // apart from the text for 4006.
    for (const Case &c : cases)
        EXPECT_STREQ(c.table(c.code), c.text) << c.code;
}

} // namespace
