// The pull-to-refresh views driven as their owner drives them: the trigger
// edge, the loading inset, the footer on a list shorter than its table,
// a loading delegate, the date line against glibc's own Chinese clock
// format, the stored line, the tips and the arrow.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "EGORefreshTableView.h"
#include "EGOTableViewController.h"
#include "nbui_test_support.h"
#include "ui_driver.h"

namespace
{

// Stands in for the screen that owns the views. It counts header and footer triggers apart, but
// answers the loading question of both from one flag, which a trigger does not change by itself.
class Owner : public EGORefreshTableHeaderDelegate, public EGORefreshTableFooterDelegate
{
  public:
    int headerTriggers = 0;
    int footerTriggers = 0;
    bool loading = false;
    // Absent until a test sets it, which is the "no answer" case of the date line.
    std::optional<fnd::Date> date;
    void egoRefreshTableHeaderDidTriggerRefresh(EGORefreshTableHeaderView &) override
    {
        headerTriggers++;
    }
    bool egoRefreshTableHeaderDataSourceIsLoading(EGORefreshTableHeaderView &) override
    {
        return loading;
    }
    std::optional<fnd::Date>
    egoRefreshTableHeaderDataSourceLastUpdated(EGORefreshTableHeaderView &) override
    {
        return date;
    }
    void egoRefreshTableFooterDidTriggerRefresh(EGORefreshTableFooterView &) override
    {
        footerTriggers++;
    }
    bool egoRefreshTableFooterDataSourceIsLoading(EGORefreshTableFooterView &) override
    {
        return loading;
    }
};

class RefreshViewTest : public nbuitest::SharedWidgetTest
{
  protected:
    void SetUp() override
    {
        // The base set-up goes first because the window used next belongs to the base fixture.
        SharedWidgetTest::SetUp();
        window->addSubview(table);
        // 2000 points of content in a 600 point table make a long list; the footer test shrinks
        // it.
        table->setContentSize({600, 2000});
        header->setDelegate(owner);
        table->addSubview(header);
    }
    // The table at offset y when a drag ends there.
    void releaseAt(EGORefreshTableView &view, double y)
    {
        // The offset has to be in place before the call, since the view is handed only the table
        // and judges the pull from it.
        table->setContentOffset({0, y});
        view.egoRefreshScrollViewDidEndDragging(*table);
    }
    std::shared_ptr<ui::TableView> table =
        std::make_shared<ui::TableView>(ui::Rect(0, 0, 600, 600));
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    // The header is as tall as the table and ends at y 0, where the content begins, so it shows
    // only at negative offsets.
    std::shared_ptr<EGORefreshTableHeaderView> header =
        std::make_shared<EGORefreshTableHeaderView>(ui::Rect(0, -600, 600, 600));
};

TEST_F(RefreshViewTest, HeaderTriggersAtItsHeightAndCapsTheLoadingInset)
{
    // The two releases bracket the edge: 64.9 points do nothing and exactly 65 trigger, so the
    // limit itself counts as pulled.
    releaseAt(*header, -64.9);
    EXPECT_EQ(owner->headerTriggers, 0);
    EXPECT_EQ(header->state(), EGOOPullRefreshNormal);
    releaseAt(*header, -65);
    EXPECT_EQ(owner->headerTriggers, 1);
    EXPECT_EQ(header->state(), EGOOPullRefreshLoading);
    // The pull was 65 points deep but the inset stops at 60.
    EXPECT_EQ(table->contentInset().top, 60);
    EXPECT_EQ(header->statusLabel()->text(), "正在刷新...");
    EXPECT_TRUE(header->arrowLayer()->isHidden());

    // While loading, scrolling moves the inset between 0 and 60.
    for (auto [y, top] : {std::pair{-200.0, 60.0}, {-30.0, 30.0}, {40.0, 0.0}, {-61.0, 60.0}}) {
        // The expected inset is -y held within 0 to 60: -200 gives 60, -30 gives 30, 40 gives 0
        // and -61 gives 60.
        table->setContentOffset({0, y});
        header->egoRefreshScrollViewDidScroll(*table);
        EXPECT_EQ(table->contentInset().top, top) << y;
    }
    // A delegate that never reports loading is told of every further pull.
    releaseAt(*header, -70);
    // The view is already in its loading state here, yet the count goes from 1 to 2: the
    // delegate's answer holds a trigger back, not the view's own state.
    EXPECT_EQ(owner->headerTriggers, 2);

    // The last release left the table at -70, so finishing has to undo the offset as well as the
    // inset.
    header->egoRefreshScrollViewDataSourceDidFinishedLoading(*table);
    EXPECT_EQ(header->state(), EGOOPullRefreshNormal);
    EXPECT_TRUE(table->contentInset().isZero());
    EXPECT_EQ(table->contentOffset().y, 0) << "the list covers the header again";
    EXPECT_FALSE(header->arrowLayer()->isHidden());
}

// Runs whole drags through the window instead of calling the view directly, so the order of scroll
// and end-of-drag callbacks is the table's own.
TEST_F(RefreshViewTest, DragsThroughTheDriverArmAndTrigger)
{
    // The table forwards its scrolling as an owner does.
    class Forwarder : public ui::TableViewDelegate
    {
      public:
        std::shared_ptr<EGORefreshTableHeaderView> header;
        std::vector<int> states;
        void scrollViewDidScroll(ui::ScrollView &s) override
        {
            // Forwarded before the state is read, so that a change made by this very scroll is
            // recorded.
            header->egoRefreshScrollViewDidScroll(s);
            // Only changes are kept: many scroll callbacks in one state add a single entry. The
            // end of a drag records nothing, so the loading state enters the list with a scroll
            // callback that follows it.
            if (states.empty() || states.back() != header->state())
                states.push_back(header->state());
        }
        void scrollViewDidEndDragging(ui::ScrollView &s, bool) override
        {
            header->egoRefreshScrollViewDidEndDragging(s);
        }
    };
    auto forwarder = std::make_shared<Forwarder>();
    forwarder->header = header;
    table->setDelegate(forwarder);
    ui::Driver driver(window);
    // A pull overshoots at half the finger's pace: 100 points of finger
    // stay short of the trigger, 300 pass it.
    driver.drag({300, 100}, {300, 200});
    // 100 points of finger at half pace reach an offset of about -50, short of -65; the 300 points
    // below reach about -150.
    EXPECT_EQ(owner->headerTriggers, 0);
    // Lets the first pull spring back, so the second drag starts from rest.
    driver.wait(1);
    driver.drag({300, 100}, {300, 400});
    EXPECT_EQ(owner->headerTriggers, 1);
    driver.wait(1); // springs back to the loading inset
    // 1 is the normal state, 0 the armed one and 2 loading. The short first drag adds only the 1;
    // the second passes the edge, which arms the header, and its release starts loading.
    EXPECT_EQ(forwarder->states, (std::vector<int>{1, 0, 2}));
    EXPECT_EQ(table->contentInset().top, 60);
}

TEST_F(RefreshViewTest, FooterOnAShortListNeedsAFullPull)
{
    // 300 points of content leave half of the table empty, so the content's end cannot serve as
    // the base of the pull.
    table->setContentSize({600, 300});
    auto footer = std::make_shared<EGORefreshTableFooterView>(ui::Rect(0, 600, 600, 600));
    footer->setDelegate(owner);
    table->addSubview(footer);
    // The base is the larger of content and table height: max(300, 600) - 600 + 65 = 65.
    EXPECT_EQ(footer->pullingOffset(*table), 65) << "measured from the table's bottom";
    // -80 is a pull at the header's end and must not reach the footer; 64.9 is just under the
    // edge.
    for (double y : {-80.0, 0.0, 30.0, 64.9}) {
        releaseAt(*footer, y);
        EXPECT_EQ(owner->footerTriggers, 0) << y;
    }
    releaseAt(*footer, 65);
    EXPECT_EQ(owner->footerTriggers, 1);
    // The footer opens the bottom inset by the same 60 points as the header does at the top.
    EXPECT_EQ(table->contentInset().bottom, 60);

    // A long list: the content's end plus the trigger height.
    table->setContentSize({600, 1000});
    // Now the content is the larger: 1000 - 600 + 65 = 465.
    EXPECT_EQ(footer->pullingOffset(*table), 465);
}

TEST_F(RefreshViewTest, LoadingDelegateBlocksTriggers)
{
    owner->loading = true;
    // 100 points are well past the edge, so only the delegate's answer can hold the trigger back.
    releaseAt(*header, -100);
    EXPECT_EQ(owner->headerTriggers, 0);
    EXPECT_EQ(header->state(), EGOOPullRefreshNormal);
    // Starting a refresh from code asks the delegate as well, so it cannot begin a second load
    // over a running one.
    header->customTriggerLoading(*table);
    EXPECT_EQ(owner->headerTriggers, 0);
    owner->loading = false;
    header->customTriggerLoading(*table);
    EXPECT_EQ(owner->headerTriggers, 1);
    EXPECT_EQ(header->state(), EGOOPullRefreshLoading);
    // A refresh started from code opens the full trigger height of 65, not the 60 of a released
    // drag.
    EXPECT_EQ(table->contentInset().top, 65);
}

// glibc's own "%Y-%m-%d %p %I:%M" (through date(1)) in a Chinese locale
// compiled once for the test program; "" when it cannot be had.
std::string glibcChinese(time_t t)
{
    // Static, so the folder outlives the single build below and serves each later call. It has to
    // be declared first because the build uses its path.
    static TempDir locales;
    // The initialiser runs on the first call only, and later calls reuse its result, success or
    // failure. localedef's messages are dropped; its exit status decides.
    static const bool built =
        std::system(("localedef -i zh_CN -f UTF-8 " + locales.path() + "/zh_CN.UTF-8 2>/dev/null")
                        .c_str()) == 0;
    if (!built)
        return "";
    // LOCPATH points glibc at the compiled locale and LC_ALL overrides the other locale variables.
    // "@" marks seconds since the epoch, which date prints in local time, as the code under test
    // does.
    std::string command = "LOCPATH=" + locales.path() + " LC_ALL=zh_CN.UTF-8 date -d @" +
                          std::to_string(static_cast<long long>(t)) + " '+%Y-%m-%d %p %I:%M'";
    FILE *out = popen(command.c_str(), "r");
    if (!out)
        return "";
    char text[128] = {0};
    size_t n = fread(text, 1, sizeof text - 1, out);
    pclose(out);
    std::string line(text, n);
    // date ends its output with a newline, which would break the comparison.
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

TEST_F(RefreshViewTest, DateLineMatchesGlibcAndIsStored)
{
    // Morning, noon, afternoon and just before midnight of one day, local time.
    struct tm day {
    };
    // tm_year counts from 1900 and tm_mon from 0, so this is 14 December 2026. An tm_isdst of -1
    // leaves the question of summer time to mktime.
    day.tm_year = 2026 - 1900, day.tm_mon = 11, day.tm_mday = 14, day.tm_isdst = -1;
    // 0:05 and 12:00 are the awkward cases of a 12-hour clock: both print the hour as 12 and
    // differ only in the day-part word. 15:07 prints as 03:07.
    for (auto [hour, minute] : {std::pair{0, 5}, {9, 30}, {12, 0}, {15, 7}, {23, 59}}) {
        // A copy, because mktime normalises the structure it is given and the day has to stay at
        // midnight for the next round.
        struct tm at = day;
        at.tm_hour = hour, at.tm_min = minute;
        time_t t = mktime(&at);
        std::string want = glibcChinese(t);
        // A missing locale fails the test here, so an empty expected text is never compared.
        ASSERT_FALSE(want.empty()) << "localedef could not build zh_CN.UTF-8";
        EXPECT_EQ(egoFormatLastUpdated(fnd::Date{double(t)}), want) << hour << ":" << minute;
    }

    owner->date = fnd::Date{double(mktime(&day))};
    EXPECT_EQ(header->lastUpdatedLabel()->text(), "") << "made before its delegate";
    header->refreshLastUpdatedDate();
    const std::string line = "上次刷新: " + egoFormatLastUpdated(*owner->date);
    EXPECT_EQ(header->lastUpdatedLabel()->text(), line);
    fnd::UserDefaults::setStandardPath(settings.file("defaults.json")); // read back from the file
    EXPECT_EQ(fnd::UserDefaults::standard().objectForKey(kEGOLastRefreshKey).asString(), line);

    // Without an answer the line empties and nothing is stored.
    owner->date.reset();
    header->refreshLastUpdatedDate();
    EXPECT_EQ(header->lastUpdatedLabel()->text(), "");
    // The key still holds the earlier line, so an absent date neither overwrites nor removes what
    // was stored.
    EXPECT_EQ(fnd::UserDefaults::standard().objectForKey(kEGOLastRefreshKey).asString(), line);
}

TEST_F(RefreshViewTest, TipsArrowAndLayout)
{
    auto footer = std::make_shared<EGORefreshTableFooterView>(ui::Rect(0, 600, 600, 600));
    EXPECT_EQ(header->statusLabel()->text(), "下拉可以刷新...");
    EXPECT_EQ(footer->statusLabel()->text(), "上拉可以加载...");
    // Header positions count up from its bottom edge at 600, the side next to the list; footer
    // positions count down from its top edge.
    EXPECT_EQ(header->statusLabel()->frame().origin.y, 600 - 48);
    EXPECT_EQ(header->lastUpdatedLabel()->frame().origin.y, 600 - 30);
    EXPECT_EQ(header->arrowLayer()->frame(), ui::Rect(25, 600 - 65 + 9, 25, 45));
    EXPECT_EQ(header->spaceSizeLabel()->frame().origin.y, 600 - 95);
    EXPECT_EQ(footer->statusLabel()->frame().origin.y, 28);

    header->setDateEnabled(false);
    footer->setDateEnabled(false);
    // Without the date line both status labels move 5 points towards the list: the header's from
    // 552 to 557, the footer's from 28 to 23.
    EXPECT_EQ(header->statusLabel()->frame().origin.y, 600 - 43);
    EXPECT_EQ(footer->statusLabel()->frame().origin.y, 23);
    EXPECT_TRUE(header->lastUpdatedLabel()->isHidden());

    header->spaceSizeLabel()->setHidden(false);
    header->setStrCurrentSpaceSize("已用 1.0G / 共 5.0G");
    EXPECT_EQ(header->spaceSizeLabel()->text(), "") << "shown at the next arming";
    // Set directly, with no table or drag, to check what arming alone changes: the size text, the
    // tip and the arrow.
    header->setState(EGOOPullRefreshPulling);
    EXPECT_EQ(header->spaceSizeLabel()->text(), "已用 1.0G / 共 5.0G");
    EXPECT_EQ(header->statusLabel()->text(), "松开即可刷新...");
    // Half a turn makes the arrow point the other way while the pull is armed.
    EXPECT_EQ(header->arrowLayer()->transform(), ui::AffineTransform::rotation(M_PI));
    auto turn = header->arrowLayer()->animationForKey("transform");
    // Stops the test when there is no animation, since the next line dereferences it.
    ASSERT_TRUE(turn);
    EXPECT_DOUBLE_EQ(turn->duration, 0.18);

    header->setState(EGOOPullRefreshLoading);
    header->setStrTipBeforeRefresh("拉我");
    EXPECT_EQ(header->statusLabel()->text(), "正在刷新...") << "a new idle tip waits";
    header->setState(EGOOPullRefreshNormal);
    EXPECT_EQ(header->statusLabel()->text(), "拉我");
    // Back in the normal state the arrow has lost the half turn that arming gave it.
    EXPECT_EQ(header->arrowLayer()->transform(), ui::AffineTransform::identity());
}

// The small table controller: triggers set its refreshing flag, which
// also stops the forwarding until it is told that the refresh finished.
class Refreshing : public EGOTableViewController
{
  public:
    // With no rows the table has no cell to ask for, so the null cell below is enough.
    int numberOfRowsInSection(ui::TableView &, int) override { return 0; }
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override
    {
        return nullptr;
    }
};

TEST_F(RefreshViewTest, EgoTableViewController)
{
    auto controller = std::make_shared<Refreshing>();
    auto tableView = controller->tableView();
    controller->setRefreshHeaderEnabled(true);
    // Enabling twice is deliberate: the search below must still find one header, not two.
    controller->setRefreshHeaderEnabled(true);
    controller->setRefreshFooterEnabled(true);
    EXPECT_EQ(ui::Driver(tableView).findAllByClass("EGORefreshTableHeaderView").size(), 1u);
    auto h = controller->updateHeaderView();
    // Placed one table height above the content, as the fixture places its own header.
    EXPECT_EQ(h->frame().origin.y, -tableView->bounds().height());
    EXPECT_NE(h->lastUpdatedLabel()->text(), "") << "filled in at once";

    tableView->setContentOffset({0, -70});
    // Called on the controller, not the header, so the forwarding and the refreshing flag are
    // tested together.
    controller->scrollViewDidEndDragging(*tableView, false);
    EXPECT_TRUE(controller->isRefreshing());
    tableView->setContentOffset({0, -200});
    EXPECT_EQ(h->state(), EGOOPullRefreshLoading);
    EXPECT_EQ(tableView->contentInset().top, 60) << "no forwarding while refreshing";
    // One call clears the controller's flag and brings the header back to normal.
    controller->notifyRefreshFinished();
    EXPECT_FALSE(controller->isRefreshing());
    EXPECT_EQ(h->state(), EGOOPullRefreshNormal);

    controller->setRefreshFooterEnabled(false);
    // Disabling gives up the footer view itself and does not merely hide it.
    EXPECT_FALSE(controller->updateFooterView());

    // A header made for a controller's table, and the gradients.
    auto made = EGORefreshTableHeaderView::createForTableViewCtrl(controller);
    EXPECT_EQ(made->superview(), tableView);
    EXPECT_EQ(made->delegate(), controller);
    auto grey = ui::Color::white(192.0 / 255);
    auto top = made->createBackgroundImage({10, 100});
    // The header's gradient runs from grey in the top row to white in the last, row 99. The
    // tolerance of 3 levels in 255 allows for end rows that are not exactly the end colours.
    EXPECT_TRUE(uitest::PixelIs(*top, 5, 0, grey, 3.0 / 255));
    EXPECT_TRUE(uitest::PixelIs(*top, 5, 99, ui::Color::whiteColor(), 3.0 / 255));
    EGORefreshTableFooterView footer(ui::Rect(0, 0, 10, 100));
    auto flipped = footer.createBackgroundImage({10, 100});
    // The footer's image starts with white in its top row, the reverse of the header's.
    EXPECT_TRUE(uitest::PixelIs(*flipped, 5, 0, ui::Color::whiteColor(), 3.0 / 255));
}

} // namespace
