// The local downloads screen on the UI layer's headless tree (virtual
// clock, real logic centre, local logic and download module, the engine
// started in a scratch home with no task of its own): rows in each state,
// taps that pause, resume or open, deletion with its confirmation, the
// mobile-network prompt, the space bar, the finish notification and the
// play position kept between plays. Records are put into the local record
// after the screen appears, as a list load would leave them; requests
// about them reach the real engine, which knows no such task and refuses.
#include <cairo.h>

#include <cmath>

#include "LocalViewController.h"
#include "NBLocalScreens.h"
#include "NBLogicApp.h"
#include "NBLogicLocal.h"
#include "NBMessageDescription.h"
#include "NBModularManager.h"
#include "NBScreenKit.h"
#include "QZActivityIndicatorView.h"
#include "app_ui_fixture.h"
#include "dt_scheduler.h"
#include "engine_task_list.h"
#include "file_open_recorder.h"
#include "fnd_dispatch.h"
#include "gqm_api.h"
#include "main_loop_wait.h"
#include "ov_net.h"
#include "ui_image.h"
#include "ui_window.h"

namespace
{

using appuitest::FileOpenRecorder;

class LocalScreen : public appuitest::AppUiTest
{
  protected:
    void SetUp() override
    {
        AppUiTest::SetUp();
        for (const char *key : {"FirstShowRootView", "FirstShowVaveriView", "FirstShowDetectView"})
            defaults().setObject(key, fnd::Value(false));
        NBRegisterLocalScreens();
        NBScreens::registerScreen("FileOpenViewController", [this] {
            fileOpen = std::make_shared<FileOpenRecorder>();
            return fileOpen;
        });
        startCore(1);
        const auto &core = NBSupportCore::shareSupportCore();
        core->modularManager = std::make_shared<NBModularManager>();
        NBCurrentUILayer() = layer;
        auto &app = *core->logicLayer->appLogic;
        app.setMachineIdPath(home.write("machine-id", "0123456789abcdef0123456789abcdef"));
        ASSERT_TRUE(app.initializeDownloadEngine().isNull());
        ASSERT_TRUE(wait_engine_task_list());
        ui::Application::shared().becomeActive();
    }
    void TearDown() override
    {
        wait_until([] { return fnd::dispatchGlobalBusy() == 0; });
        NBCurrentUILayer().reset();
        NBScreens::registerScreen("LocalViewController", nullptr);
        gqm_uninit();
        ov_uninit_network();
        NBSupportCore::shareSupportCore()->modularManager.reset();
        AppUiTest::TearDown();
    }

    LocalViewController &showList()
    {
        layer->switchToRootViewController();
        wait(1);
        layer->rootVC->localAction(nullptr);
        wait(1);
        return list();
    }
    LocalViewController &list()
    {
        return *std::dynamic_pointer_cast<LocalViewController>(layer->localVC);
    }
    NBLocalData &local() { return *data().localData; }

    std::shared_ptr<NBLocalCellData> addTask(const std::string &name, int32_t type, int32_t state,
                                             uint64_t size = 1000, uint64_t downloaded = 0)
    {
        auto record = std::make_shared<NBLocalCellData>();
        record->uTaskID = 500 + static_cast<uint32_t>(local().marTaskList->size());
        record->strTaskName = name;
        record->uTaskType = type;
        record->uTaskState = state;
        record->ullTaskFileSize = size;
        record->ullTaskDownloadedSize = downloaded;
        record->strTaskPath = home.path() + "/Documents/" + name;
        local().marTaskList->push_back(record);
        return record;
    }
    void reload() { list().reloadTableView(); }
    std::shared_ptr<LocalTableViewCell> cellAt(int row)
    {
        list().localTableView->layoutIfNeeded();
        return std::dynamic_pointer_cast<LocalTableViewCell>(
            list().localTableView->cellForRowAtIndexPath({0, row}));
    }
    ui::Driver driver() { return ui::Driver(window); }
    void tapRow(int row)
    {
        auto cell = cellAt(row);
        ASSERT_TRUE(cell);
        driver().tap(*cell->filenameLabel);
        wait(1);
    }
    // The framework message box's text ("" when none).
    static std::string boxText()
    {
        auto box = currentBox();
        if (!box)
            return "";
        return box->message().empty() ? box->title() : box->message();
    }
    bool busy() { return list().loadingSuperView->viewWithTag(kLoadingViewTag) != nullptr; }
    // Lets the logic's worker steps answer.
    void settle()
    {
        turn_main_loop_until([] { return fnd::dispatchGlobalBusy() == 0; });
        wait(1);
    }
    static constexpr int kLoadingViewTag = QZActivityIndicatorView::kLoadingViewTag;

