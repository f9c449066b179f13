// Opening and downloading from the offline list on the headless tree with
// the real offline logic and no engine: the 20 MiB limit, the cancellable
// loading view, the transcoding prompt, the player's return, the version
// choice with its buttons, and the main screen left alive when the choice
// cannot be shown during a panel animation.
#include <fstream>

#include "offline_screens_fixture.h"

#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZActivityIndicatorView.h"
#include "UIView+QZUI.h"

namespace
{

using offlinescreenstest::OfflineScreens;

class VaveriOpen : public OfflineScreens
{
  protected:
    // A finished task whose file waits in the buffer folder, so that the
    // logic answers its open at once.
    std::shared_ptr<NBVaveriCellData> addBuffered(const std::string &name, uint64_t size)
    {
        auto task = addTask(name, 9, VaveriTaskStateFinished, size);
        task->strCidHex = "cid-" + name;
        data().appData->strBufferPath = home.path();
        std::ofstream(home.path() + "/" + name) << "%PDF-1.4\n";
        (*data().bufferData->dicBufferFilePath)["cid-" + name] = name;
        return task;
    }
    void tapRow(int row)
    {
        auto cell = cellAt(row);
        ASSERT_TRUE(cell);
        driver().tap(*cell->fileTypeImage);
        wait(1);
    }
    bool loading() { return list().loadingSuperView->isUserInteractionEnabled(); }
    bool menuBarEnabled() { return layer->rootVC->leftControlView->isUserInteractionEnabled(); }
    bool contentEnabled() { return layer->rootVC->rightControlView->isUserInteractionEnabled(); }
    std::shared_ptr<VaveriDownloadSelectionView> shownSelection()
    {
        return std::dynamic_pointer_cast<VaveriDownloadSelectionView>(
            driver().findByClass("VaveriDownloadSelectionView"));
    }
};

TEST_F(VaveriOpen, AFileOfExactly20MiBOpensAndOneByteMoreIsRefused)
{
    addBuffered("a.pdf", 20971520);
    addBuffered("b.pdf", 20971521);
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    tapRow(1);
    EXPECT_EQ(boxText(), "文件太大，建议取回本地后查看");
    ASSERT_TRUE(fileOpen);
    EXPECT_TRUE(fileOpen->calls.empty());
    QZCommonKits::killCurrentMessageBox();

    tapRow(0);
    EXPECT_FALSE(loading());
    EXPECT_TRUE(menuBarEnabled());
    EXPECT_EQ(fileOpen->last("setStrFileName:").asString(), "a.pdf");
    EXPECT_EQ(fileOpen->last("setUllFileSize:").asInt(), 20971520);
    const fnd::Array open = fileOpen->last("fileOpenWithStrURL:fileType:startTime:").asArray();
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[0].asString(), home.path() + "/a.pdf");
    EXPECT_EQ(open[1].asInt(), 9);
    // The options hang on the icon's centre, in the table's coordinates.
    auto icon = cellAt(0)->fileTypeImage->frame();
    const fnd::Array rect = fileOpen->last("setRectOptionsView:").asArray();
    ASSERT_EQ(rect.size(), 4u);
    EXPECT_EQ(rect[0].asDouble(), icon.origin.x + icon.size.width / 2);
    EXPECT_EQ(rect[1].asDouble(),
              cellAt(0)->frame().origin.y + icon.origin.y + icon.size.height / 2);
    EXPECT_EQ(data().playData->strVideoName.value_or(""), "a.pdf");
}

TEST_F(VaveriOpen, TapsOnUnfinishedFailedAndExpiredTasks)
{
    struct Case {
        int32_t state;
        const char *text;
    } cases[] = {{VaveriTaskStateWaiting, "云端未下载完成，请稍后再试"},
                 {VaveriTaskStateDownloading, "云端未下载完成，请稍后再试"},
                 {VaveriTaskStatePaused, "云端未下载完成，请稍后再试"},
                 {VaveriTaskStateFailed, "该文件云端下载失败，是否重新下载？"},
                 {VaveriTaskStateExpired, "该文件已过期，是否重新下载？"},
                 {VaveriTaskStateDeleted, "该文件已过期，是否重新下载？"}};
    for (const Case &c : cases)
        addTask("t.txt", 1, c.state);
    showList().generateVisibleList();
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        tapRow(static_cast<int>(i));
        EXPECT_EQ(boxText(), cases[i].text);
        EXPECT_FALSE(loading());
        // The tapped row was reloaded: no highlight stays on it.
        EXPECT_FALSE(list().vaveriTableView->indexPathForSelectedRow());
        EXPECT_FALSE(cellAt(static_cast<int>(i))->isSelected());
        QZCommonKits::killCurrentMessageBox();
    }
}

