/*
 * Builds one window of controls and turns their events into lines of text. Control handlers and
 * the table's source call report, which writes the line to the status label and then to the log.
 * make has to be used to get a tree, as it runs build after the constructor. The handlers and the
 * source point back to the tree without owning it, so they may run only while it lives.
 */
#include "kit_demo_tree.h"

#include <cmath>
#include <cstdio>

#include "ui_table_view_cell.h"
#include "ui_view_controller.h"

using namespace ui;

namespace kitdemo
{

// Serves as both data source and delegate of the table, and holds no row data: a row's text comes
// from its index alone.
class DemoTree::TableSource : public TableViewDataSource, public TableViewDelegate
{
  public:
    explicit TableSource(DemoTree &tree) : tree_(tree) {}

    int numberOfRowsInSection(TableView &, int) override { return kRows; }
    TableViewCellPtr cellForRowAtIndexPath(TableView &table, const IndexPath &path) override
    {
        // A cell that scrolled out of use is taken again before a new one is made; the identifier
        // must match the one given to new cells.
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        if (!cell)
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "row");
        // Set on reused cells too, which would otherwise still show their former row.
        cell->textLabel()->setText("Row " + std::to_string(path.row));
        return cell;
    }
    void didSelectRowAtIndexPath(TableView &, const IndexPath &path) override
    {
        tree_.report("row " + std::to_string(path.row));
    }
    void scrollViewDidEndDragging(ScrollView &scroll, bool) override
    {
        // Rounded to a whole number, so an offset of 119.6 is reported as "scrolled 120".
        tree_.report("scrolled " + std::to_string(std::lround(scroll.contentOffset().y)));
    }

  private:
    DemoTree &tree_; // owns this source
};

std::shared_ptr<DemoTree> DemoTree::make(Log log)
{
    std::shared_ptr<DemoTree> tree(new DemoTree(std::move(log)));
    tree->build();
    return tree;
}

// An alert is shown apart from the tree's own window, so it is dismissed here rather than left up
// after the tree is gone.
DemoTree::~DemoTree()
{
    if (alert_ && alert_->isVisible())
        alert_->dismissWithClickedButtonIndex(alert_->cancelButtonIndex(), false);
}

void DemoTree::report(const std::string &line)
{
    status_->setText(line);
    // An empty log is allowed; the status line alone then tells what happened.
    if (log_)
        log_(line);
}

void DemoTree::build()
{
    auto root = std::make_shared<View>(Rect(0, 0, 1024, 768));
    root->setBackgroundColor(Color::white(0.93));

    // Kept in a member, so the source lives as long as the tree whatever hold the table has on it.
    source_ = std::make_shared<TableSource>(*this);
    table_ = std::make_shared<TableView>(Rect(20, 20, 400, 728));
    table_->setDataSource(source_);
    table_->setDelegate(source_);
    root->addSubview(table_);

    text_field_ = std::make_shared<TextField>(Rect(460, 40, 400, 36));
    text_field_->setBorderStyle(TextBorderStyle::RoundedRect);
    text_field_->setPlaceholder("Type here");
    text_field_->addHandler([this](Control &) { report("text " + text_field_->text()); },
                            ControlEventEditingChanged);
    text_field_->addHandler([this](Control &) { report("return " + text_field_->text()); },
                            ControlEventEditingDidEndOnExit);
    root->addSubview(text_field_);

    switch_ = std::make_shared<Switch>(Rect(460, 110, 0, 0));
    switch_->addHandler([this](Control &) { report(switch_->isOn() ? "switch on" : "switch off"); },
                        ControlEventValueChanged);
    root->addSubview(switch_);

    slider_ = std::make_shared<Slider>(Rect(460, 180, 400, 30));
    slider_->addHandler(
        [this](Control &) {
            char text[32];
            // Two decimals keep the line stable: a value of 0.4 gives "slider 0.40".
            std::snprintf(text, sizeof text, "slider %.2f", slider_->value());
            report(text);
        },
        ControlEventValueChanged);
    root->addSubview(slider_);

    status_ = std::make_shared<Label>(Rect(460, 240, 540, 30));
    status_->setFont(Font::systemFont(20));
    status_->setText("ready");
    root->addSubview(status_);

    auto controller = std::make_shared<ViewController>();
    controller->setView(root);
    window_ = std::make_shared<Window>();
    window_->setRootViewController(controller);
    // Comes last, so the window first appears with its whole tree in place.
    window_->makeKeyAndVisible();
}

void DemoTree::showAlert()
{
    // The delegate is empty, so no one is told which button closed the alert.
    alert_ = std::make_shared<AlertView>("Demo", "An alert above the tree.",
                                         std::weak_ptr<AlertViewDelegate>(), "OK");
    alert_->show();
}

void DemoTree::dismissAlert()
{
    // Does nothing before the first showAlert or once the alert is closed, so callers need not
    // check.
    if (alert_ && alert_->isVisible())
        alert_->dismissWithClickedButtonIndex(alert_->cancelButtonIndex(), false);
}

} // namespace kitdemo
