// Table views over a counting data source: 10 000 rows of which only those
// in sight are asked for, cells reused by identifier, sections with headers
// and footers, selection questions in the platform's order from taps,
// editing with a delete confirmation that commits, and row changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_driver.h"
#include "ui_table_view.h"
#include "ui_test_support.h"

using namespace ui;

namespace
{

// Serves the table as data source and delegate at once and keeps a record of what it was asked. A
// test changes sections first and then tells the table, since counts and texts are read from there
// at the moment of asking.
class Source : public TableViewDataSource, public TableViewDelegate
{
  public:
    // Starts with one empty section, not with none, so sections[0] exists before the first fill.
    std::vector<std::vector<std::string>> sections{{}};
    std::vector<IndexPath> asked;
    // Counts cells constructed, not cells handed out; the gap between it and asked.size() is what
    // reuse saved.
    int made = 0;
    std::vector<std::string> calls;
    std::optional<IndexPath> redirect;
    bool veto = false;

    int numberOfSectionsInTableView(TableView &) override { return int(sections.size()); }
    int numberOfRowsInSection(TableView &, int s) override { return int(sections[s].size()); }
    TableViewCellPtr cellForRowAtIndexPath(TableView &table, const IndexPath &path) override
    {
        asked.push_back(path);
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        // Nothing free to reuse gives a null cell, and only then is a new one made, under the same
        // identifier so that it can come back later.
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
            made++;
        }
        // Set on both paths, because a reused cell still carries the text of the row it showed
        // before.
        cell->textLabel()->setText(sections[path.section][path.row]);
        return cell;
    }
    std::string titleForHeaderInSection(TableView &, int s) override
    {
        // With one section the title is empty and no header takes up height, which is why plain
        // tables here measure exactly rows times 44.
        return sections.size() > 1 ? "Section " + std::to_string(s) : "";
    }
    void commitEditingStyle(TableView &table, TableViewCellEditingStyle,
                            const IndexPath &path) override
    {
        calls.push_back("commit " + name(path));
        // The data loses the row before the table hears of it, so a count asked for during the
        // deletion already matches. The other order would show the table a row too many.
        sections[path.section].erase(sections[path.section].begin() + path.row);
        table.deleteRowsAtIndexPaths({path});
    }
    std::optional<IndexPath> willSelectRowAtIndexPath(TableView &, const IndexPath &path) override
    {
        calls.push_back("willSelect " + name(path));
        // The veto is looked at before the redirect, so it wins if both are set. The question is
        // logged either way.
        if (veto)
            return std::nullopt;
        return redirect ? redirect : path;
    }
    void didSelectRowAtIndexPath(TableView &, const IndexPath &path) override
    {
        calls.push_back("didSelect " + name(path));
    }
    std::optional<IndexPath> willDeselectRowAtIndexPath(TableView &, const IndexPath &path) override
    {
        calls.push_back("willDeselect " + name(path));
        return path;
    }
    void didDeselectRowAtIndexPath(TableView &, const IndexPath &path) override
    {
        calls.push_back("didDeselect " + name(path));
    }
    std::string titleForDeleteConfirmationButtonForRowAtIndexPath(TableView &,
                                                                  const IndexPath &) override
    {
        return "Remove";
    }
    static std::string name(const IndexPath &p)
    {
        return std::to_string(p.section) + "-" + std::to_string(p.row);
    }
};

// The table is 440 points high and rows are 44, so ten rows fill it exactly when it rests on a
// row's edge.
class TableTest : public uitest::UiTest
{
  protected:
    void SetUp() override
    {
        UiTest::SetUp();
        root = std::make_shared<View>(Rect(0, 0, 320, 480));
        table = std::make_shared<TableView>(Rect(0, 0, 320, 440));
        table->setDataSource(source);
        table->setDelegate(source);
        root->addSubview(table);
    }
    // Replaces all data with one section of numbered rows and reloads. The records asked and calls
    // are not cleared; tests that count from a later point clear them on their own.
    void fill(int rows)
    {
        source->sections = {{}};
        for (int i = 0; i < rows; i++)
            source->sections[0].push_back("Row " + std::to_string(i));
        table->reloadData();
    }
    // Drops the section of each path, so the result is only unambiguous for a table with one
    // section.
    std::vector<int> visibleRows() const
    {
        std::vector<int> rows;
        for (const auto &p : table->indexPathsForVisibleRows())
            rows.push_back(p.row);
        return rows;
    }
    ViewPtr root;
    std::shared_ptr<TableView> table;
    std::shared_ptr<Source> source = std::make_shared<Source>();
};

} // namespace

