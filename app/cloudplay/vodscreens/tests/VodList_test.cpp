// The cloud-play list screen on the headless kit, driven by the cloud-play
// logic's reply notifications: the error-to-message table of a video
// open, cancelling on the overlay, the footer past 30 items, the delete
// menu, the hand-off of a play to the file-open controller, whose
// player is a recording stand-in, the empty history's header, the
// load-failed view and the observers that reload the rows.
#include "FileOpenViewController.h"
#include "NBLogicVod.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBVodAddresses.h"
#include "NBVodEngine.h"
#include "NBVodScreens.h"
#include "NBVodSections.h"
#include "VodViewController.h"
#include "app_ui_fixture.h"

namespace
{

// An engine that takes every request and never answers.
class SilentEngine : public NBVodEngine
{
  public:
    // The callback is dropped without being called, so a play that is opened stays pending until
    // the test posts the reply notification itself.
    int getVodUrl(uint64_t, const uint8_t *, const uint8_t *,
                  std::function<void(const NBVodUrlAnswer &)>) override
    {
        return 0;
    }
    int queryShubByUrl(const std::string &, std::function<void(const NBVodIdentity &)>) override
    {
        return 0;
    }
    NBText cookie() override { return std::nullopt; }
    void keepalive() override {}
};

class VodList : public appuitest::AppUiTest
{
  protected:
    void SetUp() override
    {
        AppUiTest::SetUp();
        NBRegisterVodScreens();
        screen("PlayerViewController");
        // Replaces the engine before any row is tapped, so that an open sends no real request.
        center().vodLogic->setEngine(std::make_shared<SilentEngine>());
        data().userData->enumLoginState = NBLoginStateOnline;
        data().userData->strUsername = "demo";
        opener = std::static_pointer_cast<FileOpenViewController>(
            NBScreens::make("FileOpenViewController"));
        list = std::static_pointer_cast<VodViewController>(NBScreens::make("VodViewController"));
        // A plain controller hosts the list here. Tests that need the main screen switch the UI
        // layer to it themselves.
        root = std::make_shared<ui::ViewController>();
        root->view()->addSubview(list->view());
        window->setRootViewController(root);
        wait(1);
    }
    void TearDown() override
    {
        // The fixture's reference to the list goes before the base class takes down what the list
        // was built on.
        list.reset();
        NBScreens::registerScreen("PlayerViewController", nullptr);
        AppUiTest::TearDown();
    }
    NBLogicCenter &center() { return *NBSupportCore::shareSupportCore()->logicLayer; }

    // n history items played today, as the logic's page answer leaves them.
    void history(int n, int total)
    {
        // Replaces the whole list instead of appending, so each call describes all the rows held
        // so far. n is the number loaded and total the number the history is said to have;
        // history(30, 45) leaves 15 still to load.
        NBVodData &vod = *data().vodData;
        vod.marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(n);
        for (int i = 0; i < n; ++i) {
            auto item = std::make_shared<NBVodCellData>();
            item->strFileName = "video " + std::to_string(i) + ".mp4";
            item->strPlayTime = "2026-12-14 10:00:00";
            item->enumCellDataSection = VodAgeToday;
            // Item 0 has no length, so one list covers both the blank label and the formatted one.
            item->iVideoTime = i == 0 ? 0 : 3725;
            item->ullUrlHash = 100 + i;
            vod.marVodList->push_back(item);
        }
        vod.iTaskNum = total;
        // The index is rebuilt after the list is filled and before the notification, because the
        // notification makes the screen read both.
        NBVodUpdateListIndex(vod);
        NBNotificationCenter::postNotificationName("rspVodPlayList:", fnd::Value(),
                                                   center().vodLogic.get());
        wait(1);
    }
    void tapRow(int row)
    {
        // Calls the table's delegate method directly, without a touch, so nothing here exercises
        // hit testing or the row's highlight.
        list->didSelectRowAtIndexPath(*list->tableView(), ui::IndexPath{0, row});
    }
    static fnd::Value error(int64_t code)
    {
        // Open-video failures use this domain; the delete and history-page failures below are made
        // with kNBInterfaceErrorDomain instead.
        return NBError::errorWithDomain(kNBGqmErrorDomain, code, "x");
    }
    std::string boxTitle()
    {
        // With no box on screen this gives an empty string, so a comparison with a message fails
        // cleanly instead of dereferencing null.
        auto box = currentBox();
        return box ? box->title() : "";
    }

