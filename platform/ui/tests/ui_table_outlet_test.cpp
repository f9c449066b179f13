// A table view controller built from a layout builder: the table comes as
// the builder's view or through the controller's own tableView outlet,
// inside a view of the builder's or alone; either way the controller feeds
// it, unless the builder gave it a data source of its own, and a memory
// warning off screen lets the table go with the view.
#include <gtest/gtest.h>

#include "ui_builder.h"
#include "ui_table_view_cell.h"
#include "ui_table_view_controller.h"
#include "ui_test_support.h"
#include "ui_window.h"

using namespace ui;

namespace
{

// A controller that serves as the table's data source and delegate itself. The name goes to the
// base class, which uses it to find the registered builder when the view is loaded.
class Rows : public TableViewController
{
  public:
    explicit Rows(std::string builder)
        : TableViewController(TableViewStyle::Plain, std::move(builder))
    {
    }
    int numberOfRowsInSection(TableView &, int) override { return rows; }
    TableViewCellPtr cellForRowAtIndexPath(TableView &, const IndexPath &) override
    {
        return std::make_shared<TableViewCell>();
    }
    // Differs from the 7 of OtherSource, so a table's row count tells which of the two is feeding
    // it.
    int rows = 3;
};

class OtherSource : public TableViewDataSource
{
  public:
    int numberOfRowsInSection(TableView &, int) override { return 7; }
    TableViewCellPtr cellForRowAtIndexPath(TableView &, const IndexPath &) override
    {
        return std::make_shared<TableViewCell>();
    }
};

std::shared_ptr<TableView> makeTable()
{
    return std::make_shared<TableView>(Rect(0, 40, 600, 500));
}

class TableOutletTest : public uitest::UiTest
{
  protected:
    void TearDown() override
    {
        // The registry outlives a single test, and some builders hold references to a test's local
        // variables, so none may stay behind. All four names are removed whichever test ran,
        // including those it never registered.
        for (const char *name : {"TableAsView", "TableInside", "OutletOnly", "OwnSource"})
            LayoutBuilders::unregisterBuilder(name);
        UiTest::TearDown();
    }
};

} // namespace

TEST_F(TableOutletTest, TheTableComesFromTheBuilderAndIsFedByTheController)
{
    // Ignores its owner and only returns the table, so the controller has to find both its view
    // and its table in the returned objects.
    LayoutBuilders::registerBuilder("TableAsView", [](const std::shared_ptr<fnd::Object> &) {
        return LayoutBuilders::Objects{makeTable()};
    });
    // Declared before the builder, which captures it by reference and fills it only when the
    // controller loads its view.
    std::shared_ptr<TableView> inner;
    LayoutBuilders::registerBuilder("TableInside", [&](const std::shared_ptr<fnd::Object> &owner) {
        auto root = std::make_shared<View>(Rect(0, 0, 600, 540));
        inner = makeTable();
        root->addSubview(inner);
        auto controller = std::static_pointer_cast<TableViewController>(owner);
        controller->setView(root);
        controller->setTableView(inner);
        return LayoutBuilders::Objects{root};
    });
    LayoutBuilders::registerBuilder("OutletOnly", [](const std::shared_ptr<fnd::Object> &owner) {
        std::static_pointer_cast<TableViewController>(owner)->setTableView(makeTable());
        // No objects come back, so the outlet is all the controller has and the table must serve
        // as its view too.
        return LayoutBuilders::Objects{};
    });
    for (const char *builder : {"TableAsView", "TableInside", "OutletOnly"}) {
        auto rows = std::make_shared<Rows>(builder);
        // Asking for the table loads the view and thereby runs the builder.
        auto table = rows->tableView();
        ASSERT_TRUE(table) << builder;
        if (std::string(builder) == "TableInside") {
            EXPECT_EQ(table, inner);
            EXPECT_NE(rows->view(), table) << "the outlet sits inside the builder's view";
        } else {
            EXPECT_EQ(rows->view(), table) << builder;
        }
        EXPECT_EQ(table->dataSource(), rows) << builder;
        EXPECT_EQ(table->tableDelegate(), rows) << builder;
        // Starts the appearance without a window. After it the table has asked for its rows, and
        // all three fit into its height of 500.
        rows->beginAppearance(true, false);
        EXPECT_EQ(table->numberOfRowsInSection(0), 3) << builder;
        EXPECT_EQ(table->visibleCells().size(), 3u) << builder;
    }
}

TEST_F(TableOutletTest, ABuildersOwnDataSourceIsKept)
{
    auto other = std::make_shared<OtherSource>();
    LayoutBuilders::registerBuilder("OwnSource", [&](const std::shared_ptr<fnd::Object> &owner) {
        auto table = makeTable();
        // The source is in place before the table reaches the controller, which must then leave it
        // alone.
        table->setDataSource(other);
        std::static_pointer_cast<TableViewController>(owner)->setTableView(table);
        return LayoutBuilders::Objects{table};
    });
    auto rows = std::make_shared<Rows>("OwnSource");
    auto table = rows->tableView();
    EXPECT_EQ(table->dataSource(), other);
    // Source and delegate are settled separately: the builder set no delegate, so the controller
    // still takes that role.
    EXPECT_EQ(table->tableDelegate(), rows);
    table->reloadData();
    EXPECT_EQ(table->numberOfRowsInSection(0), 7);
}

TEST_F(TableOutletTest, AMemoryWarningOffScreenLetsTheTableGoAndTheBuilderMakesItAgain)
{
    int built = 0;
    LayoutBuilders::registerBuilder("TableAsView", [&](const std::shared_ptr<fnd::Object> &) {
        built++;
        return LayoutBuilders::Objects{makeTable()};
    });
    auto rows = std::make_shared<Rows>("TableAsView");
    // A weak pointer, because a strong one would itself keep the table alive and the later check
    // for its release could never succeed.
    std::weak_ptr<TableView> first = rows->tableView();
    auto window = std::make_shared<Window>();
    window->setRootViewController(rows);
    rows->didReceiveMemoryWarning();
    EXPECT_FALSE(first.expired()) << "on screen: kept";
    // Takes the controller off screen while the test still holds it, so the second warning meets a
    // living controller whose view is no longer shown.
    window->setRootViewController(nullptr);
    rows->didReceiveMemoryWarning();
    EXPECT_FALSE(rows->isViewLoaded());
    // The table is both the view and the outlet, so it goes only if the controller lets go of
    // both.
    EXPECT_TRUE(first.expired());
    auto again = rows->tableView();
    ASSERT_TRUE(again);
    // Two builds in all: the warning on screen caused none, and the one off screen led to exactly
    // one more, made when the table was next asked for.
    EXPECT_EQ(built, 2);
    EXPECT_EQ(again->dataSource(), rows);
}