    std::shared_ptr<FileOpenRecorder> fileOpen;
};

// The main screen's find-resource button lies over the bar, not over a row.
TEST_F(LocalScreen, TheFindButtonCoversNoRow)
{
    showList();
    addTask("a.mp4", 2, NBLocalTaskDownloading);
    reload();
    appuitest::expectListClearOfTheFindButton(*layer->rootVC, *list().localTableView);
}

TEST_F(LocalScreen, RowsShowEachStateWithoutDividingByAnUnknownSize)
{
    showList();
    EXPECT_FALSE(list().noFileView->isHidden()) << "an empty list shows the no-file view";
    const struct {
        const char *what;
        int32_t state;
        uint64_t size, downloaded;
        uint32_t speed, vaveriSpeed;
        bool vaveri;
        NBText reason;
        std::string progress, rate, stateIcon;
        bool bar, deleteShown;
    } rows[] = {
        {"waiting", NBLocalTaskWaiting, 2048000, 512000, 0, 0, false, std::nullopt, "1.95M - 25%",
         "等待下载", "local_task_state_waiting", true, true},
        {"downloading", NBLocalTaskDownloading, 1000000, 999999, 2048, 0, false, std::nullopt,
         "976.56K - 99%", "2.00K/s", "local_task_state_downloading", true, true},
        {"accelerated", NBLocalTaskDownloading, 1000, 500, 4096, 1024, true, std::nullopt,
         "0.98K - 50%", "4.00K/s(+1.00K/s)", "local_task_state_downloading", true, true},
        {"size not known yet", NBLocalTaskDownloading, 0, 300, 100, 0, false, std::nullopt,
         "0B - 0%", "100B/s", "local_task_state_downloading", true, true},
        {"paused", NBLocalTaskPaused, 1000, 100, 0, 0, false, std::nullopt, "0.98K - 10%", "",
         "local_task_state_pause", true, true},
        {"failed, disk full", NBLocalTaskFailed, 1000, 0, 0, 0, false, std::string("空间不足"),
         "空间不足,取回失败", "", "", false, true},
        {"failed", NBLocalTaskFailed, 1000, 0, 0, 0, false, std::nullopt, "取回失败", "", "", false,
         true},
        {"failed, refused by the service", NBLocalTaskFailed, 1000, 0, 0, 0, false,
         NBLocalTaskFill::failureReason(GQ_ERR_SERVICE_REFUSED),
         "服务拒绝访问，请重新登录后重新下载,取回失败", "", "", false, true},
        {"finished", NBLocalTaskFinished, 1000, 1000, 0, 0, false, std::nullopt, "0.98K", "", "",
         false, false},
    };
    for (const auto &row : rows) {
        auto record = addTask(row.what, 9, row.state, row.size, row.downloaded);
        record->uTaskDownloadSpeed = row.speed;
        record->uVaveriDownloadSpeed = row.vaveriSpeed;
        record->bIsVaveriTask = row.vaveri;
        record->strTaskFailedReason = row.reason;
    }
    reload();
    EXPECT_TRUE(list().noFileView->isHidden());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto &row = rows[i];
        SCOPED_TRACE(row.what);
        auto cell = cellAt(static_cast<int>(i));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->filenameLabel->text(), row.what);
        EXPECT_EQ(cell->progressLabel->text(), row.progress);
        EXPECT_LE(cell->progressLabel->sizeThatFits({1e4, 1e4}).width,
                  cell->progressLabel->frame().width())
            << "the text is cut";
        EXPECT_EQ(cell->rateLabel->isHidden() ? "" : cell->rateLabel->text(), row.rate);
        EXPECT_EQ(cell->taskStateImageView->isHidden()
                      ? ""
                      : cell->taskStateImageView->displayedImageName(),
                  row.stateIcon);
        EXPECT_EQ(!cell->progressBar->isHidden(), row.bar);
        EXPECT_EQ(!cell->deleteButton->isHidden(), row.deleteShown);
        EXPECT_EQ(!cell->moreActionButton->isHidden(), !row.deleteShown);
        EXPECT_EQ(cell->fileTypeImageView->displayedImageName(), "local_filetype_pdf");
    }
    // The filled part of the bar follows the whole percent.
    auto bar = cellAt(0)->progressBar;
    EXPECT_DOUBLE_EQ(bar->foregroundImageView->frame().width(), (bar->bounds().width() - 2) * 0.25);
    EXPECT_EQ(cellAt(3)->progressBar->foregroundImageView->frame().width(), 0);
}

