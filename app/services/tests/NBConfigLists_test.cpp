// The three list readers on documents of their own: which recommended sites
// each file version gives, the exact text of list entries, and the built-in
// sites.
#include <gtest/gtest.h>

#include "NBConfigLists.h"
#include "NBExtensions.h"
#include "NBSupportCore.h"
#include "temp_dir.h"
#include "ui_bundle.h"

namespace
{

// Gives each test a new data manager and a package directory of its own, so that lists and bundled
// files left by one test can't change the next. The readers take no list argument: they reach
// data_ through the shared support core, which is why SetUp must install it there before a parse.
class ConfigLists : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        data_ = std::make_shared<NBDataManager>();
        // The running version that the available_version gates in the tests are compared with.
        data_->appData->strAppVersion = "1.2.0";
        NBSupportCore::shareSupportCore()->dataManager = data_;
        ui::Bundle::setMainPath(package_.path());
    }
    // The bundle path is process-wide, so it must not go on naming this test's directory.
    void TearDown() override { ui::Bundle::setMainPath("."); }

    std::vector<std::string> siteNames() const
    {
        // A site without a name shows as "?", which fails the comparison and keeps the list's
        // length visible.
        std::vector<std::string> names;
        for (const auto &site : *data_->detectData->marDetectRecommendedUrlList)
            names.push_back(site->strWebsiteName.value_or("?"));
        return names;
    }

    std::shared_ptr<NBDataManager> data_;
    TempDir package_;
};

std::string sites_file(const std::string &rootAttributes, const std::string &gate = "")
{
    // rootAttributes follows the element name directly, so it must bring its own leading space.
    // The gate stands before the sites, so the reader meets it first. Site A carries each field
    // the tests read; B leaves out type and icons.
    return "<NimbraRecommendedUrlConfig" + rootAttributes + ">" + gate +
           "<site type=\"3\" selected=\"YES\"><name>A</name><url>http://a.test/</url>"
           "<small_icon>s</small_icon><big_icon>b</big_icon></site>"
           "<site selected=\"0\"><name>B</name><url>http://b.test</url></site>"
           "</NimbraRecommendedUrlConfig>";
}

TEST_F(ConfigLists, TheFileVersionDecidesWhichSitesAreRead)
{
    // none is an empty list after a successful parse; builtIn is the pair that
    // recomendedRequestFailAddUrl also supplies.
    const std::vector<std::string> both = {"A", "B"}, none = {},
                                   builtIn = {"百度baidu", "谷歌google"};
    // 1.00 is read like 1.0, but 1.05 is not. With 1.2.0 running, gates 1.2.0 and 1.3 let the
    // file's sites through, while 1.1.9 or a gate without a version gives the built-in sites. No
    // gate at all leaves the list empty.
    struct Case {
        std::string file;
        std::vector<std::string> sites;
    } cases[] = {
        {sites_file(" version=\"1.0\""), both},
        {sites_file(" version=\"1.00\""), both},
        {sites_file(" version=\"1.05\""), none},
        {sites_file(" version=\"2.0\""), none},
        {sites_file(""), none},
        {sites_file(" version=\"\""), none},
        // Version 1.1 reads on only for a version of ours or a later one.
        {sites_file(" version=\"1.1\""), none},
        {sites_file(" version=\"1.1\"", "<recommended_websites available_version=\"1.2.0\"/>"),
         both},
        {sites_file(" version=\"1.1\"", "<recommended_websites available_version=\"1.3\"/>"), both},
        {sites_file(" version=\"1.1\"", "<recommended_websites available_version=\"1.1.9\"/>"),
         builtIn},
        {sites_file(" version=\"1.1\"", "<recommended_websites/>"), builtIn},
    };
    // The cases share one manager, so they also show that a parse replaces the earlier list:
    // otherwise 1.05 would still show A and B from 1.00.
    for (const Case &c : cases) {
        EXPECT_TRUE(NBRecomendedUrlInterface::parseWithData(c.file)) << c.file;
        EXPECT_EQ(siteNames(), c.sites) << c.file;
    }

    // The last case left the built-in sites, so a plain 1.0 file is read again for the field
    // checks.
    ASSERT_TRUE(NBRecomendedUrlInterface::parseWithData(sites_file(" version=\"1.0\"")));
    const auto &a = *data_->detectData->marDetectRecommendedUrlList->front();
    EXPECT_EQ(a.iWebsiteType, 3);
    EXPECT_TRUE(a.bSelected);
    EXPECT_EQ(a.strWebsiteUrl, "http://a.test/");
    EXPECT_EQ(a.strSmallIconUrl, "s");
    EXPECT_EQ(a.strBigIconUrl, "b");
    const auto &b = *data_->detectData->marDetectRecommendedUrlList->back();
    // B has no type attribute, so 0 is the default here.
    EXPECT_EQ(b.iWebsiteType, 0);
    EXPECT_FALSE(b.bSelected);
}

