/*
 * Checks what an HTTP resource keeps about its server: the URL, redirects, cookies, play settings
 * and the names derived from them. A test makes the resource with create(), feeds it locations,
 * cookie texts or whole reply heads, and reads the result back through the getters or the fields.
 * Reply heads go through the real parser in reply(), so the cookie tests cover parsing and storing
 * together. The resource and the head are shared by the fixture's helpers, and both must be
 * released before the pools they depend on are shut down.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_engine_helper.h"
#include "http_buffer.h"
#include "http_resource.h"
#include "http_response.h"
#include "ov_file_name.h"
#include "ov_mem.h"

namespace
{

std::string url_text(const URL_OBJECT &u)
{
    std::string s = ov_url_type_scheme(u.type);
    s += u.host;
    if (u.port != ov_url_type_default_port(u.type))
        s += ":" + std::to_string(u.port);
    return s + u.path;
}

class HttpResource : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        ASSERT_EQ(init_http_resource_module(), 0);
        ASSERT_EQ(init_http_buffer_pool(), 0);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the head gives its buffer back while the buffer pool still exists,
        // and the resource goes before its module.
        http_resource_destroy(&res);
        http_reset_respn_header(&head);
        uninit_http_buffer_pool();
        uninit_http_resource_module();
        CoreTest::TearDown();
    }
    void create(const std::string &url, uint32_t origin = 0)
    {
        // Drops the resource of an earlier call, so a test can go through many URLs. Redirects and
        // cookies of the old one do not carry over.
        http_resource_destroy(&res);
        ASSERT_EQ(http_resource_create(url.c_str(), url.size(), nullptr, 0, origin, &res), 0);
    }
    // A reply head from the server at url, read as an HTTP pipe reads it,
    // whose cookies the resource keeps.
    void reply(const URL_OBJECT *from, const std::string &text)
    {
        // Gives back the buffer of the previous reply before a new one is taken. The text must fit
        // in one buffer of the pool.
        http_reset_respn_header(&head);
        ASSERT_EQ(http_get_1024_buffer(&head.raw), 0);
        std::copy(text.begin(), text.end(), head.raw);
        head.received = text.size();
        ASSERT_EQ(http_parse_header(&head), 0);
        ASSERT_EQ(http_resource_store_reply_cookies(res, &head, from), 0);
    }
    std::string cookies_for(const std::string &url)
    {
        URL_OBJECT u;
        EXPECT_EQ(ov_url_to_object(url.c_str(), url.size(), &u), 0);
        const char *text = http_resource_get_request_cookies(res, &u);
        // A null result becomes "(none)", which keeps "no cookies for this URL" apart from an
        // empty text and spares std::string a null pointer.
        return text ? text : "(none)";
    }
    HTTP_SERVER_RESOURCE *res = nullptr;
    HTTP_RESPONSE_HEADER head{};
};

TEST_F(HttpResource, CreationRefusesWhatIsNotAnHttpUrl)
{
    // 14 characters of scheme, host and slash plus 1010 make 1024, which is already too long.
    std::string long_url = "http://a.test/" + std::string(1010, 'x');
    const char *bad[] = {"", "ftp://a.test/f.bin", "not a url", long_url.c_str()};
    for (const char *url : bad) {
        HTTP_SERVER_RESOURCE *r = nullptr;
        EXPECT_EQ(http_resource_create(url, strlen(url), nullptr, 0, 0, &r), HTTP_RES_ERR_BAD_URL)
            << url;
    }
    EXPECT_EQ(http_resource_create(nullptr, 0, nullptr, 0, 0, &res), HTTP_RES_ERR_BAD_URL);

    const char ref[] = "http://a.test/page.html", junk[] = "nonsense";
    // The lengths 20 and 19 are those of the URLs without their terminating zero. An origin of 1
    // gives the CDN level, and ranges are assumed to work before a reply has been seen.
    ASSERT_EQ(http_resource_create("https://a.test/f.zip", 20, ref, sizeof ref - 1, 1, &res), 0);
    EXPECT_STREQ(http_resource_get_ref_url(res), ref);
    EXPECT_EQ(res->head.kind, RESOURCE_KIND_HTTP);
    EXPECT_EQ(res->head.level, RESOURCE_LEVEL_CDN);
    EXPECT_EQ(res->supports_ranges, 1u);
    http_resource_destroy(&res);
    // A referrer that is no URL does not make creation fail; it is just not kept.
    ASSERT_EQ(http_resource_create("http://a.test/f.zip", 19, junk, sizeof junk - 1, 0, &res), 0);
    EXPECT_EQ(http_resource_get_ref_url(res), nullptr);
}

TEST_F(HttpResource, LocationsResolveAsPythonsUrljoinDoes)
{
    // Each line holds a base, a location and the expected result, separated by tabs.
    std::ifstream in(std::string(NIMBRA_TEST_DATA_DIR) + "/urljoin_cases.txt");
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string base, location, expected;
        std::getline(fields, base, '\t');
        std::getline(fields, location, '\t');
        std::getline(fields, expected, '\t');
        if (location.empty())
            continue; // an empty Location is no redirect
        // A fresh resource for each case, so that the location resolves against the base and not
        // against the redirect of the case before.
        create(base);
        ASSERT_EQ(http_resource_set_redirect_url(res, nullptr, location.data(), location.size()), 0)
            << base << " + " << location;
        EXPECT_EQ(url_text(*http_resource_get_redirect_url_object(res)), expected)
            << base << " + " << location;
        ++cases;
    }
    // Without this a missing or empty data file would pass, as the loop would not run at all.
    EXPECT_GT(cases, 100);
}

TEST_F(HttpResource, LaterRedirectsResolveAgainstTheUrlThatAnswered)
{
    create("http://a.test/start/get?id=1");
    const char first[] = "http://b.test/files/list?x=1";
    ASSERT_EQ(http_resource_set_redirect_url(res, nullptr, first, sizeof first - 1), 0);
    // A copy, because the next call puts its result into res->redirect_url and must not read its
    // base from there. With /files/list on b.test as base, "../data/f.bin" gives /data/f.bin on
    // b.test; the first URL would have led to a.test.
    URL_OBJECT answered = *res->redirect_url;
    ov_url_object_set_path(&answered, answered.path, strlen(answered.path));
    const char second[] = "../data/f.bin";
    ASSERT_EQ(http_resource_set_redirect_url(res, &answered, second, sizeof second - 1), 0);
    EXPECT_EQ(url_text(*res->redirect_url), "http://b.test/data/f.bin");
    EXPECT_STREQ(res->redirect_url->file_name, "f.bin");

    const char bad[] = "mailto:x@y.test";
    EXPECT_EQ(http_resource_set_redirect_url(res, nullptr, bad, sizeof bad - 1),
              HTTP_RES_ERR_BAD_REDIRECT);
}

TEST_F(HttpResource, ReplyCookiesFollowTheirHostAcrossRedirects)
{
    create("http://www.example.test/get?id=1");
    // 14 is the length of the text, which has no line end; the resource adds one.
    ASSERT_EQ(http_resource_set_cookies(res, "Cookie: user=u", 14), 0);
    EXPECT_STREQ(http_resource_get_cookies(res), "Cookie: user=u\r\n");
    reply(&res->url, "HTTP/1.1 302 Found\r\n"
                     "Set-Cookie: sid=1; Path=/\r\n"
                     "Location: http://other.test/f.bin\r\n"
                     "Set-Cookie: wide=2; Domain=.example.test; Path=/\r\n"
                     "Set-Cookie: foreign=3; Domain=other.test\r\n"
                     "Set-Cookie: tld=4; Domain=test\r\n"
                     "Set-Cookie: deep=5; Path=/files\r\n"
                     "Set-Cookie: safe=6; Secure; Path=/\r\n\r\n");
    // The host that set them gets its own cookies and the domain ones.
    EXPECT_EQ(cookies_for("http://www.example.test/x"), "Cookie: user=u; sid=1; wide=2\r\n");
    // The path below /files brings in deep, and https brings in safe; the request before had
    // neither.
    EXPECT_EQ(cookies_for("https://www.example.test/files/a"),
              "Cookie: user=u; sid=1; wide=2; deep=5; safe=6\r\n");
    // A sibling under the Domain attribute gets only the domain cookie.
    EXPECT_EQ(cookies_for("http://cdn.example.test/f.bin"), "Cookie: user=u; wide=2\r\n");
    // Another host gets only what the caller gave.
    EXPECT_EQ(cookies_for("http://other.test/f.bin"), "Cookie: user=u\r\n");
    // This host begins with example.test but does not end in it, so a comparison from the front
    // would wrongly send wide here.
    EXPECT_EQ(cookies_for("http://example.test.evil.test/"), "Cookie: user=u\r\n");

    // Without caller cookies the reply cookies form a line of their own, and
    // a Max-Age of 0 takes a cookie back.
    http_resource_set_cookies(res, nullptr, 0);
    EXPECT_EQ(cookies_for("http://other.test/"), "(none)");
    reply(&res->url, "HTTP/1.1 200 OK\r\nSet-Cookie: sid=gone; Path=/; Max-Age=0\r\n\r\n");
    EXPECT_EQ(cookies_for("http://www.example.test/"), "Cookie: wide=2\r\n");
}

TEST_F(HttpResource, CallerCookiesAndThePlayMode)
{
    create("http://v.test/if5ax/tavimo_file.mp4?x=1&specid=40762&ui=77&g=ABC", 1);
    EXPECT_EQ(res->play_url, 1u);
    EXPECT_EQ(res->play_reporting, 1u);
    EXPECT_EQ(res->bitrate_class, 100u);
    const char text[] = "Cookie: a=1; mode=0\n";
    // The length of 100 is more than the text has; reading stops at its zero.
    ASSERT_EQ(http_resource_set_cookies(res, text, 100), 0);
    EXPECT_STREQ(http_resource_get_cookies(res), text); // ends in a line feed: as given
    // The cookie's mode=0 is kept as 1, and mode=1 further down as 2.
    EXPECT_EQ(res->play_mode, 1u);
    // A block of its own length with no zero after it (a task's stored
    // cookie) is read to its end and no further.
    std::vector<char> block(text, text + sizeof(text) - 1);
    ASSERT_EQ(http_resource_set_cookies(res, block.data(), uint32_t(block.size())), 0);
    EXPECT_STREQ(http_resource_get_cookies(res), text);
    // The mode can also come from a reply cookie.
    reply(&res->url, "HTTP/1.1 302 Found\r\nSet-Cookie: vid=9; mode=1; path=/\r\n\r\n");
    EXPECT_EQ(res->play_mode, 2u);

    std::string report = http_resource_get_vod_report(res);
    // The report takes its fields from the URL: u4 is ui, u25 is specid, u26 the host and u27 is
    // g.
    EXPECT_NE(report.find("&u4=77&"), std::string::npos) << report;
    EXPECT_NE(report.find("&u25=40762&u26=v.test&u27=ABC&u28=1"), std::string::npos) << report;

    // A URL without specid and one with an unknown specid both get the rate of 250.
    struct {
        const char *url;
        uint32_t rate;
    } rates[] = {{"/p?a=1", 250},
                 {"/p?&specid=86528", 70},
                 {"/p?&specid=357120&x=1", 300},
                 {"/p?&specid=1", 250}};
    for (auto r : rates)
        EXPECT_EQ(http_resource_vod_url_get_bitrate_speed(r.url), r.rate) << r.url;
}

TEST_F(HttpResource, FileNameChoice)
{
    char name[OV_FILE_NAME_SIZE];
    create("http://a.test/dl/get.php?id=7");
    // With a last argument of 0 the name get.php of a URL with a query is not accepted; with 1 the
    // call settles for what it can derive.
    EXPECT_EQ(http_resource_get_file_name(res, name, sizeof name, 0), 0);
    ASSERT_EQ(http_resource_get_file_name(res, name, sizeof name, 1), 1);
    const char moved[] = "/files/Movie%20One.mkv";
    ASSERT_EQ(http_resource_set_redirect_url(res, nullptr, moved, sizeof moved - 1), 0);
    // After the redirect the name comes from its path, with %20 decoded to a space.
    ASSERT_EQ(http_resource_get_file_name(res, name, sizeof name, 0), 1);
    EXPECT_STREQ(name, "Movie One.mkv");
    EXPECT_EQ(http_resource_get_file_name(res, name, 5, 0), 0); // does not fit

    std::string long_name(600, 'n');
    long_name += ".zip";
    http_resource_set_server_return_file_name(res, long_name.c_str(), long_name.size());
    // The name of 604 characters is cut to 503 rather than refused.
    EXPECT_EQ(strlen(res->server_file_name), 503u);
    const char server[] = "report.pdf";
    // The later server name replaces the long one and wins over the name from the redirect.
    http_resource_set_server_return_file_name(res, server, sizeof server - 1);
    ASSERT_EQ(http_resource_get_file_name(res, name, sizeof name, 0), 1);
    EXPECT_STREQ(name, "report.pdf");

    create("http://a.test/");
    ASSERT_EQ(http_resource_get_file_name(res, name, sizeof name, 1), 1);
    // With no file name in the path, the host and ".html" serve as the name.
    EXPECT_STREQ(name, "a.test.html");
}

TEST_F(HttpResource, DynamicPathAndFinalHost)
{
    // The path is cut after the last slash before the '?'. The slash in "id=1/2" belongs to the
    // query; counting it would give "/cgi/bin/get?id=1/".
    create("http://a.test/cgi/bin/get?id=1/2");
    EXPECT_STREQ(http_resource_get_dynamic_path(res), "/cgi/bin/");
    EXPECT_EQ(http_resource_get_final_host(res), nullptr);
    // The host is picked out of the request's Host line together with its port. The first one
    // stays: the second call does not replace b.test:81.
    http_resource_set_final_host(res, "GET / HTTP/1.1\r\nHost: b.test:81\r\n\r\n", -1);
    http_resource_set_final_host(res, "GET / HTTP/1.1\r\nHost: c.test\r\n\r\n", -1);
    EXPECT_STREQ(http_resource_get_final_host(res), "b.test:81");
    create("http://a.test/plain/file.bin");
    EXPECT_EQ(http_resource_get_dynamic_path(res), nullptr);
}

} // namespace