    std::shared_ptr<FileOpenViewController> opener;
    std::shared_ptr<VodViewController> list;
    ui::ViewControllerPtr root;
};

} // namespace

TEST_F(VodList, RowsShowNameAndLength)
{
    history(3, 3);
    // All three items carry VodAgeToday, so they fall into a single section and the row number
    // equals the item's index.
    ASSERT_EQ(list->numberOfSectionsInTableView(*list->tableView()), 1);
    auto cell = std::dynamic_pointer_cast<VodTableViewCell>(
        list->cellForRowAtIndexPath(*list->tableView(), ui::IndexPath{0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->fileNameLabel->text(), "video 1.mp4");
    // 3725 seconds is 1 * 3600 + 2 * 60 + 5, hence one hour, two minutes and five seconds, each
    // padded to two digits.
    EXPECT_EQ(cell->playedTimeRecordLabel->text(), "01:02:05");
    auto first = std::dynamic_pointer_cast<VodTableViewCell>(
        list->cellForRowAtIndexPath(*list->tableView(), ui::IndexPath{0, 0}));
    EXPECT_EQ(first->playedTimeRecordLabel->text(), "") << "no length for 0 seconds";
}

// The main screen's find-resource button lies over the bar, not over a row.
TEST_F(VodList, TheFindButtonCoversNoRow)
{
    layer->switchToRootViewController();
    wait(1);
    // The list's view is shown on the real main screen, since the fixture's plain root has no
    // find-resource button to compare against.
    layer->rootVC->switchToView(list->view());
    history(2, 2);
    appuitest::expectListClearOfTheFindButton(*layer->rootVC, *list->tableView());
}

TEST_F(VodList, ErrorToMessageTable)
{
    history(2, 2);
    // Several codes may share a message: -1 and -1001 both give 901, while 10 and -3 both give
    // 904.
    struct Case {
        int64_t code;
        int message;
    } cases[] = {{-1, 901}, {-1001, 901}, {3, 908}, {4, 909}, {33, 907}, {10, 904}, {-3, 904}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Every case needs its own tap, because the reply of the case before has hidden the
        // overlay and ended that open.
        tapRow(1);
        ASSERT_FALSE(list->loadingView->isHidden());
        EXPECT_EQ(list->loadingView->tag(), VodViewController::kTagOpeningVideo);
        NBNotificationCenter::postNotificationName("rspVodOpenVideo:", error(c.code), nullptr);
        EXPECT_TRUE(list->loadingView->isHidden());
        EXPECT_EQ(boxTitle(), NBMessageDescription::descriptionByCode(c.message));
        wait(1);
    }
    // Codes 1 and 2: the transcoding wait that the open left in the play
    // record.
    tapRow(1);
    // Set after the tap, in place of what a real open would have left. With the 24-hour flag off
    // the text names a remaining time, so only its fixed beginning is matched below; with the flag
    // on the whole sentence is fixed.
    data().playData->iTransWaitTime = 7200;
    data().playData->bTransWaitOver24Hours = false;
    NBNotificationCenter::postNotificationName("rspVodOpenVideo:", error(2), nullptr);
    EXPECT_NE(boxTitle().find("转码完成还需要"), std::string::npos);
    wait(1);
    tapRow(1);
    data().playData->bTransWaitOver24Hours = true;
    NBNotificationCenter::postNotificationName("rspVodOpenVideo:", error(1), nullptr);
    EXPECT_EQ(boxTitle(), "云端转码中，暂时无法打开。");
    EXPECT_TRUE(answer(currentBox(), 0)); // "确定"
}

TEST_F(VodList, CancelOnTheOverlay)
{
    history(2, 2);
    tapRow(0);
    ASSERT_FALSE(list->loadingView->isHidden());
    // Cancelling only asks at first. The box takes over the overlay's tag, and the overlay goes
    // away once button 1 is answered.
    list->cancelGesture();
    auto box = currentBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message(), "取消在线打开文件？");
    EXPECT_EQ(box->tag(), VodViewController::kTagOpeningVideo);
    ASSERT_TRUE(answer(box, 1)); // "是"
    EXPECT_TRUE(list->loadingView->isHidden());
    // The logic remembers the cancel, as the request itself may still be answered. The success
    // posted next stands for that late answer.
    EXPECT_TRUE(center().vodLogic->bUICanceled());
    // A late answer shows nothing and plays nothing.
    NBNotificationCenter::postNotificationName("rspVodOpenVideo:", fnd::Value(), nullptr);
    EXPECT_FALSE(currentBox());
    EXPECT_FALSE(root->presentedViewController());

    // During a delete (tag 0) the overlay offers no question.
    list->showLoadingVForOpenFile(VodViewController::kTagDeleting, "删除中");
    list->cancelGesture();
    // The check just above found no box left from the first question, so a box here could only
    // come from this second gesture.
    EXPECT_FALSE(currentBox());
}

TEST_F(VodList, SuccessHandsThePlayToTheFileOpener)
{
    history(2, 2);
    tapRow(1);
    // The silent engine fills in nothing, so the test writes the play record by hand before it
    // posts the success that makes the list use it.
    NBPlayData &play = *data().playData;
    play.strVideoName = "video 1.mp4";
    play.strNormalUrl = "http://cdn/n";
    play.strCookie = "c=1";
    // The player shows over the UI layer's main screen.
    NBCurrentUILayer() = layer;
    layer->switchToRootViewController();
    NBNotificationCenter::postNotificationName("rspVodOpenVideo:", fnd::Value(), nullptr);
    EXPECT_TRUE(list->loadingView->isHidden());
    ASSERT_TRUE(screens["PlayerViewController"]);
    EXPECT_EQ(layer->rootVC->presentedViewController(), screens["PlayerViewController"]);
    // Cleared as soon as the player has been checked, because this global would otherwise still
    // hold the layer after the test.
    NBCurrentUILayer().reset();
    EXPECT_EQ(play.movieType, MovieKindOnline);
    // The player's close records the position reached, once.
    play.fVideoCurrentTime = 42.9f;
    fnd::NotificationCenter::defaultCenter().postPayload("rspPlayerClose:", fnd::Value());
    // The position is cut to whole seconds, not rounded: 42.9 becomes 42, not 43.
    EXPECT_EQ(play.iVideoEndTime, 42);
}

TEST_F(VodList, FooterPastThirtyItems)
{
    // The footer needs more items than are loaded: it is on at 30 of 45 and 40 of 45, and off at
    // 45 of 45.
    history(30, 45);
    EXPECT_TRUE(list->bRrefreshFooterEnable());
    double before = list->tableView()->contentOffset().y;
    history(40, 45);
    EXPECT_TRUE(list->bRrefreshFooterEnable());
    wait(1);
    // After ten more rows the list has moved 70 from the offset read before they came, so a longer
    // page neither jumps to the top nor stays put.
    EXPECT_EQ(list->tableView()->contentOffset().y, before + 70);
    history(45, 45);
    EXPECT_FALSE(list->bRrefreshFooterEnable());
}

TEST_F(VodList, DeleteMenuOnTheRow)
{
    history(3, 3);
    // The cell is fetched straight from the data source, which does not put it in the table; it is
    // added by hand before its stretch button is used.
    auto cell = std::dynamic_pointer_cast<VodTableViewCell>(
        list->cellForRowAtIndexPath(*list->tableView(), ui::IndexPath{0, 2}));
    list->tableView()->addSubview(cell); // as shown
    list->vodTableViewCellStretchAction(*cell->stretchButton, ui::IndexPath{0, 2});
    // The list keeps only a weak reference to the menu, so the lock also proves that something
    // else is holding it on screen.
    auto menu = list->selectionMenu.lock();
    ASSERT_TRUE(menu);
    auto choice = std::dynamic_pointer_cast<ui::Button>(ui::Driver(menu).findByText("删除"));
    ASSERT_TRUE(choice);
    menu->selectAction(*choice);
    // (No API host here: the logic's own failure comes on a later turn.)
    EXPECT_FALSE(list->loadingView->isHidden());
    EXPECT_EQ(list->loadingView->tag(), VodViewController::kTagDeleting);
    // Posted before the loop gets another turn, so this failure is the one that hides the overlay.
    // Code 5 in this domain gives message 906.
    NBNotificationCenter::postNotificationName(
        "rspVodDeleteTask:", NBError::errorWithDomain(kNBInterfaceErrorDomain, 5, ""), nullptr);
    EXPECT_TRUE(list->loadingView->isHidden());
    EXPECT_EQ(boxTitle(), NBMessageDescription::descriptionByCode(906));
}

TEST_F(VodList, BtTaskOpensItsFilePanel)
{
    // The flag is changed after the rows are built. The items are held by shared pointer, so the
    // tap on row 1 sees the change without a reload.
    history(2, 2);
    (*data().vodData->marVodList)[1]->bIsBt = true;
    // A tap through the kit; the row keeps no highlight.
    auto row = list->tableView()->cellForRowAtIndexPath(ui::IndexPath{0, 1});
    ASSERT_TRUE(row);
    ui::Driver(window).tap(*row);
    EXPECT_FALSE(list->tableView()->indexPathForSelectedRow());
    EXPECT_EQ(list->loadingView->tag(), VodViewController::kTagOpeningBt);
    // The sub-file list must be in place before the reply is posted, since the panel takes its two
    // rows from it: row 0 a plain file, row 1 flagged as a BT task.
    NBVodData &vod = *data().vodData;
    vod.marSubFileList = nb_newList<std::shared_ptr<NBVodCellData>>(2);
    for (bool bt : {false, true}) {
        auto file = std::make_shared<NBVodCellData>();
        file->strFileName = bt ? "nested" : "f.mkv";
        file->bIsBt = bt;
        vod.marSubFileList->push_back(file);
    }
    NBNotificationCenter::postNotificationName("rspVodOpenBT:", fnd::Value(), nullptr);
    EXPECT_TRUE(list->loadingView->isHidden());
    auto panel = list->vodBTViewController;
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->titleLabel->text(), "video 1.mp4");
    // This is the index of the tapped task in the history list, not of a file inside the panel.
    EXPECT_EQ(panel->uBtFolderIndex, 1);
    EXPECT_EQ(panel->numberOfRowsInSection(*panel->tableView(), 0), 2);

    // A file flagged as a BT task opens nothing; a file opens with the
    // task's index and the BT flag.
    panel->didSelectRowAtIndexPath(*panel->tableView(), ui::IndexPath{0, 1});
    EXPECT_TRUE(panel->loadingView->isHidden());
    panel->didSelectRowAtIndexPath(*panel->tableView(), ui::IndexPath{0, 0});
    EXPECT_FALSE(panel->loadingView->isHidden());
    EXPECT_TRUE(data().playData->bIsBt);
    EXPECT_EQ(data().playData->strBtTaskName, "video 1.mp4");
    // With the panel open, its own overlay is the one hidden by the reply, and code 33 gives the
    // same message 907 as in the list.
    NBNotificationCenter::postNotificationName("rspVodOpenVideo:", error(33), nullptr);
    EXPECT_TRUE(panel->loadingView->isHidden());
    EXPECT_EQ(boxTitle(), NBMessageDescription::descriptionByCode(907));
    wait(1);
}

