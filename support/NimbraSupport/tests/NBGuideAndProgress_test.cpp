// The guide against a fake application core, the page dots, the mask
// guide's chains and queue as tables of taps, the ring progress by its
// pixels and the application's two-level bar.
#include <gtest/gtest.h>

#include <cmath>

#include "LXProgressView.h"
#include "NBGuideViewController.h"
#include "NBProgressView.h"
#include "UIView+QZUI.h"
#include "nbui_test_support.h"
#include "ui_driver.h"
#include "ui_renderer.h"

namespace
{

// Logs what the guide asks of the application core as short words, so a test can compare both the
// calls and their order.
class FakeCore : public NBGuideAppCore
{
  public:
    bool upgrade = false;
    std::vector<std::string> calls;
    bool bUpgradeInstall() override { return upgrade; }
    void handleLogicAboutAutomaticLogin() override { calls.push_back("login"); }
    void setGuideVC(std::shared_ptr<GuideViewController> guide) override
    {
        // A null guide means the core lets go of it and is logged as "release"; the lists below
        // hold no "store", so the guide does not register itself.
        calls.push_back(guide ? "store" : "release");
    }
};

class GuideTest : public nbuitest::SharedWidgetTest
{
  protected:
    void SetUp() override
    {
        SharedWidgetTest::SetUp();
        // The core is installed through a static call and outlasts the fixture's set-up, so
        // TearDown takes it out again before the base class tears down.
        NBGuideAppCore::install(core);
    }
    void TearDown() override
    {
        NBGuideAppCore::install(nullptr);
        SharedWidgetTest::TearDown();
    }
    std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
};

TEST_F(GuideTest, PageIndicatorGeometry)
{
    NBPageIndicatorView dots(ui::Rect(437, 614, 150, 40), 5);
    // The rectangle asks for a height of 40, but the view settles on 10, the height of its marker.
    EXPECT_EQ(dots.frame().height(), 10);
    std::vector<double> xs;
    // Stops one short of the end because the last subview is the marker, not a dot. Writing i + 1
    // < size() also keeps an empty list from wrapping the unsigned count.
    for (size_t i = 0; i + 1 < dots.subviews().size(); i++)
        xs.push_back(dots.subviews()[i]->frame().origin.x);
    EXPECT_EQ(xs, (std::vector<double>{12, 42, 72, 102, 132}));
    EXPECT_EQ(dots.subviews().back(), dots.bigIndicator()) << "the marker on top";
    for (uint32_t page : {0u, 3u, 4u}) {
        dots.setCurrentPage(page);
        // Dots start at 12 + 30 * i and the marker at 10 + 30 * page, 2 points further left: on
        // page 4 the marker is at 130 and its dot at 132.
        EXPECT_EQ(dots.bigIndicator()->frame(), ui::Rect(10 + 30.0 * page, 0, 10, 10));
    }
}

TEST_F(GuideTest, FivePagesAFlingAndTheHandOver)
{
    auto guide = std::make_shared<GuideViewController>();
    window->addSubview(guide->view());
    auto scroll = guide->scrollView();
    ASSERT_TRUE(scroll);
    // Five pages of 1024 points each make 5120.
    EXPECT_EQ(scroll->contentSize(), (ui::Size{5120, 768}));
    EXPECT_EQ(scroll->subviews().size(), 5u);
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(scroll->subviews()[i]->frame().origin.x, 1024.0 * i);
    ASSERT_TRUE(guide->pageIndicator());
    EXPECT_EQ(guide->pageIndicator()->frame(), ui::Rect(437, 614, 150, 10));

    // Paging through the driver moves the dots.
    ui::Driver driver(window);
    driver.swipe({800, 300}, {300, 300});
    driver.wait(1);
    EXPECT_EQ(scroll->contentOffset().x, 1024);
    EXPECT_EQ(guide->pageIndicator()->currentPage(), 1u);

    // A fling past the last page ends the guide at 150 points, not 149.
    scroll->setContentOffset({4096 + 149, 0});
    guide->scrollViewWillBeginDecelerating(*scroll);
    EXPECT_FALSE(guide->pageIndicator()->isHidden());
    scroll->setContentOffset({4096 + 150, 0});
    guide->scrollViewWillBeginDecelerating(*scroll);
    EXPECT_TRUE(guide->pageIndicator()->isHidden());
    // The frame already holds its end value, one screen to the left, while the slide is still
    // running; the core hears of it when the animation is over.
    EXPECT_EQ(scroll->frame().origin.x, -1024);
    EXPECT_TRUE(core->calls.empty()) << "after the slide-out";
    driver.wait(0.35);
    EXPECT_EQ(core->calls, (std::vector<std::string>{"login", "release"}));
    // A tap after the end takes the same way out as the fling, so it must find the guide already
    // finished and add no second "login" and "release".
    guide->handleTapGesture();
    driver.wait(0.35);
    EXPECT_EQ(core->calls.size(), 2u) << "the login flow starts once";
}

TEST_F(GuideTest, UpgradeShowsOnePageAndATapEnds)
{
    // Set before the guide is made, because the number of pages and the missing dots depend on it.
    core->upgrade = true;
    auto guide = std::make_shared<GuideViewController>();
    window->addSubview(guide->view());
    auto scroll = guide->scrollView();
    EXPECT_EQ(scroll->contentSize(), (ui::Size{1024, 768}));
    ASSERT_EQ(scroll->subviews().size(), 1u);
    EXPECT_FALSE(guide->pageIndicator());
    ui::Driver driver(window);
    driver.tap({500, 300});
    driver.wait(0.35);
    EXPECT_EQ(core->calls, (std::vector<std::string>{"login", "release"}));
}

class MaskOwner : public MaskGuideViewDelegate
{
  public:
    std::vector<int> dismissed;
    void guideViewDidDismiss(int hint) override { dismissed.push_back(hint); }
};

TEST_F(GuideTest, MaskChainsAndQueue)
{
    struct Case {
        std::vector<int> chains; // requested in order before the taps
        std::vector<int> hints;  // shown, tap after tap (-1: nothing new)
    };
    // Chain 0 shows hints 0 and 2, chain 1 shows 3 and 4, chain 2 shows 5 and 6. The first request
    // shows at once; a request made meanwhile waits in a single place.
    const Case cases[] = {
        {{1}, {3, 4}},
        {{0, 2}, {0, 2, 5, 6}},
        {{0, 1, 2}, {0, 2, 5, 6}}, // a later request replaces the queued one
        {{2}, {5, 6}},
    };
    for (const auto &c : cases) {
        auto owner = std::make_shared<MaskOwner>();
        auto mask = std::make_shared<MaskGuideViewController>();
        mask->setDelegate(owner);
        window->addSubview(mask->view());
        for (int chain : c.chains)
            mask->maskGuide(chain);
        ui::Driver driver(window);
        // The first hint is up before any tap, so it is noted here. For {1}: 3 is noted, the first
        // tap gives 4, the second gives -1 and removes the mask.
        std::vector<int> seen{mask->currentHint()};
        // The limit of 10 ends the loop should the mask stay up for good.
        while (mask->view()->superview() && seen.size() < 10) {
            driver.tap({900, 700});
            if (mask->currentHint() >= 0)
                seen.push_back(mask->currentHint());
        }
        EXPECT_EQ(seen, c.hints);
        // The owner is told once per mask, and by then the current hint is already cleared, hence
        // -1.
        EXPECT_EQ(owner->dismissed, (std::vector<int>{-1}));
    }

    // Chain 3 shows nothing; queued behind a chain it keeps the last
    // picture up for one more tap.
    auto mask = std::make_shared<MaskGuideViewController>();
    window->addSubview(mask->view());
    mask->maskGuide(3);
    EXPECT_EQ(mask->currentHint(), -1);
    mask->maskGuide(1);
    EXPECT_EQ(mask->hintImageView()->frame(), ui::Rect(129, 4, 420, 140));
    // Queued behind hints 3 and 4: the first tap gives 4, the second starts the empty chain and
    // clears the hint but not the picture, the third removes the mask.
    mask->maskGuide(3);
    ui::Driver driver(window);
    driver.tap({900, 700});
    EXPECT_EQ(mask->currentHint(), 4);
    driver.tap({900, 700});
    EXPECT_EQ(mask->currentHint(), -1);
    EXPECT_TRUE(mask->view()->superview()) << "the last picture stays";
    EXPECT_EQ(mask->hintImageView()->frame(), ui::Rect(602, 4, 234, 180));
    driver.tap({900, 700});
    EXPECT_FALSE(mask->view()->superview());
}

TEST_F(GuideTest, RingProgressPixels)
{
    auto screen = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 80));
    screen->setBackgroundColor(ui::Color::whiteColor());
    auto ring = std::make_shared<NBProgressView>(ui::Rect(0, 0, 100, 80));
    screen->addSubview(ring);
    ring->setProgress(0.25);
    EXPECT_EQ(ring->excircleRadius(), 40);
    EXPECT_EQ(ring->innercircleRadius(), 32);
    // The track is a square of twice the radius, 80, centred in the width of 100: (100 - 80) / 2 =
    // 10.
    EXPECT_EQ(ring->trackView()->frame(), ui::Rect(10, 0, 80, 80));
    auto shot = ui::renderView(*screen);
    // Half-black background over white, the blue sector on top.
    const ui::Color grey = ui::Color::white(0.5);
    // Turns a clock position into a pixel around the centre (50, 40), clockwise from twelve; the
    // cosine is subtracted because y grows downwards. 1.5 hours is 45 degrees, so radius 36 gives
    // (75, 15).
    auto at = [&](double clockHours, double radius) {
        double angle = clockHours / 12 * 2 * M_PI;
        return std::pair<int, int>{int(std::lround(50 + radius * std::sin(angle))),
                                   int(std::lround(40 - radius * std::cos(angle)))};
    };
    // Radius 36 is the middle of the band between 32 and 40. A quarter of progress fills twelve to
    // three o'clock, so 1:30 and 4:30 lie well away from its edges.
    auto [x1, y1] = at(1.5, 36);
    EXPECT_TRUE(uitest::PixelIs(*shot, x1, y1, ui::Color::blueColor())) << "1:30 filled";
    auto [x2, y2] = at(4.5, 36);
    EXPECT_TRUE(uitest::PixelIs(*shot, x2, y2, grey)) << "4:30 empty";
    auto [x3, y3] = at(1.5, 20);
    EXPECT_TRUE(uitest::PixelIs(*shot, x3, y3, grey)) << "inside the ring";

    // A radius past half the smaller side falls back at the next set-up.
    auto big = std::make_shared<NBProgressView>(ui::Rect(0, 0, 100, 80));
    big->setExcircleRadius(70);
    big->setProgress(0.5);
    EXPECT_EQ(big->excircleRadius(), 40);
}

