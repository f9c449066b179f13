// The offline logic where no engine runs: a task taken by index, the rights
// check, the filtered view, the names of transcoded downloads, the service
// cookie, opening from the buffer map and the play record of a video.
#include <fstream>

#include "NBLogicAuthority.h"
#include "NBLogicCenter.h"
#include "NBModularManager.h"
#include "QZCommonKitsNB.h"
#include "fnd_cookie_storage.h"
#include "gqm_api.h"
#include "offline_fixture.h"

namespace
{

// Puts tasks straight into the shared offline list, so index lookup, filtering and opening can be
// checked with no service behind them. Replies are read from posted_ right after a request,
// without turning the run loop.
class VaveriLogic : public OfflineFixture
{
  protected:
    void SetUp() override
    {
        OfflineFixture::SetUp();
        // Stops an engine that an earlier test in this process may have left running; the refused
        // refresh below depends on finding none.
        gqm_uninit();
        makeCore();
        NBSupportCore::shareSupportCore()->modularManager = std::make_shared<NBModularManager>();
        // Names in the buffer map are relative to this folder: "notes.txt" in the map opens as
        // home_.file("notes.txt").
        data().appData->strBufferPath = home_.path();
    }

    // Appends, so a task's index is the order of the calls. The returned cell is the one in the
    // list, and fields set on it afterwards are seen by the logic.
    std::shared_ptr<NBVaveriCellData> addTask(const std::string &name, int32_t fileType,
                                              int32_t taskType = 1)
    {
        auto cell = std::make_shared<NBVaveriCellData>();
        // Reads the size before the push: the first task gets 100, the second 101. Ids stay
        // distinct as long as a test removes nothing between calls.
        cell->ullTaskId = 100 + offline().marVaveriList->size();
        cell->strTaskName = name;
        cell->iFileType = fileType;
        cell->uTaskType = taskType;
        offline().marVaveriList->push_back(cell);
        return cell;
    }
};

// A stale index (the list shrank under the screen) must never act on
// another task: every request that takes a task by index answers -3.
TEST_F(VaveriLogic, AnIndexPastTheEndFindsNoTask)
{
    addTask("a.mp4", 7);
    // With one task listed, index 1 is the first bad one and 7 lies far past the end. Where the
    // flag is true the index counts in the BT sub-file list, which is empty here, so even 0 finds
    // nothing.
    const std::vector<std::pair<std::string, std::function<void()>>> requests = {
        {"rspDeleteVaveriTask:", [&] { vaveri().reqDeleteVaveriTask(1, false); }},
        {"rspDelayVaveriTask:", [&] { vaveri().reqDelayVaveriTask(1, false); }},
        {"rspReCreateVaveriTask:", [&] { vaveri().reqReCreateVaveriTask(7, false); }},
        {"rspOpenBt:", [&] { vaveri().reqOpenBT(1); }},
        {"rspOpenVaveriTask:", [&] { vaveri().reqOpenVaveriTask(0, true); }},
        {"rspVodOpenVideo:", [&] { vaveri().reqOpenVodVideo(1, false, 0); }},
        {"rspDownloadTask:", [&] { vaveri().reqDownloadVaveriTask(1, false); }},
        {"rspVodGetScreenShot:", [&] { vaveri().reqGetScreenShot(1, false); }},
    };
    for (const auto &[reply, request] : requests) {
        posted_.clear();
        request();
        expectError(only(reply), kNBLogicErrorDomain, -3, "没有找到该文件。");
    }
    // events_ is not cleared inside the loop, so this covers the eight requests together.
    EXPECT_TRUE(events_.empty()) << "no usage event for a request that found no task";
}

TEST_F(VaveriLogic, WithoutRightsARefreshAnswersAtOnceAndACreateIsRefused)
{
    // The rights are missing by default; the next test sets bVip to get past this check.
    ASSERT_FALSE(center().authorityLogic->vaveriAuthority());
    vaveri().reqRefreshVaveriTask();
    EXPECT_TRUE(only("rspRefreshVaveri:").isNull());
    EXPECT_FALSE(vaveri().isRefreshing());

    // A single create takes one [name, URL] pair and also reports refusal by its return value. The
    // batch below takes a list whose entries may be bare URLs.
    EXPECT_FALSE(vaveri().reqCreateVaveriTaskByParam(
        fnd::Value(fnd::Array{fnd::Value("x"), fnd::Value("http://a.test/x.zip")})));
    expectError(only("rspCreatVaveriTask:"), kNBLogicErrorDomain, -24, "创建离线任务失败!");
    vaveri().reqCreateMutiVaveriTaskByParam(fnd::Value(fnd::Array{fnd::Value("http://a.test/y")}));
    expectError(only("rspCreatMutiVaveriTask:"), kNBLogicErrorDomain, -24, "创建离线任务失败!");
}

// A refused list request (the engine is not running) leaves refreshes open.
TEST_F(VaveriLogic, ARefusedRefreshIsAnsweredAndNotLeftRunning)
{
    data().userData->bVip = true;
    vaveri().reqRefreshVaveriTask();
    expectError(only("rspRefreshVaveri:"), kNBGqmErrorDomain, -1, "获取离线任务失败");
    // A flag left set here would block the list for good, since a refresh asked for while one runs
    // is dropped.
    EXPECT_FALSE(vaveri().isRefreshing());
}

TEST_F(VaveriLogic, TheFilteredViewIgnoresCaseAndDiacriticsAndSkipsBtTasksByType)
{
    addTask("Résumé ABC.mp4", 7);
    addTask("abc.txt", 3);
    // Shares type 7 with the videos, so just its task type can keep it out of the view by type.
    addTask("xABCx.mkv", 7, kVaveriBtTaskType);
    addTask("other.mp4", 7);
    auto names = [&](int32_t type, const NBText &key) {
        std::vector<std::string> out;
        auto list = vaveri().arrayByFileType(type, key);
        for (const auto &cell : *list)
            out.push_back(*cell->strTaskName);
        return out;
    };
    using Names = std::vector<std::string>;
    // No key means no text filter. The BT task is left out despite its type 7.
    EXPECT_EQ(names(7, std::nullopt), (Names{"Résumé ABC.mp4", "other.mp4"}));
    // Across all types the BT task is back, and the key matches inside a name, as in "xABCx". List
    // order is kept.
    EXPECT_EQ(names(kNBAllFileTypes, std::string("abc")),
              (Names{"Résumé ABC.mp4", "abc.txt", "xABCx.mkv"}));
    EXPECT_EQ(names(kNBAllFileTypes, std::string("RESUME")), (Names{"Résumé ABC.mp4"}));
    EXPECT_EQ(names(3, std::string("ABC")), (Names{"abc.txt"}));
    // Compares pointers, not contents: the unfiltered view is the offline list itself, so changing
    // it changes the list.
    EXPECT_EQ(vaveri().arrayByFileType(kNBAllFileTypes, std::string("")), offline().marVaveriList);
}

TEST_F(VaveriLogic, TranscodedDownloadsAreNamedByDefinition)
{
    // Definition marks already in the name are dropped, the chosen one goes before the extension,
    // and ".flv" is added unless the name ends in it in either case. "标清a高清b.flv" becomes
    // "ab.flv", then "ab-标清.flv".
    struct Case {
        const char *name;
        bool high;
        const char *expected;
    } cases[] = {
        {"clip高清.mkv", true, "clip-高清.mkv.flv"},
        {"clip高清.mkv", false, "clip-标清.mkv.flv"},
        {"clip.FLV", true, "clip-高清.FLV"},
        {"标清a高清b.flv", false, "ab-标清.flv"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NBVaveriDefinitionFileName(c.name, c.high), c.expected) << c.name;
}

TEST_F(VaveriLogic, TheTaskCookieReplacesTheServiceDomainsCookies)
{
    fnd::HttpCookieStorage &store = fnd::HttpCookieStorage::shared();
    // The cookie store is shared by the whole process, so it is emptied before and after the test.
    store.deleteAllCookies();
    const std::string domain = kNBVaveriDefaultCookieDomain;
    store.setCookie({"old", "1", domain});
    store.setCookie({"keep", "2", ".other.test"});

    vaveri().setCookieToSystem("", std::string("no pair here"));
    EXPECT_EQ(store.cookies().size(), 2u) << "a text without '=' changes nothing";

    // The "Cookie:" prefix is stripped and a=b stored. "old" goes although its name differs,
    // because replacement is by domain; "keep" belongs to another domain and stays.
    vaveri().setCookieToSystem("", std::string("Cookie: a=b"));
    std::vector<fnd::HttpCookie> now = store.cookies();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].domain, ".other.test");
    EXPECT_EQ(now[1], (fnd::HttpCookie{"a", "b", domain, "/", 0}));
    store.deleteAllCookies();
}

