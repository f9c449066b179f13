// A ready-made settings-style list screen: titled sections of text items,
// each optionally with a disclosure arrow, served to the table in the
// skin's colours and sizes. Changes show from the next refreshView. Main
// thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui_table_view_controller.h"

struct QZTableViewCellInfo {
    std::string strText;
    bool bHasArrow = false;
};

struct QZTableViewSectionInfo {
    std::string strTitle;
    std::vector<QZTableViewCellInfo> arSectionCells;
};

class QZTableViewController : public ui::TableViewController
{
  public:
    // The tag of the arrow picture a cell with an arrow carries.
    static constexpr int kArrowTag = 5202020;

    using ui::TableViewController::TableViewController;
    const char *className() const override { return "QZTableViewController"; }

    // Indexes answered; -1 for a section that does not exist.
    int addSection(const std::string &title);
    // index from 0 to the number of sections.
    int inserSection(const std::string &title, int index);
    bool deleteSection(int index);
    void clearAllSections();
    int addItemOnSec(int section, const std::string &text, bool hasArrow);
    // item from 0 to the section's item count.
    int insertItemOnSec(int section, int item, const std::string &text, bool hasArrow);
    bool deleteItemOnSec(int section, int item);
    bool clearItemsOnSec(int section);
    const QZTableViewSectionInfo *getSectionInfoAtIndex(int index) const;
    const QZTableViewCellInfo *getCellInfoAtSection(int section, int item) const;
    // Shows the sections and items as they are now.
    void refreshView();

    void viewDidLoad() override;

    int numberOfSectionsInTableView(ui::TableView &) override;
    int numberOfRowsInSection(ui::TableView &, int section) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &table,
                                               const ui::IndexPath &path) override;
    std::string titleForHeaderInSection(ui::TableView &, int section) override;
    double heightForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;
    double heightForHeaderInSection(ui::TableView &, int section) override;
    ui::ViewPtr viewForHeaderInSection(ui::TableView &, int section) override;

  private:
    QZTableViewSectionInfo *section(int index);

    std::vector<QZTableViewSectionInfo> arSections_;
};
