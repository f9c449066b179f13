// Web-page resource detection: tables of HTML snippets through the generic
// scans, the special sites and the configured rules, with the page files'
// errors and the order of the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "em_detect.h"
#include "em_detect_rule.h"
#include "em_link.h"
#include "ov_base_codec.h"
#include "ov_gzip.h"
#include "ov_mem.h"
#include "ov_os.h"
#include "ov_settings.h"
#include "temp_dir.h"

namespace
{

// Runs the web-page link detector over small HTML texts and compares the links it reports, order
// included, with expected lists. The fixture brings up the platform and settings layers, names the
// special hosts and removes installed rules after each test. detect() writes a text to a temporary
// file and passes it to detect_file(), which calls the detector, copies the links into Found
// values and frees the array. The rule tests first install owned rule lists built by the helpers
// further down; a few tests call the lower-level functions directly.
const char kPage[] = "http://pages.test/dir/index.html";

// A copy of one reported link that outlives the detector's array. In the expectations kind is 0
// for HTTP, 1 for FTP, 2 for galvor, 3 for ed2k, 4 for magnet and 5 for a torrent file.
struct Found {
    int32_t kind;
    std::string name;
    std::string url;
    uint64_t size;
    bool operator==(const Found &o) const
    {
        return kind == o.kind && name == o.name && url == o.url && size == o.size;
    }
};

// GoogleTest finds this overload and prints readable values when two lists differ, instead of raw
// bytes.
std::ostream &operator<<(std::ostream &out, const Found &f)
{
    return out << "{" << f.kind << ", \"" << f.name << "\", \"" << f.url << "\", " << f.size << "}";
}

// Wraps the address in "AA" and "ZZ" and Base64-encodes the whole, the form the detector has to
// undo to reach the inner link.
std::string galvor(const std::string &inner)
{
    std::string wrapped = "AA" + inner + "ZZ";
    std::vector<char> out(wrapped.size() * 2 + 8);
    ov_base64_encode(reinterpret_cast<const uint8_t *>(wrapped.data()),
                     static_cast<uint32_t>(wrapped.size()), out.data());
    return "galvor://" + std::string(out.data());
}

class EmDetect : public testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running on layers that did not start.
        ASSERT_EQ(gq_os_init(nullptr), 0);
        ASSERT_EQ(settings_initialize(), 0);
        // The expectations on which extensions count as links depend on the list chosen here.
        set_detect_file_suffixs_by_product_id(19);
        // These hosts decide how a page address is treated, so they must be set before a page is
        // detected. The default page host, pages.test, is none of them.
        settings_set_str_item(EM_SETTING_DETECT_RESOURCE_HOST, "res.test");
        settings_set_str_item(EM_SETTING_DETECT_FILM_HOST, "film.test");
        settings_set_str_item(EM_SETTING_DETECT_SHARING_HOST, "share.test");
        settings_set_str_item(EM_SETTING_DETECT_OUTSIDE_HOST, "outside.test");
        settings_set_str_item(EM_SETTING_DETECT_OLD_DOWNLOAD_HOST, "old.test");
    }
    void TearDown() override
    {
        // Installed rules outlive the call that set them; without this a later test would still
        // see them.
        em_free_detect_regex();
        em_free_detect_string();
        settings_uninitialize();
    }

    // Detection of a page of that text; the result code goes to *ret.
    std::vector<Found> detect(const std::string &html, const char *url = kPage, int *ret = nullptr)
    {
        // The counter gives every page its own file, as one test may detect many pages.
        std::string path = dir_.write("page" + std::to_string(++pages_), html);
        return detect_file(path, url, ret);
    }

    // Takes an existing path, for files that detect() cannot write: a missing one and a packed
    // one.
    std::vector<Found> detect_file(const std::string &path, const char *url, int *ret = nullptr)
    {
        uint32_t count = 0;
        EM_DOWNLOADABLE_URL *links = nullptr;
        int rc = em_get_downloadable_url_from_webpage(path.c_str(), url, &count, &links);
        // Without ret the detection must succeed, even where no link is expected; a test that
        // expects an error passes ret.
        if (ret != nullptr)
            *ret = rc;
        else
            EXPECT_EQ(rc, 0);
        std::vector<Found> found;
        for (uint32_t i = 0; i < count; ++i) {
            EXPECT_EQ(links[i].status, 0u);
            found.push_back({links[i].url_type, links[i].name, links[i].url, links[i].file_size});
        }
        // The detector has to leave a null array exactly when it reports no links.
        EXPECT_EQ(links == nullptr, count == 0);
        // The array belongs to the caller and is one block; its texts were copied into found
        // above.
        ov_free(links);
        return found;
    }

    TempDir dir_;
    int pages_ = 0;
};

