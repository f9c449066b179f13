// The cloud-box screen on the headless tree against the simulator's
// platform: the list with its failed uploads and the space in the header,
// the empty box, row menus, deleting, opening online (and cancelling it),
// downloads to the device with their messages, and where the full-name
// toast appears.
#include <regex>

#include "app_ui_fixture.h"
#include "walkbox_screens_world.h"

namespace
{

// Adds nothing to the shared fixture; the subclass only gives these tests a suite of their own.
// GoogleTest builds a new fixture object for each test, so files, faults and recorded replies are
// arranged anew in each one.
class WalkboxScreen : public WalkboxScreensWorld
{
};

TEST_F(WalkboxScreen, ListsFilesThenFailedUploadsAndTellsTheSpace)
{
    // The text is five bytes long, which is where the "5B" of the size label comes from. The entry
    // with status 3 is the one whose time label must read as a failed upload.
    addFile(R"({"name": "notes.txt", "text": "hello", "last_modified": 1700000300})");
    addFile(R"({"name": "guide.pdf", "media": "pdf", "last_modified": 1700000200})");
    addFile(R"({"name": "broken.avi", "text": "xx", "status": 3, "last_modified": 1700000100})");
    WalkboxViewController &screen = showList();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"notes.txt", "guide.pdf", "broken.avi"}));
    EXPECT_TRUE(screen.noFileView->isHidden());
    // The main screen's find-resource button lies over the bar, not a row.
    appuitest::expectListClearOfTheFindButton(*layer->rootVC, *screen.walkboxTableView);
    EXPECT_EQ(cellAt(0)->fileTypeImageView->displayedImageName(), "walkbox_filetype_txt");
    EXPECT_EQ(cellAt(1)->fileTypeImageView->displayedImageName(), "walkbox_filetype_pdf");
    EXPECT_EQ(cellAt(0)->fileSizeLabel->text(), "5B");
    EXPECT_NE(cellAt(1)->uploadTimeLabel->text(), "上传失败");
    EXPECT_EQ(cellAt(2)->uploadTimeLabel->text(), "上传失败");

    auto header = screen.refreshHeaderView();
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->spaceSizeLabel()->isHidden());
    // The expected text is built from the current record with the same formatting function, so the
    // check follows the used space the simulator reports instead of a fixed number.
    EXPECT_EQ(header->strCurrentSpaceSize(),
              NBString::nb_stringWithFileSize(boxData().ullCloudUsedSpace) + "/" +
                  NBString::nb_stringWithFileSize(kNBWalkboxTotalSpace));
    EXPECT_EQ(data().reportData->iActionPromoter, 0) << "a refresh by the user";

    // A list error shows the load-failed view; its retry fetches again.
    fault("/j/1/list", "\"http\"", "500", true);
    // The fault must be armed before this refresh and be used up by it: nothing lifts it before
    // the retry further down, which has to succeed.
    refresh();
    ASSERT_TRUE(screen.loadFailedView);
    EXPECT_EQ(screen.loadFailedView->superview(), screen.contentView);
    EXPECT_EQ(rowNames().size(), 3u) << "the list shown stays";
    // Replies are counted over the whole test, so the count is taken before the retry and the wait
    // is for one more. Counted afterwards, a reply that had already come in would pass for an old
    // one.
    size_t before = heard("rspGetWalkboxFileList:").size();
    screen.loadFailedView->reloadAction();
    ASSERT_TRUE(waitHeard("rspGetWalkboxFileList:", before + 1));
    EXPECT_FALSE(screen.loadFailedView);
}

TEST_F(WalkboxScreen, AnEmptyBoxShowsTheNoFileViewAndPullingItRefreshes)
{
    WalkboxViewController &screen = showList();
    EXPECT_FALSE(screen.noFileView->isHidden());
    // Added after the empty list was shown, so the new row can appear only if the pull really
    // fetches the list again.
    addFile(R"({"name": "new.txt", "text": "n"})");
    size_t before = heard("rspGetWalkboxFileList:").size();
    // The driver works in window coordinates, so the point inside the notice is converted first.
    // The drag begins on the notice itself, a scroll view of its own, and goes 300 points down.
    ui::Point top = screen.noFileView->convertPointToView({400, 100}, window.get());
    driver().drag(top, {top.x, top.y + 300});
    ASSERT_TRUE(waitHeard("rspGetWalkboxFileList:", before + 1));
    wait(1);
    EXPECT_TRUE(screen.noFileView->isHidden());
    EXPECT_EQ(rowNames(), std::vector<std::string>{"new.txt"});
}

