// View, label, colour, controller, image and kit extensions: geometry by
// edge, the centred row, label fitting, colours modulo 256, the form sheet,
// the bundle image loader, the nine-part stretch, scroll to top, addresses,
// links, table heights and the read-and-clear flag.
#include <gtest/gtest.h>

#include "QZCommonKits+QZUI.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "fnd_user_defaults.h"
#include "qzui_test_support.h"
#include "ui_application.h"

using qzuitest::SameColor;
using namespace UIViewX;

namespace
{

// The fixture adds nothing to the widget fixture but a suite name of its own, and with it come the
// virtual clock, the scratch bundle and the key window. Most tests call a free function on a small
// view, label or image and compare the result with numbers worked out by hand. Where the work is
// animated or presented, the test lets virtual time pass before it looks. Application state such
// as the opened links outlives a test, so it is compared with a count taken beforehand.
class ExtensionTest : public qzuitest::WidgetTest
{
};

TEST_F(ExtensionTest, GeometryByEdge)
{
    ui::View v(ui::Rect(10, 20, 30, 40));
    EXPECT_EQ(right(v), 40);
    EXPECT_EQ(bottom(v), 60);
    // Setting an edge moves the view and keeps its size: right 100 less width 30 puts left at 70,
    // and bottom 100 less height 40 puts top at 60.
    setRight(v, 100);
    EXPECT_EQ(left(v), 70);
    setBottom(v, 100);
    EXPECT_EQ(top(v), 60);
    offset(v, {1, -1});
    EXPECT_EQ(v.frame(), ui::Rect(71, 59, 30, 40));
    // Width and height change from the origin, which stays at 71, 59.
    setWidth(v, 5);
    setHeight(v, 6);
    EXPECT_EQ(v.frame(), ui::Rect(71, 59, 5, 6));

    auto row = std::make_shared<ui::View>(ui::Rect(0, 0, 300, 40));
    auto a = std::make_shared<ui::View>(ui::Rect(0, 0, 50, 10));
    auto b = std::make_shared<ui::View>(ui::Rect(0, 0, 100, 10));
    row->addSubview(a);
    row->addSubview(b);
    // The two views are 150 wide together, so in 300 points the row starts at 75 with no gap: a
    // covers 75 to 125 and b 125 to 225. Both are centred on the row's height at 20.
    layoutSubviewsInCenter(*row);
    EXPECT_EQ(a->center(), (ui::Point{100, 20}));
    EXPECT_EQ(b->center(), (ui::Point{175, 20}));
    EXPECT_EQ(viewAtIndex(*row, 1), b);
    // An index on either side of the range gives null and does not throw.
    EXPECT_FALSE(viewAtIndex(*row, -1));
    EXPECT_FALSE(viewAtIndex(*row, 2));
    EXPECT_EQ(indexOfView(*row, b.get()), 1u);
    EXPECT_EQ(indexOfView(*row, &v), kNotFound);
    clearSubviews(*row);
    EXPECT_TRUE(row->subviews().empty());
}

TEST_F(ExtensionTest, LabelsColoursAndShadows)
{
    ui::Label label(ui::Rect(5, 5, 10, 17));
    // Zero means no limit on the lines, which the height check further down needs for the text to
    // wrap.
    label.setNumberOfLines(0);
    qz_adjustsSizeToFitText(label, 100);
    EXPECT_EQ(label.frame().size, (ui::Size{0, 0})) << "no text measures nothing";
    label.setText("a rather long caption that wraps over several lines");
    // The fit without text shrank the label to nothing, so its frame is set again to give the
    // width variant a height of 17 to keep.
    label.setFrame(ui::Rect(5, 5, 10, 17));
    qz_adjustsWidthToFitText(label, 100);
    EXPECT_LE(label.frame().width(), 100);
    EXPECT_EQ(label.frame().height(), 17) << "the width variant keeps the height";
    qz_adjustsSizeToFitText(label, 100);
    EXPECT_GT(label.frame().height(), 17);
    EXPECT_EQ(label.frame().origin, (ui::Point{5, 5}));

    // 300 becomes 300 - 256 = 44, -1 wraps round to 255 and 255 stays. The alpha is passed as a
    // fraction and is not divided by 255.
    ui::Color c = qz_colorByR(300, -1, 255, 0.5);
    EXPECT_DOUBLE_EQ(c.red, 44 / 255.0);
    EXPECT_DOUBLE_EQ(c.green, 1.0);
    EXPECT_DOUBLE_EQ(c.blue, 1.0);
    EXPECT_DOUBLE_EQ(c.alpha, 0.5);

    ui::View bar;
    qz_applyBarShadow(bar);
    EXPECT_EQ(bar.layer()->shadowOffset(), (ui::Size{0, 4}));
    EXPECT_DOUBLE_EQ(bar.layer()->shadowOpacity(), 0.4);
    qz_removeBarShadow(bar);
    EXPECT_EQ(bar.layer()->shadowOpacity(), 0);
    qz_applyFadeAnimationWithKey(bar, "fade");
    EXPECT_TRUE(bar.layer()->animationForKey("fade"));
    qz_removeFadeAnimationWithKey(bar, "fade");
    EXPECT_FALSE(bar.layer()->animationForKey("fade"));

    ui::View web;
    web.addSubview(std::make_shared<ui::View>());
    // A plain subview does not count as a scroll view, so the result is null until one is added,
    // and then it is found as the second child.
    EXPECT_FALSE(qz_getScrollView(web));
    auto inner = std::make_shared<ui::ScrollView>();
    web.addSubview(inner);
    EXPECT_EQ(qz_getScrollView(web), inner);
}

TEST_F(ExtensionTest, FormSheetIsCentredWithoutDecorationOrDimming)
{
    auto root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    auto sheet = std::make_shared<ui::ViewController>();
    // The odd size makes exact centring fall on half points: in 1024 x 768 the origin would be
    // 361.5, 283.5, and the check below wants 361, 283.
    sheet->view()->setFrame(ui::Rect(0, 0, 301, 201));
    EXPECT_FALSE(qz_isCurrentVisible(*sheet));
    qz_presentModalViewControllerWithFormSheet(*root, sheet, false);
    // Lets the presentation run on the virtual clock before the view tree is examined.
    wait(1);
    ui::ViewPtr container = sheet->view()->superview();
    ASSERT_TRUE(container);
    EXPECT_EQ(container->frame(), ui::Rect(361, 283, 301, 201)) << "whole points, centred";
    EXPECT_EQ(container->subviews().size(), 1u) << "the decoration is gone";
    // Guards the index on the next line: the view at 1 is the one that would dim the window.
    ASSERT_GT(window->subviews().size(), 1u);
    EXPECT_EQ(window->subviews()[1]->backgroundColor().alpha, 0) << "no dimming";
    EXPECT_TRUE(qz_isCurrentVisible(*sheet));
    EXPECT_EQ(qz_parentViewController(*sheet), root);
    EXPECT_EQ(QZCommonKits::getParentViewControllerOf(*sheet), nullptr)
        << "a system version below 5 (none is configured) asks for the parent";
}

TEST_F(ExtensionTest, BundleImagesAndTheNinePartStretch)
{
    putPng("logo", ui::Image::withColor(ui::Color::rgba(1, 0, 0), {3, 3}));
    auto a = qz_imageNamed("logo");
    auto b = qz_imageNamed("logo.png");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b) << "read from the file each time";
    EXPECT_FALSE(qz_imageNamed("absent"));
    // The size is in pixels here, so 3, 1 is the last pixel of the 4 x 2 image, and it is fully
    // transparent.
    auto empty = qz_createEmptyImageOfSize({4, 2});
    EXPECT_EQ(empty->pixelWidth(), 4);
    EXPECT_TRUE(SameColor(empty->pixelAt(3, 1), ui::Color::clear()));

