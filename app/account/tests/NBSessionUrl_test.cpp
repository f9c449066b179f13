// The partner-login callback URL: parameters by exact name, values
// undecoded and bounded, a user id that is no 64-bit decimal as missing.
#include <gtest/gtest.h>

#include "NBSessionUrl.h"

namespace
{

TEST(SessionUrl, ReadsTheThreeParametersByName)
{
    struct Case {
        const char *url;
        const char *session;
        uint64_t user;
        const char *name;
    } cases[] = {
        {"http://a/qz_login_callback?session_id=S1&userid=42&username=bob", "S1", 42, "bob"},
        {"http://a/cb?username=b%40c&userid=18446744073709551615&session_id=x%3Dy#frag", "x%3Dy",
         18446744073709551615ull, "b%40c"},
        // The key inside another parameter's name or value is not the key.
        {"http://a/cb?my_userid=5&session_id=S&next=userid%3D6&username=userid=7", "S", 0,
         "userid=7"},
        {"http://a/cb?xsession_id=S&userid=9", "", 9, ""},
        // Not a 64-bit decimal: missing.
        {"http://a/cb?session_id=S&userid=123456789012345678901234567890", "S", 0, ""},
        {"http://a/cb?session_id=S&userid=18446744073709551616", "S", 0, ""},
        {"http://a/cb?session_id=S&userid=-1", "S", 0, ""},
        {"http://a/cb?session_id=S&userid=+1", "S", 0, ""},
        {"http://a/cb?session_id=S&userid=12abc", "S", 0, ""},
        {"http://a/cb?session_id=S&userid=", "S", 0, ""},
        // The first of a name counts; no query, no parameters.
        {"http://a/cb?session_id=A&session_id=B&userid=1&userid=2", "A", 1, ""},
        {"http://a/cb/session_id=S&userid=1", "", 0, ""},
        {"", "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        NBSessionUrl read = NBReadSessionUrl(c.url);
        EXPECT_EQ(read.sessionId, c.session);
        EXPECT_EQ(read.userId, c.user);
        EXPECT_EQ(read.userName, c.name);
    }
}

TEST(SessionUrl, LongValuesAreCut)
{
    std::string long_value(5000, 's');
    NBSessionUrl read =
        NBReadSessionUrl("http://a/cb?session_id=" + long_value + "&username=" + long_value);
    EXPECT_EQ(read.sessionId, std::string(kNBSessionUrlValueRoom, 's'));
    EXPECT_EQ(read.userName, std::string(kNBSessionUrlValueRoom, 's'));
}

} // namespace
