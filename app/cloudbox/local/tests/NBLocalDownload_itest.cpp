// The download module and the local download logic on the real engine,
// with nginx serving the files and the fake hub of testing/ answering
// content ids: creation by URL or by CID around the small-file limit with
// the cookie reaching the server, the space and argument checks, the 2 s
// poll on the virtual clock, the engine's finished and failed events,
// requests that name a task by list position, pause and resume of all
// tasks, and the engine's download limit.
#include <algorithm>

#include "NBLogicLocal.h"
#include "em_settings.h"
#include "fake_hub_process.h"
#include "local_fixture.h"
#include "media_fixture.h"
#include "scripted_http_server.h"
#include "ui_image.h"

namespace
{

class LocalDownload : public LocalFixture
{
  protected:
    // The content id and GCID of a served file, as the hub computes them.
    std::pair<std::string, std::string> idsOf(const std::string &path)
    {
        std::string out;
        run_command("/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" NIMBRA_SOURCE_DIR
                    "/testing'); import content_ids; "
                    "c, g, b, s = content_ids.file_ids(open('" +
                        nginx.root() + path +
                        "', 'rb').read()); print(c.hex().upper(), g.hex().upper())\"",
                    &out);
        EXPECT_GE(out.size(), 81u) << out;
        if (out.size() < 81)
            return {};
        return {out.substr(0, 40), out.substr(41, 40)};
    }
    // Lets the replies of the background steps and the engine arrive.
    void settle()
    {
        wait_until([] { return fnd::dispatchGlobalBusy() == 0; });
        fnd::RunLoop::main().runPending();
    }
};

// Below 16384 bytes a file is created by URL even with its CID; from 16384
// bytes on by CID, with the URL as a further server. The cookie goes with
// both: nginx serves "/private/" only to a request carrying it. A given
// GCID is stored at once (an empty one as empty); a task without one gets
// the hub's answer at the next list load.
TEST_F(LocalDownload, TheSmallFileLimitChoosesUrlOrCidAndTheCookieReachesTheServer)
{
    std::string smallUrl = serve("/private/small.bin", 16383);
    std::string bigUrl = serve("/private/big.bin", 16384);
    auto [smallCid, smallGcid] = idsOf("/private/small.bin");
    auto [bigCid, bigGcid] = idsOf("/private/big.bin");
    FakeHub hub("keep", {}, {"--file=" + nginx.root() + "/private/big.bin"});
    ASSERT_NE(hub.port(), 0u);
    ASSERT_NO_FATAL_FAILURE(startEngine(hub.port()));

    ASSERT_TRUE(download()
                    .startDownload("small.bin", 16383, smallCid, std::string(""), smallUrl,
                                   std::string("sid=abc"), false)
                    .isNull());
    uint32_t small = data().downloadData->uTaskId;
    ASSERT_TRUE(download()
                    .startDownload("big.bin", 16384, bigCid, std::nullopt, bigUrl,
                                   std::string("sid=abc"), false)
                    .isNull());
    uint32_t big = data().downloadData->uTaskId;
    EXPECT_EQ(heardOf("createDownloadTaskSuccess").size(), 2u);
    EXPECT_EQ(info(small).create_type, GQM_CREATE_URL);
    EXPECT_EQ(info(big).create_type, GQM_CREATE_CID);
    // The arguments of a creation last only for it.
    EXPECT_FALSE(download().strURL || download().strCID || download().strCookie ||
                 download().strFileName);
    EXPECT_EQ(download().ullFileSize, 0u);
    EXPECT_EQ(NBLocalGcids::lookup(small), std::string(""));
    EXPECT_FALSE(NBLocalGcids::lookup(big));

    ASSERT_TRUE(waitState(small, GQM_TASK_SUCCESS)) << nginx.access_log();
    ASSERT_TRUE(waitState(big, GQM_TASK_SUCCESS)) << nginx.access_log();
    for (const char *name : {"small.bin", "big.bin"})
        EXPECT_EQ(read_whole_file(NBLogicApp::downloadFolder() + "/" + name),
                  read_whole_file(nginx.root() + "/private/" + name))
            << name;
    EXPECT_EQ(nginx.access_log().find(" 403 "), std::string::npos) << nginx.access_log();

    ASSERT_TRUE(local().getLocalFileList().isNull());
    ASSERT_TRUE(turn_main_loop_until([&] { return NBLocalGcids::lookup(big).has_value(); }))
        << hub.lines();
    EXPECT_EQ(NBLocalGcids::lookup(big), bigGcid);
    EXPECT_EQ(NBLocalGcids::lookup(small), std::string(""));
}

// The checks before any engine call: arguments, then the free space of the
// documents' file system against what the unfinished tasks still need.
TEST_F(LocalDownload, ArgumentsAndFreeSpaceAreCheckedBeforeATaskIsMade)
{
    std::string url = serve("/slow/file.bin", 50000);
    ASSERT_NO_FATAL_FAILURE(startEngine());
    uint64_t free = 0;
    download().setFreeDiskSpaceSource([&] { return free; });
    const uint64_t size = 50000;
    const struct {
        const char *what;
        NBText name;
        uint64_t size;
        NBText cid, url;
        uint64_t free;
        int64_t code;
    } rows[] = {
        {"no name", std::string(""), size, std::nullopt, url, 1 << 30, -1},
        {"no size", std::string("a"), 0, std::nullopt, url, 1 << 30, -1},
        {"no source", std::string("a"), size, std::string(""), std::string(""), 1 << 30, -1},
        {"no free space", std::string("a"), size, std::nullopt, url, 0, 3173},
        {"one byte short", std::string("a"), size, std::nullopt, url, size - 1, 3173},
        {"exactly enough", std::string("file.bin"), size, std::nullopt, url, size, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        free = row.free;
        size_t before = heardOf("createDownloadTaskSuccess").size();
        fnd::Value error = download().startDownload(row.name, row.size, row.cid, std::nullopt,
                                                    row.url, std::nullopt, false);
        EXPECT_EQ(code(error), row.code) << describe(error);
        EXPECT_EQ(heardOf("createDownloadTaskSuccess").size(), before + (row.code == 0));
        if (row.code == 3173) {
            EXPECT_EQ(error.asError().message, "本地磁盘空间不足");
        }
    }
    // A create made while the engine still loads its list is held for the
    // manager's next pass: the task is listed from then on.
    uint32_t count = 0;
    EXPECT_TRUE(turn_main_loop_until([&] {
        uint32_t ids[4] = {};
        count = 4;
        return gqm_get_all_task_ids(ids, &count) == 0 && count != 0;
    }));
    EXPECT_EQ(count, 1u);
}

// The poll runs while a task runs: each tick refreshes the running rows
// from the engine and posts; a pause is answered once, by the engine's
// confirmation; with nothing running the next tick stops the poll and posts
// nothing. A resume comes back as downloading while a running slot is free
// and as waiting when the running rows fill every slot; a removal reloads
// the list without the task and deletes its file.
TEST_F(LocalDownload, ThePollFollowsRunningTasksAndEachRequestIsAnsweredOnce)
{
    std::string url = serve("/slow/film.mp4", 400000);
    ASSERT_NO_FATAL_FAILURE(startEngine());
    uint32_t id = createByUrl("film.mp4", url, 400000);
    ASSERT_TRUE(waitState(id, GQM_TASK_RUNNING));
    ASSERT_TRUE(turn_main_loop_until([&] {
        GQM_RUNNING_STATUS s{};
        return gqm_get_task_running_status(id, &s) == 0 && s.downloaded_size > 0;
    }));
    ASSERT_TRUE(local().getLocalFileList().isNull());
    ASSERT_EQ(records().marTaskList->size(), 1u);
    EXPECT_EQ(records().iDownloadUnfinishedTaskCount.get(), 1);

    fnd::Value marker("screen");
    EXPECT_TRUE(download().reqQueryDownloadStatus(marker).isNull());
    ASSERT_EQ(heardOf("rspQueryDownloadStatus:"), std::vector<fnd::Value>{marker});
    EXPECT_EQ(*records().marRunningTaskIndexList, std::vector<uint32_t>{0});
    const auto &record = *records().marTaskList->front();
    EXPECT_EQ(record.uTaskState, NBLocalTaskDownloading);
    EXPECT_GT(record.ullTaskDownloadedSize, 0u);
    EXPECT_EQ(record.ullTaskFileSize, 400000u);
    EXPECT_TRUE(download().queryTimerRunning());
    fnd::RunLoop::main().advance(2000);
    EXPECT_EQ(heardOf("rspQueryDownloadStatus:").size(), 2u);
    EXPECT_TRUE(heardOf("rspQueryDownloadStatus:").back().isNull());

    local().reqPauseLocalFile(fnd::Value(fnd::Array{fnd::Value(0), fnd::Value(uint64_t{id})}));
    EXPECT_TRUE(heardOf("rspPauseLocalFile:").empty()) << "answered before the engine paused";
    ASSERT_TRUE(waitHeard("rspPauseLocalFile:", 1));
    ASSERT_TRUE(waitState(id, GQM_TASK_PAUSED));
    settle();
    ASSERT_EQ(heardOf("rspPauseLocalFile:").size(), 1u);
    EXPECT_TRUE(heardOf("rspPauseLocalFile:")[0].isNull());
    EXPECT_EQ(record.uTaskState, NBLocalTaskPaused);
    size_t polls = heardOf("rspQueryDownloadStatus:").size();
    fnd::RunLoop::main().advance(2000);
    EXPECT_FALSE(download().queryTimerRunning());
    fnd::RunLoop::main().advance(4000);
    EXPECT_EQ(heardOf("rspQueryDownloadStatus:").size(), polls);

    local().reqResumeLocalFile(fnd::Value(fnd::Array{fnd::Value(0), fnd::Value(uint64_t{id})}));
    ASSERT_TRUE(waitHeard("rspResumeLocalFile:", 1));
    settle();
    EXPECT_EQ(heardOf("rspResumeLocalFile:").size(), 1u);
    EXPECT_TRUE(heardOf("rspResumeLocalFile:")[0].isNull());
    EXPECT_EQ(record.uTaskState, NBLocalTaskDownloading);
    EXPECT_TRUE(download().queryTimerRunning());
    // Every running slot taken by the rows the poll found: waiting.
    records().marRunningTaskIndexList->assign(local().getDownloadEngineTaskNum(), 0);
    local().resumeFinished(fnd::Value(fnd::Array{fnd::Value(uint64_t{id})}));
    EXPECT_EQ(record.uTaskState, NBLocalTaskWaiting);

    std::string path = *record.strTaskPath;
    local().reqRemoveLocalFile(fnd::Value(fnd::Array{fnd::Value(0), fnd::Value(uint64_t{id})}));
    ASSERT_TRUE(waitHeard("rspRemoveLocalFile:", 1));
    EXPECT_TRUE(heardOf("rspRemoveLocalFile:")[0].isNull());
    EXPECT_TRUE(records().marTaskList->empty());
    EXPECT_EQ(events, std::vector<int32_t>{11});
    EXPECT_EQ(data().reportData->iActionFileIndex, 0);
    EXPECT_TRUE(turn_main_loop_until([&] { return !fnd::fileExists(path); }));
}

// The speed the screen shows counts bytes as they arrive: a source that
// sends steadily (about 50 KB/s, far less than one read block a second)
// shows a speed before it has sent one block (262,144 bytes), and at every
// poll from then on until the task ends.
TEST_F(LocalDownload, ASteadySourceShowsItsSpeedAtEveryPoll)
{
    ScriptedHttpServer server;
    ASSERT_TRUE(server.start());
    const uint64_t size = 600000;
    ASSERT_NO_FATAL_FAILURE(startEngine());
    uint32_t id =
        createByUrl("steady.bin",
                    server.url("/data/steady.bin?size=" + std::to_string(size) + "&slow=1"), size);
    ASSERT_TRUE(local().getLocalFileList().isNull());
    auto shownSpeed = [&]() -> uint32_t {
        download().reqQueryDownloadStatus(fnd::Value());
        int at = positionOf(id);
        return at < 0 ? 0 : (*records().marTaskList)[size_t(at)]->uTaskDownloadSpeed;
    };
    uint64_t sent = 0;
    ASSERT_TRUE(turn_main_loop_until(
        [&] { return shownSpeed() != 0 || (server.bodyBytesSent(&sent) && sent >= 204800); }));
    EXPECT_LT(sent, 204800u) << "no speed shown while the first block came";
    size_t polls = 0, zeros = 0;
    ASSERT_TRUE(turn_main_loop_until(
        [&] {
            if (info(id).state != GQM_TASK_RUNNING)
                return info(id).state == GQM_TASK_SUCCESS;
            polls++;
            zeros += shownSpeed() == 0;
            return false;
        },
        60));
    EXPECT_EQ(zeros, 0u) << "polls that showed 0 B/s while bytes came, of " << polls;
}

// A finished task's record is refreshed from the engine and its position
// posted; a failed one (the server answers 404) is marked failed; the list
// shows them newest first.
TEST_F(LocalDownload, FinishedAndFailedTasksArePostedByTheirPosition)
{
    // Trickled, so that the list below is taken while it still runs.
    std::string good = serve("/slow/pic.jpg", 60000);
    ASSERT_NO_FATAL_FAILURE(startEngine());
    uint32_t failing = createByUrl("gone.mp4", nginx.url("/gone.mp4"), 1000);
    uint32_t finishing = createByUrl("pic.jpg", good, 60000);
    ASSERT_TRUE(local().getLocalFileList().isNull());
    ASSERT_EQ(positionOf(finishing), 0);
    ASSERT_EQ(positionOf(failing), 1);
    EXPECT_EQ(records().iDownloadUnfinishedTaskCount.get(), 2);

    ASSERT_TRUE(waitHeard("downloadFinishedNotification:", 1));
    EXPECT_EQ(heardOf("downloadFinishedNotification:")[0].asUInt(), 0u);
    const auto &done = *records().marTaskList->at(0);
    EXPECT_EQ(done.uTaskState, NBLocalTaskFinished);
    EXPECT_EQ(done.uTaskType, 3);
    EXPECT_EQ(done.ullTaskDownloadedSize, 60000u);
    EXPECT_EQ(read_whole_file(*done.strTaskPath), read_whole_file(nginx.root() + "/slow/pic.jpg"));
    EXPECT_EQ(records().iDownloadUnfinishedTaskCount.get(), 1);

    ASSERT_TRUE(waitHeard("downloadFailedNotification:", 1, 240)) << nginx.access_log();
    EXPECT_EQ(heardOf("downloadFailedNotification:")[0].asUInt(), 1u);
    EXPECT_EQ(records().marTaskList->at(1)->uTaskState, NBLocalTaskFailed);
    ASSERT_TRUE(local().getLocalFileList().isNull());
    EXPECT_EQ(records().marTaskList->at(1)->uTaskState, NBLocalTaskFailed);
    EXPECT_FALSE(records().marTaskList->at(1)->strTaskFailedReason);

    // Events of tasks the list does not hold change nothing.
    size_t before = heard.size();
    download().downloadFinished(fnd::Value(fnd::Array{fnd::Value(uint64_t{99999})}));
    download().downloadingTaskFailed(fnd::Value(fnd::Array{fnd::Value(uint64_t{99999})}));
    download().downloadFinished(fnd::Value(fnd::Array{}));
    EXPECT_EQ(heard.size(), before);
}

// A finished picture gets its thumbnail: a small picture of it in the
// thumbnail folder, named in the thumbnail index and in its record, and
// its row told.
TEST_F(LocalDownload, AFinishedPictureGetsItsThumbnail)
{
    const std::string made = make_media("local_thumbnail_source.png",
                                        "-f lavfi -i color=c=red:size=640x480 -frames:v 1");
    ASSERT_FALSE(made.empty());
    std::string bytes = read_whole_file(made);
    ASSERT_TRUE(write_whole_file(nginx.root() + "/photo.png", bytes));
    data().appData->strThumbnailPath = home.file("thumbnails");
    bool told = false;
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, "getThumbnailSuccess:", [&](const fnd::Notification &) { told = true; });
    ASSERT_NO_FATAL_FAILURE(startEngine());
    uint32_t id = createByUrl("photo.png", nginx.url("/photo.png"), bytes.size());
    ASSERT_TRUE(local().getLocalFileList().isNull());
    ASSERT_TRUE(waitHeard("downloadFinishedNotification:", 1));
    ASSERT_TRUE(turn_main_loop_until([&] { return told; }, 30)) << "no thumbnail was made";
    const int row = positionOf(id);
    ASSERT_GE(row, 0);
    NBText thumb = records().marTaskList->at(size_t(row))->strThumPath();
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->rfind(home.file("thumbnails") + "/", 0), 0u) << *thumb;
    auto image = ui::Image::fromFile(*thumb);
    ASSERT_TRUE(image) << *thumb;
    EXPECT_LE(image->size().width, kNBThumbnailWidth);
    EXPECT_LE(image->size().height, kNBThumbnailHeight);
    EXPECT_TRUE(data().thumbnailData->dicThumbnailName->count(std::to_string(id)));
}

