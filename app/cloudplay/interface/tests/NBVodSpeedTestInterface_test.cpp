// The speed test's reply readers and its report query.
#include <gtest/gtest.h>

#include "NBVodSpeedTestInterface.h"

namespace
{

TEST(CdnReplies, TheQueryReplyGivesItsRet)
{
    struct Case {
        const char *body;
        std::optional<int64_t> ret;
    } cases[] = {
        {R"({"resp":{"ret":2}})", 2},
        {R"({"resp":{"ret":3,"x":[1]}})", 3},
        {R"({"resp":{}})", std::nullopt},
        {R"({"resp":{"ret":"2"}})", std::nullopt},
        {R"({"resp":{"ret":2.5}})", std::nullopt},
        {R"({"resp":[2]})", std::nullopt},
        {R"({"ret":2})", std::nullopt},
        {"<html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NBParseCdnQueryReply(c.body), c.ret) << c.body;
}

TEST(CdnReplies, TestHostsArePairsOfTexts)
{
    auto hosts = NBParseCdnTestHosts(
        R"({"resp":{"ret":0,"test_hosts":[["a","http://a.test/f"],["b&c","https://b.test/f"]]}})");
    ASSERT_TRUE(hosts);
    EXPECT_EQ(*hosts, (NBCdnTestHosts{{"a", "http://a.test/f"}, {"b&c", "https://b.test/f"}}));

    // No "ret" counts as 0; an empty list is a test of nothing.
    hosts = NBParseCdnTestHosts(R"({"resp":{"test_hosts":[]}})");
    ASSERT_TRUE(hosts);
    EXPECT_TRUE(hosts->empty());

    // Only web URLs are fetched; the others are left out.
    hosts = NBParseCdnTestHosts(
        R"({"resp":{"test_hosts":[["f","file:///etc/passwd"],["g","ftp://g.test/x"],["h","http://h.test/"]]}})");
    ASSERT_TRUE(hosts);
    EXPECT_EQ(*hosts, (NBCdnTestHosts{{"h", "http://h.test/"}}));

    const char *refused[] = {
        R"({"resp":{"ret":1,"test_hosts":[["a","http://a.test/f"]]}})",
        R"({"resp":{"ret":0}})",
        R"({"resp":{"ret":0,"test_hosts":{"a":"http://a.test/f"}}})",
        // One element of three items spoils the whole list.
        R"({"resp":{"test_hosts":[["a","http://a.test/f"],["b","http://b.test/f","x"]]}})",
        R"({"resp":{"test_hosts":[["a"]]}})",
        R"({"resp":{"test_hosts":[["a",7]]}})",
        R"({"resp":{"test_hosts":["a"]}})",
        "not json",
    };
    for (const char *body : refused)
        EXPECT_FALSE(NBParseCdnTestHosts(body)) << body;
}

TEST(CdnReplies, TheReportQueryKeepsNamesAndTimesInStep)
{
    EXPECT_EQ(NBCdnReportQuery({}), "scns=&speeds=");
    EXPECT_EQ(NBCdnReportQuery({{"a", 12}}), "scns=a&speeds=12");
    // "_" joins; a name's own "&", "_" or blank travels encoded ("_" is
    // kept by the encoding, so such a name reads as two).
    EXPECT_EQ(NBCdnReportQuery({{"a&b", 5}, {"c d", 70}, {"e", 3}}),
              "scns=a%26b_c%20d_e&speeds=5_70_3");
}

} // namespace
