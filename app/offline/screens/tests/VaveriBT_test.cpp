// A BT task's file list on the headless tree with the real offline logic
// and no engine: opened from the list by a tap on the BT task, its rows and
// more buttons, the open rules of its files, its download menu and its
// closing when the login state changes.
#include "offline_screens_fixture.h"

#include "NBReply.h"

namespace
{

using offlinescreenstest::OfflineScreens;

class VaveriBT : public OfflineScreens
{
  protected:
    std::shared_ptr<NBVaveriCellData> addFile(const std::string &name, int32_t fileType,
                                              int32_t state, uint64_t size = 100)
    {
        auto file = std::make_shared<NBVaveriCellData>();
        file->strTaskName = name;
        file->iFileType = fileType;
        file->uTaskState = state;
        file->ullTaskSize = size;
        file->uLeftDays = 5;
        file->bIsBt = true;
        file->strGcidHex = "GCID-" + name;
        offline().marSubFileList->push_back(file);
        return file;
    }
    // The list with a BT task in its second row, tapped and answered.
    std::shared_ptr<VaveriBTViewController> openBt()
    {
        addTask("first.txt", 1);
        auto bt = addTask("[www.site.test]bundle", 0, VaveriTaskStateDownloading, 300,
                          kVaveriBtTaskType);
        bt->ullTaskId = 4242;
        data().appData->bWebStringFilterEnable = true;
        data().appData->marWebStringToFilter =
            std::make_shared<std::vector<std::string>>(std::vector<std::string>{"[www.site.test]"});
        VaveriViewController &screen = showList();
        screen.generateVisibleList();
        driver().tap(*cellAt(1)->fileTypeImage);
        EXPECT_EQ(screen.loadingSuperView->tag(), VaveriAlertCancelBt);
        wait(1); // the logic's own answer (no engine): a failure
        EXPECT_NE(boxText(), "");
        QZCommonKits::killCurrentMessageBox();
        post("rspOpenBt:");
        wait(1);
        return std::dynamic_pointer_cast<VaveriBTViewController>(layer->vaveriBTVC);
    }
    std::shared_ptr<VaveriTableViewCell> btCell(VaveriBTViewController &bt, int row)
    {
        bt.vaveriTableView->layoutIfNeeded();
        return std::dynamic_pointer_cast<VaveriTableViewCell>(
            bt.vaveriTableView->cellForRowAtIndexPath({0, row}));
    }
};

TEST_F(VaveriBT, ABtTaskOpensItsFileListInTheMiddlePanel)
{
    addFile("a.mp4", 7, VaveriTaskStateFinished);
    addFile("b.txt", 1, VaveriTaskStateDownloading);
    auto bt = openBt();
    ASSERT_TRUE(bt);
    EXPECT_EQ(bt->uBtFolderIndex, 1);
    EXPECT_EQ(bt->btFileName->text(), "bundle");
    EXPECT_EQ(offline().ullBtMainTaskId, 4242u);
    EXPECT_TRUE(bt->view()->isDescendantOf(layer->rootVC->panels[RootViewController::Middle].container.get()));

    auto finished = btCell(*bt, 0), running = btCell(*bt, 1);
    ASSERT_TRUE(finished && running);
    EXPECT_EQ(finished->taskStatusLable->text(), "保留5天");
    EXPECT_FALSE(finished->moreActionBotton->isHidden());
    EXPECT_EQ(finished->fileTypeImage->image()->name(), "walkbox_filetype_mov");
    EXPECT_EQ(running->taskStatusLable->text(), "云端下载中");
    EXPECT_TRUE(running->moreActionBotton->isHidden());

    // A change of the login state closes it, and the UI layer lets it go.
    post("NBloginStateChange:");
    wait(1);
    EXPECT_FALSE(layer->vaveriBTVC);
}

TEST_F(VaveriBT, FilesOpenByTheRulesOfTheList)
{
    addFile("a.mp4", 7, VaveriTaskStateFinished);
    addFile("big.pdf", 9, VaveriTaskStateFinished, 20971521);
    addFile("c.bin", 999, VaveriTaskStateFinished);
    addFile("d.txt", 1, VaveriTaskStatePaused);
    addFile("e.txt", 1, VaveriTaskStateFailed);
    auto bt = openBt();
    ASSERT_TRUE(bt);
    const char *texts[] = {"", "文件太大，建议取回本地后查看", "未知类型，无法打开",
                           "云端未下载完成，请稍后再试", ""};
    for (int row = 1; row < 5; row++) {
        SCOPED_TRACE(row);
        driver().tap(*btCell(*bt, row)->fileTypeImage);
        EXPECT_EQ(boxText(), texts[row]);
        EXPECT_FALSE(bt->loadingSuperView->isUserInteractionEnabled());
        // The tapped row was reloaded: no highlight stays on it.
        EXPECT_FALSE(bt->vaveriTableView->indexPathForSelectedRow());
        EXPECT_FALSE(btCell(*bt, row)->isSelected());
        QZCommonKits::killCurrentMessageBox();
    }
    // A finished video plays online: the opening load covers the screen and
    // the menu bar only (the content area stays as it is).
    driver().tap(*btCell(*bt, 0)->fileTypeImage);
    EXPECT_TRUE(bt->loadingSuperView->isUserInteractionEnabled());
    EXPECT_EQ(bt->loadingSuperView->tag(), VaveriAlertCancelVideo);
    EXPECT_FALSE(layer->rootVC->leftControlView->isUserInteractionEnabled());
    post("rspVodOpenVideo:", fnd::Value(fnd::Error{kNBLogicErrorDomain, 4, "ip"}));
    EXPECT_EQ(boxText(), "ip地址受限");
    EXPECT_TRUE(layer->rootVC->leftControlView->isUserInteractionEnabled());
}

TEST_F(VaveriBT, AFileDownloadsFromItsMenuWithTheBtFlag)
{
    auto video = addFile("a.mp4", 7, VaveriTaskStateFinished);
    video->strNormalURLForDownload = "http://vod.test/n";
    auto bt = openBt();
    ASSERT_TRUE(bt);
    driver().tap(*btCell(*bt, 0)->moreActionBotton);
    wait(1);
    auto menu = bt->selectionMenu.lock();
    ASSERT_TRUE(menu);
    driver().tap(*driver().findByText("下载到本地"));
    wait(1);
    // Without an engine the play URLs are not fetched; the choice opens
    // with what the record holds.
    auto selection = std::dynamic_pointer_cast<VaveriDownloadSelectionView>(
        driver().findByClass("VaveriDownloadSelectionView"));
    ASSERT_TRUE(selection);
    EXPECT_TRUE(selection->bInBT);
    ASSERT_EQ(selection->arButtons.size(), 2u);
    EXPECT_EQ(selection->arButtons[0]->mainButton.lock()->currentTitle(), "标清");
}

} // namespace
