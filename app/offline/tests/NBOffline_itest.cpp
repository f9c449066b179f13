// The offline logic against the service simulator's launcher on loopback,
// with the real engine in a scratch home and a real login of the demo
// account: the list in pages with its expired tasks, creates by link kind
// and in batches, a torrent fetched from nginx, delete, renew, re-create,
// BT file lists, the saved list without network and the take-off-flux
// retries.
#include <algorithm>
#include <cstdio>
#include <set>

#include "AppDelegate.h"
#include "NBAssistLayer.h"
#include "NBLogicApp.h"
#include "NBLogicCenter.h"
#include "NBLogicLocal.h"
#include "NBModularDownload.h"
#include "QZCommonKitsNB.h"
#include "em_settings.h"
#include "fnd_url.h"
#include "gqm_api.h"
#include "nginx_server.h"
#include "offline_fixture.h"
#include "ov_net.h"
#include "temp_dir.h"
#include "test_process.h"
#include "ui_bundle.h"

namespace
{

// Hands every reply on to the logic and keeps the take-off-flux results
// once the logic has handled them, so a test knows when a reply (and the
// retry it may start) is through.
class FluxWatch : public NBVaveriReplySink
{
  public:
    explicit FluxWatch(NBLogicVaveri &logic) : logic_(logic) {}
    void responseRefreshVaveri(const NBVaveriListReply &r) override
    {
        logic_.responseRefreshVaveri(r);
    }
    void responseRefreshVaveriOverdue(const NBVaveriReply &r) override
    {
        logic_.responseRefreshVaveriOverdue(r);
    }
    void responseCreatVaveriTask(const NBVaveriCreateReply &r) override
    {
        logic_.responseCreatVaveriTask(r);
    }
    void responseDeleteVaveriTask(const NBVaveriReply &r) override
    {
        logic_.responseDeleteVaveriTask(r);
    }
    void responseDelayVaveriTask(const NBVaveriReply &r) override
    {
        logic_.responseDelayVaveriTask(r);
    }
    void responseCreateVaveriTaskAgain(const NBVaveriCreateReply &r) override
    {
        logic_.responseCreateVaveriTaskAgain(r);
    }
    void responseDeleteVaveriOverdueForReCreate(const NBVaveriReply &r) override
    {
        logic_.responseDeleteVaveriOverdueForReCreate(r);
    }
    void responseOpenBT(const NBVaveriReply &r) override { logic_.responseOpenBT(r); }
    void responseQueryVaveriBtTask(const NBVaveriReply &r) override
    {
        logic_.responseQueryVaveriBtTask(r);
    }
    void responseGetVodUrlForDownload(const NBVaveriVodUrlReply &r) override
    {
        logic_.responseGetVodUrlForDownload(r);
    }
    void responseTakeOffFlux(const NBVaveriFluxReply &r) override
    {
        logic_.responseTakeOffFlux(r);
        results.push_back(r.result);
    }

    std::vector<int32_t> results;

