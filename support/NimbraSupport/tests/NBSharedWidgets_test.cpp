// The shared small widgets as tables of geometry and driven taps: the
// selection menu, the full-name label with its bubble and the mended case
// without a view to show it in, the clearable text field, the load-failed
// view, the label cut-off test and the application's grid.
#include <gtest/gtest.h>

#include "NBFullNameLabel.h"
#include "NBGridView.h"
#include "NBSelectionMenu.h"
#include "NBTextField.h"
#include "UILabel+NB.h"
#include "UIView+QZUI.h"
#include "fnd_device.h"
#include "nbui_test_support.h"
#include "ui_driver.h"
#include "ui_font.h"
#include "ui_renderer.h"

namespace
{

class WidgetsTest : public nbuitest::SharedWidgetTest
{
  protected:
    void SetUp() override
    {
        // The base set-up comes first, since the window is used two lines further down.
        SharedWidgetTest::SetUp();
        screen->setBackgroundColor(ui::Color::whiteColor());
        window->addSubview(screen);
    }
    // Fills the window from its origin, so frames inside it equal window coordinates and can be
    // tapped as they are.
    ui::ViewPtr screen = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
};

std::vector<double> buttonTops(const NBSelectionMenu &menu)
{
    std::vector<double> tops;
    // Picks out the buttons by type, which leaves out the panel's background picture, and keeps
    // their subview order from top to bottom.
    for (const auto &v : menu.sectiontionView()->subviews())
        if (std::dynamic_pointer_cast<ui::Button>(v))
            tops.push_back(v->frame().origin.y);
    return tops;
}

TEST_F(WidgetsTest, SelectionMenuGeometry)
{
    const std::vector<std::string> three = {"复制链接", "重新下载", "删除任务"};
    struct Case {
        double y;
        bool arrowUp;
        double panelTop;
        std::vector<double> buttons;
    };
    // Three titles make a panel 134 high. From 634 it ends at 768, just on the screen's edge, and
    // opens below; from 635 it would end at 769, so it opens above, at 635 - 134 - 40 = 461. With
    // the arrow up the buttons sit 7 points lower.
    const Case cases[] = {
        {700, false, 700 - 134 - 40, {8, 45, 82}},
        {600, true, 600, {15, 52, 89}},
        {634, true, 634, {15, 52, 89}}, // ends exactly on the bottom edge: still below
        {635, false, 635 - 134 - 40, {8, 45, 82}},
    };
    for (const auto &c : cases) {
        auto menu = NBSelectionMenu::showSelectionMenuAtView(screen, c.y, three, {}, {});
        ASSERT_TRUE(menu);
        auto panel = menu->sectiontionView();
        EXPECT_EQ(panel->frame(), ui::Rect(545, c.panelTop, 204, 134)) << c.y;
        EXPECT_EQ(menu->bArrowUp(), c.arrowUp) << c.y;
        EXPECT_EQ(buttonTops(*menu), c.buttons) << c.y;
        menu->removeFromSuperview();
    }
    auto menu =
        NBSelectionMenu::showSelectionMenuAtView(screen, ui::Point{100, 50}, {"一项"}, {}, {});
    // A point is taken as the panel's corner. One title gives a height of 60 and each further one
    // adds 37, so three give 60 + 2 * 37 = 134.
    EXPECT_EQ(menu->sectiontionView()->frame(), ui::Rect(100, 50, 204, 60));
    EXPECT_EQ(menu->sectiontionView()->subviews().size(), 2u) << "background and one button";
    // Without a view to show it in, or without titles, no menu is made and the caller gets null.
    EXPECT_FALSE(NBSelectionMenu::showSelectionMenuAtView(nullptr, 10, three, {}, {}));
    EXPECT_FALSE(NBSelectionMenu::showSelectionMenuAtView(screen, 10, {}, {}, {}));
}

class MenuListener : public NBSelectionMenuDelegate
{
  public:
    std::vector<long> chosen;
    int dismissed = 0;
    void selectionMenuDidSelectIndex(NBSelectionMenu &, long index) override
    {
        chosen.push_back(index);
    }
    void selectionMenuWillDismiss(NBSelectionMenu &) override { dismissed++; }
};

TEST_F(WidgetsTest, SelectionMenuChoiceOrCancelNeverBoth)
{
    ui::Driver driver(window);
    std::vector<long> completions;
    int cancels = 0;
    auto menu = NBSelectionMenu::showSelectionMenuAtView(
        screen, 200, {"甲", "乙", "丙"}, [&](long i) { completions.push_back(i); },
        [&] { cancels++; });
    EXPECT_EQ(menu->alpha(), 1);
    auto second = driver.findByText("乙");
    ASSERT_TRUE(second);
    // Press and release are sent apart so that the highlight can be seen between them; a tap would
    // be over before the colour could be read.
    driver.input().touchDown(0, driver.centerOf(*second));
    EXPECT_TRUE(uitest::SameColor(second->backgroundColor(),
                                  ui::Color::rgba(31 / 255.0, 146 / 255.0, 235 / 255.0)));
    driver.input().touchUp(0, driver.centerOf(*second));
    // Indexes count from 0, so the second title gives 1. The choice is reported on release, before
    // the fade-out has run.
    EXPECT_EQ(completions, (std::vector<long>{1}));
    EXPECT_TRUE(uitest::SameColor(second->backgroundColor(), ui::Color::clear()));
    // The menu is still in the view while it fades, so this tap outside the panel could reach it;
    // having reported a choice, it must not report a cancel as well.
    driver.tap({100, 100}); // during the fade-out
    EXPECT_EQ(cancels, 0);
    driver.wait(0.4);
    EXPECT_FALSE(menu->superview());

    auto listener = std::make_shared<MenuListener>();
    menu = NBSelectionMenu::showSelectionMenuAtView(screen, 200, {"甲", "乙"}, listener);
    driver.wait(0.4);
    const ui::Rect panel = menu->sectiontionView()->frame();
    // The first button starts 15 points down in a menu that opens below, so 5 points down lies on
    // the panel but on no button, and the menu stays open.
    driver.tap({panel.origin.x + 100, panel.origin.y + 5}); // above the first title
    EXPECT_EQ(listener->dismissed, 0) << "inside the panel";
    driver.tap({100, 100});
    EXPECT_EQ(listener->dismissed, 1);
    EXPECT_TRUE(listener->chosen.empty());
    EXPECT_EQ(completions.size(), 1u);
    driver.wait(0.4);
    EXPECT_FALSE(menu->superview());
}

// A text about width points wide in the 14-point system font.
std::string textOfWidth(double width)
{
    std::string text;
    // Measures with one more character before adding it, so the result does not exceed the width
    // and falls short by less than one character.
    while (ui::TextLayout(text + "名", ui::Font::systemFont(14)).size().width <= width)
        text += "名";
    return text;
}

TEST_F(WidgetsTest, FullNameLabelButtonFollowsTheText)
{
    auto cell = std::make_shared<ui::View>(ui::Rect(0, 0, 700, 60));
    screen->addSubview(cell);
    auto label = std::make_shared<NBFullNameLabel>(ui::Rect(20, 10, 200, 20));
    cell->addSubview(label);
    label->setText("短名.mkv");
    EXPECT_FALSE(label->detailButton());
    label->setText(textOfWidth(400));
    auto button = label->detailButton();
    ASSERT_TRUE(button);
    // The button is centred 12 points right of the label's right edge: 20 + 200 + 12 - 22 = 210.
    // Vertically it is centred on the label, 20 - 22 = -2. The frame is in the cell's coordinates,
    // as the button is the label's sibling.
    EXPECT_EQ(button->frame(), ui::Rect(210, -2, 44, 44));
    EXPECT_EQ(button->superview(), cell);
    label->setText(textOfWidth(500));
    EXPECT_EQ(label->detailButton(), button) << "kept, not moved";
    label->setText("");
    EXPECT_FALSE(label->detailButton());
    // The local pointer keeps the button alive after the label has let go of it, so its removal
    // from the cell can still be checked.
    EXPECT_FALSE(button->superview());
}

TEST_F(WidgetsTest, FullNameBubbleGeometry)
{
    auto page = std::make_shared<ui::View>(ui::Rect(0, 0, 700, 768));
    screen->addSubview(page);
    struct Case {
        double labelTop;
        bool above;
    };
    const std::string name = textOfWidth(1000);
    // Two lines of the 470-point text area hold 940 points and two of the whole 490-point bubble
    // hold 980, so anything wider needs the third line expected below.
    ASSERT_GT(ui::TextLayout(name, ui::Font::systemFont(14)).size().width, 980);
    for (const Case &c : {Case{100, false}, Case{700, true}}) {
        auto label = std::make_shared<NBFullNameLabel>(ui::Rect(20, c.labelTop, 300, 20));
        page->addSubview(label);
        label->setFullNameSuperView(page);
        label->setText(name);
        ASSERT_TRUE(label->detailButton());
        label->fullNameAction();
        auto bubble = label->fullNameView();
        ASSERT_TRUE(bubble);
        EXPECT_EQ(label->lineCount(), 3u);
        // The width is 0.7 of the page's 700 points; the height is three lines of 20 plus 30.
        EXPECT_EQ(bubble->frame().size, (ui::Size{490, 90}));
        const auto &b = *label->detailButton();
        const double anchorX = b.frame().midX(), anchorY = b.frame().maxY();
        EXPECT_EQ(bubble->frame().maxX(), anchorX + 30);
        // For the label at 700 the button's bottom is 732, and 732 + 90 would pass the page's end
        // at 768. The bubble goes to 732 - 90 - 44 = 598 and ends at 688, the button's top.
        EXPECT_EQ(bubble->frame().origin.y, c.above ? anchorY - 90 - 44 : anchorY) << c.labelTop;
        auto text = std::dynamic_pointer_cast<ui::Label>(bubble->subviews().back());
        ASSERT_TRUE(text);
        // Centred, the text would start at (90 - 60) / 2 = 15; it moves 3 points away from the
        // side where the button is.
        EXPECT_EQ(text->frame(), ui::Rect(10, c.above ? 12 : 18, 470, 60)) << "moved 3 points";
        EXPECT_EQ(text->numberOfLines(), 3);
        EXPECT_EQ(label->gestureView()->frame(), ui::Rect(0, 0, 700, 768));

        // Pressing again closes it; fades out over 0.3 s.
        label->fullNameAction();
        // The label forgets the bubble at once, while the view itself stays on the page until the
        // fade is over.
        EXPECT_FALSE(label->fullNameView());
        wait(0.4);
        EXPECT_FALSE(bubble->superview());
        label->removeFromSuperview();
        // The button is a subview of the page, not of the label, so removing the label leaves it
        // behind for the next case.
        label->detailButton()->removeFromSuperview();
    }
}

TEST_F(WidgetsTest, FullNameBubbleClosesByItselfOrByTheCover)
{
    ui::Driver driver(window);
    auto label = std::make_shared<NBFullNameLabel>(ui::Rect(20, 100, 100, 20));
    screen->addSubview(label);
    label->setText(textOfWidth(300));
    // Without a view to show it in, the button does nothing (no division
    // by a zero bubble width).
    driver.tap(*label->detailButton());
    EXPECT_FALSE(label->fullNameView());
    label->setFullNameSuperView(std::make_shared<ui::View>(ui::Rect(0, 0, 1.5, 100)));
    label->fullNameAction();
    EXPECT_FALSE(label->fullNameView()) << "under 2 points wide";

    label->setFullNameSuperView(screen);
    driver.tap(*label->detailButton());
    ASSERT_TRUE(label->fullNameView());
    // 3.9 s and then 4.1 s in all bracket the closing time, with a tenth of a second to spare on
    // either side.
    driver.wait(3.9);
    EXPECT_TRUE(label->fullNameView());
    driver.wait(0.2);
    EXPECT_FALSE(label->fullNameView()) << "closed after 4 s";

    driver.tap(*label->detailButton());
    ASSERT_TRUE(label->fullNameView());
    // The swipe starts far from both label and bubble; the cover over the whole view takes it and
    // closes the bubble.
    driver.swipe({900, 700}, {900, 500});
    EXPECT_FALSE(label->fullNameView());
    // Longer than the 4 s closing time, so a timer left from the bubble just closed by hand would
    // run out while the label still exists.
    driver.wait(5);
}

TEST_F(WidgetsTest, LabelCutOff)
{
    ui::Label label(ui::Rect(0, 0, 100, 20));
    label.setFont(ui::Font::systemFont(14));
    EXPECT_FALSE(nb_shrink(label)) << "no text";
    label.setText("abc");
    EXPECT_FALSE(nb_shrink(label));
    label.setText(textOfWidth(130));
    EXPECT_TRUE(nb_shrink(label));
    // The same text at 8 points is about 130 * 8 / 14 = 74 wide and fits into 100.
    label.setFont(ui::Font::systemFont(8));
    EXPECT_FALSE(nb_shrink(label)) << "measured in the label's own font";
}

TEST_F(WidgetsTest, TextFieldClearButtonAndPlaceholder)
{
    putPicture("detect_browser_stop", ui::Color::redColor(), {20, 20});
    auto field = std::make_shared<NBTextField>(ui::Rect(100, 100, 300, 40));
    // Called by hand because the field is made in code here, not from a layout; the clear button
    // is looked up after it.
    field->awakeFromBuilder();
    auto clean = field->cleanBtn();
    ASSERT_TRUE(clean);
    EXPECT_EQ(field->rightView(), clean);
    EXPECT_EQ(field->rightViewMode(), ui::TextFieldViewMode::Always);
    EXPECT_TRUE(clean->isHidden());
    field->setText("http://example.test/a");
    // Sent straight to the button, without a touch having to find it, so its being hidden plays no
    // part.
    clean->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(field->text(), "");

    // From system 7 the placeholder is translucent white: unseen on white.
    field->setPlaceholder("输入网址");
    field->setFont(ui::Font::systemFont(20));
    field->setBackgroundColor(ui::Color::whiteColor());
    screen->addSubview(field);
    // The darkest ink of the placeholder on the field's white.
    auto darkest = [&]() {
        auto shot = ui::renderView(*screen);
        // Starts from white, so a field without visible ink gives 1. One channel is enough to
        // measure a grey placeholder.
        double least = 1;
        for (int y = 100; y < 140; y++)
            for (int x = 100; x < 300; x++)
                least = std::min(least, shot->pixelAt(x, y).red);
        return least;
    };
    // The device information is shared by the whole process, so a copy is kept and put back at the
    // end for later tests.
    fnd::DeviceInfo info = fnd::deviceInfo();
    const fnd::DeviceInfo saved = info;
    info.systemVersion = "7.0";
    fnd::setDeviceInfo(info);
    EXPECT_GT(darkest(), 0.98) << "white on white";
    info.systemVersion = "6.1";
    // The same field is drawn again without being rebuilt, so the system version has to be looked
    // at when the placeholder is drawn, not when the field is made.
    fnd::setDeviceInfo(info);
    EXPECT_LT(darkest(), 0.9) << "the kit's own grey placeholder";
    fnd::setDeviceInfo(saved);
}

class Reloader : public LoadFailedViewDelegate
{
  public:
    int reloads = 0;
    void reloadAction() override { reloads++; }
};

TEST_F(WidgetsTest, LoadFailedViewReloads)
{
    auto failed = LoadFailedView::loadFromLayout();
    ASSERT_TRUE(failed);
    auto reloader = std::make_shared<Reloader>();
    failed->setDelegate(reloader);
    screen->addSubview(failed);
    ui::Driver driver(window);
    // The driver searches what is in the window, so the view has to be added to the screen before
    // its button can be found by tag.
    auto reload = driver.findByTag(LoadFailedView::kReloadTag);
    ASSERT_TRUE(reload);
    driver.tap(*reload);
    EXPECT_EQ(reloader->reloads, 1);
}

// Six cells in four columns give two rows, the second half full. Four cells of 231 leave 100 of
// the grid's 1024 points, five gaps of 20.
class Links : public QZGridViewDataSource
{
  public:
    ui::ViewPtr gridViewCellForRow(QZGridView &, int, int, const ui::ViewPtr &reused) override
    {
        // A view handed back by the grid is used again as it is, which works because the cells all
        // look the same.
        if (reused)
            return reused;
        auto v = std::make_shared<ui::View>();
        v->setBackgroundColor(ui::Color::redColor());
        return v;
    }
    int numberColumnsOfRowInGridView(QZGridView &) override { return 4; }
    double gapBetweenRowsInGridView(QZGridView &) override { return 20; }
    ui::Size cellSizeInGridView(QZGridView &) override { return {231, 100}; }
    int numberCellsInGridView(QZGridView &) override { return 6; }
};

TEST_F(WidgetsTest, ApplicationGridIsClearBetweenItsCells)
{
    auto links = std::make_shared<Links>();
    auto grid = std::make_shared<NBGridView>(ui::Rect(0, 0, 1024, 600));
    grid->setBackgroundColor(ui::Color::greenColor());
    grid->setGridDataSource(links);
    screen->addSubview(grid);
    grid->reloadData();
    auto shot = ui::renderView(*screen);
    // The first cell begins at 20, so x = 10 falls in the left gap, where the row must be clear
    // for the grid's green to show, and x = 30 falls in the cell.
    EXPECT_TRUE(uitest::PixelIs(*shot, 10, 50, ui::Color::greenColor())) << "the table shows";
    EXPECT_TRUE(uitest::PixelIs(*shot, 30, 50, ui::Color::redColor()));
    // The qualified name calls the table's own lookup of a built row, whatever the grid declares
    // under the same name.
    auto row = grid->ui::TableView::cellForRowAtIndexPath({0, 0});
    EXPECT_FALSE(row->contentView()->autoresizesSubviews());
    EXPECT_EQ(row->selectionStyle(), ui::TableViewCellSelectionStyle::None);

    // Widening leaves a built row's cells where they are.
    UIViewX::setWidth(*grid, 1100);
    ui::renderView(*screen);
    // 20 + 231 + 20 = 271 is the second cell's place at the old width. Spread again over 1100
    // points, the gaps would be 35.2 and the cell would be at 301.4.
    EXPECT_EQ(row->contentView()->subviews()[1]->frame().origin.x, 271);
}

} // namespace