TEST_F(TableTest, TenThousandRowsAskOnlyThoseInSight)
{
    fill(10000);
    EXPECT_EQ(table->contentSize().height, 10000 * 44);
    EXPECT_EQ(source->asked.size(), 10u); // 440 / 44
    EXPECT_EQ(visibleRows(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    source->asked.clear();
    table->scrollToRowAtIndexPath({0, 5000}, TableViewScrollPosition::Top, false);
    EXPECT_EQ(table->contentOffset().y, 5000 * 44);
    ASSERT_EQ(source->asked.size(), 10u);
    EXPECT_EQ(source->asked.front(), (IndexPath{0, 5000}));
    EXPECT_EQ(source->made, 10); // the cells of rows 0-9 came back for these

    // A finger's drag of 22 points brings one more row half into sight.
    source->asked.clear();
    Driver driver(root);
    driver.input().touchDown(0, {160, 300});
    // Moves to 290, 286, 282 and 278: four steps that end 22 points above the touch down.
    for (double y = 290; y >= 278; y -= 4) {
        driver.wait(Driver::kStep);
        driver.input().touchMove(0, {160, y});
    }
    // The finger rests before it lifts, so no speed is left to carry the table on past the 22
    // points.
    driver.wait(0.5);
    driver.input().touchUp(0, {160, 278});
    EXPECT_EQ(table->contentOffset().y, 5000 * 44 + 22);
    // The view now spans 5000 * 44 + 22 to 5010 * 44 + 22. Row 5010 shows its upper half while row
    // 5000 still shows its lower half, so no cell has become free and an eleventh may be made.
    EXPECT_EQ(source->asked, (std::vector<IndexPath>{{0, 5010}}));
    EXPECT_LE(source->made, 11);

    auto cell = table->cellForRowAtIndexPath({0, 5003});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), "Row 5003");
    EXPECT_EQ(table->indexPathForCell(*cell), (IndexPath{0, 5003}));
    // Half a point above the lower edge of row 5003; one half more would be row 5004.
    EXPECT_EQ(table->indexPathForRowAtPoint({10, 5003 * 44 + 43.5}), (IndexPath{0, 5003}));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 4000}), nullptr);

    // Scrolling to the end stops at the last full screen.
    table->scrollToRowAtIndexPath({0, 9999}, TableViewScrollPosition::Middle, false);
    // Centring row 9999 would need an offset of 439978 - 220 = 439758, but the last full screen
    // starts at 439560.
    EXPECT_EQ(table->contentOffset().y, 10000 * 44 - 440);
}

TEST_F(TableTest, SectionsHeadersFootersAndTableHeader)
{
    source->sections = {{"a", "b"}, {"c"}, {}};
    auto header = std::make_shared<View>(Rect(0, 0, 320, 50));
    table->setTableHeaderView(header);
    table->setSectionFooterHeight(10);
    table->reloadData();
    // 50 header; per section 22 title header, rows, 10 footer.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}), Rect(0, 72, 320, 44));
    // Section 0 ends at 72 + 88 + 10 = 170, and the title header of section 1 puts its row at 192.
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}), Rect(0, 72 + 88 + 10 + 22, 320, 44));
    // The empty third section still counts its header and footer, hence three times 32.
    EXPECT_EQ(table->contentSize().height, 50 + 3 * 32 + 3 * 44);
    EXPECT_EQ(table->indexPathForRowAtPoint({5, 60}), std::nullopt); // a section header
    EXPECT_EQ(table->numberOfRowsInSection(2), 0);
    Driver driver(root);
    EXPECT_TRUE(driver.findByText("  Section 1"));
    // The content is 278 points high, less than the table's 440, so every row is in sight.
    EXPECT_EQ(table->visibleCells().size(), 3u);
}

