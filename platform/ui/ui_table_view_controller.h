// A controller that feeds a table: it is the table's data source and
// delegate (where the table has none), and subclasses answer the rows. The
// table is made by the controller, or comes from a layout builder: as the
// builder's view, or through the controller's tableView outlet (inside a
// view of the builder's, or alone, when it becomes the view).
#pragma once

#include "ui_table_view.h"
#include "ui_view_controller.h"

namespace ui
{

class TableViewController : public ViewController,
                            public TableViewDataSource,
                            public TableViewDelegate
{
  public:
    explicit TableViewController(TableViewStyle style = TableViewStyle::Plain,
                                 std::string builderName = "")
        : ViewController(std::move(builderName)), style_(style)
    {
    }
    const char *className() const override { return "UITableViewController"; }
    std::shared_ptr<TableView> tableView();
    // The outlet a layout builder sets.
    void setTableView(std::shared_ptr<TableView> table);
    void loadView() override;
    // An unloaded view lets its table go too.
    void didReceiveMemoryWarning() override;
    // Clears the selection as the table comes back into sight.
    void viewWillAppear(bool animated) override;
    bool clearsSelectionOnViewWillAppear = true;

  private:
    void adoptTable(const std::shared_ptr<TableView> &table);

    TableViewStyle style_;
    std::shared_ptr<TableView> table_;
};

// A bar of bar button items from the left; a flexible space item (null
// view, no title) takes the room left over.
class Toolbar : public View
{
  public:
    explicit Toolbar(const Rect &frame = {});
    const char *className() const override { return "UIToolbar"; }
    const std::vector<BarButtonItemPtr> &items() const { return items_; }
    void setItems(std::vector<BarButtonItemPtr> items);
    static BarButtonItemPtr flexibleSpace();
    void layoutSubviews() override;

  private:
    std::vector<BarButtonItemPtr> items_;
};

} // namespace ui
