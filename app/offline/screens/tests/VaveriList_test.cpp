// The offline task list screen on the headless tree with the real offline
// logic and no engine: the rows' texts and icons, the filters and the
// search, the list replies (space text, busy engine, load failures), the
// row menus by state, the rights check of a renewal and the one-task
// refresh under a search.
#include "offline_screens_fixture.h"

#include "NBExtensions.h"
#include "NBGuideViewController.h"
#include "QZActivityIndicatorView.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"

namespace
{

using appuitest::expectHintArrowOn;
using appuitest::expectListClearOfTheFindButton;
using offlinescreenstest::OfflineScreens;
using VaveriList = OfflineScreens;

// The offline overlay's hints have fixed places: each arrow drawn in a
// hint's picture ends on the button the hint names, and a tap there
// reaches it.
TEST_F(VaveriList, HintArrowsEndOnTheVideoFilterAndTheSearch)
{
    VaveriViewController &screen = showList();
    ui::View &main = *layer->rootVC->view();
    struct Case {
        size_t hint;
        ui::Point tip; // in the picture
        ui::ViewPtr target;
    } cases[] = {{3, {281, 42}, screen.videoActionButton},
                 {4, {168, 40}, ui::Driver(screen.view()).findByText("搜索")}};
    for (const Case &c : cases)
        expectHintArrowOn(c.hint, c.tip, c.target, main);
}

// The main screen's find-resource button lies over the bar, not over a row.
TEST_F(VaveriList, TheFindButtonCoversNoRow)
{
    addTask("a.mp4", 2);
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    screen.tableView()->reloadData();
    expectListClearOfTheFindButton(*layer->rootVC, *screen.tableView());
}

// The offline screen hears when its tab shows and hides: a row menu left
// open closes when another tab is chosen, and a user who is not a member
// and has no offline space sees why the list is empty each time the tab
// comes into view.
TEST_F(VaveriList, TheTabsTellTheScreenThatClosesItsMenuAndShowsTheNoSpaceNotice)
{
    addTask("a.txt", 1, VaveriTaskStateFinished);
    data().userData->bVip = true;
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    auto notice = screen.userInvalidView.lock();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isHidden());
    driver().tap(*cellAt(0)->moreActionBotton);
    wait(1);
    auto menu = screen.selectionMenu.lock();
    ASSERT_TRUE(menu);
    driver().tap(*layer->rootVC->walkboxBtn);
    wait(1);
    EXPECT_FALSE(menu->superview()) << "the menu closed with its tab";
    EXPECT_FALSE(screen.selectionMenu.lock());

    data().userData->bVip = false;
    offline().ullVaveriTotalSpace = 0;
    driver().tap(*layer->rootVC->vaveriBtn);
    wait(1);
    EXPECT_TRUE(notice->isHidden()) << "never behind rows";
    offline().marVaveriList->clear();
    screen.generateVisibleList();
    screen.tableView()->reloadData();
    EXPECT_FALSE(notice->isHidden()) << "the emptied list says why";
    EXPECT_TRUE(driver().findByText("您还没有离线空间，开通会员即可使用离线下载"));
    data().userData->bVip = true;
    driver().tap(*layer->rootVC->walkboxBtn);
    driver().tap(*layer->rootVC->vaveriBtn);
    wait(1);
    EXPECT_TRUE(notice->isHidden()) << "a member's list shows again";
}

