// The offline screens against the service simulator on loopback, with the
// real engine in a scratch home and a real login of the demo account
// through the account logic: the list fills with the service's tasks and
// its space, and with a search keyword on, each action reaches the task
// shown in the row, as the simulator's log names it.
#include "NBExtensions.h"
#include "NBLogicCenter.h"
#include "NBSelectionMenu.h"
#include "QZFoundation.h"
#include "VaveriViewController.h"
#include "offline_list_world.h"
#include "ui_driver.h"

namespace
{

class VaveriScreens : public OfflineListWorld
{
  protected:
    // The simulator with tasks tasks, the offline list on it with the demo
    // account logged in, and the list fetched.
    void launch(int tasks, const std::vector<std::string> &options = {})
    {
        ASSERT_NO_FATAL_FAILURE(launchOfflineList(tasks, options));
        // The login reply starts the list fetch; the list ends with the
        // expired tasks.
        ASSERT_TRUE(fnd::RunLoop::main().runUntil(
            [&] {
                return offline().bVaveriListComplete && !vaveri().isRefreshing() &&
                       list().arCurrentList && list().arCurrentList->size() == size_t(tasks) + 1;
            },
            60));
    }

    VaveriViewController &list()
    {
        return *std::dynamic_pointer_cast<VaveriViewController>(layer_->vaveriVC);
    }
    ui::Driver driver() { return ui::Driver(window_); }
    void settle(double seconds = 0.5)
    {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        fnd::RunLoop::main().runUntil([&] { return std::chrono::steady_clock::now() >= until; },
                                      seconds + 5);
    }
    std::shared_ptr<VaveriTableViewCell> cellAt(int row)
    {
        list().vaveriTableView->layoutIfNeeded();
        return std::dynamic_pointer_cast<VaveriTableViewCell>(
            list().vaveriTableView->cellForRowAtIndexPath({0, row}));
    }
    // Chooses title in the more menu of row.
    void menuAction(int row, const std::string &title)
    {
        auto cell = cellAt(row);
        ASSERT_TRUE(cell);
        driver().tap(*cell->moreActionBotton);
        settle(0.1);
        auto item = driver().findByText(title);
        ASSERT_TRUE(item) << title;
        driver().tap(*item);
        settle(0.4);
    }
    // The next simulator line of command cmd (its JSON), skipping others.
    std::string nextCommand(int cmd)
    {
        for (std::string line; !(line = sim_.read_line(20000)).empty();)
            if (line.find("\"cmd\": " + std::to_string(cmd) + ",") != std::string::npos)
                return line;
        return "";
    }
    // Types text into the search field, key by key.
    void search(const std::string &text)
    {
        list().searchAction();
        settle(VaveriViewController::kSearchSlide + 0.2);
        ASSERT_TRUE(list().searchingTextField->isFirstResponder());
        ASSERT_TRUE(driver().type(text));
    }
    static std::string boxText()
    {
        auto box = QZCommonKits::getCurrentMessageBox();
        if (!box || !box->isVisible())
            return "";
        return box->message().empty() ? box->title() : box->message();
    }
};

// The list's usage report, as the statistics server receives it, names the
// login as what fetched the list, and counts the list's tasks.
TEST_F(VaveriScreens, AfterALoginTheListShowsTheServicesTasksAndSpace)
{
    reportEvents_ = true;
    launch(5, {"--offline=--mixed-states"});
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> states;
    for (int row = 0; row < 6; row++)
        states.push_back(cellAt(row)->taskStatusLable->text());
    EXPECT_EQ(states, (std::vector<std::string>{"云端等待下载", "云端下载中", "保留7天",
                                                "云端下载失败", "云端暂停中", "已过期"}));
    EXPECT_EQ(cellAt(0)->fileNameLable->text(), "file 0.mp4");
    EXPECT_EQ(cellAt(0)->fileSizeLable->text(), QZString::qz_stringWithFileSize(4096 + 1000));
    EXPECT_EQ(list().refreshHeaderView()->strCurrentSpaceSize(),
              NBString::nb_stringWithFileSize(offline().ullVaveriUsedSpace) + "/" +
                  NBString::nb_stringWithFileSize(offline().ullVaveriTotalSpace));
    EXPECT_NE(offline().ullVaveriTotalSpace, 0u);
    EXPECT_FALSE(list().vaveriTableView->tableHeaderView()) << "no empty notice";

    auto report = reportFields("nb_ipad_vaveri_get_list");
    ASSERT_FALSE(report.empty()) << "no list report reached the statistics server";
    EXPECT_EQ(report["u5"], std::to_string(data().userData->ullUserId));
    EXPECT_EQ(report["u7"], "1");
    EXPECT_EQ(report["u8"], "0");
    EXPECT_EQ(report["u9"], std::to_string(offline().marNormalVaveriList->size()));
    EXPECT_EQ(report["u11"], std::to_string(offline().marOverdueVaveriList->size()));
    EXPECT_EQ(report["u13"], std::to_string(offline().ullVaveriTotalSpace));
    EXPECT_EQ(report["u14"], std::to_string(offline().ullVaveriUsedSpace));
    EXPECT_EQ(report["u15"], "1") << "Wi-Fi";
}

// With a keyword on, the row shows another task than the same position of
// the whole list: each action names the row's own task to the service.
TEST_F(VaveriScreens, WithAKeywordEachActionReachesTheRowsTask)
{
    launch(5);
    ASSERT_FALSE(HasFatalFailure());
    search("FILE 3");
    ASSERT_EQ(list().arCurrentList->size(), 1u);
    ASSERT_EQ(list().arCurrentList->front()->ullTaskId, 1003u);

    menuAction(0, "续期");
    std::string line = nextCommand(20);
    EXPECT_NE(line.find("\"task\": 1003"), std::string::npos) << line;
    ASSERT_TRUE(waitHeard("rspDelayVaveriTask:", 1, 30));
    EXPECT_TRUE(heard("rspDelayVaveriTask:")[0].payload.isNull());
    EXPECT_FALSE(list().loadingSuperView->isUserInteractionEnabled());

    menuAction(0, "删除");
    line = nextCommand(10);
    EXPECT_NE(line.find("\"task\": 1003"), std::string::npos) << line;
    ASSERT_TRUE(waitHeard("rspDeleteVaveriTask:", 1, 30));
    EXPECT_TRUE(heard("rspDeleteVaveriTask:")[0].payload.isNull());
    EXPECT_TRUE(list().arCurrentList->empty()) << "the search shows the list without it";
    EXPECT_EQ(offline().marVaveriList->size(), 5u);
}

// Re-downloading a failed task deletes it, then creates it again from its
// name and source link, and fetches the list again.
TEST_F(VaveriScreens, ARedownloadDeletesThenCreatesTheRowsTask)
{
    launch(5, {"--offline=--mixed-states"});
    ASSERT_FALSE(HasFatalFailure());
    search("file 3");
    ASSERT_EQ(list().arCurrentList->size(), 1u);
    ASSERT_EQ(list().arCurrentList->front()->uTaskState, VaveriTaskStateFailed);
    menuAction(0, "重新下载");
    EXPECT_NE(nextCommand(10).find("\"task\": 1003"), std::string::npos);
    const std::string create = nextCommand(12);
    EXPECT_NE(create.find("\"link\": \"http://src.test/file3.mp4\""), std::string::npos) << create;
    EXPECT_NE(create.find("\"name\": \"file 3.mp4\""), std::string::npos) << create;
    ASSERT_TRUE(waitHeard("rspCreatVaveriTask:", 1, 30));
    EXPECT_TRUE(heard("rspCreatVaveriTask:")[0].payload.isNull());
    EXPECT_TRUE(list().strRedownloadTaskName.empty()) << "the pending pair is over";
    // The list is fetched again: the new task on top.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(
        [&] { return heard("rspRefreshVaveri:").size() >= 2 && !vaveri().isRefreshing(); }, 30));
    EXPECT_EQ(offline().marVaveriList->front()->strTaskName.value_or(""), "file 3.mp4");
    EXPECT_NE(offline().marVaveriList->front()->ullTaskId, 1003u);
}

} // namespace