// While a video opens online the loading view covers the screen and the
// menu bar takes no touches; a tap on the loading view offers to cancel,
// "否" keeps waiting and "是" ends it without a message, and cloud play's
// open is cancelled with it.
TEST_F(VaveriOpen, TheCancelBoxEndsAnOpeningSilently)
{
    int cancels = 0;
    NBSupportCore::shareSupportCore()->logicLayer->vaveriLogic->links.cancelVideoOpen = [&cancels] {
        cancels++;
    };
    addTask("clip.mp4", 7);
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    tapRow(0);
    ASSERT_TRUE(loading());
    EXPECT_EQ(screen.loadingSuperView->tag(), VaveriAlertCancelVideo);
    EXPECT_FALSE(menuBarEnabled());
    // A row beneath is out of reach: the tap lands on the loading view.
    EXPECT_TRUE(
        window->hitTest({500, 400}, nullptr)->isDescendantOf(screen.loadingSuperView.get()));

    driver().tap(ui::Point{500, 400});
    ASSERT_EQ(boxText(), "取消在线打开文件？");
    EXPECT_EQ(currentBox()->tag(), VaveriAlertCancelVideo);
    answer(currentBox(), 0);
    EXPECT_TRUE(loading());
    EXPECT_EQ(cancels, 0);

    driver().tap(ui::Point{500, 400});
    answer(currentBox(), 1);
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(loading());
    EXPECT_TRUE(menuBarEnabled());
    EXPECT_TRUE(contentEnabled());
    EXPECT_EQ(boxText(), "");
    EXPECT_TRUE(screen.loadingSuperView->gestureRecognizers().empty());
}