TEST_F(VaveriList, RowsShowTheStateTextSizeAndIcon)
{
    struct Case {
        int32_t state, fileType, taskType;
        uint64_t size;
        const char *status, *size_text, *icon;
        bool more;
    } cases[] = {
        {VaveriTaskStateWaiting, 1, 1, 999, "云端等待下载", "999B", "walkbox_filetype_txt", true},
        {VaveriTaskStateDownloading, 4, 1, 1536, "云端下载中", "1.50K", "walkbox_filetype_pic",
         true},
        {VaveriTaskStatePaused, 6, 1, 0, "云端暂停中", "0B", "walkbox_filetype_music", true},
        {VaveriTaskStateFinished, 7, 1, 1572864, "保留3天", "1.50M", "walkbox_filetype_mov", true},
        {VaveriTaskStateFailed, 10, 1, 1, "云端下载失败", "1B", "walkbox_filetype_pdf", true},
        {VaveriTaskStateExpired, 20, 1, 1, "已过期", "1B", "walkbox_filetype_app", true},
        {VaveriTaskStateDeleted, 999, 1, 1, "云端已删除", "1B", "walkbox_filetype_unknow", true},
        {VaveriTaskStateFinished, 7, kVaveriBtTaskType, 1, "保留3天", "1B",
         "walkbox_filetype_btfolder", true},
        {0, 21, 1, 1, nullptr, "1B", "walkbox_filetype_unknow", true},
    };
    for (const Case &c : cases)
        addTask("task", c.fileType, c.state, c.size, c.taskType);
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        auto cell = cellAt(static_cast<int>(i));
        ASSERT_TRUE(cell);
        if (cases[i].status) { // another state leaves the label as it was
            EXPECT_EQ(cell->taskStatusLable->text(), cases[i].status);
        }
        EXPECT_EQ(cell->fileSizeLable->text(), cases[i].size_text);
        ASSERT_TRUE(cell->fileTypeImage->image());
        EXPECT_EQ(cell->fileTypeImage->image()->name(), cases[i].icon);
        EXPECT_EQ(cell->fileNameLable->text(), "task");
    }
}

TEST_F(VaveriList, NamesLoseThePageTitleStringsWhileTheSwitchIsOn)
{
    addTask("[电影天堂www.dytt.com]Film.mkv", 7);
    data().appData->marWebStringToFilter = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"[电影天堂www.dytt.com]"});
    VaveriViewController &screen = showList();
    data().appData->bWebStringFilterEnable = false;
    screen.generateVisibleList();
    EXPECT_EQ(cellAt(0)->fileNameLable->text(), "[电影天堂www.dytt.com]Film.mkv");
    data().appData->bWebStringFilterEnable = true;
    post("reloadDataByFilterWebName");
    EXPECT_EQ(cellAt(0)->fileNameLable->text(), "Film.mkv");
}

TEST_F(VaveriList, TheVideoFilterNeverListsABtTask)
{
    addTask("clip.mp4", 7);
    addTask("bundle", 7, VaveriTaskStateFinished, 10, kVaveriBtTaskType);
    addTask("notes.txt", 1);
    addTask("movie.flv", 8);
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    EXPECT_EQ(visibleNames(),
              (std::vector<std::string>{"clip.mp4", "bundle", "notes.txt", "movie.flv"}));
    driver().tap(*screen.videoActionButton);
    EXPECT_EQ(visibleNames(), (std::vector<std::string>{"clip.mp4"}));
    EXPECT_EQ(screen.vaveriTableView->rowHeight(), kVaveriVideoCellHeight);
    auto cell = cellAt(0);
    ASSERT_TRUE(cell);
    EXPECT_STREQ(cell->className(), "VaveriTableViewVideoCell");
    EXPECT_EQ(cell->fileTypeImage->image()->name(), "local_filetype_movie");
    driver().tap(*screen.allButton);
    EXPECT_EQ(screen.vaveriTableView->rowHeight(), kVaveriCellHeight);
    EXPECT_EQ(visibleNames().size(), 4u);
}

// Every keystroke narrows the rows, ignoring case and accents; the empty
// notice belongs to an empty whole list, never to a search without hits.
TEST_F(VaveriList, TheSearchNarrowsAtEveryKeystroke)
{
    addTask("Café Live.mp4", 7);
    addTask("CAFE menu.txt", 1);
    addTask("report.pdf", 9);
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    driver().tap(*driver().findByText("搜索"));
    wait(VaveriViewController::kSearchSlide + 0.1);
    ASSERT_TRUE(screen.searchingTextField->isFirstResponder());
    EXPECT_EQ(screen.searchingView->frame().origin.x, 0);

    const std::pair<const char *, std::vector<std::string>> steps[] = {
        {"c", {"Café Live.mp4", "CAFE menu.txt"}},
        {"a", {"Café Live.mp4", "CAFE menu.txt"}},
        {"f", {"Café Live.mp4", "CAFE menu.txt"}},
        {"é", {"Café Live.mp4", "CAFE menu.txt"}},
        {" l", {"Café Live.mp4"}},
        {"x", {}},
    };
    for (const auto &[typed, names] : steps) {
        SCOPED_TRACE(typed);
        ASSERT_TRUE(driver().type(typed));
        EXPECT_EQ(visibleNames(), names);
    }
    EXPECT_EQ(screen.vaveriTableView->tableHeaderView(), nullptr) << "no notice for a search";

    // Emptying the field shows the whole list again.
    screen.searchingTextField->setText("");
    screen.searchingTextField->sendActionsForControlEvents(ui::ControlEventEditingChanged);
    EXPECT_EQ(visibleNames().size(), 3u);

    driver().tap(*screen.searchCancelButton);
    wait(VaveriViewController::kSearchSlide + 0.1);
    EXPECT_FALSE(screen.strCurrentKeyWord);
    EXPECT_EQ(screen.searchingView->frame().origin.x, screen.view()->bounds().width());

    offline().marVaveriList->clear();
    screen.generateVisibleList();
    ASSERT_TRUE(screen.vaveriTableView->tableHeaderView());
}

