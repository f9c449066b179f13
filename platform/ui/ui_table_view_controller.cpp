/*
 * Runs a screen built around one table, and lays out a toolbar's items. A table comes in through
 * setTableView or is made in loadView; either way adoptTable lets the controller take the data
 * source and delegate roles that are still free. viewWillAppear then fills the table or clears its
 * selection. Toolbar keeps its items' views as subviews, which setItems swaps and layoutSubviews
 * places.
 */
#include "ui_table_view_controller.h"

namespace ui
{

namespace
{

constexpr double kItemGap = 8;

bool isFlexible(const BarButtonItem &item)
{
    return !item.customView && item.title.empty() && !item.image;
}

} // namespace

// Loads the view when there is no table yet. The result can still be null, if the loaded view is
// no table and no outlet was set.
std::shared_ptr<TableView> TableViewController::tableView()
{
    if (!table_)
        view();
    return table_;
}

void TableViewController::setTableView(std::shared_ptr<TableView> table)
{
    table_ = std::move(table);
    if (table_)
        adoptTable(table_);
}

void TableViewController::adoptTable(const std::shared_ptr<TableView> &table)
{
    auto self = std::dynamic_pointer_cast<TableViewController>(sharedController());
    if (!table->dataSource())
        table->setDataSource(self);
    if (!table->tableDelegate())
        table->setDelegate(self);
}

void TableViewController::loadView()
{
    ViewController::loadView();
    if (!table_)
        if (auto table = std::dynamic_pointer_cast<TableView>(isViewLoaded() ? view() : nullptr))
            setTableView(table);
    // A view that the base class loaded stays; a table set alone through the outlet becomes the
    // view below.
    if (isViewLoaded())
        return;
    if (!table_) {
        auto table = std::make_shared<TableView>(Rect(0, 0, 1024, 748), style_);
        table->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        setTableView(table);
    }
    setView(table_);
}

void TableViewController::didReceiveMemoryWarning()
{
    ViewController::didReceiveMemoryWarning();
    if (!isViewLoaded())
        table_.reset();
}

void TableViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    auto table = tableView();
    if (!table)
        return;
    if (table->numberOfSections() == 0)
        table->reloadData();
    else if (auto selected = table->indexPathForSelectedRow();
             selected && clearsSelectionOnViewWillAppear)
        table->deselectRowAtIndexPath(*selected, animated);
}

Toolbar::Toolbar(const Rect &frame) : View(frame)
{
    setBackgroundColor(Color::rgba(0.43, 0.52, 0.64));
}

BarButtonItemPtr Toolbar::flexibleSpace()
{
    return std::make_shared<BarButtonItem>();
}

void Toolbar::setItems(std::vector<BarButtonItemPtr> items)
{
    // The old views go while items_ still lists them; an item in both lists is added again below.
    for (const auto &item : items_)
        if (!isFlexible(*item))
            item->barView()->removeFromSuperview();
    items_ = std::move(items);
    for (const auto &item : items_)
        if (!isFlexible(*item))
            addSubview(item->barView());
    setNeedsLayout();
    layoutIfNeeded();
}

void Toolbar::layoutSubviews()
{
    Rect b = bounds();
    double fixed = kItemGap;
    int flexible = 0;
    for (const auto &item : items_) {
        if (isFlexible(*item))
            flexible++;
        else
            fixed += item->barView()->frame().width() + kItemGap;
    }
    // In a bar 320 wide, items of 50 and 70 give fixed = 8 + 58 + 78 = 144, so one flexible space
    // between them gets 176 and the second item ends at 312, one gap from the edge.
    double spare = flexible ? std::max(0.0, b.width() - fixed) / flexible : 0;
    double x = kItemGap;
    for (const auto &item : items_) {
        if (isFlexible(*item)) {
            x += spare;
            continue;
        }
        ViewPtr v = item->barView();
        Rect f = v->frame();
        v->setFrame({x, (b.height() - f.height()) / 2, f.width(), f.height()});
        x += f.width() + kItemGap;
    }
}

} // namespace ui