TEST_F(LocalScreen, IconsByFileTypeAndSmallFinishedPicturesShowThemselves)
{
    const std::pair<int32_t, std::string> icons[] = {
        {1, "local_filetype_txt"},   {4, "local_filetype_pic"},    {6, "local_filetype_music"},
        {7, "local_filetype_movie"}, {12, "local_filetype_doc"},   {17, "local_filetype_zip"},
        {20, "local_filetype_app"},  {0, "local_filetype_unknow"}, {999, "local_filetype_unknow"}};
    for (const auto &[type, icon] : icons)
        EXPECT_EQ(LocalCellText::iconForFileType(type), icon) << type;

    showList();
    std::string picture = read_whole_file(NIMBRA_SOURCE_DIR "/app/resources/root_tips.png");
    auto small = addTask("small.png", 3, NBLocalTaskFinished, 10239, 10239);
    auto large = addTask("large.png", 3, NBLocalTaskFinished, 10240, 10240);
    // A file with a GCID has an image server's address until its own
    // thumbnail is made; a small picture still shows itself.
    auto addressed = addTask("addressed.png", 3, NBLocalTaskFinished, 10239, 10239);
    addressed->setStrThumPath("http://127.0.0.1:9/thumbnail/188/134");
    for (const auto &r : {small, large, addressed})
        ASSERT_TRUE(write_whole_file(*r->strTaskPath, picture));
    reload();
    EXPECT_TRUE(cellAt(0)->thumbImageView->displayedImage());
    EXPECT_FALSE(cellAt(1)->thumbImageView->displayedImage());
    EXPECT_EQ(cellAt(1)->fileTypeImageView->displayedImageName(), "local_filetype_pic");
    EXPECT_TRUE(cellAt(2)->thumbImageView->displayedImage());
}

// A picture far wider than the row's thumbnail frame fills the frame and is
// cut at its edges: the file name beside it and the row's left edge stay
// clear.
TEST_F(LocalScreen, AWidePictureStaysInsideItsThumbnailFrame)
{
    showList();
    auto wide = addTask("wide.png", 3, NBLocalTaskFinished, 5000, 5000);
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 600, 40);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(surface, wide->strTaskPath->c_str()),
              CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
    reload();
    auto cell = cellAt(0);
    ASSERT_TRUE(cell->thumbImageView->displayedImage());
    const ui::View &thumb = *cell->thumbImageView;
    const ui::Rect at = thumb.convertRectToView(thumb.bounds(), nullptr);
    ui::ImagePtr screen = ui::Window::renderScreen();
    ASSERT_TRUE(screen);
    const ui::Color red = ui::Color::rgba(1, 0, 0);
    auto isRed = [&](double x, double y) {
        ui::Color c = screen->pixelAt(int(x), int(y));
        return std::fabs(c.red - red.red) < 0.05 && c.green < 0.05 && c.blue < 0.05;
    };
    EXPECT_TRUE(isRed(at.midX(), at.midY())) << "the frame is filled";
    EXPECT_FALSE(isRed(at.maxX() + 6, at.midY())) << "nothing over the name";
    EXPECT_FALSE(isRed(at.minX() - 6, at.midY())) << "nothing past the row's left edge";
}