TEST_F(VaveriList, ListRepliesSetTheSpaceIgnoreABusyEngineAndShowOneFailedView)
{
    addTask("a.mp4", 7);
    // No space yet: the first fetch is answered at once, without the engine.
    offline().ullVaveriTotalSpace = 0;
    VaveriViewController &screen = showList();
    offline().ullVaveriUsedSpace = 1610612736; // 1.5 GiB
    offline().ullVaveriTotalSpace = 10737418240;
    post("rspRefreshVaveri:");
    EXPECT_EQ(screen.refreshHeaderView()->strCurrentSpaceSize(), "1.5G/10.0G");
    EXPECT_EQ(visibleNames().size(), 1u);

    // Busy: nothing changes, not even the rows.
    auto rows = [&] { return screen.vaveriTableView->numberOfRowsInSection(0); };
    addTask("b.mp4", 7);
    post("rspRefreshVaveri:", fnd::Value(fnd::Error{kNBGqmErrorDomain, 102403, "busy"}));
    EXPECT_EQ(rows(), 1);
    EXPECT_FALSE(driver().findByClass("LoadFailedView"));

    for (int i = 0; i < 2; i++)
        post("rspRefreshVaveri:", fnd::Value(fnd::Error{kNBGqmErrorDomain, 102401, "failed"}));
    EXPECT_EQ(driver().findAllByClass("LoadFailedView").size(), 1u);
    EXPECT_EQ(rows(), 1) << "the rows keep what they showed";

    // The retry removes it and fetches again (answered at once: a user
    // without offline space has no list to fetch).
    offline().ullVaveriTotalSpace = 0;
    wait(1);
    screen.reloadAction();
    wait(1);
    EXPECT_FALSE(driver().findByClass("LoadFailedView"));
    EXPECT_EQ(rows(), 2);
}

TEST_F(VaveriList, RowMenusFollowTheState)
{
    struct Case {
        int32_t state, taskType;
        std::vector<std::string> titles;
    } cases[] = {
        {VaveriTaskStateWaiting, 1, {"删除"}},
        {VaveriTaskStateDownloading, 1, {"删除"}},
        {VaveriTaskStatePaused, 1, {"删除"}},
        {VaveriTaskStateFinished, 1, {"下载到本地", "续期", "删除"}},
        {VaveriTaskStateFinished, kVaveriBtTaskType, {"续期", "删除"}},
        {VaveriTaskStateFailed, 1, {"重新下载", "删除"}},
        {VaveriTaskStateExpired, 1, {"重新下载", "删除"}},
        {VaveriTaskStateDeleted, 1, {}},
    };
    for (const Case &c : cases)
        addTask("t", 1, c.state, 10, c.taskType);
    showList().generateVisibleList();
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(menuTitles(static_cast<int>(i)), cases[i].titles);
    }
}

TEST_F(VaveriList, ARenewalWithoutTheRightAsksNothingOfTheLogic)
{
    addTask("a.mp4", 7);
    offline().ullVaveriUsedSpace = 9ull << 30;
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    int delays = 0;
    fnd::NotificationCenter::defaultCenter().addObserver(
        &delays, "rspDelayVaveriTask:", [&](const fnd::Notification &) { delays++; });
    screen.renewalAction(cellAt(0)->moreActionBotton.get());
    wait(1);
    fnd::NotificationCenter::defaultCenter().removeObserver(&delays);
    ASSERT_TRUE(currentBox());
    EXPECT_EQ(currentBox()->message(), "您的离线空间已满，请清理后重试。");
    EXPECT_EQ(currentBox()->title(), "续期失败");
    EXPECT_EQ(delays, 0);
    EXPECT_FALSE(screen.loadingSuperView->isUserInteractionEnabled());
}

