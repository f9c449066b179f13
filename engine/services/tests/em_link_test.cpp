// Link kinds, extension lists, file types, sizes and versions.
#include <gtest/gtest.h>

#include <string>

#include "em_link.h"
#include "ov_device.h"
#include "ov_os.h"
#include "ov_settings.h"

namespace
{

// Every test starts from the long extension list.
class EmLink : public testing::Test
{
  protected:
    // The chosen list outlives a test, and ProductChoosesList changes it, so it is set again
    // before each one.
    void SetUp() override { set_detect_file_suffixs_by_product_id(19); }
};

TEST_F(EmLink, UrlKinds)
{
    // An extension counts only when the text ends there or goes on with "?" or "/": "movie.avi/"
    // is a file but "movie.avi1" is not, and ".tsv" does not pass as ".ts". Without a known
    // extension, a query still makes a file link if it has "fid", "threshold" and "tid"; the row
    // lacking "threshold" is refused. Schemes match in any case, but "magnet:" needs its "?".
    struct Case {
        const char *url;
        int32_t kind;
    } cases[] = {
        {"HTTP://WWW.EXAMPLE.COM/DIR/MOVIE.AVI", EM_URL_HTTP_FILE},
        {"http://a.com/movie.avi?x=1&y=2", EM_URL_HTTP_FILE},
        {"http://a.com/movie.avi/", EM_URL_HTTP_FILE},
        {"http://a.com/movie.avi1", EM_URL_NONE},
        {"http://a.com/index.html", EM_URL_NONE},
        {"http://a.com/", EM_URL_NONE},
        {"http://a.com/list.m3u8", EM_URL_NONE},
        {"http://a.com/x.tsv", EM_URL_NONE},
        {"http://a.com/x.ts", EM_URL_HTTP_FILE},
        {"http://a.com/song.mp3pro", EM_URL_HTTP_FILE},
        {"http://a.com/song.mp3", EM_URL_HTTP_FILE},
        {"http://a.com/film.rmvb", EM_URL_HTTP_FILE},
        {"http://a.com/film.rm", EM_URL_HTTP_FILE},
        {"http://a.com/film.mpga", EM_URL_HTTP_FILE},
        // A longer extension behind its own prefix in the list.
        {"http://a.com/report.docx", EM_URL_HTTP_FILE},
        {"http://a.com/sheet.XLSX?dl=1", EM_URL_HTTP_FILE},
        {"http://a.com/seed.torrent", EM_URL_HTTP_TORRENT},
        {"http://a.com/seed.torrent?x", EM_URL_HTTP_TORRENT},
        {"http://a.com/get?a=1&fid=2&threshold=3&tid=4", EM_URL_HTTP_FILE},
        {"http://a.com/get?a=1&fid=2&tid=4", EM_URL_NONE},
        // An absolute HTTPS URL is never a relative link.
        {"https://a.com/x.avi", EM_URL_HTTP_FILE},
        {"https://a.com/x.torrent", EM_URL_HTTP_TORRENT},
        {"https://a.com/index.html", EM_URL_NONE},
        {"ftp://a.com/pub/x", EM_URL_FTP},
        {"FTP://a.com/", EM_URL_FTP},
        {"galvor://QUFodHRw", EM_URL_GALVOR},
        {"ed2k://|file|a.avi|1|0123|/", EM_URL_ED2K},
        {"magnet:?xt=urn:btih:abc", EM_URL_MAGNET},
        {"Magnet:?dn=x", EM_URL_MAGNET},
        {"magnet:xt", EM_URL_NONE},
        {"dir/sub/seed.torrent", EM_URL_RELATIVE_TORRENT},
        {"/dir/film.rmvb", EM_URL_RELATIVE_FILE},
        {"page.php", EM_URL_NONE},
        {"no dot at all", EM_URL_NONE},
        {"", EM_URL_NONE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(em_get_url_type(c.url), c.kind) << c.url;
    // Null is answered like the empty string, not treated as an error.
    EXPECT_EQ(em_get_url_type(nullptr), EM_URL_NONE);
}

TEST_F(EmLink, ProductChoosesList)
{
    // The field short_list is the setter's expected return value: 1 for products 39, 48 and 49,
    // and 0 for those given the long list. A PDF tells the two apart, since only the long list has
    // that extension.
    struct Case {
        int32_t product;
        int32_t short_list;
        int32_t pdf_kind;
    } cases[] = {{39, 1, EM_URL_NONE},
                 {48, 1, EM_URL_NONE},
                 {49, 1, EM_URL_NONE},
                 {19, 0, EM_URL_HTTP_FILE},
                 {0, 0, EM_URL_HTTP_FILE}};
    for (const Case &c : cases) {
        // The list must be switched before the lookups, which take no product and depend on the
        // last one set.
        EXPECT_EQ(set_detect_file_suffixs_by_product_id(c.product), c.short_list);
        EXPECT_EQ(em_get_url_type("http://a.com/book.pdf"), c.pdf_kind) << c.product;
        // Both lists end in ".torrent" and hold the video extensions.
        EXPECT_EQ(em_get_url_type("http://a.com/a.torrent"), EM_URL_HTTP_TORRENT);
        EXPECT_EQ(em_get_url_type("x/a.mkv"), EM_URL_RELATIVE_FILE);
    }
}

TEST_F(EmLink, ServiceHostsFromSettings)
{
    // None of the three addresses ends in a listed extension, so a kind other than EM_URL_NONE can
    // only come from the configured hosts.
    const char gateway[] = "http://gw.example/abc";
    const char forum[] = "http://forum.example/job-htm-action-download-12";
    const char sender[] = "http://x.send.example/abc";
    // Not configured: plain pages.
    EXPECT_EQ(em_get_url_type(gateway), EM_URL_NONE);
    EXPECT_EQ(em_get_url_type(forum), EM_URL_NONE);
    // The lookups above must run before this point, while no settings exist. The asserts stop the
    // test if either start fails, as the items below could not be stored.
    ASSERT_EQ(gq_os_init(nullptr), 0);
    ASSERT_EQ(settings_initialize(), 0);
    settings_set_str_item(EM_SETTING_GATEWAY_HOST, "gw.example");
    settings_set_str_item(EM_SETTING_FORUM_HOST, "forum.example");
    // The leading dot makes this a suffix: "x.send.example" matches through its ending, whereas
    // the gateway is given as a full host name.
    settings_set_str_item(EM_SETTING_FILE_SEND_HOST, ".send.example");
    EXPECT_EQ(em_get_url_type(gateway), EM_URL_HTTP_FILE);
    EXPECT_EQ(em_get_url_type("HTTP://GW.EXAMPLE/abc"), EM_URL_HTTP_FILE);
    // The host has to match as a whole. One that merely begins with the configured name stays a
    // plain page.
    EXPECT_EQ(em_get_url_type("http://gw.example.evil/abc"), EM_URL_NONE);
    EXPECT_EQ(em_get_url_type(forum), EM_URL_HTTP_TORRENT);
    EXPECT_EQ(em_get_url_type(sender), EM_URL_HTTP_FILE);
    // em_is_downloadable_url takes writable text, because it lower-cases the extension in place,
    // so the constants are copied first.
    std::string f = forum, s = sender;
    EXPECT_EQ(em_is_downloadable_url(f.data(), 0), 1);
    EXPECT_EQ(em_is_downloadable_url(s.data(), 0), 1);
    // Ends what settings_initialize began, so the hosts set here do not stay configured for later
    // tests.
    settings_uninitialize();
}

TEST_F(EmLink, DownloadableAndLegal)
{
    // The extension is lower-cased even when the link is refused, as "x.HTML" shows, while text
    // before it keeps its case. A page ending in ".htm" is refused although its query ends in
    // ".avi", but the same query after "get.php" is accepted. With scheme 3 the text needs no
    // extension at all.
    struct Case {
        const char *url;
        int32_t scheme;
        int32_t downloadable;
        const char *after; // the text once its extension is lower-cased
    } cases[] = {
        {"http://a.com/Movie.AVI", 0, 1, "http://a.com/Movie.avi"},
        {"http://a.com/x.torrent", 0, 1, "http://a.com/x.torrent"},
        {"http://a.com/x.HTML", 0, 0, "http://a.com/x.html"},
        {"http://a.com/page.htm?f=1.avi", 0, 0, "http://a.com/page.htm?f=1.avi"},
        {"http://a.com/PAGE.HTM?f=1.avi", 0, 0, "http://a.com/PAGE.HTM?f=1.avi"},
        {"http://a.com/get.php?f=1.avi", 0, 1, "http://a.com/get.php?f=1.avi"},
        {"http://a.com/noext", 0, 0, "http://a.com/noext"},
        {"nodot", 0, 0, "nodot"},
        {"anything", 3, 1, "anything"},
    };
    for (const Case &c : cases) {
        // A fresh copy for each row, since the call edits its argument and the result is compared
        // afterwards.
        std::string url = c.url;
        EXPECT_EQ(em_is_downloadable_url(url.data(), c.scheme), c.downloadable) << c.url;
        EXPECT_EQ(url, c.after);
    }
    EXPECT_EQ(em_is_downloadable_url(nullptr, 0), 0);

    EXPECT_EQ(em_is_url_downloadable("http://a.com/x.avi"), 1);
    // Exactly nine characters, the shortest length accepted.
    EXPECT_EQ(em_is_url_downloadable("dir/b.avi"), 1);
    EXPECT_EQ(em_is_url_downloadable("ab.avi"), 0); // shorter than 9
    // Long enough at 13 characters, but without a file extension.
    EXPECT_EQ(em_is_url_downloadable("http://a.com/"), 0);
    EXPECT_EQ(em_is_url_downloadable(nullptr), 0);

    EXPECT_EQ(em_is_legal_url("http://a.com/x.avi", 0), 1);
    EXPECT_EQ(em_is_legal_url("http://a.com/go?http://b.com/x.avi", 0), 0);
    EXPECT_EQ(em_is_legal_url("ed2k://|file|ed2k://|1|/", 3), 0);
    EXPECT_EQ(em_is_legal_url("http://a.b", 0), 0); // 10 characters
    // The link itself passes with scheme 0 above, so 5 and -1 are refused as scheme numbers
    // outside the known range.
    EXPECT_EQ(em_is_legal_url("http://a.com/x.avi", 5), 0);
    EXPECT_EQ(em_is_legal_url("http://a.com/x.avi", -1), 0);
    EXPECT_STREQ(em_scheme_header(4), "magnet:?");
}

TEST_F(EmLink, FileTypes)
{
    // The leading dot is optional and case is ignored, but the rest must match in full: ".mp3" is
    // audio while ".mp3pro" and ".avi." fall to EM_FILE_OTHER. That is also the answer for
    // ".torrent" and ".iso", so it does not mean that a link of that extension is refused.
    struct Case {
        const char *extension;
        int32_t type;
    } cases[] = {
        {".avi", EM_FILE_VIDEO},       {".RMVB", EM_FILE_VIDEO},     {"dat", EM_FILE_VIDEO},
        {".mp3", EM_FILE_AUDIO},       {".Ape", EM_FILE_AUDIO},      {".7z", EM_FILE_ARCHIVE},
        {".ra", EM_FILE_ARCHIVE},      {".pptx", EM_FILE_DOCUMENT},  {".chm", EM_FILE_DOCUMENT},
        {".apk", EM_FILE_APPLICATION}, {"img", EM_FILE_APPLICATION}, {".mp3pro", EM_FILE_OTHER},
        {".torrent", EM_FILE_OTHER},   {".iso", EM_FILE_OTHER},      {".", EM_FILE_OTHER},
        {"", EM_FILE_OTHER},           {".avi.", EM_FILE_OTHER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(em_get_file_type(c.extension), c.type) << c.extension;
    EXPECT_EQ(em_get_file_type(nullptr), EM_FILE_OTHER);
}

TEST_F(EmLink, SizeTexts)
{
    // Commas are skipped wherever they stand, and units are powers of 1024: "12,345KB" is 12345 *
    // 1024 = 12641280. A fraction is dropped, so "1.5GB" counts as one gigabyte. An unknown unit
    // leaves the number as bytes, and a text without digits gives 0.
    struct Case {
        const char *text;
        uint64_t bytes;
    } cases[] = {
        {"12,345KB", 12641280ULL},
        {"700MB", 734003200ULL},
        {"109B", 109},
        {"2GB", 2147483648ULL},
        {"1.5GB", 1ULL << 30},
        {"5k", 5120},
        {"3 mb", 3ULL << 20},
        {"1,000", 1000},
        {"42", 42},
        {"10XB", 10},
        {"KB", 0},
        {"", 0},
        {"4,096g", 4096ULL << 30},
        {",,7,,M,,", 7ULL << 20},
    };
    for (const Case &c : cases)
        EXPECT_EQ(em_filesize_str_to_u64(c.text), c.bytes) << c.text;
    EXPECT_EQ(em_filesize_str_to_u64(nullptr), 0u);
}

TEST_F(EmLink, InPlaceRepairs)
{
    // An array rather than a pointer to a literal, because the function rewrites the text where it
    // stands.
    char commas[] = ",1,23,,4,";
    EXPECT_EQ(em_clear_commas(commas), 0);
    EXPECT_STREQ(commas, "1234");
    // Both spellings of the escape are replaced. Each of the four shrinks from three characters to
    // one, so the result always fits the original buffer.
    char link[] = "ed2k://%7cfile%7CName.avi%7C12%7c/";
    EXPECT_EQ(em_replace_7c(link), 0);
    EXPECT_STREQ(link, "ed2k://|file|Name.avi|12|/");
    // Null is accepted as nothing to do and returns 0, the same as success.
    EXPECT_EQ(em_clear_commas(nullptr), 0);
    EXPECT_EQ(em_replace_7c(nullptr), 0);
}

TEST_F(EmLink, CoreVersionRule)
{
    struct Case {
        const char *version;
        int32_t ok;
    } cases[] = {
        {"1.8.0.0", 1}, {"1.3.3.0", 1}, {"1.3.10.1", 1}, {"1.4.0", 1},
        {"2.0", 1},     {"10.0.0", 1},  {"1.3.3", 0},    {"1.3.2.9", 0},
        {"1.3", 0},     {"1.4", 0},     {"1.2.9.9", 0},  {"2", 0},
        {"0.9.9.9", 0}, {"-1.9.9.", 0}, {"", 0},         {"x.y.z.", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(em_is_version_text_ok(c.version), c.ok) << c.version;
    EXPECT_EQ(em_is_version_text_ok(nullptr), 0);
}

TEST_F(EmLink, ManagerVersion)
{
    // The core engine answers the platform's engine version.
    const std::string both = std::string("1.9.0 -- ") + OV_ENGINE_VERSION;
    char buffer[EM_VERSION_TEXT_MIN];
    ASSERT_EQ(em_get_version(buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer, both);
    // The core's version only joins when both fit.
    ASSERT_EQ(em_get_version(buffer, both.size() + 1), 0);
    EXPECT_EQ(buffer, both);
    // One byte less, and the core's part is left out whole rather than cut in the middle.
    ASSERT_EQ(em_get_version(buffer, both.size()), 0);
    EXPECT_STREQ(buffer, "1.9.0");
    // Four bytes hold three characters and the terminator. The manager's own version is cut to
    // fit, and the call still reports success.
    ASSERT_EQ(em_get_version(buffer, 4), 0);
    EXPECT_STREQ(buffer, "1.9");
    EXPECT_NE(em_get_version(nullptr, 8), 0);
    EXPECT_EQ(em_is_gq_version_ok(), 1);
}

} // namespace
