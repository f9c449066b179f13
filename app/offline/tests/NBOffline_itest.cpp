// The offline logic against the service simulator's launcher on loopback,
// with the real engine in a scratch home and a real login of the demo
// account: the list in pages with its expired tasks, creates by link kind
// and in batches, delete, renew, re-create, BT file lists and the
// take-off-flux retries.
#include <set>

#include "AppDelegate.h"
#include "NBAssistLayer.h"
#include "NBLogicCenter.h"
#include "QZCommonKitsNB.h"
#include "gqm_api.h"
#include "offline_fixture.h"
#include "ov_net.h"
#include "test_process.h"
#include "ui_bundle.h"

namespace
{

class Offline : public OfflineFixture
{
  protected:
    void TearDown() override
    {
        gqm_uninit();
        OfflineFixture::TearDown();
        sim_.stop();
    }

    // The simulator with tasks tasks (and further options), the launch on
    // its home, and the demo account logged in.
    void launch(int tasks, const std::vector<std::string> &options = {})
    {
        std::vector<std::string> all = {"--tasks", std::to_string(tasks)};
        all.insert(all.end(), options.begin(), options.end());
        launchOnSimulator(sim_, all);
        if (HasFatalFailure())
            return;
        center().loginLogic->reqLogin(
            fnd::Value(fnd::Array{fnd::Value("demo"), fnd::Value("demo-pass")}));
        ASSERT_TRUE(waitHeard("rspLogin:", 1, 60));
        ASSERT_TRUE(heard("rspLogin:")[0].payload.isNull());
        posted_.clear();
        events_.clear();
    }

    // A whole refresh: the list sizes seen at each "rspRefreshVaveri:".
    std::vector<size_t> refresh()
    {
        std::vector<size_t> sizes;
        auto token = fnd::NotificationCenter::defaultCenter().addObserver(
            &sizes, "rspRefreshVaveri:", [&](const fnd::Notification &n) {
                EXPECT_TRUE(NBNotification::parameter(n).isNull());
                sizes.push_back(offline().marVaveriList->size());
            });
        vaveri().reqRefreshVaveriTask();
        EXPECT_TRUE(vaveri().isRefreshing());
        EXPECT_TRUE(sizes.empty()) << "answered within the request";
        vaveri().reqRefreshVaveriTask(); // dropped while the refresh runs
        EXPECT_TRUE(fnd::RunLoop::main().runUntil(
            [&] { return !vaveri().isRefreshing() && offline().bVaveriListComplete; }, 60));
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
        return sizes;
    }

    // The next simulator log line of a binary command (its JSON), skipping
    // other servers' lines.
    std::string nextCommand()
    {
        for (std::string line; !(line = sim_.read_line(20000)).empty();)
            if (line.find("\"cmd\": ") != std::string::npos)
                return line;
        return "";
    }
    static bool isCommand(const std::string &line, int cmd)
    {
        return line.find("\"cmd\": " + std::to_string(cmd) + ",") != std::string::npos;
    }

    // Waits for the n-th answer under name and gives it.
    fnd::Value answer(const std::string &name, size_t n = 1)
    {
        EXPECT_TRUE(waitHeard(name, n, 30)) << name;
        std::vector<Posted> all = heard(name);
        return all.size() >= n ? all[n - 1].payload : fnd::Value();
    }

    bool create(const std::string &name, const std::string &url)
    {
        return vaveri().reqCreateVaveriTaskByParam(
            fnd::Value(fnd::Array{fnd::Value(name), fnd::Value(url)}));
    }