// A tap pauses a waiting or running task and resumes a paused or failed one
// behind the busy overlay; the engine's refusal shows the message of the
// request. A finished file opens; one whose file has gone shows an alert.
TEST_F(LocalScreen, ATapPausesResumesOrOpens)
{
    showList();
    addTask("waiting.pdf", 9, NBLocalTaskWaiting);
    addTask("failed.pdf", 9, NBLocalTaskFailed);
    auto gone = addTask("gone.pdf", 9, NBLocalTaskFinished);
    auto unknown = addTask("noext", 999, NBLocalTaskFinished);
    ASSERT_TRUE(write_whole_file(*unknown->strTaskPath, "x"));
    reload();

    const struct {
        int row;
        const char *message;
    } taps[] = {{0, "暂停下载失败，请重试"}, {1, "恢复下载失败，请重试"}};
    for (const auto &tap : taps) {
        SCOPED_TRACE(tap.row);
        // Selected without turning the main loop, which brings the worker's
        // answer.
        list().didSelectRowAtIndexPath(*list().localTableView, {0, tap.row});
        EXPECT_TRUE(busy());
        EXPECT_FALSE(layer->rootVC->leftControlView->isUserInteractionEnabled());
        settle();
        EXPECT_FALSE(busy());
        EXPECT_TRUE(layer->rootVC->leftControlView->isUserInteractionEnabled());
        EXPECT_EQ(boxText(), tap.message);
        answer(currentBox(), 0);
    }

    tapRow(2);
    auto alert = topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "该文件已不存在");
    answer(alert, 0);

    events.clear();
    tapRow(3);
    EXPECT_EQ(boxText(), "未知类型，无法打开");
    EXPECT_EQ(events, std::vector<int32_t>{10});
    EXPECT_EQ(data().reportData->lResult, -21);
    EXPECT_TRUE(fileOpen->calls.empty());
}

// A video opens at the whole second where its last play ended; a first play
// starts at 0.
TEST_F(LocalScreen, AVideoReopensAtTheLastWholeSecond)
{
    showList();
    auto film = addTask("film.mp4", 7, NBLocalTaskFinished, 5000, 5000);
    film->strCID = "CID";
    ASSERT_TRUE(write_whole_file(*film->strTaskPath, "video"));
    reload();
    for (int64_t expected : {int64_t{0}, int64_t{42}}) {
        SCOPED_TRACE(expected);
        fileOpen->calls.clear();
        tapRow(0);
        fnd::Value open = fileOpen->last("fileOpenWithStrURL:fileType:startTime:");
        ASSERT_TRUE(open.isArray());
        EXPECT_EQ(open[0].asString(), *film->strTaskPath);
        EXPECT_EQ(open[1].asInt(), 7);
        EXPECT_EQ(open[2].asInt(), expected);
        EXPECT_EQ(fileOpen->last("setStrFileName:").asString(), "film.mp4");
        EXPECT_EQ(data().playData->iVideoStartTime, expected);
        EXPECT_EQ(data().playData->iPlayType, 1);
        EXPECT_EQ(data().playData->strCid, std::string("CID"));
        data().playData->fVideoCurrentTime = 42.7f;
        post("rspPlayerClose:");
        EXPECT_EQ(list().openningTaskId, 0u);
    }
    EXPECT_EQ(defaults().objectForKey("localVideoRecorde")[std::to_string(film->uTaskID)].asInt(),
              42);
}