TEST_F(TableTest, TapsSelectWithTheQuestionsInOrder)
{
    fill(20);
    Driver driver(root);
    driver.tap({160, 44 + 22});
    driver.tap({160, 88 + 22});
    // The new row is asked about before the old one is let go, so a refusal can leave the old
    // selection untouched.
    EXPECT_EQ(source->calls,
              (std::vector<std::string>{"willSelect 0-1", "didSelect 0-1", "willSelect 0-2",
                                        "willDeselect 0-1", "didDeselect 0-1", "didSelect 0-2"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 2})->isSelected());
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->isSelected());

    // A redirect selects the other row; a veto selects nothing; a drag is
    // no tap.
    source->calls.clear();
    source->redirect = IndexPath{0, 5};
    driver.tap({160, 22});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 5}));
    source->redirect.reset();
    source->veto = true;
    driver.tap({160, 22});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 5}));
    source->veto = false;
    source->calls.clear();
    driver.drag({160, 300}, {160, 200});
    EXPECT_TRUE(source->calls.empty());

    // Selection follows rows moved by an insertion above.
    source->sections[0].insert(source->sections[0].begin(), "new");
    // Told after the data has its new row. The selected row 5 slides to 6 with its content.
    table->insertRowsAtIndexPaths({{0, 0}});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 6}));
}

TEST_F(TableTest, EditingDeletesThroughTheConfirmation)
{
    fill(5);
    // Selecting from code puts no questions to the delegate: the list of calls checked below holds
    // the commit alone, though nothing cleared it.
    table->selectRowAtIndexPath({0, 4}, false, TableViewScrollPosition::None);
    Driver driver(root);
    table->setEditing(true);
    auto cell = table->cellForRowAtIndexPath({0, 2});
    ASSERT_TRUE(cell->deleteControl());
    // The first tap only brings up the confirmation button; the row goes with the second tap, on
    // the button found by the source's own title.
    driver.tap(*cell->deleteControl());
    ASSERT_TRUE(cell->showingDeleteConfirmation());
    auto confirm = driver.findByText("Remove");
    ASSERT_TRUE(confirm);
    driver.tap(*confirm);
    EXPECT_EQ(source->calls, (std::vector<std::string>{"commit 0-2"}));
    EXPECT_EQ(table->numberOfRowsInSection(0), 4);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 2})->textLabel()->text(), "Row 3");
    // The selected row was 4, below the deleted row 2, and moves up to 3.
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 3}));

    // Out of editing the controls go; taps select again.
    table->setEditing(false);
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->deleteControl());
    source->calls.clear();
    driver.tap({160, 22});
    // Only the last call is compared, since the row selected earlier adds its deselect calls
    // before it.
    EXPECT_EQ(source->calls.back(), "didSelect 0-0");
}

TEST_F(TableTest, ReloadOfSomeRowsAsksOnlyThem)
{
    fill(30);
    source->asked.clear();
    source->sections[0][3] = "changed";
    table->reloadRowsAtIndexPaths({{0, 3}});
    EXPECT_EQ(source->asked, (std::vector<IndexPath>{{0, 3}}));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 3})->textLabel()->text(), "changed");

    // A reloaded row loses its highlight; the others keep theirs.
    table->selectRowAtIndexPath({0, 5}, false, TableViewScrollPosition::None);
    table->reloadRowsAtIndexPaths({{0, 3}});
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 5})->isSelected());
    // Reloading the selected row itself clears the selection in the table as well as in the cell.
    table->reloadRowsAtIndexPaths({{0, 5}});
    EXPECT_FALSE(table->indexPathForSelectedRow());
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 5})->isSelected());

    source->asked.clear();
    table->reloadData();
    EXPECT_EQ(source->asked.size(), 10u);
}
