// The detection logic on the real engine: the application launched on the
// service simulator with the demo account, pages served by nginx on
// loopback. Detections of pages with every link kind, a GB18030 name, 150
// links and none; the engine's cache of a page; refusals and the flag;
// offline tasks from a detected link and from a directory-site file list.
#include <set>

#include "NBLogicDetect.h"
#include "NBLogicLogin.h"
#include "QZCommonKitsNB.h"
#include "nginx_server.h"
#include "offline_fixture.h"
#include "silent_listener.h"

namespace
{

// Runs page detection end to end, with real pages, the engine and a simulated service. A request
// sets the detecting flag; the reply comes as a notification holding the page's address and, on
// refusal, an error. The ids found go into the shared detect data, and records are built from them
// only when asked for. Offline tasks are then made from a record's index or from a file list.
// Replies need the main run loop to turn, so the tests wait on it with a time limit.
const char kHash[] = "0123456789ABCDEF0123456789ABCDEF01234567";

// Builds a wrapped link: the inner address gets "AA" in front and "ZZ" behind, and the whole is
// base64-encoded after the scheme.
std::string galvor(const std::string &inner)
{
    std::string wrapped = "AA" + inner + "ZZ";
    return "galvor://" + QZCommonKitsNB::base64Encode(fnd::Data(wrapped.begin(), wrapped.end()));
}

class DetectOnEngine : public OfflineFixture
{
  protected:
    void SetUp() override
    {
        OfflineFixture::SetUp();
        // Detection replies join the same log as the other notifications. Each entry also keeps
        // how many events had been logged by then, which gives the order between the two logs.
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, "rspDetectResource:", [this](const fnd::Notification &n) {
                posted_.push_back({n.name, NBNotification::parameter(n), events_.size()});
            });
        ASSERT_TRUE(nginx_.start());
        // Six links of six kinds. The ed2k hash needs 32 hex digits, so the first 8 of the 40 in
        // kHash are cut off; the magnet link uses them all. "seed.torrent" is relative and has to
        // be resolved against the page.
        std::string links = "<a href=\"http://h.test/film.mkv\">f</a>"
                            "<a href=\"ftp://h.test/pub/x.zip\">x</a>"
                            "<a href=\"" +
                            galvor("http://h.test/g.mkv") +
                            "\" title=\"Wrapped\">g</a>"
                            "<a href=\"ed2k://|file|e.avi|9|" +
                            std::string(kHash).substr(8) +
                            "|/\">e</a>"
                            "<a href=\"magnet:?xt=urn:btih:" +
                            kHash +
                            "&dn=m.mkv\">m</a>"
                            "<a href=\"seed.torrent\">t</a>";
        page("kinds.html", links);
        // A GBK/GB18030 file name, percent-encoded in the link.
        page("gb.html", "<a href=\"http://h.test/%D6%D0%CE%C4.avi\">c</a>");
        std::string many;
        // Counting from 1000 keeps the numbers at four digits, f1000 to f1149, so all 150
        // addresses differ.
        for (int i = 0; i < 150; ++i)
            many += "<a href=\"http://h.test/f" + std::to_string(1000 + i) + ".avi\">f</a>";
        page("many.html", many);
        page("none.html", "<p>nothing to fetch</p>");
        page("dir.html", "<p>directory</p>");

        launchOnSimulator(sim_, {"--tasks", "1"});
        // An ASSERT that fails inside the launch helper returns from the helper only, so the
        // set-up has to stop here by itself.
        if (HasFatalFailure())
            return;
        center().loginLogic->reqLogin(
            fnd::Value(fnd::Array{fnd::Value("demo"), fnd::Value("demo-pass")}));
        ASSERT_TRUE(waitHeard("rspLogin:", 1, 60));
        // A null payload means the login came back without an error.
        ASSERT_TRUE(heard("rspLogin:")[0].payload.isNull());
        vaveri().reqRefreshVaveriTask();
        // Both conditions are needed: the refresh must be over and the list complete, because
        // later tests compare its size before and after creating tasks.
        ASSERT_TRUE(fnd::RunLoop::main().runUntil(
            [&] { return !vaveri().isRefreshing() && offline().bVaveriListComplete; }, 60));
        // Login and refresh leave notifications and events behind; from here both logs hold only
        // what the test causes.
        posted_.clear();
        events_.clear();
    }
    void TearDown() override
    {
        // The engine is shut down first, while the simulator it was launched on is still running;
        // the simulator stops last.
        gqm_uninit();
        OfflineFixture::TearDown();
        sim_.stop();
    }

    void page(const std::string &name, const std::string &body)
    {
        ASSERT_TRUE(
            write_whole_file(nginx_.root() + "/" + name, "<html><body>" + body + "</body></html>"));
    }
    NBLogicDetect &detect() { return *center().detectLogic; }
    NBDetectData &detectData() { return *data().detectData; }

