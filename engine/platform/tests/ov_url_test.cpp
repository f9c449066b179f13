#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "hex.h"
#include "ov_base_codec.h"
#include "ov_url.h"

namespace
{

struct Parsed {
    int32_t ret;
    URL_OBJECT url;
};

Parsed parse(const std::string &text)
{
    Parsed p;
    p.ret = ov_url_to_object(text.c_str(), text.size(), &p.url);
    return p;
}

std::string file_name(const URL_OBJECT &url)
{
    return url.file_name ? std::string(url.file_name, url.file_name_len) : "(none)";
}

std::string directory(const URL_OBJECT &url)
{
    return url.directory ? std::string(url.directory, url.directory_len) : "(none)";
}

std::string wrap(const std::string &inner)
{
    std::string out(inner.size() * 2 + 8, '\0');
    ov_base64_encode(reinterpret_cast<const uint8_t *>(inner.data()), inner.size(), out.data());
    return "galvor://" + std::string(out.c_str());
}

std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> out(1);
    for (char c : line) {
        if (c == '\t')
            out.emplace_back();
        else if (c != '\n')
            out.back() += c;
    }
    return out;
}

} // namespace

TEST(OvUrl, ParsesTheseForms)
{
    struct Case {
        std::string text;
        const char *host;
        uint32_t port;
        const char *path;
        const char *dir;
        const char *name;
        const char *suffix;
        uint32_t known;
        uint32_t query;
    } cases[] = {
        {"http://www.a.com/dir/file.MP4", "www.a.com", 80, "/dir/file.MP4", "/dir/", "file.MP4",
         ".mp4", 1, 0},
        {"HTTPS://www.a.com:0/f.tar.gz", "www.a.com", 443, "/f.tar.gz", "(none)", "f.tar.gz", ".gz",
         1, 0},
        {"http://www.a.com", "www.a.com", 80, "/", "(none)", "(none)", ".html", 0, 0},
        {"http://www.a.com/dir/", "www.a.com", 80, "/dir/", "/dir/", "(none)", ".html", 0, 0},
        {"http://www.a.com/play.php?id=1&file=movie.mp4&x=2", "www.a.com", 80,
         "/play.php?id=1&file=movie.mp4&x=2", "(none)", "movie.mp4", ".mp4", 1, 1},
        {"http://www.a.com/?name=clip.flv", "www.a.com", 80, "/?name=clip.flv", "(none)",
         "clip.flv", ".flv", 1, 1},
        {"http://www.a.com/d/?abc.mp4_123", "www.a.com", 80, "/d/?abc.mp4_123", "/d/", "abc.mp4",
         ".mp4", 1, 1},
        {"http://www.a.com/get?x", "www.a.com", 80, "/get?x", "(none)", "get", "", 0, 1},
        {"http://www.a.com/x.avi#part", "www.a.com", 80, "/x.avi#part", "(none)", "x.avi#part",
         ".avi#part", 0, 0},
        {"http://www.a.com?domain=b.com/f.mp4", "www.a.com", 80, "/f.mp4", "(none)", "f.mp4",
         ".mp4", 1, 0},
        {"http://www.a.com/go/http://www.b.com/f.mp4", "www.a.com", 80, "/go/", "/go/", "(none)",
         ".html", 0, 0},
        {"ftp://ftp.a.com/pub/", "ftp.a.com", 21, "/pub/", "/pub/", "/pub/", "", 0, 0},
        {"see: http://www.a.com/v.rmvb  \t", "www.a.com", 80, "/v.rmvb", "(none)", "v.rmvb",
         ".rmvb", 1, 0},
        {wrap("xxhttp://www.a.com/w.flvyy"), "www.a.com", 80, "/w.flv", "(none)", "w.flv", ".flv",
         1, 0},
        {"http://www.a.com/%E4%B8%AD.Mp3", "www.a.com", 80, "/%E4%B8%AD.Mp3", "(none)",
         "%E4%B8%AD.Mp3", ".mp3", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        ASSERT_EQ(p.ret, 0);
        EXPECT_STREQ(p.url.host, c.host);
        EXPECT_EQ(p.url.port, c.port);
        EXPECT_STREQ(p.url.path, c.path);
        EXPECT_EQ(directory(p.url), c.dir);
        EXPECT_EQ(file_name(p.url), c.name);
        EXPECT_STREQ(p.url.suffix, c.suffix);
        EXPECT_EQ(p.url.known_suffix, c.known);
        EXPECT_EQ(p.url.has_query, c.query);
    }
}

TEST(OvUrl, UserInformation)
{
    Parsed p = parse("http://us%20er:p%40ss@www.a.com:8080/f");
    ASSERT_EQ(p.ret, 0);
    EXPECT_STREQ(p.url.user, "us er");
    EXPECT_STREQ(p.url.password, "p@ss");
    EXPECT_EQ(p.url.port, 8080u);
    // Without "@", a ":" before the last "." ends a user name.
    p = parse("http://name:www.a.com/f.txt");
    ASSERT_EQ(p.ret, 0);
    EXPECT_STREQ(p.url.user, "name");
    EXPECT_STREQ(p.url.host, "www.a.com");
    EXPECT_STREQ(p.url.password, "");
    EXPECT_EQ(parse("http://" + std::string(64, 'u') + "@www.a.com/").ret, -1);
    EXPECT_EQ(parse("http://" + std::string(63, 'u') + "@www.a.com/").ret, 0);
}

// Machines named by one label (localhost, a LAN host) are hosts like any.
TEST(OvUrl, SingleLabelHosts)
{
    Parsed p = parse("http://localhost:8080/x");
    ASSERT_EQ(p.ret, 0);
    EXPECT_STREQ(p.url.host, "localhost");
    EXPECT_EQ(p.url.port, 8080u);
    EXPECT_STREQ(p.url.user, "");
    p = parse("http://nas/films/a.mkv");
    ASSERT_EQ(p.ret, 0);
    EXPECT_STREQ(p.url.host, "nas");
    EXPECT_EQ(p.url.port, 80u);
    p = parse("ftp://me:pw@ab/f.txt");
    ASSERT_EQ(p.ret, 0);
    EXPECT_STREQ(p.url.host, "ab");
    EXPECT_STREQ(p.url.user, "me");
}

TEST(OvUrl, Refusals)
{
    const std::string refused[] = {
        "http:///x", // no host
        "http://:8080/x",
        "http://.ab/x",
        "http://ab./x",
        "http://a.b:8a/x",
        "http://a.b:70000/x",
        "http://www.a.com?x=1",
        "http://www.a.com?domain=b.com?x",
        "mailto:someone@a.com",
        "http://" + std::string(128, 'h') + ".com/",
        wrap("xxed2k://|file|a.mp4|1|0123|/yy"),
        "galvor://",
        "http://x",
    };
    for (const std::string &text : refused)
        EXPECT_EQ(parse(text).ret, -1) << text;
    URL_OBJECT url;
    EXPECT_EQ(ov_url_to_object(nullptr, 20, &url), -1);
    EXPECT_EQ(ov_url_to_object("http://www.a.com/", 8, &url), -1);
    std::string long_url = "http://www.a.com/" + std::string(1010, 'p');
    EXPECT_EQ(ov_url_to_object(long_url.c_str(), long_url.size(), &url), -1);
}

TEST(OvUrl, TypeHeadAndHost)
{
    EXPECT_EQ(ov_get_url_type("HTTP://a.b/", 11), URL_TYPE_HTTP);
    EXPECT_EQ(ov_get_url_type("https://a.b/", 12), URL_TYPE_HTTPS);
    EXPECT_EQ(ov_get_url_type("ftp://a.b/", 10), URL_TYPE_FTP);
    EXPECT_EQ(ov_get_url_type("  http://a.b/", 13), URL_TYPE_HTTP);
    EXPECT_EQ(ov_get_url_type("   http://a.b/", 14), URL_TYPE_UNKNOWN); // past nine characters
    EXPECT_EQ(ov_get_url_type("http://", 7), URL_TYPE_UNKNOWN);
    const char *text = "go https://x.y/ or http://a.b/c";
    EXPECT_EQ(ov_find_url_head(text, strlen(text)), text + 19); // http:// is preferred
    const char *late = "text then http://a";
    EXPECT_EQ(ov_find_url_head(late, strlen(late)), nullptr); // too close to the end
    EXPECT_EQ(ov_url_check_host("a.b"), 0);
    EXPECT_EQ(ov_url_check_host(".ab"), -1);
    EXPECT_EQ(ov_url_check_host("ab."), -1);
    EXPECT_EQ(ov_url_check_host("machine"), -1);
}

TEST(OvUrl, SetPathAndSuffixes)
{
    Parsed p = parse("http://www.a.com/a.txt");
    ASSERT_EQ(p.ret, 0);
    ASSERT_EQ(ov_url_object_set_path(&p.url, "/d/e/movie.MKV", 14), 0);
    EXPECT_EQ(directory(p.url), "/d/e/");
    EXPECT_EQ(file_name(p.url), "movie.MKV");
    EXPECT_STREQ(p.url.suffix, ".mkv");
    EXPECT_EQ(p.url.known_suffix, 1u);
    ASSERT_EQ(ov_url_object_set_path(&p.url, "/d/", 3), 0);
    EXPECT_EQ(file_name(p.url), "(none)");
    EXPECT_STREQ(p.url.suffix, ".html");
    ASSERT_EQ(ov_url_object_set_path(&p.url, "/", 1), 0);
    EXPECT_EQ(directory(p.url), "(none)");
    EXPECT_STREQ(p.url.suffix, ".html");
    // No script-page rule here: the name is the page itself.
    ASSERT_EQ(ov_url_object_set_path(&p.url, "/p.php?f=a.zip", 14), 0);
    EXPECT_EQ(file_name(p.url), "p.php");
    EXPECT_EQ(p.url.has_query, 1u);
    EXPECT_STREQ(p.url.suffix, ".zip");
    EXPECT_EQ(ov_url_object_set_path(&p.url, "/x", 0), -1);

    char docx[] = "Report.DOCX";
    char suffix[URL_SUFFIX_SIZE] = {};
    EXPECT_EQ(ov_is_binary_file(docx, suffix), 1);
    EXPECT_STREQ(suffix, ".doc");
    EXPECT_STREQ(docx, "report.docx");
    char none[] = "page.html";
    EXPECT_EQ(ov_is_binary_file(none, nullptr), 0);
}

// Well-formed URLs split as Python's urllib splits them, once the engine's
// own rules are kept out of the set: every host has a dot, and no
// authority without "@" holds a ":" before its last ".".
TEST(OvUrl, SplitsLikeUrllib)
{
    const std::vector<std::string> urls = {
        "http://www.example.com/",
        "http://www.example.com/index.html",
        "https://cdn.example.org:8443/a/b/c.mp4?x=1&y=2",
        "http://user:secret@files.example.net/pub/file.zip",
        "ftp://anon:mail%40host@ftp.example.com:2121/pub/readme.txt",
        "http://user@host.example.com:81/d/e/",
        "http://www.example.com/a%20b/c%2Fd.txt",
        "http://www.example.com/search?q=a/b&r=%E4%B8%AD#frag",
        "https://a.example.com/page#section-2",
        "http://10.0.0.1:8080/share/movie.mkv",
        "http://www.example.com/~user/file;type=a",
        "http://www.example.com:65535/x",
    };
    std::string cmd =
        std::string("/usr/bin/python3 ") + NIMBRA_TEST_DATA_DIR + "/url_split_reference.py";
    for (const std::string &u : urls)
        cmd += " '" + u + "'";
    std::istringstream lines(command_output(cmd));
    std::string line;
    size_t i = 0;
    for (; i < urls.size() && std::getline(lines, line); ++i) {
        SCOPED_TRACE(urls[i]);
        std::vector<std::string> f = split_tabs(line);
        ASSERT_EQ(f.size(), 6u);
        Parsed p = parse(urls[i]);
        ASSERT_EQ(p.ret, 0);
        EXPECT_EQ(p.url.type, f[0] == "http"    ? URL_TYPE_HTTP
                              : f[0] == "https" ? URL_TYPE_HTTPS
                                                : URL_TYPE_FTP);
        EXPECT_EQ(p.url.host, f[1]);
        uint32_t port = std::stoul(f[2]);
        EXPECT_EQ(p.url.port, port != 0 ? port : ov_url_type_default_port(p.url.type));
        EXPECT_EQ(p.url.user, f[3]);
        EXPECT_EQ(p.url.password, f[4]);
        EXPECT_EQ(p.url.path, f[5]);
    }
    EXPECT_EQ(i, urls.size());
}