TEST_F(EmDetect, GenericScansFindLinksOfEveryKind)
{
    // The 40 hexadecimal digits are a SHA-1 in length, as a magnet link carries; substr(8) leaves
    // the 32 digits of an ed2k hash.
    std::string hash = "0123456789ABCDEF0123456789ABCDEF01234567";
    struct Case {
        const char *what;
        std::string html;
        std::vector<Found> expected;
    } cases[] = {
        {"header and attribute find one link once",
         "<a href=\"http://h.test/dir/film.avi\">x</a>",
         {{0, "film.avi", "http://h.test/dir/film.avi", 0}}},
        {"pages and unlisted extensions are no links",
         "<a href=\"http://h.test/a.html\">a</a> http://h.test/b.htm?x=1.avi "
         "<a href=\"page.php\">p</a>",
         {}},
        {"relative links join the root or the page folder",
         "<a href=\"/files/a.mkv\">a</a><a href=\"sub/b.rmvb\">b</a><a href=\"s.torrent\">s</a>",
         {{0, "b.rmvb", "http://pages.test/dir/sub/b.rmvb", 0},
          {0, "a.mkv", "http://pages.test/files/a.mkv", 0},
          {5, "s.torrent", "http://pages.test/dir/s.torrent", 0}}},
        {"one magnet file under two links keeps the first name",
         "<a href=\"magnet:?xt=urn:btih:" + hash +
             "&dn=First.mkv&xl=700\">1</a>"
             "<a href=\"magnet:?xt=urn:btih:" +
             hash + "\">2</a>",
         {{4, "First.mkv", "magnet:?xt=urn:btih:" + hash + "&dn=First.mkv&xl=700", 700}}},
        {"a galvor link takes its name from the title after it",
         "<a href=\"" + galvor("http://h.test/g.mkv") + "\" title=\"Nice Film\">g</a>",
         {{2, "Nice Film.mkv", galvor("http://h.test/g.mkv"), 0}}},
        {"an ed2k link gives its name and size",
         "<a href=\"ed2k://|file|e.avi|9|" + hash.substr(8) + "|/\">e</a>",
         {{3, "e.avi", "ed2k://|file|e.avi|9|" + hash.substr(8) + "|/", 9}}},
        {"a galvor link that does not decode is left out", "<a href=\"galvor://!!!!\">g</a>", {}},
        {"programs and the service's own installer are left out",
         "<a href=\"http://h.test/setup.exe\">s</a>"
         "<a href=\"http://old.test/qzbrimola/client.exe\">c</a>",
         {}},
        {"an FTP link ends at the quote",
         "<a href=\"ftp://h.test/pub/x.zip\">f</a>",
         {{1, "x.zip", "ftp://h.test/pub/x.zip", 0}}},
        {"a percent-encoded GBK name becomes UTF-8",
         "<a href=\"http://h.test/%D6%D0%CE%C4.avi\">c</a>",
         {{0, "\xE4\xB8\xAD\xE6\x96\x87.avi", "http://h.test/%D6%D0%CE%C4.avi", 0}}},
        {"malformed markup: no closing quote, no end, a link too long",
         "<a href=\"http://h.test/" + std::string(1100, 'x') + ".avi\">l</a> http://h.test/e.avi",
         {}},
        {"an unterminated attribute at the end", "<a href=\"http://h.test/u.avi", {}},
    };
    for (const Case &c : cases) {
        // Names the failing row, since all rows share one expectation line.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detect(c.html), c.expected);
    }
}