TEST_F(VaveriOpen, AVideoStillTranscodingOffersTheDownload)
{
    addTask("clip.mp4", 7);
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    struct Case {
        bool over24Hours;
        int32_t wait;
        int64_t code;
        std::string title;
    } cases[] = {
        {true, 0, 1, "云端转码中，暂时无法打开，是否取回本地？"},
        {false, 3700, 2,
         "转码完成还需要" + QZCommonKitsNB::getTimeStringFromSeconds(3700) + "，是否取回本地？"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        tapRow(0);
        data().playData->bTransWaitOver24Hours = c.over24Hours;
        data().playData->iTransWaitTime = c.wait;
        post("rspVodOpenVideo:", fnd::Value(fnd::Error{kNBLogicErrorDomain, c.code, "wait"}));
        EXPECT_FALSE(loading());
        ASSERT_TRUE(currentBox());
        EXPECT_EQ(currentBox()->title(), c.title);
        EXPECT_EQ(currentBox()->tag(), VaveriAlertTranscoding);
        EXPECT_EQ(currentBox()->buttons()[1]->displayedText(), "是的");
        if (c.over24Hours) {
            answer(currentBox(), 0); // "取消" does nothing
            EXPECT_EQ(boxText(), "");
        }
    }
    // "是的" asks the logic to download the row's task to the device; with
    // no engine its answer is a failure the screen reports.
    answer(currentBox(), 1);
    EXPECT_NE(boxText(), "");
    EXPECT_NE(currentBox()->tag(), VaveriAlertTranscoding);
}

TEST_F(VaveriOpen, VideoRepliesByCodeAndThePlayersReturn)
{
    addTask("clip.mp4", 7);
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    const std::pair<int64_t, const char *> errors[] = {{-1, "请求超时"},
                                                       {33, "云端转码未完成，请稍后再试"},
                                                       {3, "权限不足，请联系客服"},
                                                       {4, "ip地址受限"},
                                                       {9, "文件打开失败"}};
    for (const auto &[code, text] : errors) {
        SCOPED_TRACE(code);
        tapRow(0);
        post("rspVodOpenVideo:", fnd::Value(fnd::Error{kNBLogicErrorDomain, code, "x"}));
        EXPECT_EQ(boxText(), text);
        QZCommonKits::killCurrentMessageBox();
    }

    tapRow(0);
    auto &play = *data().playData;
    play.strVideoName = "clip.mp4";
    play.ullFileSize = 4242;
    play.strCookie = "a=b";
    play.strNormalUrl = "http://vod.test/n";
    play.strHighUrl = "http://vod.test/h";
    play.iVideoStartTime = 65;
    post("rspVodOpenVideo:");
    ASSERT_TRUE(fileOpen);
    EXPECT_EQ(fileOpen->last("setStrCookies:").asString(), "a=b");
    const fnd::Array playArgs = fileOpen->last("vodPlayWithStrURL:highURL:startTime:").asArray();
    ASSERT_EQ(playArgs.size(), 3u);
    EXPECT_EQ(playArgs[0].asString(), "http://vod.test/n");
    EXPECT_EQ(playArgs[1].asString(), "http://vod.test/h");
    EXPECT_EQ(playArgs[2].asInt(), 65);

    play.fVideoCurrentTime = 127.9f;
    post("rspPlayerClose:");
    EXPECT_EQ(play.iVideoEndTime, 127);
    // Heard once: a later close belongs to another playback.
    play.fVideoCurrentTime = 300.5f;
    post("rspPlayerClose:");
    EXPECT_EQ(play.iVideoEndTime, 127);
}

TEST_F(VaveriOpen, TheVersionChoiceShowsTheUrlsPresent)
{
    struct Case {
        const char *high, *normal;
        std::vector<std::string> titles;
        std::vector<std::string> images;
    } cases[] = {
        {"http://vod.test/h",
         "http://vod.test/n",
         {"高清", "标清", "原始文件"},
         {"setting_up_btn.png", "setting_middle_btn.png", "setting_down_btn.png"}},
        {"http://vod.test/h",
         "",
         {"高清", "原始文件"},
         {"setting_up_btn.png", "setting_down_btn.png"}},
        {nullptr, nullptr, {"原始文件"}, {"setting_single_btn.png"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.titles.size());
        auto record = std::make_shared<NBVaveriCellData>();
        if (c.high)
            record->strHighURLForDownload = c.high;
        if (c.normal)
            record->strNormalURLForDownload = c.normal;
        record->ullHighSize = 1610612736;
        record->ullNormalSize = 1048576;
        record->ullTaskSize = 999;
        record->strURL = "http://dl.test/original";
        auto view = std::dynamic_pointer_cast<VaveriDownloadSelectionView>(
            UIViewX::viewWithNib("VaveriDownloadSelectionView", nullptr));
        ASSERT_TRUE(view);
        view->downloadingCellData = record;
        view->redrawSelectionView();
        ASSERT_EQ(view->arButtons.size(), c.titles.size());
        double h = 0;
        for (size_t i = 0; i < view->arButtons.size(); i++) {
            const auto &button = view->arButtons[i];
            EXPECT_EQ(button->mainButton.lock()->currentTitle(), c.titles[i]);
            EXPECT_EQ(button->backImage->image()->name(), c.images[i]);
            EXPECT_EQ(button->frame().origin.y, h);
            EXPECT_EQ(button->frame().size.height, button->backImage->image()->size().height);
            h += button->frame().size.height;
        }
        EXPECT_EQ(view->selectView.lock()->frame().size.height, h);
        EXPECT_EQ(view->contentView->frame().size.height, h + 83);
        EXPECT_EQ(view->backImageView.lock()->frame().size.height, h + 83);
        const std::string sizes[] = {"1.5G", "1.0M", "999B"};
        EXPECT_EQ(view->arButtons.back()->subtitleLabel.lock()->text(), "999B");
        if (c.titles.size() == 3) {
            for (size_t i = 0; i < 3; i++)
                EXPECT_EQ(view->arButtons[i]->subtitleLabel.lock()->text(), sizes[i]);
        }
    }
}

// Touching a button turns it blue with white second-line text; lifting the
// finger inside or outside, or a cancelled touch, restores it.
TEST_F(VaveriOpen, VersionButtonsShowTheTouch)
{
    auto record = std::make_shared<NBVaveriCellData>();
    record->strURL = "http://dl.test/original";
    auto view = std::dynamic_pointer_cast<VaveriDownloadSelectionView>(
        UIViewX::viewWithNib("VaveriDownloadSelectionView", nullptr));
    view->downloadingCellData = record;
    view->redrawSelectionView();
    window->addSubview(view);
    auto button = view->arButtons[0];
    auto main = button->mainButton.lock();
    auto label = button->subtitleLabel.lock();
    const ui::Point at = main->convertPointToView({20, 20}, nullptr);
    const ui::Point outside{at.x, at.y + 300};
    EXPECT_EQ(label->textColor(), NBSubtitleButton::kSubtitleColor);
    for (int ending = 0; ending < 3; ending++) {
        SCOPED_TRACE(ending);
        ui::TouchInput input(window);
        input.touchDown(1, at);
        EXPECT_EQ(main->backgroundColor(), NBSubtitleButton::kTouchedColor);
        EXPECT_EQ(label->textColor(), ui::Color::whiteColor());
        if (ending == 0)
            input.touchUp(1, at);
        else if (ending == 1) {
            input.touchMove(1, outside);
            input.touchUp(1, outside);
        } else
            input.touchCancel(1);
        EXPECT_EQ(main->backgroundColor(), ui::Color::clear());
        EXPECT_EQ(label->textColor(), NBSubtitleButton::kSubtitleColor);
    }
    view->removeFromSuperview();
}

// A video's download: the play-URL reply opens the version choice from the
// bottom; a choice asks the logic for that URL; a refusal for lack of
// space keeps the choice open.
TEST_F(VaveriOpen, AVideoDownloadGoesThroughTheVersionChoice)
{
    auto task = addTask("clip.mp4", 7, VaveriTaskStateFinished, 5000);
    task->strHighURLForDownload = "http://vod.test/h";
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    screen.downloadAction(cellAt(0)->moreActionBotton.get());
    EXPECT_EQ(screen.uSelectedIndex, 0u);
    EXPECT_FALSE(menuBarEnabled());
    post("rspGetVodUrlForDownload:", fnd::Value(fnd::Error{kNBLogicErrorDomain, -3, "x"}));
    wait(1);
    auto selection = shownSelection();
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->convertPointToView({0, 0}, nullptr).y,
              VaveriTaskScreen::kSelectionViewTop);
    EXPECT_FALSE(selection->bInBT);
    EXPECT_EQ(selection->downloadingCellData.lock(), task);

    std::vector<std::string> urls;
    struct Recorder : VaveriDownloadSelectionViewDelegate {
        std::vector<std::string> *urls;
        void selectionViewDidSelected(const std::string &url) override { urls->push_back(url); }
    };
    auto recorder = std::make_shared<Recorder>();
    recorder->urls = &urls;
    selection->delegate = recorder;
    driver().tap(*driver().findByText("原始文件"));
    driver().tap(*driver().findByText("高清"));
    EXPECT_EQ(urls, (std::vector<std::string>{"http://dl.test/clip.mp4", "http://vod.test/h"}));
    selection->delegate = std::static_pointer_cast<VaveriViewController>(layer->vaveriVC);

    // A refusal for lack of space keeps the choice open.
    screen.rspDownloadTask(fnd::Value(fnd::Error{kNBGqmErrorDomain, 3173, "full"}));
    EXPECT_EQ(boxText(), "本地空间不足，请清理后重试");
    EXPECT_FALSE(loading());
    EXPECT_TRUE(shownSelection()) << "the choice stays open";
    EXPECT_FALSE(menuBarEnabled()) << "until the choice closes";

    selection->cancelAction();
    wait(1);
    EXPECT_TRUE(menuBarEnabled());
    EXPECT_TRUE(contentEnabled());
}

TEST_F(VaveriOpen, DownloadRepliesByCodeAndTheFlyAfterASuccess)
{
    addTask("notes.txt", 1, VaveriTaskStateFinished, 5000);
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    const std::pair<int64_t, const char *> errors[] = {
        {3173, "本地空间不足，请清理后重试"}, {102416, "该文件已经下载到本地"},
        {102409, "该文件已经下载到本地"},     {-1, "请求超时"},
        {2, "云端转码未完成，请稍后再试"},    {77, "下载失败，请重试"}};
    for (const auto &[code, text] : errors) {
        SCOPED_TRACE(code);
        screen.rspDownloadTask(fnd::Value(fnd::Error{kNBGqmErrorDomain, code, "x"}));
        EXPECT_EQ(boxText(), text);
        QZCommonKits::killCurrentMessageBox();
    }

    screen.uSelectedIndex = 0;
    const size_t before = driver().findAllByClass("VaveriTableViewCell").size();
    screen.rspDownloadTask(fnd::Value());
    wait(VaveriTaskScreen::kFlyDelay - 0.1);
    EXPECT_EQ(driver().findAllByClass("VaveriTableViewCell").size(), before);
    wait(0.2);
    auto copies = driver().findAllByClass("VaveriTableViewCell");
    ASSERT_EQ(copies.size(), before + 1) << "a copy of the row flies to the local downloads";
}

// The fault: the main screen ignores a show while a panel moves. The
// version choice then never appears and its closed block never runs, so
// the menu bar and the content area must be switched on again at once.
TEST_F(VaveriOpen, APlayUrlReplyDuringAPanelAnimationLeavesTheMainScreenAlive)
{
    addTask("clip.mp4", 7);
    VaveriViewController &screen = showList();
    screen.generateVisibleList();
    layer->rootVC->showMiddleLayerRightView(std::make_shared<ui::View>(ui::Rect(0, 0, 400, 768)),
                                            nullptr);
    ASSERT_TRUE(layer->rootVC->bAnimating);
    // Without an engine the logic answers the play-URL request at once,
    // while the panel still moves.
    screen.downloadAction(cellAt(0)->moreActionBotton.get());
    EXPECT_FALSE(shownSelection());
    EXPECT_TRUE(menuBarEnabled());
    EXPECT_TRUE(contentEnabled());
    wait(1);
    layer->rootVC->hideMiddleLayerRightView();
    wait(1);
    // The menu bar takes touches: its cloud-box tab switches the feature.
    driver().tap(*layer->rootVC->walkboxBtn);
    EXPECT_EQ(layer->rootVC->eSelectedView, NBRootFeatureWalkbox);
}

} // namespace