    // One detection to its reply: the reply's list.
    fnd::Value detectPage(const std::string &url)
    {
        // Earlier replies stay in the log, so the wait is for one more than there were before the
        // request. A reply posted inside the call counts as well and ends the wait at once. On a
        // timeout the failure is recorded and a default value returned.
        size_t before = heard("rspDetectResource:").size();
        detect().reqDetectResource(url);
        EXPECT_TRUE(fnd::RunLoop::main().runUntil(
            [&] { return heard("rspDetectResource:").size() > before; }, 30))
            << url;
        std::vector<Posted> all = heard("rspDetectResource:");
        return all.size() > before ? all.back().payload : fnd::Value();
    }
    std::vector<uint64_t> ids()
    {
        // Returns a copy, so a list taken now can still be compared after the next request has
        // emptied the shared one.
        std::vector<uint64_t> out;
        for (const fnd::Value &id : *data().detectData->marDetectResourceIDList)
            out.push_back(id.asUInt());
        return out;
    }
    // Returns the live list, not a copy: a later rebuild or clear changes what the caller sees
    // through it.
    const std::vector<std::shared_ptr<NBDetectResourceData>> &records()
    {
        return *detectData().marDetectResourceList;
    }

    // A listener that takes connections and never answers: a page whose
    // detection stays under way.
    std::string stalledPage()
    {
        // Port 0 would mean that the listener is not open, and the request could then fail quickly
        // instead of hanging.
        EXPECT_NE(stalled_.port(), 0);
        return stalled_.url("/slow.html");
    }

    TestNginx nginx_;
    TestProcess sim_;
    TestSilentListener stalled_;
};

TEST_F(DetectOnEngine, APageOfEveryLinkKindGivesIdsThenRecords)
{
    std::string url = nginx_.url("/kinds.html");
    detect().reqDetectResource(url);
    // Flag and event are checked before the loop turns, so both must be set within the request
    // itself.
    EXPECT_TRUE(detectData().bLogicDetecting.get());
    EXPECT_EQ(events_, std::vector<int32_t>{26});
    ASSERT_TRUE(
        fnd::RunLoop::main().runUntil([&] { return !heard("rspDetectResource:").empty(); }, 30));
    fnd::Value reply = heard("rspDetectResource:")[0].payload;
    // A good reply has one element, the address; a second one would be the error.
    ASSERT_EQ(reply.size(), 1u) << "no error";
    EXPECT_EQ(reply[0].asString(), url);
    EXPECT_FALSE(detectData().bLogicDetecting.get());
    std::vector<uint64_t> first = ids();
    ASSERT_EQ(first.size(), 6u);
    EXPECT_TRUE(records().empty()) << "records are built on demand";

    ASSERT_EQ(detect().getDetectResourceListInfoFromGQM(), 0);
    ASSERT_EQ(records().size(), 6u);
    std::set<int32_t> kinds;
    // Records follow the order of the ids, so record i belongs to id i.
    for (size_t i = 0; i < records().size(); ++i) {
        const NBDetectResourceData &r = *records()[i];
        kinds.insert(r.enumNBURLType);
        EXPECT_EQ(r.numResourceID.asUInt(), first[i]);
        EXPECT_FALSE(r.strResourceName.value_or("").empty());
        EXPECT_FALSE(r.bResourceDownloaded);
        EXPECT_EQ(r.ullVaveriTaskId, 0u);
        EXPECT_EQ(r.enumResourceType, QZCommonKitsNB::getFileTypeFromName(r.strResourceName));
        // The ed2k link states its size in its own text, the 9 in "e.avi|9|", so the size is known
        // without asking any server.
        if (r.enumNBURLType == DetectLinkEd2k) {
            EXPECT_EQ(r.ullResourceSize, 9u);
        }
    }
    // Six records and six different kinds: each link was recognised as a kind of its own.
    EXPECT_EQ(kinds, (std::set<int32_t>{0, 1, 2, 3, 4, 5}));

    // The page again: the engine's cache answers, on a later turn, with the
    // same ids.
    detect().reqDetectResource(url);
    // The request empties the ids at once, even when the cached answer is about to fill them
    // again. The next line shows that no reply was posted within the call.
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(heard("rspDetectResource:").size(), 1u);
    ASSERT_TRUE(
        fnd::RunLoop::main().runUntil([&] { return heard("rspDetectResource:").size() == 2; }, 30));
    EXPECT_EQ(ids(), first);

    // The browser's home action empties both lists.
    detect().clearDetectResourceList();
    EXPECT_TRUE(ids().empty());
    EXPECT_TRUE(records().empty());
}