    // 20 x 20: 5-pixel red frame, blue middle; to 100 x 30.
    ui::ImageContext art({20, 20});
    art.context().setFillColor(ui::Color::rgba(1, 0, 0));
    art.context().fillRect({0, 0, 20, 20});
    art.context().setFillColor(ui::Color::rgba(0, 0, 1));
    art.context().fillRect({5, 5, 10, 10});
    // The corners keep their 5 x 5 pixels while the 10 x 10 middle is stretched to 90 x 20, so
    // blue runs from x 5 to 95 and from y 5 to 25.
    auto big = qz_stretchToImageWithCapInsets(*art.image(), {5, 5, 5, 5}, {100, 30});
    EXPECT_EQ(big->pixelWidth(), 100);
    // The points sit close to the borders of the nine parts. For example, 93, 23 is still blue but
    // 96, 15 is already in the right edge, which plain scaling by 5 across would have made 25
    // pixels wide.
    struct Px {
        int x, y;
        ui::Color want;
    } px[] = {{2, 2, ui::Color::rgba(1, 0, 0)},   {97, 27, ui::Color::rgba(1, 0, 0)},
              {50, 2, ui::Color::rgba(1, 0, 0)},  {50, 6, ui::Color::rgba(0, 0, 1)},
              {6, 15, ui::Color::rgba(0, 0, 1)},  {93, 23, ui::Color::rgba(0, 0, 1)},
              {96, 15, ui::Color::rgba(1, 0, 0)}, {50, 26, ui::Color::rgba(1, 0, 0)}};
    for (const auto &p : px)
        EXPECT_TRUE(SameColor(big->pixelAt(p.x, p.y), p.want)) << p.x << "," << p.y;
    // Without insets the whole picture is scaled by two, so the red frame is 10 pixels wide.
    auto plain = qz_stretchToImageWithCapInsets(*art.image(), {}, {40, 40});
    EXPECT_TRUE(SameColor(plain->pixelAt(20, 20), ui::Color::rgba(0, 0, 1)));
    EXPECT_TRUE(SameColor(plain->pixelAt(2, 2), ui::Color::rgba(1, 0, 0)));