// However the list is reloaded, the notice shows exactly while it is empty.
TEST_F(WalkboxScreen, TheNoFileViewFollowsTheRowsAtEveryReload)
{
    addFile(R"({"name": "a.txt", "text": "a"})");
    WalkboxViewController &screen = showList();
    ASSERT_EQ(rowNames(), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(screen.noFileView->isHidden());
    // A copy of the list, not a reference; otherwise clearing the shared list on the next line
    // would empty it too and there would be no rows to put back.
    auto kept = *boxData().marWalkboxList;
    boxData().marWalkboxList->clear();
    // Used here as a trigger for a reload. The list was changed in place, and the check follows
    // without a wait, so the screen has to update the notice while the notification is being
    // posted.
    fnd::NotificationCenter::defaultCenter().postNotification("notificationLogoutSuccess");
    EXPECT_FALSE(screen.noFileView->isHidden()) << "an emptied list says so";
    *boxData().marWalkboxList = kept;
    fnd::NotificationCenter::defaultCenter().postNotification("notificationLogoutSuccess");
    EXPECT_TRUE(screen.noFileView->isHidden()) << "never behind rows";
}

TEST_F(WalkboxScreen, RowMenusOfferWhatEachRowAllowsAndDeleteRemovesTheRow)
{
    addFile(R"({"name": "keep.txt", "text": "k", "last_modified": 1700000300})");
    addFile(R"({"name": "gone.jpg", "text": "gg", "status": 3, "last_modified": 1700000100})");
    WalkboxViewController &screen = showList();
    EXPECT_EQ(openMenu(0), (std::vector<std::string>{"下载到本地", "删除"}));
    // The first menu has to be gone before the next one opens. The screen holds it through a weak
    // pointer, so it is locked here while the menu is still up.
    screen.selectionMenu.lock()->dismissGesture();
    wait(1);
    EXPECT_EQ(openMenu(1), std::vector<std::string>{"删除"});

    // Cleared so that the comparison with {7} below sees just the events that the deletion adds.
    events_.clear();
    choose("删除");
    ASSERT_TRUE(waitHeard("rspRemoveWalkboxFile:"));
    wait(1);
    EXPECT_TRUE(only("rspRemoveWalkboxFile:").isNull());
    EXPECT_FALSE(busy(*screen.loadingSuperView));
    // The overlay takes touches while a file is being opened; once the deletion is over it must
    // let them through to the list again.
    EXPECT_FALSE(screen.loadingSuperView->isUserInteractionEnabled());
    EXPECT_EQ(rowNames(), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(events_, std::vector<int32_t>{7});
    // Looks at the simulator's own store: two files were added and one is left, so the file is
    // gone from the box and not merely from the table.
    EXPECT_EQ(simState()["files"].asArray().size(), 1u);

    // A refused removal says so and keeps the row.
    fault("/j/1/commit", "\"action\"", "105");
    openMenu(0);
    choose("删除");
    // The second removal reply of this test; the first was the successful one above.
    ASSERT_TRUE(waitHeard("rspRemoveWalkboxFile:", 2));
    wait(1);
    EXPECT_EQ(boxText(), "删除文件失败，请重试");
    EXPECT_EQ(rowNames(), std::vector<std::string>{"keep.txt"});

    // Without a network nothing is sent.
    closeBox();
    // Replaces the layer that reports reachability, for the third attempt. The reply count checked
    // at the end must stay at the two from the earlier attempts.
    NBSupportCore::shareSupportCore()->assistLayer =
        NBAssistLayer::create(std::make_shared<NBFixedReachability>(0));
    openMenu(0);
    choose("删除");
    EXPECT_EQ(boxText(), "无网络连接");
    EXPECT_EQ(heard("rspRemoveWalkboxFile:").size(), 2u);
}

TEST_F(WalkboxScreen, AnOpenedFileGoesToTheFileOpenerFromItsBufferedCopy)
{
    addFile(R"({"name": "guide.pdf", "media": "pdf"})");
    WalkboxViewController &screen = showList();
    events_.clear();
    // As a tap does: the row is selected, then the screen told.
    screen.walkboxTableView->selectRowAtIndexPath({0, 0}, false, ui::TableViewScrollPosition::None);
    screen.didSelectRowAtIndexPath(*screen.walkboxTableView, {0, 0});
    // Checked before the run loop is given time: the overlay must be up and the left controls
    // locked as soon as the tap is handled, and both are released after the reply.
    EXPECT_TRUE(busy(*screen.loadingSuperView));
    EXPECT_TRUE(screen.loadingSuperView->isUserInteractionEnabled());
    EXPECT_FALSE(layer->rootVC->leftControlView->isUserInteractionEnabled());
    ASSERT_TRUE(waitHeard("rspOpenWalkboxFile:"));
    wait(1);
    EXPECT_FALSE(busy(*screen.loadingSuperView));
    EXPECT_TRUE(layer->rootVC->leftControlView->isUserInteractionEnabled());
    EXPECT_EQ(events_.front(), 6);

    fnd::Value open = fileOpen->last("fileOpenWithStrURL:fileType:startTime:");
    ASSERT_TRUE(open.isArray());
    // The opener must get the path recorded in the buffer data, and the file must already be there
    // when it does: its first five bytes are read back and compared with the PDF signature.
    EXPECT_EQ(open[0].asString(), *data().bufferData->strBufferFilePath);
    EXPECT_EQ(readFile(open[0].asString()).substr(0, 5), "%PDF-");
    EXPECT_EQ(open[1].asInt(), data().bufferData->uFileType);
    EXPECT_EQ(open[2].asInt(), 0);
    EXPECT_EQ(fileOpen->last("setStrFileName:").asString(), "guide.pdf");
    EXPECT_EQ(fileOpen->last("setUllFileSize:").asUInt(),
              boxData().marWalkboxList->front()->ullFileSize);
    fnd::Value anchor = fileOpen->last("setRectOptionsView:");
    ASSERT_TRUE(anchor.isArray());
    EXPECT_EQ(anchor[0].asDouble(), 27);
    // The anchor follows the row: 22 points below the top of its frame, so a row starting at 100
    // would give 122.
    EXPECT_EQ(anchor[1].asDouble(), cellAt(0)->frame().origin.y + 22);
    // The opened row keeps no highlight.
    EXPECT_FALSE(screen.walkboxTableView->indexPathForSelectedRow());
    EXPECT_FALSE(cellAt(0)->isSelected());
}

// A reply for a row that has left the screen opens nothing.
TEST_F(WalkboxScreen, AFileWhoseRowScrolledAwayIsNotOpened)
{
    // Times fall by one second per file, from 1700000100 for f0 to 1700000087 for f13, so f0 is
    // the newest. Fourteen rows give the table enough length to scroll the first one away.
    for (int i = 0; i < 14; ++i)
        addFile(R"({"name": "f)" + std::to_string(i) + R"(.txt", "text": "t", "last_modified": )" +
                std::to_string(1700000100 - i) + "}");
    WalkboxViewController &screen = showList();
    screen.walkboxTableView->setContentOffset({0, 0});
    screen.didSelectRowAtIndexPath(*screen.walkboxTableView, {0, 0});
    // Thirteen row heights move row 0 above the visible part while its fetch is still pending. The
    // layout pass then makes the table give up that cell at once, which the assertion below
    // confirms before the reply is awaited.
    screen.walkboxTableView->setContentOffset({0, 13 * WalkboxTableViewCell::kHeight});
    screen.walkboxTableView->layoutIfNeeded();
    ASSERT_FALSE(screen.walkboxTableView->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(waitHeard("rspOpenWalkboxFile:"));
    wait(1);
    // A null payload means the fetch itself succeeded, so it is the missing row, not an error,
    // that keeps the opener from being called.
    EXPECT_TRUE(only("rspOpenWalkboxFile:").isNull());
    EXPECT_FALSE(busy(*screen.loadingSuperView));
    EXPECT_EQ(boxText(), "");
    EXPECT_TRUE(fileOpen->calls.empty());
}

// The size limit, the unknown type and a failed fetch: each its message, and
// only a file within the limit of a known type is asked for.
TEST_F(WalkboxScreen, FilesThatCannotOpenSayWhy)
{
    addFile(R"({"name": "a.txt", "text": "a"})");
    WalkboxViewController &screen = showList();
    // A reference into the shared list: the cases change size and type in place, so a one-byte
    // file can pose as one of 20 MiB. It holds because the loop never refreshes the list.
    auto &record = *boxData().marWalkboxList->front();
    // The first two rows pin the limit: 20971520 bytes, equal to kOpenOnlineLimit, still opens,
    // and 20971521 does not.
    const struct {
        const char *what;
        uint64_t size;
        int32_t type;
        bool fails;
        std::string message; // "" when it opens
    } cases[] = {
        {"exactly 20 MiB", 20971520, 1, false, ""},
        {"one byte more", 20971521, 1, false, "文件太大，建议取回本地后查看"},
        {"unknown type", 10, 0, false, "未知类型，无法打开"},
        {"fetch refused", 10, 1, true, "文件打开失败，请重试"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        closeBox();
        fileOpen->calls.clear();
        // Forgets the buffered paths of earlier cases, so that a case cannot be served from the
        // buffer and miss the request counted below.
        data().bufferData->dicBufferFilePath->clear();
        record.ullFileSize = c.size;
        record.iType = c.type;
        if (c.fails)
            fault("/files/", "\"http\"", "404", true);
        size_t fetches = simRequests("/files/").size();
        screen.didSelectRowAtIndexPath(*screen.walkboxTableView, {0, 0});
        settle();
        wait(1);
        EXPECT_EQ(boxText(), c.message);
        EXPECT_FALSE(busy(*screen.loadingSuperView));
        bool asked = simRequests("/files/").size() > fetches;
        // A request is expected when the file opens or when the fetch is what fails. For one byte
        // too many, the message is set and fails is false, so no request may go out.
        EXPECT_EQ(asked, c.message.empty() || c.fails);
        EXPECT_EQ(fileOpen->calls.empty(), !c.message.empty());
    }
}

// A tap on the busy overlay offers to cancel; "是" ends the open at once and
// nothing opens.
TEST_F(WalkboxScreen, AnOpenCanBeCancelledFromTheOverlay)
{
    addFile(R"({"name": "slow.txt", "text": "s"})");
    WalkboxViewController &screen = showList();
    // Keeps the open pending, so that the overlay is still up when it is tapped.
    boxData().marWalkboxList->front()->strURL = silentAddress();
    screen.didSelectRowAtIndexPath(*screen.walkboxTableView, {0, 0});
    driver().tap(*screen.loadingSuperView);
    auto box = QZCommonKits::getCurrentMessageBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message(), "取消在线打开文件？");
    EXPECT_EQ(box->title(), "提示");
    EXPECT_EQ(box->tag(), WalkboxViewController::kCancelOpenTag);
    ASSERT_EQ(box->numberOfButtons(), 2);
    // The question is in a window of its own, so it needs a driver for that window. Index 1 is the
    // confirming button.
    ui::Driver(box->window()).tap(*box->buttons()[1]);
    wait(1);
    EXPECT_FALSE(busy(*screen.loadingSuperView));
    EXPECT_TRUE(layer->rootVC->leftControlView->isUserInteractionEnabled());
    EXPECT_EQ(boxText(), "");
    // Cancelling is still reported as a reply, with error -11. The empty box text above shows that
    // the screen must not turn this error into a failure message.
    expectError(only("rspOpenWalkboxFile:"), kNBLogicErrorDomain, -11, "用户取消该操作");
    EXPECT_TRUE(fileOpen->calls.empty());
}

// A download becomes a local task and flies to the local tab; the same file
// again, a full disk and a record the engine cannot take say so instead.
TEST_F(WalkboxScreen, DownloadsBecomeLocalTasksOrSayWhyNot)
{
    // The helper's own fatal assertions end just the helper, so the macro is needed to stop the
    // test when the engine did not start.
    ASSERT_NO_FATAL_FAILURE(startEngine());
    addFile(R"({"name": "notes.txt", "text": "云盒里的一份笔记"})");
    WalkboxViewController &screen = showList();
    events_.clear();
    openMenu(0);
    // Looked at before the flight ends.
    driver().tap(*ui::Driver(screen.view()).findByText("下载到本地"));
    EXPECT_EQ(boxText(), "");
    EXPECT_EQ(events_, std::vector<int32_t>{9});
    // A reference to the live task list, so the size checks in the loop below see any task added
    // later.
    const auto &tasks = data().localData->marTaskList;
    ASSERT_TRUE(tasks);
    ASSERT_EQ(tasks->size(), 1u);
    EXPECT_EQ(tasks->front()->strTaskName, std::string("notes.txt"));
    // The row's copy is on its way to the local tab.
    auto flying = ui::Driver(layer->rootVC->view()).findAllByClass("WalkboxTableViewCell");
    // The table's own cells have the same class, so the copy is told apart by its parent: it hangs
    // directly under the root view.
    bool copied = false;
    for (const auto &v : flying)
        copied =
            copied || (v->superview() == layer->rootVC->view() &&
                       std::static_pointer_cast<WalkboxTableViewCell>(v)->fileNameLabel->text() ==
                           "notes.txt");
    EXPECT_TRUE(copied);
    // Waits slightly longer than the flight. The views found earlier are still held, so they can
    // be asked for their parent after landing.
    wait(RootViewController::kFlyDuration + 0.1);
    for (const auto &v : flying)
        EXPECT_FALSE(v->superview() == layer->rootVC->view()) << "landed";

    auto download = NBSupportCore::modules().downloadModular();
    auto &record = *boxData().marWalkboxList->front();
    // The order matters, since each case builds on the state left by the one before. The file is
    // already a local task in the second case too, so its expected message also shows that lack of
    // space is told ahead of the duplicate.
    const struct {
        const char *what;
        std::function<void()> arrange;
        std::string message;
    } cases[] = {
        {"the same file again", [] {}, "该文件已经下载到本地"},
        {"a full disk", [&] { download->setFreeDiskSpaceSource([] { return uint64_t{1}; }); },
         "本地空间不足，请清理后重试"},
        {"no address",
         [&] {
             // Drops the one-byte disk of the case before, whose message would otherwise come up
             // again. Then the record loses both its address and its cid.
             download->setFreeDiskSpaceSource(nullptr);
             record.strURL = std::nullopt;
             record.strCid = std::nullopt;
         },
         "下载失败，请重试"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        closeBox();
        c.arrange();
        openMenu(0);
        choose("下载到本地");
        EXPECT_EQ(boxText(), c.message);
        EXPECT_EQ(tasks->size(), 1u);
    }
}

// The toast of a row's full name: above its button, kept inside the table's
// width, and below the button when above would come too near the top.
TEST_F(WalkboxScreen, TheFullNameToastStaysInSight)
{
    std::string longName = "a rather long name of a file kept in the cloud box for years.txt";
    // Falling times keep file i at row i, so the number in front of the name tells which row a
    // toast belongs to.
    for (int i = 0; i < 4; ++i)
        addFile(R"({"name": ")" + std::to_string(i) + longName + R"(", "text": "x", )" +
                R"("last_modified": )" + std::to_string(1700000000 - i) + "}");
    WalkboxViewController &screen = showList();
    auto table = screen.walkboxTableView;
    table->setContentOffset({0, 0});
    for (int row : {0, 3}) {
        SCOPED_TRACE(row);
        auto cell = cellAt(row);
        ASSERT_TRUE(cell);
        driver().tap(*cell->fullNameButton);
        auto toast = screen.toastView;
        ASSERT_TRUE(toast);
        EXPECT_EQ(toast->superview(), table);
        EXPECT_EQ(toast->textLabel()->text(), std::to_string(row) + longName);
        ui::Rect at = toast->frame();
        EXPECT_EQ(at.width(), 200);
        EXPECT_EQ(at.origin.x, table->contentOffset().x) << "kept inside on the left";
        // The toast is a child of the table, so the button is converted to table coordinates
        // before the two are compared.
        ui::Rect button =
            cell->fullNameButton->convertRectToView(cell->fullNameButton->bounds(), table.get());
        // Where the toast's top would be in the screen's view if placed above the button. With a
        // table at y 44, a button at 30 and a toast 40 high, 30 - 40 + 44 = 34 is under the margin
        // of 45, so it goes below; a button at 230 gives 234 and it stays above.
        double onScreen =
            table->convertPointToView({0, button.origin.y - at.height()}, screen.view().get()).y;
        if (onScreen < WalkboxViewController::kToastTopMargin) {
            EXPECT_EQ(toast->displayedImageName(), "detail_toast_bg2");
            EXPECT_GT(at.origin.y, button.origin.y) << "below the button";
        } else {
            EXPECT_EQ(toast->displayedImageName(), "detail_toast_bg");
            EXPECT_DOUBLE_EQ(at.origin.y + at.height(), button.origin.y) << "above the button";
        }
        // Ties each row to its branch: row 0 must be the one too near the top and row 3 must not,
        // so both placements are really exercised.
        EXPECT_EQ(row == 0, onScreen < WalkboxViewController::kToastTopMargin);
    }
}

} // namespace