  private:
    NBLogicVaveri &logic_;
};

class Offline : public OfflineFixture
{
  protected:
    void TearDown() override
    {
        gqm_uninit();
        // The engine's stop leaves the platform network up, and a later
        // launch in this process would then never hear it come up.
        ov_uninit_network();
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
        ASSERT_NO_FATAL_FAILURE(loginDemo());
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

    // A refresh answers once a page, then once for the expired list, with
    // the list grown to taken[i] at answer i. Each answer is told through
    // the run loop, so the next may have been taken in by the time one is
    // heard: answer i sees taken[i] or a later size.
    static void expectAnswers(const std::vector<size_t> &sizes, const std::vector<size_t> &taken)
    {
        ASSERT_EQ(sizes.size(), taken.size());
        for (size_t i = 0; i < sizes.size(); ++i)
            EXPECT_NE(std::find(taken.begin() + long(i), taken.end(), sizes[i]), taken.end())
                << "answer " << i << " saw " << sizes[i];
        EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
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
    // How many commands cmd the simulator logged before the next marker
    // command (one whose request the test has just made).
    int countCommandsUntil(int cmd, int marker)
    {
        int count = 0;
        for (std::string line = nextCommand(); !line.empty() && !isCommand(line, marker);
             line = nextCommand())
            count += isCommand(line, cmd);
        return count;
    }

    // The engine's network as the assist layer sets it when the
    // reachability changes.
    static void setNetwork(bool up)
    {
        ASSERT_EQ(gqm_set_net_type(up ? static_cast<uint32_t>(NBAssistLayer::engineNetType(1)) : 0),
                  0);
        ASSERT_TRUE(
            fnd::RunLoop::main().runUntil([up] { return (ov_get_net_type() != 0) == up; }, 30));
    }

    // A take-off-flux of the first task against a service that fails it
    // with serviceCode: the results the logic handled, and the requests the
    // simulator received.
    std::pair<std::vector<int32_t>, int> takeOffFluxFailing(int serviceCode)
    {
        launch(3, {"--offline=--flux-result=" + std::to_string(serviceCode)});
        refresh();
        FluxWatch watch(vaveri());
        NBVaveriSetReplySink([&watch]() -> NBVaveriReplySink * { return &watch; });
        EXPECT_TRUE(vaveri().reqTakeOffFluxFromHighSpeed(1000, 0, 3).isNull());
        // The last reply handled starts no further request: what follows
        // in the log is the marker, a renewal made after it.
        size_t replies = serviceCode == 101 ? 1 : 4;
        EXPECT_TRUE(
            fnd::RunLoop::main().runUntil([&] { return watch.results.size() >= replies; }, 60));
        vaveri().reqDelayVaveriTask(0, false);
        int requests = countCommandsUntil(9, 20);
        EXPECT_TRUE(answer("rspDelayVaveriTask:").isNull());
        NBVaveriSetReplySink([]() -> NBVaveriReplySink * {
            return NBSupportCore::shareSupportCore()->logicLayer->vaveriLogic.get();
        });
        return {watch.results, requests};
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

    // The engine's download limit as it keeps it.
    static int32_t downloadLimit()
    {
        int32_t value = 0;
        em_settings_get_int_item("system.download_limit_speed", &value);
        return value;
    }

    // The position of the task named name in the offline list (a fatal
    // failure when it is not listed).
    uint32_t indexOf(const std::string &name)
    {
        const auto &list = *offline().marVaveriList;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->strTaskName == name)
                return static_cast<uint32_t>(i);
        ADD_FAILURE() << name << " is not listed";
        return 0;
    }

    // A GET of url with that cookie (none when empty): the status, and
    // the body into body.
    static int fetch(const std::string &url, const std::string &cookie, std::string *body)
    {
        fnd::UrlRequest request(url);
        if (!cookie.empty())
            request.setHeader("Cookie", cookie);
        fnd::UrlResponse response;
        fnd::Error error;
        body->clear();
        EXPECT_TRUE(fnd::urlSendSynchronous(request, &response, body, &error)) << url;
        return response.statusCode;
    }

    // The bytes the service holds at url for that cookie; and a check that
    // it gives them to nobody without it.
    static std::string serviceBytes(const std::string &url, const std::string &cookie)
    {
        std::string body;
        EXPECT_EQ(fetch(url, "", &body), 403) << url;
        EXPECT_EQ(fetch(url, cookie, &body), 200) << url;
        EXPECT_FALSE(body.empty());
        return body;
    }

    // Waits until the simulator logged a GET whose path begins with path.
    bool waitGet(const std::string &path)
    {
        for (std::string line; !(line = sim_.read_line(20000)).empty();)
            if (line.find("{\"get\": \"" + path) == 0)
                return true;
        return false;
    }

    // The engine's task record of id once it has finished (state 3).
    GQM_TASK_INFO finished(uint32_t id)
    {
        GQM_TASK_INFO info{};
        EXPECT_TRUE(fnd::RunLoop::main().runUntil(
            [&] { return gqm_get_task_info(id, &info) == 0 && info.state == GQM_TASK_SUCCESS; },
            60))
            << "state " << info.state << " failure " << info.failure_code;
        return info;
    }

    TestProcess sim_;
};

// The engine's codes for the service's take-off-flux results 501 and 101.
constexpr int32_t kFluxFailed = 107543, kFluxRefusedForGood = 107541;

const char kMagnet[] = "magnet:?xt=urn:btih:0123456789ABCDEF0123456789ABCDEF01234567&dn=clip";

// More than 100 tasks come in two answers, the second going on to the
// expired list; 100 or fewer in one.
TEST_F(Offline, ARefreshOf250TasksAnswersTwiceThenAfterTheExpiredList)
{
    launch(250);
    expectAnswers(refresh(), {100, 250, 251});
    EXPECT_EQ(offline().marNormalVaveriList->size(), 250u);
    ASSERT_EQ(offline().marOverdueVaveriList->size(), 1u);
    EXPECT_EQ(offline().marVaveriList->back()->uTaskState, VaveriTaskStateExpired);
    EXPECT_NE(offline().ullVaveriTotalSpace, 0u);
    EXPECT_EQ(heard("vaveriSpaceChangedNotification").size(), 2u);
}

TEST_F(Offline, ARefreshOf50TasksAnswersOnceThenAfterTheExpiredList)
{
    launch(50, {"--offline=--mixed-states"});
    expectAnswers(refresh(), {50, 51});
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
    expectError(heard("rspCreatVaveriTask:").back().payload, kNBGqmErrorDomain, GQM_ERR_TASK_EXISTS,
                "该任务已经添加至离线空间!");
}

TEST_F(Offline, AFlagshipLinkIsCreatedByTheKindOfTheLinkItWraps)
{
    launch(0);
    refresh();
    std::string inner = std::string("AA") + kMagnet + "ZZ";
    std::string link =
        "galvor://" + QZCommonKitsNB::base64Encode(fnd::Data(inner.begin(), inner.end()));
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
    vaveri().reqCreateMutiVaveriTaskByParam(fnd::Value(
        fnd::Array{fnd::Value("http://src.test/file0.mp4"), fnd::Value("http://src.test/file1.mp4"),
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
    // Both on top, as the service answered them: the two creates go out
    // together and either answer may come first.
    std::set<std::string> top = {(*offline().marVaveriList)[0]->strTaskName.value_or(""),
                                 (*offline().marVaveriList)[1]->strTaskName.value_or("")};
    EXPECT_EQ(top, (std::set<std::string>{"b name", "NULL"}));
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

// A failed take-off-flux is tried three times more; a refusal for good
// (107541) is not tried again.
TEST_F(Offline, AFailedTakeOffFluxIsTriedThreeTimesMore)
{
    auto [results, requests] = takeOffFluxFailing(501);
    EXPECT_EQ(results, std::vector<int32_t>(4, kFluxFailed));
    EXPECT_EQ(requests, 4);
}

TEST_F(Offline, ATakeOffFluxRefusedForGoodIsNotTriedAgain)
{
    auto [results, requests] = takeOffFluxFailing(101);
    EXPECT_EQ(results, std::vector<int32_t>{kFluxRefusedForGood});
    EXPECT_EQ(requests, 1);
}

// Without network a refresh answers 1726 while no list is saved, and the
// saved current tasks (no expired ones) once a refresh has saved them.
TEST_F(Offline, WithoutNetworkARefreshGivesTheSavedListOr1726)
{
    launch(3);
    setNetwork(false);
    vaveri().reqRefreshVaveriTask();
    expectError(answer("rspRefreshVaveri:"), kNBGqmErrorDomain, OV_ERR_NO_NETWORK,
                "获取离线任务失败");
    EXPECT_TRUE(offline().bVaveriListComplete);
    EXPECT_FALSE(vaveri().isRefreshing());

    setNetwork(true);
    EXPECT_EQ(refresh().back(), 4u);
    setNetwork(false);
    offline().marVaveriList->clear();
    offline().marNormalVaveriList->clear();
    posted_.clear();
    vaveri().reqRefreshVaveriTask();
    EXPECT_TRUE(answer("rspRefreshVaveri:").isNull());
    ASSERT_EQ(offline().marVaveriList->size(), 3u);
    for (const auto &cell : *offline().marVaveriList)
        EXPECT_NE(cell->uTaskState, VaveriTaskStateExpired);
    EXPECT_EQ(offline().marVaveriList->front()->strTaskName.value_or(""), "file 0.mp4");
    EXPECT_FALSE(vaveri().isRefreshing());
}

// A torrent URL: nginx serves a mktorrent torrent slowly; the local
// downloads are held at 1 while it comes, released (-1) once it is here,
// and the task is created from it with its info hash recorded.
TEST_F(Offline, ATorrentUrlIsFetchedThenCreatedAsABtTask)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start("location /slow/ { limit_rate 64; }"));
    std::string content = home_.write("seed/film.bin", std::string(70000, 'f'));
    ASSERT_EQ(run_command("mkdir -p " + nginx.root() + "/slow && mktorrent -l 15 -o " +
                          nginx.root() + "/slow/film.torrent " + content),
              0);
    std::string facts;
    run_command("/usr/bin/python3 " NIMBRA_SOURCE_DIR "/testing/torrent_facts.py " + nginx.root() +
                    "/slow/film.torrent",
                &facts);
    ASSERT_NE(facts.find("hash "), std::string::npos) << facts;
    std::string hash = facts.substr(facts.find("hash ") + 5, 40);
    for (char &c : hash)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

    launch(3);
    refresh();
    auto limit = downloadLimit;
    const std::string url = nginx.url("/slow/film.torrent");
    ASSERT_TRUE(create("film", url));
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return limit() == 1; }, 30));
    EXPECT_TRUE(heard("rspCreatVaveriTask:").empty()) << "answered before the torrent came";
    EXPECT_TRUE(answer("rspCreatVaveriTask:").isNull());
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return limit() == -1; }, 30));

    EXPECT_EQ(offline().marVaveriList->front()->uTaskType, kVaveriBtTaskType);
    fnd::Value records = fnd::UserDefaults::standard().objectForKey(kNBBtUrlRecordsKey);
    EXPECT_EQ(records[QZCommonKitsNB::md5Encode(url)].asString(), hash);
    EXPECT_TRUE(vaveri().isBtTorrentUrlInVaveri(url));
    EXPECT_FALSE(vaveri().isBtTorrentUrlInVaveri(nginx.url("/slow/other.torrent")));
    nginx.stop();
}