TEST_F(GuideTest, ApplicationBar)
{
    // Nine pictures, three bars of left end, middle and right end. The natural width is 5 + 50 + 5
    // = 60, which puts the right end at 55.
    std::vector<ui::ImageViewPtr> pieces;
    for (int bar = 0; bar < 3; bar++)
        for (double w : {5.0, 50.0, 5.0})
            pieces.push_back(std::make_shared<ui::ImageView>(ui::Rect(0, 0, w, 8)));
    auto bar = LXProgressView::initWithImages(pieces);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->frame(), ui::Rect(0, 0, 60, 8));
    EXPECT_EQ(bar->piece(QZPieceProgressView::BackgroundRight)->frame().origin.x, 55);
    UIViewX::setWidth(*bar, 200);
    bar->setProgress(0.5f);
    // Half of 200 is 100 points: the ends take 5 each, the middle gets 90, and the right end
    // starts at 95.
    EXPECT_EQ(bar->piece(QZPieceProgressView::ProgressMiddle)->frame(), ui::Rect(5, 0, 90, 8));
    EXPECT_EQ(bar->piece(QZPieceProgressView::ProgressRight)->frame().origin.x, 95);
    // With the second level at 0.8 ahead of the first at 0.5, the first bar's right end is hidden;
    // it returns once the first passes the second.
    bar->setSecondProgress(0.8f);
    EXPECT_TRUE(bar->piece(QZPieceProgressView::ProgressRight)->isHidden());
    bar->setProgress(0.9f);
    EXPECT_FALSE(bar->piece(QZPieceProgressView::ProgressRight)->isHidden());
    bar->setSecondProgress(0);
    for (auto p : {QZPieceProgressView::SecondLeft, QZPieceProgressView::SecondMiddle,
                   QZPieceProgressView::SecondRight})
        EXPECT_EQ(bar->piece(p)->frame().width(), 0);
    // A short list repeats its first piece; an empty one makes nothing.
    EXPECT_TRUE(LXProgressView::initWithImages({pieces[0]}));
    EXPECT_FALSE(LXProgressView::initWithImages({}));
}

} // namespace