// The one-task refresh names a whole-list index: the row showing that task
// is reloaded, wherever the search put it.
TEST_F(VaveriList, TheOneTaskRefreshReloadsTheRowShowingThatTask)
{
    addTask("alpha.mp4", 7, VaveriTaskStateDownloading);
    auto beta = addTask("beta.mp4", 7, VaveriTaskStateDownloading);
    VaveriViewController &screen = showList();
    screen.strCurrentKeyWord = std::string("beta");
    screen.generateVisibleList();
    ASSERT_EQ(visibleNames(), std::vector<std::string>{"beta.mp4"});
    beta->uTaskState = VaveriTaskStateFinished;
    post("rspRefreshOneTask:", fnd::Value(int64_t{1}));
    EXPECT_EQ(cellAt(0)->taskStatusLable->text(), "保留3天");
    // A task that no row shows reloads nothing.
    post("rspRefreshOneTask:", fnd::Value(int64_t{0}));
    post("rspRefreshOneTask:", fnd::Value(int64_t{7}));
    EXPECT_EQ(cellAt(0)->taskStatusLable->text(), "保留3天");
}

TEST_F(VaveriList, LeavingTheScreenRemovesTheMenu)
{
    addTask("a.mp4", 7);
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    driver().tap(*cellAt(0)->moreActionBotton);
    wait(1);
    auto menu = screen.selectionMenu.lock();
    ASSERT_TRUE(menu);
    screen.viewWillDisappear(false);
    EXPECT_FALSE(menu->superview());
    EXPECT_FALSE(screen.selectionMenu.lock());
}

// Replies of the row actions, by code; a re-download's pending pair ends
// with its delete's failure or its create's answer, so that a later delete
// of another task never creates it.
TEST_F(VaveriList, ActionRepliesByCodeAndTheEndOfAPendingRedownload)
{
    VaveriViewController &screen = showList();
    auto error = [](int64_t code) { return fnd::Value(fnd::Error{kNBGqmErrorDomain, code, "x"}); };
    using Handler = void (VaveriViewController::*)(const fnd::Value &);
    const std::tuple<Handler, int64_t, const char *> cases[] = {
        {&VaveriViewController::rspCreatVaveriTask, 102409, "离线任务已存在"},
        {&VaveriViewController::rspCreatVaveriTask, 107538, "您的离线空间已满，请清理后重试"},
        {&VaveriViewController::rspCreatVaveriTask, -19, "您的离线空间已满，请清理后重试"},
        {&VaveriViewController::rspCreatVaveriTask, 11, "获取资源种子失败"},
        {&VaveriViewController::rspCreatVaveriTask, -15, "获取资源种子失败"},
        {&VaveriViewController::rspReCreateVaveritask, -1, "请求超时"},
        {&VaveriViewController::rspReCreateVaveritask, 102403, ""},
        {&VaveriViewController::rspReCreateVaveritask, 102409, "离线任务已存在"},
        {&VaveriViewController::rspReCreateVaveritask, 107538, "您的离线空间已满，请清理后重试"},
        {&VaveriViewController::rspReCreateVaveritask, 11, "获取资源种子失败"},
        {&VaveriViewController::rspReCreateVaveritask, 77, "创建离线任务失败"},
        {&VaveriViewController::rspDelayVaveriTask, 77, "续期失败，请重试"},
        {&VaveriViewController::rspDelayVaveriTask, -1, "请求超时"},
        {&VaveriViewController::rspDeleteVaveriTask, -1, "请求超时"},
        {&VaveriViewController::rspDeleteVaveriTask, 5, "删除文件失败，请重试"},
    };
    for (const auto &[handler, code, text] : cases) {
        SCOPED_TRACE(code);
        screen.strRedownloadTaskName = "a.mp4";
        screen.strRedownloadTaskUrl = "http://src.test/a.mp4";
        (screen.*handler)(error(code));
        EXPECT_EQ(boxText(), text);
        EXPECT_FALSE(screen.loadingSuperView->isUserInteractionEnabled());
        QZCommonKits::killCurrentMessageBox();
        if (handler == &VaveriViewController::rspCreatVaveriTask ||
            handler == &VaveriViewController::rspDeleteVaveriTask) {
            EXPECT_TRUE(screen.strRedownloadTaskName.empty());
        }
    }
}

} // namespace