TEST_F(EmDetect, ResultsAreGroupedAndOrderedByName)
{
    // The links stand in mixed order and the episodes out of sequence, so the expected list cannot
    // arise from page order alone.
    std::string html = "<a href=\"http://h.test/doc.pdf\">d</a>"
                       "<a href=\"http://h.test/ep2.avi\">2</a>"
                       "<a href=\"http://h.test/song.mp3\">s</a>"
                       "<a href=\"http://h.test/ep10.avi\">10</a>"
                       "<a href=\"http://h.test/ep3.avi\">3</a>"
                       "<a href=\"http://h.test/ep9.avi\">9</a>"
                       "<a href=\"http://h.test/all.zip\">z</a>"
                       "<a href=\"http://h.test/seed.torrent\">t</a>";
    std::vector<std::string> names;
    for (const Found &f : detect(html))
        names.push_back(f.name);
    // Videos come first, then the song, the torrent, the document and the archive. Within the
    // videos names run downwards with numbers compared by value: plain text order would put ep10
    // after ep2.
    EXPECT_EQ(names, (std::vector<std::string>{"ep10.avi", "ep9.avi", "ep3.avi", "ep2.avi",
                                               "song.mp3", "seed.torrent", "doc.pdf", "all.zip"}));

    // Digit runs compare as numbers, so "v007" equals "v7". A digit ranks after a letter, a prefix
    // before the longer text, and the byte 0xE4 after "a", which needs an unsigned comparison.
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"ep9", "ep10", -1}, {"ep2", "ep3", -1}, {"a", "a", 0},    {"ab", "a", 1},
        {"a", "ab", -1},     {"a1", "ab", 1},    {"ab", "a1", -1}, {"x", "y", -1},
        {"v007", "v7", 0},   {"\xE4", "a", 1},
    };
    for (const Case &c : cases) {
        // The function promises no particular magnitude, so the result is reduced to -1, 0 or 1
        // before comparing.
        int32_t r = em_filename_cmp(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST_F(EmDetect, LinkEndsAndDefinitions)
{
    struct Case {
        const char *link;
        int32_t end;
    } cases[] = {
        {"http://a/b.avi\" x", 14},       {"http://a/b.avi'", 14},
        {"http://a/b(1).avi\"", 17},      {"http://a/b(1).avi)x", -1},
        {"http://a/b.avi) more", 14},     {"http://a/b.avi#top", 14},
        {"ed2k://|file|a|1|h|p=x|/", 19}, {"magnet:?xt=1&dn=2&tr=3", 17},
        {"http://a/no-end", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(em_get_url_end_pos(c.link), c.end) << c.link;
    // The second argument is the length of the text. The first row shows that the case of the "P"
    // does not matter, the last that a text without a mark gives -1.
    EXPECT_EQ(em_check_movie_definition("Film.1080P.mkv", 14), 3);
    EXPECT_EQ(em_check_movie_definition("Film 720p 480p", 14), 1);
    EXPECT_EQ(em_check_movie_definition("Film", 4), -1);
}

TEST_F(EmDetect, PageFilesGzipAndErrors)
{
    // Handed to the helper so that it records the code instead of demanding 0.
    int ret = 0;
    // An empty file and a page without links or markup give different codes, so a caller can tell
    // an unfinished page from one with nothing to offer.
    EXPECT_TRUE(detect("", kPage, &ret).empty());
    EXPECT_EQ(ret, GQM_ERR_INCOMPLETE);
    EXPECT_TRUE(detect("no markup at all", kPage, &ret).empty());
    EXPECT_EQ(ret, GQM_ERR_NOTHING_FOUND);
    EXPECT_TRUE(detect_file(dir_.file("absent"), kPage, &ret).empty());
    // The code for a missing file comes from the file layer, so the test asks just for a failure.
    EXPECT_NE(ret, 0);

    // A gzip-packed page is unpacked once and read.
    std::string html = "<a href=\"http://h.test/z.mkv\">z</a>";
    // Gzip adds a header and a trailer, so a text this short may grow; 64 spare bytes cover that.
    std::vector<char> packed(html.size() + 64);
    uint32_t packed_length = 0;
    ASSERT_EQ(ov_gz_encode_buffer(html.data(), static_cast<uint32_t>(html.size()), packed.data(),
                                  static_cast<uint32_t>(packed.size()), &packed_length),
              0);
    // Built with an explicit length because packed data may contain zero bytes.
    std::string path = dir_.write("packed", std::string(packed.data(), packed_length));
    EXPECT_EQ(detect_file(path, kPage),
              (std::vector<Found>{{0, "z.mkv", "http://h.test/z.mkv", 0}}));
}

TEST_F(EmDetect, SpecialSites)
{
    EXPECT_EQ(em_get_special_website_id("http://film.test/a"), EM_SITE_FILM);
    EXPECT_EQ(em_get_special_website_id("http://www.res.test/list"), EM_SITE_RESOURCE_DIRECTORY);
    EXPECT_EQ(em_get_special_website_id("http://pages.test/"), EM_SITE_NONE);

    // The film site lists FTP links only, up to the next "&".
    std::string ftp = "<a href=\"http://h.test/a.avi\">a</a> ftp://f.test/pub/b.mkv&amp;x";
    // The HTTP link on the same page is left out, and the FTP link stops before "&amp;".
    EXPECT_EQ(detect(ftp, "http://film.test/page"),
              (std::vector<Found>{{1, "b.mkv", "ftp://f.test/pub/b.mkv", 0}}));
    // The file-sharing site without a configured rule yields nothing.
    EXPECT_TRUE(detect(ftp, "http://share.test/page").empty());

    // The resource directory names a link from the "name=" attribute before
    // it, with the definition of the last tag's id before the extension.
    std::string filler(600, ' ');
    // The id "q720p" contributes "720p", which goes between "My Film" and ".mkv".
    std::string res = filler + "<div name=\"My Film.mkv\"><input id=\"q720p\" value=\"" +
                      "http://h.test/f.mkv\">";
    EXPECT_EQ(detect(res, "http://www.res.test/list"),
              (std::vector<Found>{{0, "My Film720p.mkv", "http://h.test/f.mkv", 0}}));
    // Or from the quoted argument after it.
    std::string call = filler + "<p>go('http://h.test/g.avi', 'Second Part')";
    // "Second Part" has no extension, so ".avi" is taken from the link.
    EXPECT_EQ(detect(call, "http://www.res.test/list"),
              (std::vector<Found>{{0, "Second Part.avi", "http://h.test/g.avi", 0}}));
}

// Owned lists of one site as the offline client hands them over.
template <typename SITE, typename RULE>
LIST *one_site(const char *url, const std::vector<RULE> &rules)
{
    LIST *sites = nullptr;
    SITE *site = nullptr;
    // The blocks come from ov_malloc because the list is handed over to the detector and the test
    // does not free it. EXPECT is used since GoogleTest's ASSERT needs a function returning void.
    EXPECT_EQ(ov_malloc(sizeof *sites, reinterpret_cast<void **>(&sites)), 0);
    EXPECT_EQ(ov_malloc(sizeof *site, reinterpret_cast<void **>(&site)), 0);
    list_init(sites);
    *site = {};
    snprintf(site->url, sizeof site->url, "%s", url);
    // Has to follow the clearing of *site, which would otherwise wipe the initialised list.
    list_init(&site->rules);
    for (const RULE &r : rules) {
        // Each rule gets its own block, as the vector passed in is a temporary that ends with the
        // call.
        RULE *copy = nullptr;
        EXPECT_EQ(ov_malloc(sizeof *copy, reinterpret_cast<void **>(&copy)), 0);
        *copy = r;
        // The list stores plain integers, so the pointer is converted; the copy has to stay
        // allocated as long as the list is in use.
        list_push(&site->rules, reinterpret_cast<uintptr_t>(copy));
    }
    list_push(sites, reinterpret_cast<uintptr_t>(site));
    return sites;
}

LIST *regex_sites(const char *url, const std::vector<EM_REGEX_RULE> &rules)
{
    // The rule type is deduced from the vector. That fails for a braced list, so the two wrappers
    // fix the type and let the tests write their rules inline.
    return one_site<EM_REGEX_SITE>(url, rules);
}

LIST *string_sites(const char *url, const std::vector<EM_STRING_RULE> &rules)
{
    return one_site<EM_STRING_SITE>(url, rules);
}

EM_REGEX_RULE regex_rule(int32_t scheme, const char *start, const char *end, const char *url,
                         const char *name = "", const char *append = "", const char *suffix = "",
                         const char *size = "")
{
    // Starts zeroed, so a part left at its default is an empty string, which the tests use for a
    // part the rule does not have.
    EM_REGEX_RULE r = {};
    r.matching_scheme = scheme;
    snprintf(r.start_string, sizeof r.start_string, "%s", start);
    snprintf(r.end_string, sizeof r.end_string, "%s", end);
    snprintf(r.download_url, sizeof r.download_url, "%s", url);
    snprintf(r.name, sizeof r.name, "%s", name);
    snprintf(r.name_append, sizeof r.name_append, "%s", append);
    snprintf(r.suffix, sizeof r.suffix, "%s", suffix);
    snprintf(r.file_size, sizeof r.file_size, "%s", size);
    return r;
}

// Items as (text, include) pairs in their order; missing ones stay empty.
EM_STRING_RULE string_rule(int32_t scheme,
                           const std::vector<std::pair<const char *, int32_t>> &items)
{
    // Items work in pairs of start and end marker: block, link, name, name addition, extension and
    // size, in that order. include tells whether the marker itself belongs to the value cut out.
    EM_STRING_RULE r = {};
    r.matching_scheme = scheme;
    // Pairs beyond the rule's fixed number of items are dropped instead of written past the array.
    for (size_t i = 0; i < items.size() && i < EM_STRING_ITEM_COUNT; ++i) {
        snprintf(r.items[i].text, sizeof r.items[i].text, "%s", items[i].first);
        r.items[i].include = items[i].second;
    }
    return r;
}

// Three rows shared by the rule tests: two videos with different extensions and a song, which
// shows whether a rule filters by type. The size 1.5GB is there for its fraction, which the
// expected 1 << 30 drops.
const char kRows[] = "<tr><td><a href=\"http://h.test/one.mkv\">Film One</a><td>1.5GB</tr>"
                     "<tr><td><a href=\"http://h.test/two.avi\">Film Two</a><td>700MB</tr>"
                     "<tr><td><a href=\"http://h.test/song.mp3\">Song</a><td>5MB</tr>";

TEST_F(EmDetect, RegexRulesReadBlocksOrThePage)
{
    // Each of the three patterns has one capture group, and the captured part is the value; the
    // text around it just fixes the place.
    const char *url = "<a href=\"([^\"]+)\"";
    const char *name = "\">([^<]+)</a>";
    const char *size = "<td>([0-9.,]+[KMG]B)";
    // The first argument is itself a pattern matched against the page address, anchored here; the
    // second rule set below uses the bare word "rules".
    em_set_detect_regex(regex_sites("^http://rules\\.test/",
                                    {regex_rule(1, "<tr>", "</tr>", url, name, "", "", size)}));
    // Per block: name and size from the block; the link's extension is
    // appended; the .mp3 item is dropped; a page of another site is scanned
    // generically.
    EXPECT_EQ(detect(kRows, "http://rules.test/list"),
              (std::vector<Found>{{0, "Film Two.avi", "http://h.test/two.avi", 700u << 20},
                                  {0, "Film One.mkv", "http://h.test/one.mkv", 1u << 30}}));
    // Generic scanning keeps the song as well, so the count rises from two to three.
    EXPECT_EQ(detect(kRows, "http://other.test/list").size(), 3u);

    // Without block bounds one link is read from the whole page; scheme 2
    // takes the page's name and size, with a name addition and an extension.
    em_set_detect_regex(
        regex_sites("rules", {regex_rule(2, "", "", url, "<title>([^<]+)</title>", "(Film)",
                                         "(\\.[a-z]+)</i>", "Size: ([0-9,]+MB)"),
                              regex_rule(4, "", "", url)}));
    // The title's ".mkv" gives way to the ".rmvb" captured before "</i>". "(Film)" is a pattern
    // too, so it adds the captured "Film" without brackets. 1,024MB is read past its comma and
    // equals 1 << 30.
    std::string page =
        std::string("<title>Big Movie.mkv</title>") + kRows + "<p>Size: 1,024MB</p><i>.rmvb</i>";
    EXPECT_EQ(detect(page, "http://rules.test/x"),
              (std::vector<Found>{{0, "Big MovieFilm.rmvb", "http://h.test/one.mkv", 1u << 30}}));

    // Scheme 4 does nothing; a pattern that does not compile gives its code.
    EM_DETECT_PAGE p;
    // The rule function is called directly here, so the page has to be set up first and cleared
    // afterwards.
    em_detect_page_init(&p, "http://rules.test/");
    EM_REGEX_RULE bad = regex_rule(4, "", "", url);
    EXPECT_EQ(em_detect_by_regex_rule(&p, kRows, &bad), -1);
    EXPECT_EQ(map_size(&p.links), 0u);
    em_detect_page_clear(&p);
    char out[16];
    // The first pattern does not compile and the second does not match: both must give a non-zero
    // code.
    EXPECT_NE(em_detect_regex_match_working("abc", "(", out, sizeof out), 0);
    EXPECT_NE(em_detect_regex_match_working("abc", "(x)", out, sizeof out), 0);
    // A match without a capture group succeeds with an empty text, since the value is the group
    // and not the whole match.
    EXPECT_EQ(em_detect_regex_match_working("abc", "b", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST_F(EmDetect, StringRulesCutValuesBetweenMarkers)
{
    // The block starts with its start text, which is also the link's start.
    EM_STRING_RULE per_block = string_rule(1, {{"<a href=\"", 1},
                                               {"</tr>", 0},
                                               {"<a href=\"", 0},
                                               {"\"", 0},
                                               {"\">", 0},
                                               {"</a>", 0},
                                               {"", 0},
                                               {"", 0},
                                               {"", 0},
                                               {"", 0},
                                               {"<td>", 0},
                                               {"B", 1}});
    em_set_detect_string(string_sites("strings.test", {per_block}));
    // The same two videos as with the regular expressions. The size runs from after "<td>" up to
    // and including "B", because that end item has include set; without the "B" the unit would be
    // cut.
    EXPECT_EQ(detect(kRows, "http://strings.test/list"),
              (std::vector<Found>{{0, "Film Two.avi", "http://h.test/two.avi", 700u << 20},
                                  {0, "Film One.mkv", "http://h.test/one.mkv", 1u << 30}}));

    // Scheme 3: the page-level name and size; a name addition without a dot
    // goes in round brackets; an extension cut-out replaces the type.
    EM_STRING_RULE page_level = string_rule(3, {{"<tr>", 0},
                                                {"</tr>", 0},
                                                {"href=\"", 0},
                                                {"\"", 0},
                                                {"<h2>", 0},
                                                {"</h2>", 0},
                                                {"<td>", 0},
                                                {"</td>", 0},
                                                {"<s>", 0},
                                                {"</s>", 0},
                                                {"size=", 0},
                                                {";", 0}});
    em_set_detect_string(string_sites("strings.test", {page_level}));
    // Name and size stand outside the row and apply to the page, while link, addition and
    // extension are cut from within "<tr>" and "</tr>".
    std::string page = "<h2>Series</h2><p>size=2GB;</p><tr><a href=\"http://h.test/e1.mkv\">"
                       "<td>HD</td><s>.flv</s></tr>";
    // "Series" takes "HD" in brackets, then ".flv" in place of the link's ".mkv"; 2GB is 2 << 30.
    EXPECT_EQ(detect(page, "http://strings.test/p"),
              (std::vector<Found>{{0, "Series(HD).flv", "http://h.test/e1.mkv", 2ull << 30}}));

    // The start marker is kept in the value and the end marker is not, so "x[ab]y" yields "[ab".
    EM_STRING_ITEM start = {"[", 1}, end = {"]", 0};
    char out[8];
    EXPECT_EQ(em_get_string_between_strings("x[ab]y", &start, &end, out, sizeof out), 0);
    EXPECT_STREQ(out, "[ab");
    // A missing end marker is a failure; the rest of the text is not taken as the value.
    EXPECT_EQ(em_get_string_between_strings("x[ab", &start, &end, out, sizeof out), -1);
    // "[abcdefghij" needs 12 bytes with its zero and out has 8, so the call fails instead of
    // cutting the value.
    EXPECT_EQ(em_get_string_between_strings("x[abcdefghij]", &start, &end, out, sizeof out), -1);
}

} // namespace