    auto list = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, 100, 100));
    list->setContentSize({100, 1000});
    // The list is already at the top, and the call must leave it there.
    qz_scrollToTopAnimated(*list, false);
    EXPECT_EQ(list->contentOffset().y, 0);
    // Content of 1000 in a view of 100 can scroll by 900, so 400 is a valid place to start from.
    list->setContentOffset({0, 400});
    qz_scrollToTopAnimated(*list, true);
    wait(1);
    EXPECT_EQ(list->contentOffset().y, 0);
}

TEST_F(ExtensionTest, AddressesAndLinks)
{
    // An address needs four parts of one to three digits, none above 255. A leading zero is
    // accepted, as in 01, but 0004 fails for its fourth digit, and an empty part or a closing dot
    // fails too.
    struct Case {
        const char *text;
        bool valid;
    } cases[] = {{"192.168.1.1", true}, {"0.0.0.0", true},    {"255.255.255.255", true},
                 {"192.168.1", false},  {"1.2.3.256", false}, {"1.2.a.4", false},
                 {"1..2.3", false},     {"1.2.3.4.5", false}, {"", false},
                 {"1.2.3.4.", false},   {"-1.2.3.4", false},  {"01.2.3.4", true},
                 {"1.2.3.0004", false}};
    for (const auto &c : cases)
        EXPECT_EQ(QZCommonKits::isIpValid(c.text), c.valid) << c.text;

    ui::Application &app = ui::Application::shared();
    // The application's list of opened links may hold entries from earlier tests, so only those
    // after this count are compared.
    size_t before = app.openedURLs().size();
    QZCommonKits::stepInWebSite("http://a.example/x");
    QZCommonKits::stepInWebSite("https://b.example/y");
    QZCommonKits::stepInWebSite("c.example/z");
    QZCommonKits::stepInWebSite("host:8080/p");
    std::vector<std::string> opened(app.openedURLs().begin() + before, app.openedURLs().end());
    EXPECT_EQ(opened, (std::vector<std::string>{"http://a.example/x", "https://b.example/y",
                                                "http://c.example/z", "http://host:8080/p"}));

    // The standard settings move to a file in a scratch directory, so no store host is set at
    // first and the test writes to no real settings.
    TempDir settings;
    fnd::UserDefaults::setStandardPath(settings.file("defaults.json"));
    QZCommonKits::gotoAppstoreForRating("123");
    // The four are the web links opened above; the store call added none.
    EXPECT_EQ(app.openedURLs().size(), before + 4) << "no store host: nothing opened";
    fnd::UserDefaults::standard().setObject(QZCommonKits::kAppStoreHostKey, "store.test");
    QZCommonKits::gotoAppstoreForRating("123");
    EXPECT_EQ(app.openedURLs().back(), "itms-apps://store.test/WebObjects/MZStore.woa/wa/"
                                       "viewContentsUserReviews?type=Purple+Software&id=123");

    // The first call returns the true it finds and clears the flag, so the second returns false. A
    // null pointer counts as false.
    bool flag = true;
    EXPECT_TRUE(QZCommonKits::judgeBoolForOnce(&flag));
    EXPECT_FALSE(QZCommonKits::judgeBoolForOnce(&flag));
    EXPECT_FALSE(QZCommonKits::judgeBoolForOnce(nullptr));
}

// Serves as data source and delegate at once, since the footer helpers take both. The row count
// can be changed, so one object stands for a short table and for a full one; three rows of 44 make
// 132.
class ThreeRows : public ui::TableViewDataSource, public ui::TableViewDelegate
{
  public:
    int rows = 3;
    int numberOfRowsInSection(ui::TableView &, int) override { return rows; }
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override
    {
        return std::make_shared<ui::TableViewCell>();
    }
    double heightForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override { return 44; }
};

TEST_F(ExtensionTest, TableFooters)
{
    ThreeRows rows;
    ui::TableView table(ui::Rect(0, 10, 300, 400));
    EXPECT_EQ(QZCommonKits::calcTableCellTotalHeight(rows, rows, table), 132);
    auto footer = std::make_shared<ui::View>();
    // 132 points of rows leave room in the 400-point table, so the footer is attached. It takes
    // the table's origin and width with a height of 0, and the bar shadow is applied to it.
    QZCommonKits::checkToAppendFooterView(rows, rows, table, footer);
    EXPECT_EQ(table.tableFooterView(), footer);
    EXPECT_EQ(footer->frame(), ui::Rect(0, 10, 300, 0));
    EXPECT_DOUBLE_EQ(footer->layer()->shadowOpacity(), 0.4);
    // Twenty rows of 44 make 880, more than the table's 400.
    rows.rows = 20;
    QZCommonKits::checkToAppendFooterView(rows, rows, table, footer);
    EXPECT_FALSE(table.tableFooterView()) << "a full table loses its footer";

    auto doubled = QZCommonKits::createDoubleHeightFooterForTableView(table);
    EXPECT_EQ(doubled->frame(), table.bounds());
    // The child is 800 high in a view of 400, so its lower half would be cut off if the footer
    // clipped.
    EXPECT_FALSE(doubled->clipsToBounds());
    EXPECT_EQ(doubled->subviews().at(0)->frame().height(), 800);
}

} // namespace