// A finished file opened through the buffer folder: fetched with the task's
// cookie while the local downloads give way, the copy is the service's
// bytes; a second open is answered from the map at once; a copy removed
// behind the map is fetched again.
TEST_F(Offline, AnOpenFetchesTheFileOnceAndAgainWhenItsCopyIsGone)
{
    launch(0, {"--offline=--media-tasks"});
    refresh();
    const uint32_t index = indexOf("notes.txt");
    const auto cell = (*offline().marVaveriList)[index];
    const std::string bytes = serviceBytes(cell->strURL.value_or(""), "k=3001");
    const NBBufferData &buffer = *data().bufferData;

    vaveri().reqOpenVaveriTask(index, false);
    EXPECT_TRUE(answer("rspOpenVaveriTask:").isNull());
    const std::string path = buffer.strBufferFilePath.value_or("");
    EXPECT_EQ(read_whole_file(path), bytes);
    EXPECT_EQ(buffer.uFileType, QZCommonKitsNB::getFileTypeFromName("notes.txt"));
    EXPECT_EQ(buffer.dicBufferFilePath->count(cell->strCidHex.value_or("")), 1u);

    // From the map: answered within the request.
    posted_.clear();
    vaveri().reqOpenVaveriTask(index, false);
    EXPECT_TRUE(only("rspOpenVaveriTask:").isNull());
    EXPECT_EQ(buffer.strBufferFilePath.value_or(""), path);

    std::remove(path.c_str());
    posted_.clear();
    vaveri().reqOpenVaveriTask(index, false);
    EXPECT_TRUE(heard("rspOpenVaveriTask:").empty()) << "answered without a fetch";
    EXPECT_TRUE(answer("rspOpenVaveriTask:").isNull());
    EXPECT_EQ(read_whole_file(path), bytes);
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([] { return downloadLimit() == -1; }, 30));
}