// Deleting asks first: an unfinished row from its delete button, a finished
// one from its row menu; the engine's refusal shows the removal message.
TEST_F(LocalScreen, DeletingAsksForConfirmationFirst)
{
    showList();
    addTask("running.pdf", 9, NBLocalTaskDownloading);
    addTask("done.pdf", 9, NBLocalTaskFinished);
    reload();

    driver().tap(*cellAt(0)->deleteButton);
    wait(1);
    auto box = currentBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title(), "确认删除？");
    EXPECT_EQ(box->tag(), LocalAlertDelete);
    answer(box, 0);
    EXPECT_FALSE(busy()) << "cancelled: nothing is removed";

    driver().tap(*cellAt(1)->moreActionButton);
    wait(1);
    auto menu = list().selectionMenu.lock();
    ASSERT_TRUE(menu);
    auto item = ui::Driver(window).findByText("删除");
    ASSERT_TRUE(item);
    driver().tap(*item);
    wait(1);
    box = currentBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title(), "确认删除？");
    events.clear();
    answer(box, 1);
    EXPECT_EQ(events, std::vector<int32_t>{11});
    EXPECT_EQ(data().reportData->iActionFileIndex, 1);
    settle();
    EXPECT_FALSE(busy());
    EXPECT_EQ(boxText(), "删除文件失败，请重试");
}

// Moving to the mobile network pauses every task and asks, only while tasks
// run.
TEST_F(LocalScreen, TheMobileNetworkPromptComesOnlyWhileTasksRun)
{
    showList();
    addTask("a.pdf", 9, NBLocalTaskDownloading);
    reload();
    post("networkStatusChanged:", fnd::Value(2));
    EXPECT_EQ(boxText(), "") << "nothing runs";
    local().marRunningTaskIndexList->push_back(0);
    post("networkStatusChanged:", fnd::Value(1));
    EXPECT_EQ(boxText(), "") << "Wi-Fi";
    post("networkStatusChanged:", fnd::Value(2));
    auto box = currentBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title(), "当前为3G网络，是否继续下载?");
    EXPECT_EQ(box->tag(), LocalAlertMobileNetwork);
    ASSERT_EQ(box->numberOfButtons(), 2);
}

TEST_F(LocalScreen, TheSpaceBarShowsFreeAndTotalSpace)
{
    LocalViewController &screen = showList();
    uint64_t free = 1ull << 30, total = 4ull << 30;
    screen.setDiskSpaceSource([&] { return std::pair{free, total}; });
    screen.updateSpaceView();
    EXPECT_EQ(screen.spaceLabel->text(), "剩余 1.0G / 总空间 4.0G");
    double track = screen.spaceProgressBackground->frame().width();
    EXPECT_DOUBLE_EQ(screen.spaceProgressForeground->frame().width(), track * 0.75);
    free = 0;
    total = 0;
    screen.updateSpaceView();
    EXPECT_EQ(screen.spaceLabel->text(), "剩余 0B / 总空间 0B");
    EXPECT_DOUBLE_EQ(screen.spaceProgressForeground->frame().width(), track * 0.75)
        << "a total of 0 leaves the bar as it was";
}

// A finish brings a local notification only while the application is not
// active.
TEST_F(LocalScreen, AFinishNotifiesOnlyInTheBackground)
{
    showList();
    addTask("song.mp3", 5, NBLocalTaskFinished);
    reload();
    auto &app = ui::Application::shared();
    post("downloadFinishedNotification:", fnd::Value(0));
    EXPECT_TRUE(app.firedLocalNotifications().empty());
    app.resignActive();
    app.enterBackground();
    post("downloadFinishedNotification:", fnd::Value(0));
    ASSERT_EQ(app.firedLocalNotifications().size(), 1u);
    EXPECT_EQ(app.firedLocalNotifications()[0].alertBody, "song.mp3 已下载完成，点击查看");
    EXPECT_EQ(app.firedLocalNotifications()[0].alertAction, "查看");
    EXPECT_TRUE(app.firedLocalNotifications()[0].hasAction);
}