    TestProcess sim_;
};

const char kMagnet[] = "magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567&dn=clip";

// More than 100 tasks come in two answers, the second going on to the
// expired list; 100 or fewer in one.
TEST_F(Offline, ARefreshOf250TasksAnswersTwiceThenAfterTheExpiredList)
{
    launch(250);
    EXPECT_EQ(refresh(), (std::vector<size_t>{100, 250, 251}));
    EXPECT_EQ(offline().marNormalVaveriList->size(), 250u);
    ASSERT_EQ(offline().marOverdueVaveriList->size(), 1u);
    EXPECT_EQ(offline().marVaveriList->back()->uTaskState, VaveriTaskStateExpired);
    EXPECT_NE(offline().ullVaveriTotalSpace, 0u);
    EXPECT_EQ(heard("vaveriSpaceChangedNotification").size(), 2u);
}

TEST_F(Offline, ARefreshOf50TasksAnswersOnceThenAfterTheExpiredList)
{
    launch(50, {"--offline=--mixed-states"});
    EXPECT_EQ(refresh(), (std::vector<size_t>{50, 51}));
    std::set<int32_t> states;
    for (const auto &cell : *offline().marVaveriList)
        states.insert(cell->uTaskState);
    EXPECT_EQ(states, (std::set<int32_t>{VaveriTaskStateWaiting, VaveriTaskStateDownloading,
                                         VaveriTaskStatePaused, VaveriTaskStateFinished,
                                         VaveriTaskStateFailed, VaveriTaskStateExpired}));
    ASSERT_EQ(offline().marVaveriList->size(), 51u);
    const auto &first = offline().marVaveriList->front();
    EXPECT_EQ(first->strTaskName.value_or(""), "file 0.mp4");
    EXPECT_EQ(first->iFileType, 7);
    EXPECT_EQ(first->strOriginURL.value_or(""), "http://src.test/file0.mp4");
    EXPECT_EQ(vaveri().getVaveriInfoByOrignUrl(std::string("http://src.test/file7.mp4")),
              (*offline().marVaveriList)[7]);
    EXPECT_EQ(vaveri().getVaveriInfoByOrignUrl(std::string("http://src.test/none")), nullptr);
}

// A cancelled list fetch never answers: the refresh ends with it, and the
// next one runs.
TEST_F(Offline, ACancelledRefreshDoesNotBlockTheNext)
{
    launch(3);
    vaveri().reqRefreshVaveriTask();
    ASSERT_TRUE(vaveri().isRefreshing());
    vaveri().cancelActon();
    EXPECT_FALSE(vaveri().isRefreshing());
    EXPECT_TRUE(offline().bVaveriListComplete);
    EXPECT_EQ(refresh().back(), 4u);
}

TEST_F(Offline, CreatesByLinkKind)
{
    launch(3);
    refresh();

    // A web URL under the engine's name for it.
    ASSERT_TRUE(create("未知文件名", "http://dl.example.test/dir/file.zip"));
    EXPECT_TRUE(answer("rspCreatVaveriTask:").isNull());
    EXPECT_EQ(offline().marVaveriList->front()->strTaskName.value_or(""), "file.zip");
    EXPECT_EQ(offline().marVaveriList->size(), 5u);
    std::string line = nextCommand();
    while (!isCommand(line, 12) && !line.empty())
        line = nextCommand();
    EXPECT_NE(line.find("\"name\": \"file.zip\""), std::string::npos) << line;

    // A magnet link becomes a BT task on top, refreshed by its query.
    ASSERT_TRUE(create("clip", kMagnet));
    EXPECT_TRUE(answer("rspCreatVaveriTask:", 2).isNull());
    EXPECT_EQ(offline().marVaveriList->front()->uTaskType, kVaveriBtTaskType);
    EXPECT_EQ(answer("rspRefreshOneTask:").asInt(), 0);

    // The same link again is refused by the engine's cache.
    EXPECT_FALSE(create("clip", kMagnet));
    expectError(heard("rspCreatVaveriTask:").back().payload, kNBGqmErrorDomain,
                GQM_ERR_TASK_EXISTS, "该任务已经添加至离线空间!");
}

TEST_F(Offline, AFlagshipLinkIsCreatedByTheKindOfTheLinkItWraps)
{
    launch(0);
    refresh();
    std::string inner = std::string("AA") + kMagnet + "ZZ";
    std::string link = "galvor://" + QZCommonKitsNB::base64Encode(fnd::Data(inner.begin(),
                                                                            inner.end()));
    create("wrapped", link);
    // The magnet path received the flagship link itself.
    for (std::string line; !(line = nextCommand()).empty();)
        if (isCommand(line, 12) || isCommand(line, 13)) {
            EXPECT_TRUE(isCommand(line, 13)) << line;
            break;
        }
}

TEST_F(Offline, BatchesEndWhenEveryEntryIsAnswered)
{
    launch(3);
    refresh();
    // Three links the service holds already: refused at once.
    vaveri().reqCreateMutiVaveriTaskByParam(fnd::Value(fnd::Array{
        fnd::Value("http://src.test/file0.mp4"), fnd::Value("http://src.test/file1.mp4"),
        fnd::Value("http://src.test/file2.mp4")}));
    EXPECT_EQ(heard("rspCreatVaveriTask:").size(), 3u);
    EXPECT_TRUE(only("rspCreatMutiVaveriTask:").isNull());
    EXPECT_EQ(offline().uMutiTaskCount, 3u);
    EXPECT_EQ(offline().uMutiTaskFailedCount, 3u);

    posted_.clear();
    vaveri().reqCreateMutiVaveriTaskByParam(fnd::Value(
        fnd::Array{fnd::Value("http://new.test/a.zip"),
                   fnd::Value(fnd::Array{fnd::Value("b name"), fnd::Value("http://new.test/b")})}));
    EXPECT_TRUE(heard("rspCreatMutiVaveriTask:").empty());
    EXPECT_TRUE(answer("rspCreatMutiVaveriTask:").isNull());
    EXPECT_EQ(heard("rspCreatVaveriTask:").size(), 0u);
    EXPECT_EQ(offline().uMutiTaskSuccessfulCount, 2u);
    EXPECT_EQ(offline().uMutiTaskFailedCount, 0u);
    EXPECT_EQ((*offline().marVaveriList)[0]->strTaskName.value_or(""), "b name");
    EXPECT_EQ((*offline().marVaveriList)[1]->strTaskName.value_or(""), "NULL");
}

TEST_F(Offline, DeleteRenewAndReCreateByIndex)
{
    launch(3);
    refresh();
    const uint64_t first = offline().marVaveriList->front()->ullTaskId;
    const uint64_t used = offline().ullVaveriUsedSpace;
    const uint64_t size = offline().marVaveriList->front()->ullTaskSize;

    // A stale index reaches nobody: the next command the service sees is
    // the delete of the first task.
    vaveri().reqDeleteVaveriTask(4, false);
    expectError(only("rspDeleteVaveriTask:"), kNBLogicErrorDomain, -3, "没有找到该文件。");
    posted_.clear();
    vaveri().reqDeleteVaveriTask(0, false);
    EXPECT_TRUE(answer("rspDeleteVaveriTask:").isNull());
    std::string line = nextCommand();
    while (!line.empty() && !isCommand(line, 10))
        line = nextCommand();
    EXPECT_NE(line.find("\"task\": " + std::to_string(first)), std::string::npos) << line;
    EXPECT_EQ(offline().marVaveriList->size(), 3u); // two current, one expired
    EXPECT_EQ(offline().ullVaveriUsedSpace, used >= size ? used - size : 0);
    EXPECT_EQ(vaveri().getCellDataByVaveriid(first, false), nullptr);

    vaveri().reqDelayVaveriTask(0, false);
    EXPECT_TRUE(answer("rspDelayVaveriTask:").isNull());

    // The expired task (last) is created again.
    vaveri().reqReCreateVaveriTask(2, false);
    EXPECT_TRUE(answer("rspReCreateVaveriTask:").isNull());
    EXPECT_EQ(vaveri().uVaveriActionId(), 0u);
}

TEST_F(Offline, ABtTaskListsItsFiles)
{
    launch(0);
    refresh();
    ASSERT_TRUE(create("clip", kMagnet));
    ASSERT_TRUE(answer("rspCreatVaveriTask:").isNull());
    ASSERT_TRUE(waitHeard("rspRefreshOneTask:"));
    offline().marVaveriList->front()->uLeftDays = 9;

    vaveri().reqOpenBT(0);
    EXPECT_TRUE(heard("rspOpenBt:").empty());
    EXPECT_TRUE(answer("rspOpenBt:").isNull());
    const auto &files = *offline().marSubFileList;
    ASSERT_FALSE(files.empty());
    for (const auto &file : files) {
        EXPECT_TRUE(file->bIsBt);
        EXPECT_EQ(file->uTaskType, 0);
    }
    EXPECT_NE(files.front()->strTaskName.value_or(""), "");

    // The second open is answered from the engine's store.
    posted_.clear();
    vaveri().reqOpenBT(0);
    EXPECT_TRUE(heard("rspOpenBt:").empty());
    EXPECT_TRUE(answer("rspOpenBt:").isNull());
}

} // namespace
