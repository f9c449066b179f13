// The settings-style list controller: sections and items by index, shown
// only on refreshView, in the skin's sizes, with the tagged arrow view on
// reused cells.
#include <gtest/gtest.h>

#include "QZTableViewController.h"
#include "qzui_test_support.h"
#include "ui_driver.h"
#include "ui_table_view.h"

namespace
{

// These tests drive a QZTableViewController that is the root controller of the fixture's window,
// first through its section and item calls and then through the table it fills. SetUp saves the
// global skin before changing it, and TearDown puts it back, so the arrow picture, colours and
// heights set here do not leak into other tests. Time is virtual: after refreshView a test must
// call wait before it reads the table.
class ListTest : public qzuitest::WidgetTest
{
  protected:
    void SetUp() override
    {
        // The base step comes first because it starts the virtual clock, which wait needs, and
        // makes the scratch bundle the main one.
        WidgetTest::SetUp();
        saved = QZFramework::getConfig();
        putPng("arrow", ui::Image::withColor(ui::Color::gray(), {18, 26}));
        QZFrameworkConfig &skin = QZFramework::getConfig();
        skin.imgTableAccessArrow = "arrow";
        skin.clrQZTableBK = ui::Color::white(0.9);
        skin.clrQZTableText = ui::Color::blueColor();
        // vc is a copy, so the two heights reach the skin only through setQZVC.
        _tagSQZValueConfig vc = skin.QZVC();
        vc.fQZTableHeaderDefHeight = 30;
        vc.fQZTableCellDefHeight = 50;
        skin.setQZVC(vc);
        window->setRootViewController(list);
        wait(0.1);
    }
    void TearDown() override
    {
        QZFramework::getConfig() = saved;
        WidgetTest::TearDown();
    }
    std::shared_ptr<QZTableViewController> list = std::make_shared<QZTableViewController>();
    QZFrameworkConfig saved;
};

TEST_F(ListTest, SectionsAndItemsByIndex)
{
    EXPECT_EQ(list->addSection(""), 0);
    EXPECT_EQ(list->addSection("下载设置"), 1);
    // Inserting at 0 moves the two earlier sections up by one, so the section added at index 1 is
    // found at index 2 on the next line.
    EXPECT_EQ(list->inserSection("账号", 0), 0);
    EXPECT_EQ(list->getSectionInfoAtIndex(2)->strTitle, "下载设置");
    // With three sections the valid indexes are 0 to 2; -1 and 3 are the nearest wrong ones on
    // each side.
    for (int bad : {-1, 3})
        EXPECT_FALSE(list->deleteSection(bad)) << bad;
    EXPECT_EQ(list->inserSection("越界", 4), -1);
    EXPECT_EQ(list->addItemOnSec(5, "无", false), -1);
    EXPECT_EQ(list->addItemOnSec(2, "同时下载数", true), 0);
    EXPECT_EQ(list->addItemOnSec(2, "仅在无线网络下下载", false), 1);
    // The new row 0 pushes the two earlier items to rows 1 and 2, which makes row 3 the first one
    // that does not exist.
    EXPECT_EQ(list->insertItemOnSec(2, 0, "下载目录", true), 0);
    EXPECT_EQ(list->getCellInfoAtSection(2, 1)->strText, "同时下载数");
    EXPECT_FALSE(list->getCellInfoAtSection(2, 3));
    EXPECT_FALSE(list->deleteItemOnSec(2, 3));
    EXPECT_TRUE(list->deleteItemOnSec(2, 0));
    // Section 0 holds no items, yet clearing it succeeds; false is kept for a section index that
    // does not exist.
    EXPECT_TRUE(list->clearItemsOnSec(0));
    EXPECT_FALSE(list->clearItemsOnSec(3));
    // Removing section 0 moves the section with the items from index 2 to 1. It had three items
    // and lost one, so two remain.
    EXPECT_TRUE(list->deleteSection(0));
    EXPECT_EQ(list->getSectionInfoAtIndex(1)->arSectionCells.size(), 2u);
    list->clearAllSections();
    EXPECT_FALSE(list->getSectionInfoAtIndex(0));
}

TEST_F(ListTest, ShowsOnRefreshInTheSkinsSizes)
{
    auto table = list->tableView();
    EXPECT_EQ(table->backgroundColor(), ui::Color::white(0.9));
    list->addSection("");
    list->addSection("常规");
    list->addItemOnSec(0, "账号", true);
    list->addItemOnSec(1, "清除缓存", false);
    wait(0.1);
    EXPECT_EQ(table->numberOfSections(), 0) << "nothing before refreshView";
    list->refreshView();
    wait(0.1);
    ASSERT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(list->heightForHeaderInSection(*table, 0), 0) << "an untitled section";
    EXPECT_EQ(list->heightForHeaderInSection(*table, 1), 30);
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).height(), 50);

    auto header = list->viewForHeaderInSection(*table, 1);
    auto label = std::dynamic_pointer_cast<ui::Label>(header->subviews().at(0));
    // The label starts 10 points in and ends at 10 + 1014 = 1024; with 4 points free above and
    // below, the 30-point header leaves it 22.
    EXPECT_EQ(label->frame(), ui::Rect(10, 4, 1014, 22));
    EXPECT_EQ(label->text(), "常规");
    EXPECT_EQ(label->font().pointSize, 17);

    auto cell = list->cellForRowAtIndexPath(*table, {0, 0});
    EXPECT_EQ(cell->reuseIdentifier(), "Cell");
    EXPECT_EQ(cell->textLabel()->textColor(), ui::Color::blueColor());
    ASSERT_TRUE(cell->accessoryView());
    EXPECT_EQ(cell->accessoryView()->tag(), QZTableViewController::kArrowTag);
    // The arrow shows at half its picture's size: 18 x 26 becomes 9 x 13.
    EXPECT_EQ(cell->accessoryView()->frame().size, ui::Size(9, 13));
    EXPECT_FALSE(list->cellForRowAtIndexPath(*table, {0, 5})) << "no item, no cell";
}

TEST_F(ListTest, ReusedCellsKeepOrLoseTheTaggedArrow)
{
    auto table = list->tableView();
    list->addSection("");
    list->addItemOnSec(0, "有箭头", true);
    list->refreshView();
    wait(0.1);
    // The table is asked here, not the controller, because the test needs the very cell on show to
    // compare it after each refresh.
    auto cell = table->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(cell);
    ui::ViewPtr arrow = cell->accessoryView();
    ASSERT_TRUE(arrow);

    list->refreshView(); // the cell comes back from the reuse pool
    wait(0.1);
    // The arrow checks mean something only if the same cell object came back, so a different cell
    // ends the test here.
    ASSERT_EQ(table->cellForRowAtIndexPath({0, 0}), cell);
    EXPECT_EQ(cell->accessoryView(), arrow) << "the tagged arrow is kept";

    // The row keeps its place but its item now has no arrow, so the reused cell has to drop the
    // accessory left from its earlier use.
    list->deleteItemOnSec(0, 0);
    list->addItemOnSec(0, "无箭头", false);
    list->refreshView();
    wait(0.1);
    ASSERT_EQ(table->cellForRowAtIndexPath({0, 0}), cell);
    EXPECT_FALSE(cell->accessoryView());
    EXPECT_EQ(cell->accessoryType(), ui::TableViewCellAccessory::None);
}

} // namespace