TEST_F(DetectOnEngine, AGb18030NameAHundredAndFiftyLinksAndNone)
{
    ASSERT_EQ(detectPage(nginx_.url("/gb.html")).size(), 1u);
    ASSERT_EQ(detect().getDetectResourceListInfoFromGQM(), 0);
    ASSERT_EQ(records().size(), 1u);
    // The name is decoded from its GB18030 bytes to readable text, while the address keeps its
    // original escapes and can still be fetched.
    EXPECT_EQ(records()[0]->strResourceName.value_or(""), "中文.avi");
    EXPECT_EQ(records()[0]->strResourceURL.value_or(""), "http://h.test/%D6%D0%CE%C4.avi");

    ASSERT_EQ(detectPage(nginx_.url("/many.html")).size(), 1u);
    EXPECT_EQ(ids().size(), 150u);
    ASSERT_EQ(detect().getDetectResourceListInfoFromGQM(), 0);
    // Collecting the addresses in a set proves that the 150 records are all different, which their
    // number alone would not.
    std::set<std::string> urls;
    for (const auto &r : records())
        urls.insert(r->strResourceURL.value_or(""));
    EXPECT_EQ(urls.size(), 150u);

    fnd::Value reply = detectPage(nginx_.url("/none.html"));
    // A page without links is a success, with the address alone in the reply and no error.
    EXPECT_EQ(reply.size(), 1u);
    EXPECT_TRUE(ids().empty());
    EXPECT_FALSE(detectData().bLogicDetecting.get());
    // With no ids there is nothing to build, which gives -1; the 150 records of the page before
    // must not remain.
    EXPECT_EQ(detect().getDetectResourceListInfoFromGQM(), -1);
    EXPECT_TRUE(records().empty());
}

TEST_F(DetectOnEngine, RefusalsClearTheFlagButAPageUnderWayKeepsIt)
{
    // The engine detects plain HTTP pages only: answered at once.
    std::string secure = "https://127.0.0.1:" + std::to_string(nginx_.port()) + "/kinds.html";
    detect().reqDetectResource(secure);
    // No loop turn lies between request and check, so the refusal has to be posted within the
    // call.
    ASSERT_EQ(heard("rspDetectResource:").size(), 1u);
    fnd::Value reply = heard("rspDetectResource:")[0].payload;
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0].asString(), secure);
    expectError(reply[1], kNBGqmErrorDomain, GQM_ERR_BAD_LINK, "请求嗅探失败!");
    EXPECT_FALSE(detectData().bLogicDetecting.get());

    // The same page while its detection is under way: nothing is posted and
    // the flag stays up for the running one.
    std::string slow = stalledPage();
    detect().reqDetectResource(slow);
    detect().reqDetectResource(slow);
    // The one reply is still that of the refused page above; the repeated request adds none.
    EXPECT_EQ(heard("rspDetectResource:").size(), 1u);
    EXPECT_TRUE(detectData().bLogicDetecting.get());

    // Another page drops it: only the new page answers.
    fnd::Value next = detectPage(nginx_.url("/gb.html"));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].asString(), nginx_.url("/gb.html"));
    EXPECT_FALSE(detectData().bLogicDetecting.get());
    // One reply from the refusal and one from the last page: the dropped detection never posted
    // its own.
    EXPECT_EQ(heard("rspDetectResource:").size(), 2u);
}

TEST_F(DetectOnEngine, AnOfflineTaskFromADetectedLinkMarksItsRecord)
{
    ASSERT_EQ(detectPage(nginx_.url("/kinds.html")).size(), 1u);
    ASSERT_EQ(detect().getDetectResourceListInfoFromGQM(), 0);
    // The size of the list stands for "not found", since it is no valid index; the ASSERT after
    // the loop relies on that.
    size_t film = records().size();
    for (size_t i = 0; i < records().size(); ++i)
        if (records()[i]->strResourceURL == "http://h.test/film.mkv")
            film = i;
    ASSERT_LT(film, records().size());
    size_t tasks = offline().marVaveriList->size();

    detect().reqCreateVaveriTaskByResource(film);
    EXPECT_EQ(detect().selectedIndex(), film);
    EXPECT_EQ(data().reportData->iActionPromoter, 1);
    ASSERT_TRUE(waitHeard("rspCreatVaveriTask:", 1, 30));
    EXPECT_TRUE(heard("rspCreatVaveriTask:")[0].payload.isNull());
    const NBDetectResourceData &r = *records()[film];
    // The existing record is marked in place when the task is created, with no rebuild needed.
    EXPECT_TRUE(r.bResourceDownloaded);
    EXPECT_NE(r.ullVaveriTaskId, 0u);
    EXPECT_EQ(r.ullVaveriTaskId, detectData().ullVaveriTaskIdCreated);
    EXPECT_EQ(offline().marVaveriList->size(), tasks + 1);
    // The new task is at the top of the offline list, hence index 0.
    EXPECT_EQ(detect().vaveriIndexByCreatedTask(film), 0);

    // Rebuilt, the record learns from the engine that the link is offline,
    // and the engine's cache finds its task.
    ASSERT_EQ(detect().getDetectResourceListInfoFromGQM(), 0);
    // The record is fetched again because the list was rebuilt. Its task id is 0 now, as that is
    // filled in on creation and not on a rebuild; vaveriTaskIdByResourceData() finds it instead.
    NBDetectResourceData &again = *records()[film];
    EXPECT_TRUE(again.bResourceDownloaded);
    EXPECT_EQ(again.ullVaveriTaskId, 0u);
    EXPECT_EQ(detect().vaveriTaskIdByResourceData(again), detectData().ullVaveriTaskIdCreated);

    // A stale index creates nothing and posts nothing.
    posted_.clear();
    // An index equal to the size is one past the end, the smallest one that is out of range.
    detect().reqCreateVaveriTaskByResource(records().size());
    EXPECT_TRUE(heard("rspCreatVaveriTask:").empty());
}