TEST_F(VodList, AnEmptyHistoryShowsItsHeaderWithTheSiteAndTheSettings)
{
    // The address is stored before the empty history arrives, so it is there when the header is
    // first shown.
    defaults().setObject(kNBVodWebSiteKey, fnd::Value(std::string("http://vod.site.test")));
    history(0, 0);
    auto header = list->tableView()->tableHeaderView();
    ASSERT_TRUE(header);
    auto site =
        std::dynamic_pointer_cast<ui::Control>(header->viewWithTag(VodViewController::kTagWebSite));
    ASSERT_TRUE(site);
    site->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    // Comparing the whole vector checks the address and also that one press opened exactly one
    // page.
    EXPECT_EQ(ui::Application::shared().openedURLs(),
              std::vector<std::string>{"http://vod.site.test"});

    // The settings panel, as the main screen's settings button opens it.
    screen("SettingViewController");
    // The settings button reaches the main screen through this global, so it is set before the
    // press and cleared after the checks.
    NBCurrentUILayer() = layer;
    layer->switchToRootViewController();
    auto setting =
        std::dynamic_pointer_cast<ui::Control>(header->viewWithTag(VodViewController::kTagSetting));
    ASSERT_TRUE(setting);
    setting->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    wait(1);
    ASSERT_TRUE(screens["SettingViewController"]);
    EXPECT_EQ(layer->settingVC, screens["SettingViewController"]);
    EXPECT_TRUE(layer->settingVC->view()->superview()) << "shown on the main screen";
    NBCurrentUILayer().reset();

    // The first item takes the header away.
    history(1, 1);
    EXPECT_FALSE(list->tableView()->tableHeaderView());
}