// A cancel while the file still comes answers -11 at once and lifts the
// hold; the cancelled fetch answers nothing later, and the next open runs.
TEST_F(Offline, ACancelDuringASlowFetchAnswersOnceAndTheNextOpenRuns)
{
    launch(0, {"--offline=--media-tasks"});
    refresh();
    vaveri().reqOpenVaveriTask(indexOf("slow.txt"), false);
    ASSERT_TRUE(waitGet("/media/3002/"));
    EXPECT_TRUE(fnd::RunLoop::main().runUntil(
        [] { return downloadLimit() == NBLogicLocal::kTransferLimit; }, 30));
    EXPECT_TRUE(vaveri().cancelOpenVaveriTask().isNull());
    expectError(only("rspOpenVaveriTask:"), kNBLogicErrorDomain, -11, "用户取消该操作");
    EXPECT_TRUE(vaveri().bVaveriOpenCanceled());
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([] { return downloadLimit() == -1; }, 30));

    // Nothing is running now: a second cancel can't cancel and says so.
    EXPECT_TRUE(NBError::isError(vaveri().cancelOpenVaveriTask()));
    posted_.clear();
    vaveri().reqOpenVaveriTask(indexOf("notes.txt"), false);
    EXPECT_FALSE(vaveri().bVaveriOpenCanceled());
    EXPECT_TRUE(answer("rspOpenVaveriTask:").isNull());
    EXPECT_EQ(heard("rspOpenVaveriTask:").size(), 1u);
    EXPECT_EQ(data().bufferData->dicBufferFilePath->count(
                  (*offline().marVaveriList)[indexOf("slow.txt")]->strCidHex.value_or("")),
              0u);
}