// The XML as a page of the directory site hands it over: percent-encoded
// by Python's urllib.
std::string quotedFileList()
{
    // The encoding is left to Python, so the text is produced independently of the code that has
    // to decode it.
    TestProcess python;
    // The second file has no size and an "&amp;" in its name. With safe='' even the slashes are
    // escaped, so the whole XML stays a single path segment.
    const char *script =
        "import urllib.parse\n"
        "xml = ('<filelist><total>2</total>'\n"
        "       "
        "'<file><name>first "
        "episode.mkv</name><url>http://src.test/ep1.mkv</url><size>7</size></file>'\n"
        "       '<file><name>two &amp; more.avi</name><url>http://src.test/ep2.avi</url></file>'\n"
        "       '</filelist>')\n"
        "print('http://filelist/' + urllib.parse.quote(xml, safe=''))\n";
    // If Python cannot be started the result is empty, and the caller's check of the prefix then
    // ends the test.
    if (!python.start({"/usr/bin/python3", "-c", script}, true))
        return "";
    std::string line = python.read_line(TestProcess::start_ms);
    python.stop();
    return line;
}

TEST_F(DetectOnEngine, AFileListMakesTasksOnlyFromTheDirectorySite)
{
    std::string list = quotedFileList();
    ASSERT_EQ(list.rfind("http://filelist/%3Cfilelist", 0), 0u) << list;
    // The site is set as host and port, the form in which the pages of this test's own server are
    // addressed.
    fnd::UserDefaults::standard().setObject(
        kNBDetectDirectorySiteKey, fnd::Value("127.0.0.1:" + std::to_string(nginx_.port())));
    size_t tasks = offline().marVaveriList->size();

    // Kept to show that the refused list leaves the promoter as it was.
    int32_t promoter = data().reportData->iActionPromoter;
    // A page elsewhere (another host name of the same server) is refused.
    detect().logicDetect_webViewDidStartLoadURL(
        "http://localhost:" + std::to_string(nginx_.port()) + "/dir.html");
    // False tells the web view not to load the address. Both sites get this answer; whether tasks
    // are created is what differs.
    EXPECT_FALSE(detect().logicDetect_webViewShouldStartLoadWithURL(list));
    EXPECT_EQ(data().reportData->iActionPromoter, promoter);
    EXPECT_TRUE(heard("rspCreatMutiVaveriTask:").empty());

    // The page whose load started last decides where a list comes from, so this call has to come
    // before the list is offered again.
    detect().logicDetect_webViewDidStartLoadURL(nginx_.url("/dir.html"));
    EXPECT_FALSE(detect().logicDetect_webViewShouldStartLoadWithURL(list));
    // Promoter 2 marks tasks made from a file list; a single detected link reports 1.
    EXPECT_EQ(data().reportData->iActionPromoter, 2);
    ASSERT_TRUE(waitHeard("rspCreatMutiVaveriTask:", 1, 30));
    EXPECT_TRUE(heard("rspCreatMutiVaveriTask:")[0].payload.isNull());
    EXPECT_EQ(offline().uMutiTaskSuccessfulCount, 2u);
    ASSERT_EQ(offline().marVaveriList->size(), tasks + 2);
    // New tasks are placed at the top, so the first two entries are the ones just made. A set is
    // used because their order between themselves is not checked.
    std::set<std::string> names;
    for (size_t i = 0; i < 2; ++i)
        names.insert((*offline().marVaveriList)[i]->strTaskName.value_or(""));
    // The name went through two decodings, percent escapes and then XML, which turns "&amp;" into
    // "&".
    EXPECT_EQ(names, (std::set<std::string>{"first episode.mkv", "two & more.avi"}));
}

} // namespace