TEST_F(VodList, AFailedPageShowsTheLoadFailedViewUntilARetryOrALogout)
{
    history(2, 2);
    // Counts the direct subviews by class name, so a second view stacked on the first would show
    // up as 2.
    auto failedViews = [&] {
        size_t n = 0;
        for (const auto &v : list->view()->subviews())
            n += std::string(v->className()) == "LoadFailedView";
        return n;
    };
    auto fail = [&] {
        NBNotificationCenter::postNotificationName(
            "rspVodPlayList:", NBError::errorWithDomain(kNBInterfaceErrorDomain, -1001, ""),
            center().vodLogic.get());
        wait(1);
    };
    // Failing twice in a row must leave one view, not two, and must not empty the rows already
    // loaded.
    fail();
    fail();
    EXPECT_EQ(failedViews(), 1u);
    EXPECT_EQ(list->numberOfRowsInSection(*list->tableView(), 0), 2) << "the list shown stays";
    post("notificationLogoutSuccess");
    EXPECT_EQ(failedViews(), 0u);
    // The list's reference is weak, so a null lock shows that the view was destroyed and not
    // merely taken off the screen.
    EXPECT_FALSE(list->failedView.lock());

    // A retry without network keeps the view and says so.
    fail();
    // A fixed reachability of 0 stands for no network, so the retry stops at message 104 and the
    // view stays. The value 1 further down lets it through.
    NBSupportCore::shareSupportCore()->assistLayer =
        NBAssistLayer::create(std::make_shared<NBFixedReachability>(0));
    // Holding the button strongly lets the same control be pressed again once the network is back.
    auto reload = std::dynamic_pointer_cast<ui::Control>(
        list->failedView.lock()->viewWithTag(LoadFailedView::kReloadTag));
    ASSERT_TRUE(reload);
    reload->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(failedViews(), 1u);
    EXPECT_EQ(boxTitle(), NBMessageDescription::descriptionByCode(104));
    wait(1);
    // With the network back, the retry removes it and loads from the top.
    NBSupportCore::shareSupportCore()->assistLayer =
        NBAssistLayer::create(std::make_shared<NBFixedReachability>(1));
    // Cleared right before the second press, so the count of event 31 below covers this retry
    // alone and not the earlier loads.
    events.clear();
    reload->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(failedViews(), 0u);
    // (No API host here: that page fails again on a later turn.)
    wait(1);
    EXPECT_EQ(std::count(events.begin(), events.end(), 31), 1) << "one history page asked for";
}

TEST_F(VodList, TheNameFilterReloadsTheRows)
{
    history(1, 1);
    // Reads the cell on screen instead of asking the data source for a new one, so a changed name
    // proves that the rows were really reloaded. With no visible cell it gives "?", which matches
    // neither expected name.
    auto shownName = [&] {
        auto cells = list->tableView()->visibleCells();
        auto cell = cells.empty() ? nullptr : std::dynamic_pointer_cast<VodTableViewCell>(cells[0]);
        return cell ? cell->fileNameLabel->text() : std::string("?");
    };
    EXPECT_EQ(shownName(), "video 0.mp4");
    data().appData->bWebStringFilterEnable = true;
    data().appData->marWebStringToFilter = nb_newList<std::string>(1);
    // The filter text ends in a space. Taking "video " out of "video 0.mp4" leaves "0.mp4" with no
    // leading blank.
    data().appData->marWebStringToFilter->push_back("video ");
    // Changing the filter data alone redraws nothing; this notification is what makes the list
    // reload.
    post("reloadDataByFilterWebName");
    wait(1);
    EXPECT_EQ(shownName(), "0.mp4");
}
