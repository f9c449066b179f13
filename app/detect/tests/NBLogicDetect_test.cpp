// The detection logic without the engine: which navigations the browser
// may follow (the stop page, file lists only from the directory site,
// forbidden URLs), the file-list reader, a refused detection clearing its
// flag, creates refused before the offline logic and the lookups of a
// link's offline task in the offline list.
#include <gtest/gtest.h>

#include "LXBrimolaXMLParser.h"
#include "NBLogicCenter.h"
#include "NBLogicDetect.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "temp_dir.h"

namespace
{

// The list of entries of a parse, each entry its texts joined by "|"; one
// "null" for no result.
std::vector<std::string> entries(const fnd::Value &list)
{
    // No result must stay distinct from an empty list: a failed parse gives {"null"}, a filelist
    // without files gives {}.
    if (list.isNull())
        return {"null"};
    std::vector<std::string> out;
    for (const fnd::Value &entry : list.asArray()) {
        std::string joined;
        for (const fnd::Value &text : entry.asArray())
            joined += (joined.empty() ? "" : "|") + text.asString();
        out.push_back(joined);
    }
    return out;
}

TEST(BrimolaXml, EntriesHoldTheirNameUrlAndSizeTextsInDocumentOrder)
{
    struct Case {
        const char *what;
        std::string xml;
        std::vector<std::string> expected;
    } cases[] = {
        {"two files",
         "<filelist><total>2</total><file><name>a.mkv</name><url>http://h/a.mkv</url>"
         "<size>10</size></file><file><name>b</name><url>ed2k://|file|b|1|h|/</url></file>"
         "</filelist>",
         {"a.mkv|http://h/a.mkv|10", "b|ed2k://|file|b|1|h|/"}},
        {"other elements, attributes and outside text are left out",
         "<?xml version=\"1.0\"?><filelist a=\"1\">x<file id=\"7\">y<note>n</note>"
         "<url kind=\"k\">u&amp;v</url><name>视频</name></file></filelist>",
         {"u&v|视频"}},
        {"an empty list", "<filelist></filelist>", {}},
        {"texts outside a file go nowhere", "<filelist><name>n</name></filelist>", {}},
        {"no filelist element", "<file><name>n</name></file>", {"null"}},
        {"not well-formed", "<filelist><file><name>n</file></filelist>", {"null"}},
        {"an entity declaration",
         "<!DOCTYPE f [<!ENTITY e \"x\">]><filelist>&e;</filelist>",
         {"null"}},
        {"external entity",
         "<!DOCTYPE f [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><filelist><file><name>&e;"
         "</name></file></filelist>",
         {"null"}},
        {"no text", "", {"null"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LXBrimolaXMLParser parser;
        // A good document goes in first so that anything kept from it would show: a broken second
        // document has to give "null" and an empty filelist {}, neither of them "stale".
        parser.createXMLParserWithString("<filelist><file><name>stale</name></file></filelist>");
        parser.createXMLParserWithString(c.xml);
        EXPECT_EQ(entries(parser.parse()), c.expected);
    }
}

TEST(BrimolaXml, PseudoUrlsCarryTheListAfterTheirSeparator)
{
    const std::string xml =
        "%3Cfilelist%3E%3Cfile%3E%3Cname%3E%E8%A7%86%E9%A2%91%3C%2Fname%3E"
        "%3Curl%3Ehttp%3A%2F%2Fh%2Fv.mkv%3C%2Furl%3E%3C%2Ffile%3E%3C%2Ffilelist%3E";
    struct Case {
        std::string url;
        std::vector<std::string> expected;
    } cases[] = {
        {"http://filelist:" + xml, {"视频|http://h/v.mkv"}},
        // The separator is one character, a multi-byte one too.
        {"http://filelist%E2%80%A2" + xml, {"视频|http://h/v.mkv"}},
        {"http://filelist", {"null"}},
        {"http://filelist?", {"null"}},
        {"http://filelis", {"null"}},
        {"http://x.test/http://filelist:" + xml, {"null"}},
        {"http://filelist:%FF%FE" + xml, {"null"}}, // not UTF-8 once unescaped
    };
    for (const Case &c : cases)
        EXPECT_EQ(entries(NBBrimolaFileListFromURL(c.url)), c.expected) << c.url;
}

// Runs the detection logic on the process-wide support core, with a temporary home folder and new
// logic and data objects for each test. Usage events and the three reply notifications are
// recorded in the order they arrive, so a test can check what was reported and also that nothing
// was.
class Detect : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fnd::setHomeDirectory(home_.path());
        fnd::UserDefaults::setStandardPath("");
        // The thread that runs the test takes the role of the main thread.
        fnd::RunLoop::main().bindToCurrentThread();
        const auto &core = NBSupportCore::shareSupportCore();
        // The support core is shared by the whole process; new objects here keep the lists and
        // flags of one test out of the next.
        core->logicLayer = std::make_shared<NBLogicCenter>();
        core->dataManager = std::make_shared<NBDataManager>();
        core->logicLayer->usageEventRecorder = [this](int32_t event) {
            // The URL is copied when the event is raised, not when the test looks at it, so the
            // pair also shows that strURL was set before the event.
            events_.push_back({event, data().reportData->strURL.value_or("")});
        };
        for (const char *name :
             {"rspDetectResource:", "rspCreatVaveriTask:", "rspCreatMutiVaveriTask:"})
            fnd::NotificationCenter::defaultCenter().addObserver(
                this, name, [this](const fnd::Notification &n) {
                    heard_.push_back({n.name, NBNotification::parameter(n)});
                });
    }
    void TearDown() override
    {
        // The notification centre and the support core outlive this fixture, and both hold
        // callbacks that capture it. Left in place, they would run on a destroyed object in a
        // later test.
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        NBSupportCore::shareSupportCore()->logicLayer->usageEventRecorder = nullptr;
    }

    NBDataManager &data() { return NBSupportCore::data(); }
    NBLogicDetect &logic() { return *NBSupportCore::shareSupportCore()->logicLayer->detectLogic; }
    // Resources are appended, so the first one added has index 0. The returned pointer is the
    // stored object itself, and changes through it are seen by the logic.
    std::shared_ptr<NBDetectResourceData> addResource(int32_t kind, const std::string &url)
    {
        auto r = std::make_shared<NBDetectResourceData>();
        r->enumNBURLType = kind;
        r->strResourceURL = url;
        data().detectData->marDetectResourceList->push_back(r);
        return r;
    }
    // The order of the calls matters: the index lookups return a task's position in this list, 0
    // for the first one added.
    void addTask(uint64_t id, const std::string &origin)
    {
        auto cell = std::make_shared<NBVaveriCellData>();
        cell->ullTaskId = id;
        cell->strOriginURL = origin;
        data().vaveriData->marVaveriList->push_back(cell);
    }

    TempDir home_;
    std::vector<std::pair<int32_t, std::string>> events_; // (event, strURL when raised)
    std::vector<std::pair<std::string, fnd::Value>> heard_;
};

TEST_F(Detect, NavigationsAreRefusedByTheStopPageFileListsAndTheForbiddenList)
{
    fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
    defaults.setObject(kNBDetectDownloadSiteKey, fnd::Value("dl.test"));
    defaults.setObject(kNBDetectDirectorySiteKey, fnd::Value("Dir.test:8080"));
    *data().detectData->marDetectForbidenUrlList = {"", "forbidden.test", "a b"};
    const std::string list =
        "http://filelist:%3Cfilelist%3E%3Cfile%3E%3Cname%3En%3C%2Fname%3E"
        "%3Curl%3Ehttp%3A%2F%2Fh%2Fv.mkv%3C%2Furl%3E%3C%2Ffile%3E%3C%2Ffilelist%3E";
    // The stop page has to match as a whole, so a slash or a query after it lets the navigation
    // through. Forbidden entries match anywhere in the URL as it is written: "a b" refuses "/a b"
    // but not "/a%20b". The empty entry in that list must match nothing, or the ordinary page
    // would be refused too.
    struct Case {
        const char *what;
        std::string url;
        std::string shown; // the page the browser shows
        bool allowed;
        bool handedOver; // the list went to the offline multi-create
    } cases[] = {
        {"the stop page", "http://dl.test/stophere", "http://dl.test/", false, false},
        {"the stop page with a slash", "http://dl.test/stophere/", "", true, false},
        {"the stop page with a query", "http://dl.test/stophere?x=1", "", true, false},
        {"a list from the directory site", list, "http://dir.test:8080/films?p=2", false, true},
        {"a list from the directory site, user part", list, "http://u@DIR.test:8080/", false, true},
        {"a list from another page", list, "http://ads.test/dir.test:8080/", false, false},
        {"a list from the site on another port", list, "http://dir.test/", false, false},
        {"a list before any page", list, "", false, false},
        {"the prefix later in a URL", "http://ads.test/?go=" + list, "http://dir.test:8080/", true,
         false},
        {"a forbidden entry in the query", "http://x.test/p?u=forbidden.test", "", false, false},
        {"a forbidden entry with a blank", "http://x.test/a b", "", false, false},
        {"the blank escaped", "http://x.test/a%20b", "", true, false},
        {"an ordinary page", "http://x.test/", "", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        heard_.clear();
        // Starting from -1 shows who wrote the value: it becomes 2 when a list is handed over and
        // stays -1 in the other cases.
        data().reportData->iActionPromoter = -1;
        // The shown page has to be set before the question is asked, because the verdict on a file
        // list depends on the page it comes from.
        logic().logicDetect_webViewDidStartLoadURL(c.shown);
        EXPECT_EQ(logic().currentURL(), c.shown);
        EXPECT_EQ(logic().logicDetect_webViewShouldStartLoadWithURL(c.url), c.allowed);
        // Without offline rights the multi-create answers at once.
        EXPECT_EQ(heard_.size(), c.handedOver ? 1u : 0u);
        EXPECT_EQ(data().reportData->iActionPromoter, c.handedOver ? 2 : -1);
    }

    // Unset sites never match; an empty forbidden list refuses nothing.
    defaults.removeObjectForKey(kNBDetectDownloadSiteKey);
    defaults.removeObjectForKey(kNBDetectDirectorySiteKey);
    data().detectData->marDetectForbidenUrlList->clear();
    EXPECT_EQ(NBDetectStopPageURL(), "");
    heard_.clear();
    // The host of this page is empty, as is the unset site. Comparing the two as plain texts would
    // make them equal and accept the list.
    logic().logicDetect_webViewDidStartLoadURL("http:///");
    EXPECT_TRUE(logic().logicDetect_webViewShouldStartLoadWithURL("http:///stophere"));
    EXPECT_FALSE(logic().logicDetect_webViewShouldStartLoadWithURL(list));
    EXPECT_TRUE(logic().logicDetect_webViewShouldStartLoadWithURL("http://x.test/a b"));
    EXPECT_TRUE(heard_.empty());
}

// A detection the engine refuses (here: not started) answers at once with
// the page and the engine's code, and the flag is down again.
TEST_F(Detect, ARefusedDetectionAnswersAndClearsItsFlag)
{
    // One id left over from before, to show that a refused detection empties the id list as well.
    data().detectData->marDetectResourceIDList->push_back(fnd::Value(7u));
    logic().reqDetectResource("http://x.test/page");
    EXPECT_EQ(events_, (std::vector<std::pair<int32_t, std::string>>{{26, "http://x.test/page"}}));
    EXPECT_FALSE(data().detectData->bLogicDetecting.get());
    EXPECT_TRUE(data().detectData->marDetectResourceIDList->empty());
    ASSERT_EQ(heard_.size(), 1u);
    const fnd::Value &reply = heard_[0].second;
    ASSERT_EQ(reply.size(), 2u);
    // The reply is a pair, the page first and the error second, so a listener can tell which page
    // the refusal belongs to.
    EXPECT_EQ(reply[0].asString(), "http://x.test/page");
    EXPECT_EQ(reply[1].asError().domain, kNBGqmErrorDomain);
    EXPECT_EQ(reply[1].asError().code, -1);
    EXPECT_EQ(reply[1].asError().message, "请求嗅探失败!");
    EXPECT_EQ(logic().getDetectResourceListInfoFromGQM(), -1);
}

TEST_F(Detect, CreatesFromAStaleIndexOrWithoutSpaceReachNoOfflineLogic)
{
    addResource(0, "http://h.test/a.mkv");
    // One resource exists, at index 0, so index 1 is past the end and the call ends without a
    // reply.
    logic().reqCreateVaveriTaskByResource(1);
    EXPECT_TRUE(heard_.empty());

    // 8ull << 30 is 8,589,934,592 bytes. The suffix matters, as a 32-bit shift would overflow.
    data().vaveriData->ullVaveriUsedSpace = 8ull << 30;
    data().reportData->iActionPromoter = -1;
    logic().reqCreateVaveriTaskByResource(0);
    EXPECT_EQ(logic().selectedIndex(), 0u);
    ASSERT_EQ(heard_.size(), 1u);
    EXPECT_EQ(heard_[0].first, "rspCreatVaveriTask:");
    EXPECT_EQ(heard_[0].second.asError().domain, kNBLogicErrorDomain);
    EXPECT_EQ(heard_[0].second.asError().code, -19);
    EXPECT_EQ(heard_[0].second.asError().message, "离线空间已满");
    // A create refused for space leaves no trace: the promoter keeps its -1 and the resource is
    // not marked as downloaded.
    EXPECT_EQ(data().reportData->iActionPromoter, -1);
    EXPECT_FALSE(data().detectData->marDetectResourceList->at(0)->bResourceDownloaded);
}

// Without the engine's cache the offline list decides, by origin URL; a
// Galvor link by the link it wraps.
TEST_F(Detect, ALinksOfflineTaskIsFoundByItsOriginUrl)
{
    // Builds a wrapped link: the scheme, then the base64 form of the inner text. The cases frame
    // the real link with two characters at each end, which the lookup has to strip.
    auto wrap = [](const std::string &inner) {
        return "galvor://" + QZCommonKitsNB::base64Encode(fnd::Data(inner.begin(), inner.end()));
    };
    addTask(501, "http://h.test/a.mkv");
    addTask(502, "http://h.test/视频.mkv");
    addTask(503, wrap("AAZ"));
    struct Case {
        int32_t kind;
        std::string url;
        uint64_t expected;
    } cases[] = {
        {0, "http://h.test/a.mkv", 501},
        {0, "http://h.test/A.mkv", 0},
        {2, wrap("AAhttp://h.test/a.mkvZZ"), 501},
        {2, wrap("¿¿http://h.test/视频.mkv¿¿"), 502}, // characters, not bytes, framed
        {2, wrap("AAZ"), 503},                        // too short: the link itself
        {3, "ed2k://|file|e.avi|9|0123456789ABCDEF0123456789ABCDEF|/", 0},
    };
    for (const Case &c : cases) {
        auto resource = addResource(c.kind, c.url);
        EXPECT_EQ(logic().vaveriTaskIdByResourceData(*resource), c.expected) << c.url;
        // The lookup also stores its answer in the resource; a miss leaves 0 there.
        EXPECT_EQ(resource->ullVaveriTaskId, c.expected);
    }

    // A known id answers at once; the index follows the offline list.
    auto known = addResource(0, "http://h.test/other.mkv");
    known->ullVaveriTaskId = 502;
    // No task has this resource's URL as its origin, so 502 can come from the stored id alone.
    EXPECT_EQ(logic().vaveriTaskIdByResourceData(*known), 502u);
    size_t index = data().detectData->marDetectResourceList->size() - 1;
    EXPECT_EQ(logic().vaveriIndexByCreatedTask(index), -3) << "not marked offline";
    known->bResourceDownloaded = true;
    EXPECT_EQ(logic().vaveriIndexByCreatedTask(index), 1);
    EXPECT_EQ(logic().vaveriIndexByCreatedTask(index + 1), -3);
    // The first resource again, with its id wiped but marked offline: the index lookup has to find
    // the task by URL and write 501 back.
    auto found = data().detectData->marDetectResourceList->at(0);
    found->ullVaveriTaskId = 0;
    found->bResourceDownloaded = true;
    EXPECT_EQ(logic().vaveriIndexByCreatedTask(0), 0);
    EXPECT_EQ(found->ullVaveriTaskId, 501u);
    // 0 stands for no task, so it gets the same -3 as an id that is not in the list.
    EXPECT_EQ(logic().vaveriIndexByVaveriTaskId(0), -3);
    EXPECT_EQ(logic().vaveriIndexByVaveriTaskId(999), -3);
    EXPECT_EQ(logic().vaveriIndexByVaveriTaskId(503), 2);
}

} // namespace