// A request names a task by its list position and the id the user saw
// there: a position past the end, or one that now holds another task,
// answers -3 and leaves every task as it was.
TEST_F(LocalDownload, ARequestActsOnlyOnTheTaskTheUserChose)
{
    std::string url = serve("/slow/one.bin", 400000);
    ASSERT_NO_FATAL_FAILURE(startEngine());
    uint32_t first = createByUrl("one.bin", url, 400000);
    uint32_t second = createByUrl("two.bin", serve("/slow/two.bin", 400000), 400000);
    ASSERT_TRUE(local().getLocalFileList().isNull());
    ASSERT_EQ(positionOf(second), 0);

    using Request = void (NBLogicLocal::*)(const fnd::Value &);
    const struct {
        const char *what;
        Request request;
        const char *reply;
        fnd::Array argument;
        int64_t code;
        const char *text;
    } rows[] = {
        {"pause, no argument",
         &NBLogicLocal::reqPauseLocalFile,
         "rspPauseLocalFile:",
         {},
         -1,
         "参数太少"},
        {"pause past the end",
         &NBLogicLocal::reqPauseLocalFile,
         "rspPauseLocalFile:",
         {fnd::Value(2)},
         -3,
         "没有找到该节点"},
        {"pause, another task there",
         &NBLogicLocal::reqPauseLocalFile,
         "rspPauseLocalFile:",
         {fnd::Value(0), fnd::Value(uint64_t{first})},
         -3,
         "没有找到该节点"},
        {"resume, another task there",
         &NBLogicLocal::reqResumeLocalFile,
         "rspResumeLocalFile:",
         {fnd::Value(1), fnd::Value(uint64_t{second})},
         -3,
         "没有找到该节点"},
        {"remove past the end",
         &NBLogicLocal::reqRemoveLocalFile,
         "rspRemoveLocalFile:",
         {fnd::Value(7)},
         -3,
         "没有找到该文件。"},
        {"remove, another task there",
         &NBLogicLocal::reqRemoveLocalFile,
         "rspRemoveLocalFile:",
         {fnd::Value(1), fnd::Value(uint64_t{second})},
         -3,
         "没有找到该文件。"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        heard.clear();
        (local().*row.request)(fnd::Value(row.argument));
        ASSERT_EQ(heardOf(row.reply).size(), 1u);
        fnd::Value error = heardOf(row.reply)[0];
        EXPECT_EQ(code(error), row.code);
        EXPECT_EQ(NBError::nbDescription(error), std::string(row.text));
    }
    settle();
    EXPECT_NE(info(first).state, GQM_TASK_PAUSED);
    EXPECT_NE(info(second).state, GQM_TASK_PAUSED);
    uint32_t count = 0;
    EXPECT_EQ(gqm_get_all_task_ids(nullptr, &count), GQM_ERR_BUFFER_SMALL);
    EXPECT_EQ(count, 2u);

    // With an empty list every request answers that there is no such task.
    records().marTaskList->clear();
    heard.clear();
    local().reqPauseLocalFile(fnd::Value(fnd::Array{fnd::Value(0)}));
    local().reqRemoveLocalFile(fnd::Value(fnd::Array{fnd::Value(0)}));
    EXPECT_EQ(code(heardOf("rspPauseLocalFile:").at(0)), -3);
    EXPECT_EQ(code(heardOf("rspRemoveLocalFile:").at(0)), -3);
}

// With one running slot: a pause of all remembers the running task and the
// waiting one, and each pause is confirmed; a resume of all gives the slot
// back to the task that had it.
TEST_F(LocalDownload, ResumingAllGivesTheRunningSlotBackFirst)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());
    local().setDownloadEngineTaskNum(1);
    ASSERT_EQ(local().getDownloadEngineTaskNum(), 1u);
    uint32_t first = createByUrl("one.bin", serve("/slow/one.bin", 400000), 400000);
    uint32_t second = createByUrl("two.bin", serve("/slow/two.bin", 400000), 400000);
    ASSERT_TRUE(waitState(first, GQM_TASK_RUNNING));
    ASSERT_EQ(info(second).state, GQM_TASK_WAITING);
    ASSERT_TRUE(local().getLocalFileList().isNull());

    EXPECT_TRUE(local().pasueAllRunningTask().isNull());
    EXPECT_EQ(local().runningTaskIds, std::vector<uint32_t>{first});
    EXPECT_EQ(local().waittingTaskIds, std::vector<uint32_t>{second});
    ASSERT_TRUE(waitState(first, GQM_TASK_PAUSED));
    ASSERT_TRUE(waitState(second, GQM_TASK_PAUSED));
    ASSERT_TRUE(waitHeard("rspPauseLocalFile:", 2));
    for (const fnd::Value &reply : heardOf("rspPauseLocalFile:"))
        EXPECT_TRUE(reply.isNull());

    EXPECT_TRUE(local().resumeAllRunningTask().isNull());
    EXPECT_TRUE(local().runningTaskIds.empty() && local().waittingTaskIds.empty());
    ASSERT_TRUE(waitState(first, GQM_TASK_RUNNING));
    EXPECT_EQ(info(second).state, GQM_TASK_WAITING);
    local().setDownloadEngineTaskNum(3);
}

// The offline logic's torrent fetch holds local downloads at the smallest
// limit and lifts it after, while a task runs; the engine keeps the value.
TEST_F(LocalDownload, StopAndResumeLeaveTheEnginesSavedDownloadLimit)
{
    ASSERT_NO_FATAL_FAILURE(startEngine());
    uint32_t id = createByUrl("one.bin", serve("/slow/one.bin", 400000), 400000);
    ASSERT_TRUE(waitState(id, GQM_TASK_RUNNING));
    auto limit = [] {
        int32_t value = 0;
        em_settings_get_int_item("system.download_limit_speed", &value);
        return value;
    };
    local().stopLocalDownload();
    EXPECT_TRUE(turn_main_loop_until([&] { return limit() == 1; }));
    local().resumeLocalDownload();
    EXPECT_TRUE(turn_main_loop_until([&] { return limit() == -1; }));
}

} // namespace
