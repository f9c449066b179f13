// The player's bar, widgets and subtitle list on the headless tree, with
// the real logic centre on the virtual clock and no movie loaded.
#include <cmath>

#include "PlayerControlBarViewController.h"
#include "PlayerServices.h"
#include "PlayerSubtitleViewController.h"
#include "PlayerViewController.h"
#include "PlayerWidgets.h"
#include "app_ui_fixture.h"
#include "ui_remote_image.h"

namespace
{

using appuitest::AppUiTest;

// Counts the timer's callbacks. A test holds it by shared_ptr for its whole body, so the count can
// be read after each wait.
class HideRecorder : public PlayerTimerFiredToHideDelegate
{
  public:
    void timerFiredToHide() override { fired++; }
    int fired = 0;
};

// Counts the popup's two possible answers separately, so a test can tell a tap on the definition
// in use from one that would switch the stream.
class DefinitionRecorder : public PlayerDefinitionViewDelegate
{
  public:
    void definitionWillChange() override { willChange++; }
    void definitionNotChange() override { notChange++; }
    int willChange = 0, notChange = 0;
};

class GuideRecorder : public PlayerGuideViewDelegate
{
  public:
    void guideViewWillDismiss() override { dismissed++; }
    int dismissed = 0;
};

// Base fixture for the widget tests. The widgets take their input from the shared play data, so a
// test fills that in first and then builds the view.
class PlayerWidgets : public AppUiTest
{
  protected:
    // Returns a reference, so a write through play() changes the very data that the widgets read.
    NBPlayData &play() { return PlayerServices::playData(); }
    // A view of the main window's tree, so that touches reach it.
    template <typename V> std::shared_ptr<V> shown(std::shared_ptr<V> view)
    {
        // Handing the same pointer back lets a test create a view and attach it in one expression.
        window->addSubview(view);
        return view;
    }
};

TEST_F(PlayerWidgets, RateTextsSwitchToMegabytesAt1024)
{
    // The unit is chosen from the unrounded rate: 1023.6 is below 1024 and stays in KB, though it
    // then rounds to "1024KB/s". From 1024 on the rate is divided by 1024, so 2560 gives 2.5.
    struct Case {
        float rate;
        const char *text;
    } cases[] = {{1024, "1.0MB/s"}, {1023.6f, "1024KB/s"}, {0, "0KB/s"}, {2560, "2.5MB/s"}};
    for (const Case &c : cases)
        EXPECT_EQ(playerRateText(c.rate), c.text) << c.rate;
}

TEST_F(PlayerWidgets, ADragOwnsTheSliderAndPausesTheHideTimer)
{
    // Must be set before the load reply is posted, because the reply is what carries it to the
    // slider. 100 seconds is also the "00:01:40" in the time label.
    play().fVideoTotalTime = 100;
    auto bar = PlayerControlBarViewController::create();
    shown(bar->view());
    post("rspPlayerLoad:"); // the slider's maximum becomes the duration
    auto hides = std::make_shared<HideRecorder>();
    NBLogicPlayerHideBarsTimer &timer = PlayerServices::hideBarsTimer();
    timer.delegate = hides;
    timer.start();

    // The first argument is the played position and the second the buffered one, which the slider
    // keeps as its middle value.
    bar->showCurrentPos(10, 20);
    EXPECT_FLOAT_EQ(bar->controlSlider->value(), 10);
    EXPECT_FLOAT_EQ(bar->controlSlider->middleValue(), 20);
    EXPECT_EQ(bar->timeLabel->text(), "00:00:10/00:01:40");

    bar->sliderBeginAction(bar->controlSlider.get());
    // Playback goes on reporting positions during a drag. They must not move the thumb or the
    // label, so both still show 10 after this call.
    bar->showCurrentPos(50, 60);
    EXPECT_FLOAT_EQ(bar->controlSlider->value(), 10);
    EXPECT_EQ(bar->timeLabel->text(), "00:00:10/00:01:40");
    // The hide period is about 10, so 25 would cover two of them if the drag did not hold the
    // timer.
    wait(25);
    EXPECT_EQ(hides->fired, 0) << "the timer waits while the user drags";

    bar->sliderEndAction(bar->controlSlider.get());
    // The same call that was ignored during the drag now takes effect, which shows that the
    // release ended the hold.
    bar->showCurrentPos(50, 60);
    EXPECT_EQ(bar->timeLabel->text(), "00:00:50/00:01:40");
    wait(10);
    EXPECT_EQ(hides->fired, 1);

    // Pause shows the play button and stops the timer; play re-arms it.
    bar->pauseAction(nullptr);
    EXPECT_FALSE(bar->playBtn->isHidden());
    EXPECT_TRUE(bar->pauseBtn->isHidden());
    wait(30);
    EXPECT_EQ(hides->fired, 1);
    bar->playAction(nullptr);
    EXPECT_TRUE(bar->playBtn->isHidden());
    EXPECT_FALSE(bar->pauseBtn->isHidden());
    // 9.9 and then 0.2 more bracket the period: nothing may fire before 10, and one callback must
    // have come by 10.1. This also shows that play starts a full period again.
    wait(9.9);
    EXPECT_EQ(hides->fired, 1);
    wait(0.2);
    EXPECT_EQ(hides->fired, 2);
    // The timer belongs to PlayerServices and is only borrowed here, so it is closed before the
    // local recorder goes away.
    timer.close();
}

TEST_F(PlayerWidgets, ALoadReplyEnablesTheBarOnlyOnSuccess)
{
    play().iPlayType = PlayTypeLocal;
    play().fVideoTotalTime = 42;
    auto bar = PlayerControlBarViewController::create();
    // Both are switched off by hand first. Otherwise the later checks could pass on a bar that had
    // been enabled from the start.
    bar->view()->setUserInteractionEnabled(false);
    bar->controlSlider->setUserInteractionEnabled(false);
    EXPECT_TRUE(bar->speedLabel->isHidden()) << "local files have no download rate";

    // A failed reply must leave the slider's maximum at 1, even though the play data already holds
    // a duration of 42.
    post("rspPlayerLoad:", fnd::Value(fnd::Error{"playerLoadError", -1, ""}));
    EXPECT_FALSE(bar->controlSlider->isUserInteractionEnabled());
    EXPECT_FLOAT_EQ(bar->controlSlider->maximumValue(), 1);
    post("rspPlayerLoad:");
    EXPECT_TRUE(bar->controlSlider->isUserInteractionEnabled());
    EXPECT_TRUE(bar->view()->isUserInteractionEnabled());
    EXPECT_FLOAT_EQ(bar->controlSlider->maximumValue(), 42);
}

// The caption under the definition button shows whole: its line fits its
// label, and the label lies inside the bar.
TEST_F(PlayerWidgets, TheDefinitionCaptionIsNotCut)
{
    auto bar = PlayerControlBarViewController::create();
    // The result is dropped on purpose: the call gets the view loaded before its label and button
    // are read.
    bar->view();
    const ui::Label &caption = *bar->definitionL;
    EXPECT_EQ(caption.text(), "清晰度");
    // 1000 by 1000 is far more room than the caption needs, so the answer is its natural size and
    // not one squeezed to fit.
    const ui::Size line = caption.sizeThatFits({1000, 1000});
    EXPECT_LE(line.height, caption.frame().height());
    EXPECT_LE(line.width, caption.frame().width());
    // These comparisons mix frames with the bar's bounds, so they only mean something while the
    // caption and the button are direct children of the bar's view.
    EXPECT_LE(caption.frame().maxY(), bar->view()->bounds().maxY());
    EXPECT_GE(caption.frame().minY(), bar->definitionBtn->frame().maxY());
}

TEST_F(PlayerWidgets, TheBufferedTrackFollowsTheMaximumAndTakesNoTouches)
{
    // The frame runs from y 300 to 328, so the touches below at y 314 run along its middle.
    auto slider = shown(std::make_shared<NBPlayerSlider>(ui::Rect(0, 300, 1000, 28)));
    slider->setMaximumValue(100);
    EXPECT_DOUBLE_EQ(slider->playedSlider()->maximumValue(), 100);
    EXPECT_DOUBLE_EQ(slider->bufferedSlider()->maximumValue(), 100);
    // The buffered value is set well away from the drag's target of 50, so a drag that moved the
    // wrong track would show.
    slider->setMiddleValue(80);
    // -1 lies outside the slider's range, so it can only survive if the handler never ran.
    float changed = -1;
    slider->addHandler([&](ui::Control &sender) { changed = float(static_cast<ui::Slider &>(sender).value()); },
                       ui::ControlEventValueChanged);

    // Every point of the buffered track hits the played slider.
    for (double x : {20.0, 500.0, 780.0}) {
        ui::ViewPtr hit = window->hitTest({x, 314}, nullptr);
        EXPECT_NE(hit, slider->bufferedSlider()) << x;
    }
    // The drag starts near the left end, where the thumb sits at value 0, and ends halfway along
    // the 1000 wide track, hence about 50 of 100. The tolerance of 2 leaves room for the thumb's
    // own width.
    ui::Driver(window).drag({14, 314}, {500, 314});
    EXPECT_NEAR(slider->value(), 50, 2);
    EXPECT_FLOAT_EQ(changed, slider->value());
    EXPECT_FLOAT_EQ(slider->middleValue(), 80) << "the drag moved the buffered track";
}

TEST_F(PlayerWidgets, DefinitionPopupOffersOnlyUsableDefinitions)
{
    play().strHighUrl = "";
    play().strNormalUrl = "http://127.0.0.1:1/normal";
    // The current URL equals the normal one, which is what makes the normal button the selected
    // one when the popup loads.
    play().strCurrentUrl = play().strNormalUrl;
    auto popup = shown(loadPlayerWidget<PlayerDefinitionView>("PlayerDefinitionView"));
    ASSERT_TRUE(popup);
    auto recorder = std::make_shared<DefinitionRecorder>();
    popup->delegate = recorder;
    EXPECT_FALSE(popup->hignDefinitionBtn->isEnabled());
    EXPECT_FALSE(popup->hignDefinitionBtn->isSelected());
    EXPECT_FALSE(popup->hignDefinitionDisableImgView.lock()->isHidden());
    EXPECT_TRUE(popup->normalDefinitionBtn->isEnabled());
    EXPECT_TRUE(popup->normalDefinitionBtn->isSelected());
    EXPECT_TRUE(popup->normalDefinitionDisableImgView.lock()->isHidden());

    // The first tap lands on a disabled button and must report nothing. The second picks the
    // definition already in use, so the single notChange is its answer and the current URL stays.
    ui::Driver(window).tap(*popup->hignDefinitionBtn);
    ui::Driver(window).tap(*popup->normalDefinitionBtn);
    EXPECT_EQ(recorder->notChange, 1);
    EXPECT_EQ(recorder->willChange, 0);
    EXPECT_EQ(play().strCurrentUrl, play().strNormalUrl);
}

TEST_F(PlayerWidgets, GuideStepsFromSeekToVolumeThenCloses)
{
    auto guide = shown(loadPlayerWidget<PlayerGuideView>("PlayerGuideView"));
    ASSERT_TRUE(guide);
    auto recorder = std::make_shared<GuideRecorder>();
    guide->delegate = recorder;
    EXPECT_FALSE(guide->showsVolumeStep());
    ui::Driver driver(window);
    driver.tap({512, 600});
    EXPECT_TRUE(guide->showsVolumeStep());
    // The seek label is taken out of the tree, not just hidden, when the volume step begins.
    EXPECT_FALSE(guide->progressGuideL->superview());
    EXPECT_EQ(recorder->dismissed, 0);
    driver.tap({512, 600});
    EXPECT_EQ(recorder->dismissed, 1);
    EXPECT_FALSE(guide->superview());
    // The guide has left the window by now, so a third tap at the same point must not dismiss it
    // again.
    driver.tap({512, 600});
    EXPECT_EQ(recorder->dismissed, 1);
}

TEST_F(PlayerWidgets, PreviewShowsTheCellOfTheScreenshotIndex)
{
    const std::string a = "http://127.0.0.1:1/sheet-a.jpg", b = "http://127.0.0.1:1/sheet-b.jpg";
    // With both sheets already in the cache under their URLs, the preview has its image at once
    // and the spinner can be checked without any download.
    ui::RemoteImageCache::shared().setImage(a, ui::Image::withColor(ui::Color::redColor(), {1600, 900}));
    ui::RemoteImageCache::shared().setImage(b, ui::Image::withColor(ui::Color::blueColor(), {1600, 900}));
    play().marBigScreenSnptUrl = nb_newList<std::string>(2);
    play().marBigScreenSnptUrl->assign({a, b});
    auto preview = shown(loadPlayerWidget<PlayerVideoMiniView>("PlayerVideoMiniView"));
    ASSERT_TRUE(preview);
    // A sheet is a 10 by 10 grid of 160 by 90 cells, and the image is shifted left and up to bring
    // one cell to the origin. Index 157 is sheet 1, cell 57: column 7, row 5, so -1120 and -450.
    // Index 250 asks for a third sheet where the list has two; it shows sheet a at cell 50.
    struct Case {
        uint32_t index;
        std::string sheet;
        double left, top;
    } cases[] = {{0, a, 0, 0},         {57, a, -1120, -450}, {100, b, 0, 0},
                 {157, b, -1120, -450}, {99, a, -1440, -810}, {250, a, 0, -450}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        preview->showScreenshotIndex(c.index);
        auto image = preview->videoContentImageView.lock();
        EXPECT_EQ(preview->strLastSnpUrl, c.sheet);
        EXPECT_EQ(image->frame(), ui::Rect(c.left, c.top, 1600, 900));
        EXPECT_TRUE(preview->loadingActivityView.lock()->isHidden());
    }
    // The cache is shared by the whole process, so the test's images are removed again.
    ui::RemoteImageCache::shared().removeAll();
}

TEST_F(PlayerWidgets, PreviewStaysInsideTheBarAndSurvivesAZeroDuration)
{
    // The preview is centred on the thumb, then held between 0 and 1024 - 170 = 854. At half time
    // the centre is 512, so the left edge is 512 - 85 = 427.
    const double bar = 1024, width = 170;
    struct Case {
        float seconds, duration;
        double left;
    } cases[] = {
        {0, 100, 0},         // would start 71 points before the bar
        {100, 100, 854},     // would end past the bar
        {50, 100, 427},      // the thumb's centre in the middle
        {0.4f, 0, 0},        // a clip under a second: its duration is 0
        {3, -1, 0},          // a length that is not known
    };
    for (const Case &c : cases) {
        double left = PlayerViewController::previewLeft(c.seconds, c.duration, bar, width);
        // Dividing by a zero duration would give infinity or NaN, which must not reach a view's
        // frame.
        EXPECT_TRUE(std::isfinite(left)) << c.seconds << "/" << c.duration;
        EXPECT_DOUBLE_EQ(left, c.left) << c.seconds << "/" << c.duration;
    }
}

class PlayerSubtitleList : public PlayerWidgets
{
  protected:
    // n records named "字幕 i", with the given states in front.
    void records(size_t n, std::vector<int32_t> states = {})
    {
        // The count passed here only reserves room; the records themselves come from push_back.
        // Each call replaces the whole list.
        play().marSubTitles = nb_newList<std::shared_ptr<NBPlayDataSubTitle>>(n);
        for (size_t i = 0; i < n; i++) {
            auto r = std::make_shared<NBPlayDataSubTitle>();
            r->strSubTitleName = "字幕 " + std::to_string(i);
            // Records beyond the given states are not loaded: six records with three states leave
            // rows 3 to 5 idle.
            r->uSubTitleState = i < states.size() ? states[i] : SubtitleNotLoaded;
            play().marSubTitles->push_back(r);
        }
    }
    std::shared_ptr<PlayerSubtitleViewController> open()
    {
        auto list = PlayerSubtitleViewController::create();
        shown(list->view());
        return list;
    }
    std::shared_ptr<PlayerSubtitleCell> cell(PlayerSubtitleViewController &list, int row)
    {
        // The cast gives null for a row without a cell or with a cell of another type, so a test
        // should assert on the result before using it.
        return std::dynamic_pointer_cast<PlayerSubtitleCell>(
            list.subtitleTableView->cellForRowAtIndexPath({0, row}));
    }
};

TEST_F(PlayerSubtitleList, ShowsAtMostFourRowsWithTheirStates)
{
    records(6, {SubtitleNotLoaded, SubtitleLoaded, SubtitleDownloading});
    auto list = open();
    list->setEnumSubtitleViewState(PlayerSubtitleLoaded);
    EXPECT_EQ(list->subtitleTableView->numberOfRowsInSection(0), 4);
    EXPECT_TRUE(list->noSubtitleL->isHidden());

    auto inUse = cell(*list, 1);
    ASSERT_TRUE(inUse);
    EXPECT_EQ(inUse->nameL->text(), "字幕 1");
    EXPECT_FALSE(inUse->controlBtn->isHidden());
    EXPECT_EQ(inUse->controlBtn->tag(), 1) << "the row button carries its row";
    EXPECT_EQ(inUse->accessoryType(), ui::TableViewCellAccessory::Checkmark);
    ASSERT_TRUE(list->navigationItem().leftBarButtonItem);
    EXPECT_EQ(list->navigationItem().leftBarButtonItem->title, "关闭字幕");
    auto loading = cell(*list, 2);
    EXPECT_FALSE(loading->activityView->isHidden());
    EXPECT_TRUE(loading->controlBtn->isHidden());
    auto idle = cell(*list, 0);
    EXPECT_TRUE(idle->activityView->isHidden());
    EXPECT_TRUE(idle->controlBtn->isHidden());
    EXPECT_EQ(cell(*list, 3)->controlBtn->tag(), 3);

    // The row button turns subtitles off; its row falls back to idle.
    ui::Driver(window).tap(*inUse->controlBtn);
    EXPECT_EQ((*play().marSubTitles)[1]->uSubTitleState, SubtitleNotLoaded);
    EXPECT_TRUE(cell(*list, 1)->controlBtn->isHidden());
    EXPECT_FALSE(list->selectedIndexPath);
}

TEST_F(PlayerSubtitleList, StatesAndListAnswersShowTheirLabels)
{
    // With an empty list, the loaded state has to show the "no subtitles" label instead of rows.
    records(0);
    auto list = open();
    struct Case {
        int32_t state;
        bool failed, none, spinner;
    } cases[] = {{PlayerSubtitleLoading, false, false, true},
                 {PlayerSubtitleLoadFailed, true, false, false},
                 {PlayerSubtitleLoaded, false, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        list->setEnumSubtitleViewState(c.state);
        EXPECT_EQ(!list->subtitleLoadFailedL->isHidden(), c.failed);
        EXPECT_EQ(!list->noSubtitleL->isHidden(), c.none);
        EXPECT_EQ(list->subtitleLoadingActivityView->isAnimating(), c.spinner);
    }
    // Back to loading first, so that the spinner is running and the error reply has something to
    // stop.
    list->setEnumSubtitleViewState(PlayerSubtitleLoading);
    // The error code picks the label: 2 counts as an empty answer and shows the "no subtitles"
    // label, while 5 counts as a failure. Each reply must also clear the other label.
    post("rspVodGetSubTitle:", fnd::Value(fnd::Error{"NBVodErrorDomain", 2, ""}));
    EXPECT_FALSE(list->noSubtitleL->isHidden());
    EXPECT_TRUE(list->subtitleLoadFailedL->isHidden());
    EXPECT_FALSE(list->subtitleLoadingActivityView->isAnimating());
    post("rspVodGetSubTitle:", fnd::Value(fnd::Error{"NBVodErrorDomain", 5, ""}));
    EXPECT_FALSE(list->subtitleLoadFailedL->isHidden());
    EXPECT_TRUE(list->noSubtitleL->isHidden());
    // The success reply carries no list of its own. The records must be in the play data before it
    // is posted, because the table takes its rows from there.
    records(2);
    post("rspVodGetSubTitle:");
    EXPECT_TRUE(list->subtitleLoadFailedL->isHidden());
    EXPECT_TRUE(list->noSubtitleL->isHidden());
    EXPECT_EQ(list->subtitleTableView->numberOfRowsInSection(0), 2);
}

} // namespace