// The main screen shows a tab by putting its view into the content area:
// the screen loads the engine's tasks as it comes in and stops the poll as
// it goes.
TEST_F(LocalScreen, ShowingTheTabLoadsTheTasksAndLeavingItStopsThePoll)
{
    std::string url = "http://127.0.0.1:9/notes.txt";
    GQM_CREATE_TASK create{};
    create.create_type = GQM_CREATE_URL;
    create.url = url.c_str();
    create.url_length = static_cast<uint32_t>(url.size());
    uint32_t id = 0;
    ASSERT_EQ(gqm_create_task(&create, &id), 0);
    LocalViewController &screen = showList();
    ASSERT_EQ(local().marTaskList->size(), 1u);
    EXPECT_EQ(local().marTaskList->front()->uTaskID, id);
    EXPECT_TRUE(screen.noFileView->isHidden());
    ASSERT_TRUE(cellAt(0));
    EXPECT_EQ(cellAt(0)->filenameLabel->text(), "notes.txt");

    auto download = NBSupportCore::modules().downloadModular();
    download->startQueryTimer();
    layer->rootVC->vodAction(nullptr);
    wait(1);
    EXPECT_FALSE(download->queryTimerRunning());
}

// While the engine reads its task store it answers the list's calls busy
// (held here by the flag its loader holds): the tab comes in at once with
// the rows it had and no message, and the list is asked for again from the
// main loop, which goes on turning (the window keeps drawing); the engine's
// list then comes in by itself. An engine busy past the wait's bound brings
// the failure message, the rows still shown.
TEST_F(LocalScreen, WhileTheEngineReadsItsStoreTheListComesFromTheRunLoop)
{
    struct EngineBusy {
        EngineBusy() { g_task_locked = 1; }
        ~EngineBusy() { end(); }
        void end() { g_task_locked = 0; }
    };
    auto create = [](const std::string &url) {
        GQM_CREATE_TASK create{};
        create.create_type = GQM_CREATE_URL;
        create.url = url.c_str();
        create.url_length = static_cast<uint32_t>(url.size());
        create.create_paused = 1;
        uint32_t id = 0;
        EXPECT_EQ(gqm_create_task(&create, &id), 0);
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (int row = 0; row < list().localTableView->numberOfRowsInSection(0); ++row)
            if (auto cell = cellAt(row))
                out.push_back(cell->filenameLabel->text());
        return out;
    };
    create("http://127.0.0.1:9/first.txt");
    showList();
    ASSERT_EQ(names(), std::vector<std::string>{"first.txt"});
    layer->rootVC->vodAction(nullptr);
    wait(1);
    create("http://127.0.0.1:9/second.txt");

    {
        EngineBusy busy;
        layer->rootVC->localAction(nullptr);
        wait(6);
        EXPECT_EQ(boxText(), "");
        EXPECT_EQ(names(), std::vector<std::string>{"first.txt"});
        busy.end();
        wait(NBLogicLocal::kListRetryInterval);
        EXPECT_EQ(names(), (std::vector<std::string>{"second.txt", "first.txt"}));
        EXPECT_EQ(boxText(), "");
    }

    layer->rootVC->vodAction(nullptr);
    wait(1);
    EngineBusy busy;
    layer->rootVC->localAction(nullptr);
    wait(NBLogicLocal::kListRetryInterval * NBLogicLocal::kListRetryLimit - 1);
    EXPECT_EQ(boxText(), "");
    wait(2);
    EXPECT_EQ(boxText(), "获取本地文件失败，请退出后重新登录");
    EXPECT_EQ(names(), (std::vector<std::string>{"second.txt", "first.txt"}));
}

} // namespace