// The file as it is, with offline acceleration on: the engine fetches the
// task's URL with the task's cookie and the local list shows the task at
// once.
TEST_F(Offline, APlainDownloadFinishesWithTheServicesBytes)
{
    launch(0, {"--offline=--media-tasks"});
    refresh();
    data().appData->bVaveriSpeedUp = true;
    const uint32_t index = indexOf("clip.mp4");
    const auto cell = (*offline().marVaveriList)[index];
    const std::string bytes = serviceBytes(cell->strURL.value_or(""), "k=3000");
    ASSERT_GE(bytes.size(), NBModularDownload::kSmallFileLimit) << "a file made by content id";
    data().localData->marTaskList->clear();

    vaveri().reqDownloadVaveriTask(index, false);
    EXPECT_TRUE(only("rspDownloadTask:").isNull());
    const uint32_t task = data().downloadData->uTaskId;
    ASSERT_EQ(data().localData->marTaskList->size(), 1u);
    EXPECT_EQ(data().localData->marTaskList->back()->uTaskID, task);
    EXPECT_EQ(data().localData->marTaskList->back()->strTaskName.value_or(""), "clip.mp4");
    GQM_TASK_INFO info = finished(task);
    EXPECT_EQ(info.create_type, GQM_CREATE_CID);
    EXPECT_EQ(read_whole_file(NBLogicApp::downloadFolder() + "/clip.mp4"), bytes);
}

// A chosen definition: the play URLs come from the service, and the chosen
// transcode is downloaded under its definition's name with the offline
// session's cookie.
TEST_F(Offline, AChosenDefinitionFinishesUnderItsNameWithTheServicesBytes)
{
    launch(0, {"--offline=--media-tasks"});
    refresh();
    const uint32_t index = indexOf("clip.mp4");
    vaveri().reqGetVodUrlForDownload(index, false);
    EXPECT_TRUE(answer("rspGetVodUrlForDownload:").isNull());
    const auto cell = (*offline().marVaveriList)[index];
    const std::string high = cell->strHighURLForDownload.value_or("");
    ASSERT_NE(high.find("/play/high"), std::string::npos) << high;
    EXPECT_NE(cell->strNormalURLForDownload.value_or("").find("/play/normal"), std::string::npos);
    const char *session = gqm_vaveri_get_cookie();
    ASSERT_NE(session, nullptr);
    std::string cookie = session;
    cookie = cookie.substr(cookie.find(':') + 1);
    const std::string bytes = serviceBytes(high, cookie);
    EXPECT_EQ(bytes.size(), cell->ullHighSize);

    vaveri().reqDownloadVaveriVideoTask(index, high, false);
    EXPECT_TRUE(only("rspDownloadTask:").isNull());
    GQM_TASK_INFO info = finished(data().downloadData->uTaskId);
    EXPECT_EQ(std::string(info.file_name), "clip-高清.mp4.flv");
    EXPECT_EQ(read_whole_file(NBLogicApp::downloadFolder() + "/clip-高清.mp4.flv"), bytes);
    EXPECT_EQ(data().localData->marTaskList->back()->strTaskName.value_or(""), "clip-高清.mp4.flv");
}

} // namespace