// A file named in the buffer map opens at once while it is there; once it
// is gone the entry is dropped and the file is fetched again (here the
// task has no download URL, so the fetch is refused and so answered).
TEST_F(VaveriLogic, TheBufferMapOpensAFileOnlyWhileItIsThere)
{
    auto cell = addTask("notes.txt", 3);
    // The content id is the key into the buffer map.
    cell->strCidHex = "C1D";
    (*data().bufferData->dicBufferFilePath)["C1D"] = "notes.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // open.
    std::ofstream(home_.file("notes.txt")) << "hello";

    vaveri().reqOpenVaveriTask(0, false);
    EXPECT_TRUE(only("rspOpenVaveriTask:").isNull());
    EXPECT_EQ(data().bufferData->strBufferFilePath.value_or(""), home_.file("notes.txt"));

    posted_.clear();
    // The map entry is left in place, so the logic has to look at the disk to notice the loss.
    std::remove(home_.file("notes.txt").c_str());
    vaveri().reqOpenVaveriTask(0, false);
    expectError(only("rspOpenVaveriTask:"), kNBLogicErrorDomain, -4, "下载地址不存在");
    EXPECT_EQ(data().bufferData->dicBufferFilePath->count("C1D"), 0u);
}

TEST_F(VaveriLogic, PlayingABtFileFillsThePlayRecordAndAVideoWithoutGcidIsAnswered)
{
    auto bt = addTask("Show", 0, kVaveriBtTaskType);
    bt->strOriginURL = "magnet:?xt=urn:btih:ABC";
    auto file = std::make_shared<NBVaveriCellData>();
    file->strTaskName = "ep3.mkv";
    file->uFileIndex = 2;
    file->ullTaskSize = 77;
    file->bIsBt = true;
    offline().marSubFileList->push_back(file);

    // The flag picks the sub-file list, so index 0 is "ep3.mkv", not the task "Show".
    vaveri().reqOpenVodVideo(0, true, 0);
    const NBPlayData &play = *data().playData;
    EXPECT_TRUE(play.bIsBt);
    EXPECT_EQ(play.uBtIndex, 2u);
    // The file's address is the task's link plus "/" and the file index 2. The hash below is taken
    // from the link without that suffix, so uBtIndex is what tells files of one torrent apart.
    EXPECT_EQ(play.strOrignUrl.value_or(""), "magnet:?xt=urn:btih:ABC/2");
    EXPECT_EQ(play.strBtTaskName.value_or(""), "Show");
    EXPECT_EQ(play.ullUrlHash, QZCommonKitsNB::urlHashFromString("magnet:?xt=urn:btih:ABC"));
    EXPECT_EQ(play.strVideoName.value_or(""), "ep3.mkv");
    EXPECT_EQ(play.ullFileSize, 77u);
    // No global content id: the waiting screen hears that there is nothing
    // to play.
    expectError(only("rspVodOpenVideo:"), kNBLogicErrorDomain, -3, "没有找到该文件。");
}

TEST_F(VaveriLogic, TakeOffFluxNeedsATaskId)
{
    // A task id of 0 counts as missing. The error comes back as the return value, not as a posted
    // reply.
    expectError(vaveri().reqTakeOffFluxFromHighSpeed(0, 5, 3), kNBLogicErrorDomain, -1,
                "缺少关键参数：TaskId");
}

} // namespace
