// The play reports' URLs byte for byte: the three formats, the buffer-type
// flag, positions with six decimals, the rate's low 32 bits, absent values
// and values that would otherwise add or cut query fields.
#include <gtest/gtest.h>

#include "NBVodReportInterface.h"

namespace
{

// The user id is the largest 64-bit value, so a signed or shortened print would show at once. The
// comma in the model needs encoding.
NBVodReportContext context()
{
    NBVodReportContext c;
    c.base = "http://127.0.0.1:8080/stat/s.gif";
    c.userId = 18446744073709551615ull;
    c.vipRank = 6;
    c.model = "iPad3,1";
    c.serverHost = "cdn1.test";
    c.gcid = "0123456789ABCDEF0123456789ABCDEF01234567";
    return c;
}

TEST(VodReportUrls, TheThreeFormats)
{
    NBVodReportContext c = context();
    // The context's default is not cellular, hence playnet=wifi. The gcid appears under ygcid
    // only.
    EXPECT_EQ(NBVodReportInterface::firstBufferUrl(c, 3),
              "http://127.0.0.1:8080/stat/s.gif?p=null&u=18446744073709551615&v=6&usertype=6"
              "&from=RizUvu&d=null&f=firstbuffer&gcid=null"
              "&ygcid=0123456789ABCDEF0123456789ABCDEF01234567&time=3&playtype=null"
              "&flashversion=null&playnet=wifi&phonemode=iPad3%2C1&final_server_host=cdn1.test");
    c.cellular = true;
    // The play URL holds a blank, "?", "=" and "&", each of which must come out encoded, or its
    // y=2 would become a field of the report. Type 2 gives e=-5.
    EXPECT_EQ(NBVodReportInterface::bufferUrl(c, 12.5f, "http://v.test/a b?x=1&y=2", 2),
              "http://127.0.0.1:8080/stat/s.gif?p=null&u=18446744073709551615&v=6&usertype=6"
              "&from=RizUvu&d=null&f=buffer&gcid=0123456789ABCDEF0123456789ABCDEF01234567"
              "&gdl=null&vod=http%3A%2F%2Fv.test%2Fa%20b%3Fx%3D1%26y%3D2&t=12.500000&e=-5"
              "&playnet=3g&phonemode=iPad3%2C1&final_server_host=cdn1.test");
    // The rate is 2^32 + 5, so only the 5 is left in the low 32 bits.
    EXPECT_EQ(NBVodReportInterface::playSpeedUrl(c, 0x100000005ull, "http://v.test/m"),
              "http://127.0.0.1:8080/stat/s.gif?p=null&u=18446744073709551615&v=6&usertype=6"
              "&from=RizUvu&d=null&f=playspeed&gcid=0123456789ABCDEF0123456789ABCDEF01234567"
              "&s=5&vod=http%3A%2F%2Fv.test%2Fm&playnet=3g&phonemode=iPad3%2C1"
              "&final_server_host=cdn1.test");
    // The rate's low 32 bits print signed.
    EXPECT_NE(NBVodReportInterface::playSpeedUrl(c, 0xFFFFFFFFull, "u").find("&s=-1&"),
              std::string::npos);
}

TEST(VodReportUrls, BufferTypesBecomeTheirFlags)
{
    // 3 and -7 are outside the known types and share the flag of type 1.
    struct Case {
        int32_t type, flag;
    } cases[] = {{0, -3}, {1, -2}, {2, -5}, {3, -2}, {-7, -2}};
    for (const Case &c : cases) {
        EXPECT_EQ(NBVodBuffTypeFlag(c.type), c.flag) << c.type;
        std::string url = NBVodReportInterface::bufferUrl(context(), 0, "u", c.type);
        // The "&" after the number makes the whole value match; without it -2 would also be found
        // in -20.
        EXPECT_NE(url.find("&e=" + std::to_string(c.flag) + "&"), std::string::npos) << url;
    }
}

TEST(VodReportUrls, AbsentValuesReadNullAndNamedOnesCannotAddFields)
{
    NBVodReportContext c = context();
    c.gcid.reset();
    c.serverHost.reset();
    std::string url = NBVodReportInterface::bufferUrl(c, 0, std::nullopt, 1);
    // The parentheses stay bare because "(null)" is put in after the encoding step, not through
    // it.
    EXPECT_NE(url.find("&gcid=(null)&gdl=null&vod=(null)&t=0.000000"), std::string::npos) << url;
    EXPECT_NE(url.find("&final_server_host=(null)"), std::string::npos) << url;

    // A host or a model that holds "&", "#" or a blank travels encoded.
    c.serverHost = "evil.test&u=1#x";
    c.model = "My Pad&v=9";
    url = NBVodReportInterface::firstBufferUrl(c, 1);
    // The "&u=1" inside the host becomes "%26u%3D1" and stays part of the value, so it can't pass
    // for a second user id.
    EXPECT_NE(url.find("&phonemode=My%20Pad%26v%3D9&final_server_host=evil.test%26u%3D1%23x"),
              std::string::npos)
        << url;
    // A bare "#" would end the query as a fragment, and a bare blank would break the request line.
    EXPECT_EQ(url.find('#'), std::string::npos);
    EXPECT_EQ(url.find(' '), std::string::npos);
}

} // namespace