TEST_F(ConfigLists, BrokenSitesFileKeepsWhatWasReadAndBuiltInsNeverMixWithIt)
{
    std::string cut = sites_file(" version=\"1.0\"");
    // The cut falls right after A's closing tag. The added site element is never closed, so the
    // parse fails with A already complete.
    cut = cut.substr(0, cut.find("<site selected"));
    EXPECT_FALSE(NBRecomendedUrlInterface::parseWithData(cut + "<site>"));
    // The list still holds A, so the fallback adds nothing.
    NBRecomendedUrlInterface::recomendedRequestFailAddUrl();
    EXPECT_EQ(siteNames(), std::vector<std::string>{"A"});

    // Only once the list is empty do the built-in sites go in.
    data_->detectData->marDetectRecommendedUrlList->clear();
    NBRecomendedUrlInterface::recomendedRequestFailAddUrl();
    EXPECT_EQ(siteNames(), (std::vector<std::string>{"百度baidu", "谷歌google"}));
    for (const auto &site : *data_->detectData->marDetectRecommendedUrlList)
        EXPECT_TRUE(site->bSelected);
}

TEST_F(ConfigLists, EntriesAreTheExactElementText)
{
    // Leading spaces stay, the empty element gives no entry, and text, entity and CDATA join into
    // one entry. The root's name doesn't matter, and the other element is passed over.
    ASSERT_TRUE(NBForbiddenUrlInterface::parseWithData(
        "<any><forbidden_url>  spaced.test</forbidden_url><forbidden_url/>"
        "<forbidden_url>a&amp;<![CDATA[b]]>c</forbidden_url>"
        "<other>not.this</other></any>"));
    EXPECT_EQ(*data_->detectData->marDetectForbidenUrlList,
              (std::vector<std::string>{"  spaced.test", "a&bc"}));
    EXPECT_FALSE(NBForbiddenUrlInterface::parseWithData("<any><forbidden_url>x</forbidden_url>"));

    ASSERT_TRUE(NBWebStringsFilterInterface::parseFilterWebNameXml("<s><string>[x]</string></s>"));
    EXPECT_EQ(*data_->appData->marWebStringToFilter, std::vector<std::string>{"[x]"});
    // [x] is gone afterwards, so even a parse that fails starts from an emptied list.
    EXPECT_FALSE(NBWebStringsFilterInterface::parseFilterWebNameXml("<s><string>[y]</string>"));
    EXPECT_EQ(*data_->appData->marWebStringToFilter, std::vector<std::string>{"[y]"})
        << "entries read before the fault stay";

    // No package copy: the list is emptied and -1 answered.
    EXPECT_EQ(NBWebStringsFilterInterface::userDefaultXmlParse(), -1);
    EXPECT_TRUE(data_->appData->marWebStringToFilter->empty());
    // SetUp made this directory the main bundle, so a file written here is the package copy.
    package_.write("web_strings_to_filter.xml", "<s><string>copy</string></s>");
    EXPECT_EQ(NBWebStringsFilterInterface::userDefaultXmlParse(), 0);
    EXPECT_EQ(*data_->appData->marWebStringToFilter, std::vector<std::string>{"copy"});
}

// The tags are cut whole from names with the lists the application ships:
// the built-in tags, then the package's copy.
TEST_F(ConfigLists, ShippedTagListsCutWholeTags)
{
    // Each pair is a file name and what must remain of it. The sixth loses two tags from one name;
    // the last keeps its brackets, because brackets alone don't make a tag.
    const std::pair<const char *, const char *> names[] = {
        {"[人人影视]名.mkv", "名.mkv"},
        {"人人影视名.mkv", "名.mkv"},
        {"[电影天堂www.dyttfilm.net].Film.mkv", "Film.mkv"},
        {"[电影天堂 www.dyttfilm.net].Film.mkv", "Film.mkv"},
        {"[电影天堂www.dyttfilm.com]Film.mkv", "Film.mkv"},
        {"[xiazaisite.com]Film[人人影视].mkv", "Film.mkv"},
        {"Plain [name].mkv", "Plain [name].mkv"},
    };
    auto check = [&](const char *which) {
        // Fetched inside the lambda, so the second call sees the list the package copy put in
        // place.
        const auto &tags = *data_->appData->marWebStringToFilter;
        fnd::Value list(fnd::Array(tags.begin(), tags.end()));
        for (const auto &[name, shown] : names)
            EXPECT_EQ(NBString::filterWebString(name, list), shown) << which << ": " << name;
    };
    NBWebStringsFilterInterface::requestFilterStrings();
    // The size check catches a lost entry that none of the sample names uses.
    ASSERT_EQ(data_->appData->marWebStringToFilter->size(), 12u);
    check("built-in tags");
    ui::Bundle::setMainPath(NIMBRA_SOURCE_DIR "/app/resources");
    ASSERT_EQ(NBWebStringsFilterInterface::userDefaultXmlParse(), 0);
    ASSERT_EQ(data_->appData->marWebStringToFilter->size(), 12u);
    check("package copy");
}

} // namespace
