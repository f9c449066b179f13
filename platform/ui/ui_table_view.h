// A scroll view of rows in sections, above and below them an optional
// table header and footer view. The table asks its data source for cells
// only as rows come into sight and keeps the cells that leave it for
// reuse by identifier; heights come from the delegate (44 by default).
#pragma once

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui_scroll_view.h"
#include "ui_table_view_cell.h"

namespace ui
{

class TableView;

struct IndexPath {
    int section = 0;
    int row = 0;
    auto operator<=>(const IndexPath &) const = default;
};

class TableViewDataSource
{
  public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView &) { return 1; }
    virtual int numberOfRowsInSection(TableView &, int section) = 0;
    virtual TableViewCellPtr cellForRowAtIndexPath(TableView &, const IndexPath &) = 0;
    // A non-empty title gives the section a standard header.
    virtual std::string titleForHeaderInSection(TableView &, int) { return ""; }
    virtual bool canEditRowAtIndexPath(TableView &, const IndexPath &) { return true; }
    // The user confirmed the deletion (or insertion) of a row.
    virtual void commitEditingStyle(TableView &, TableViewCellEditingStyle, const IndexPath &) {}
};

// Every question optional; the defaults are the table's own settings.
class TableViewDelegate : public ScrollViewDelegate
{
  public:
    virtual double heightForRowAtIndexPath(TableView &table, const IndexPath &);
    virtual double heightForHeaderInSection(TableView &table, int section);
    virtual double heightForFooterInSection(TableView &table, int section);
    virtual ViewPtr viewForHeaderInSection(TableView &, int) { return nullptr; }
    virtual ViewPtr viewForFooterInSection(TableView &, int) { return nullptr; }
    // Answer another row to select that one, or nothing to select none.
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView &, const IndexPath &path)
    {
        return path;
    }
    virtual void didSelectRowAtIndexPath(TableView &, const IndexPath &) {}
    virtual std::optional<IndexPath> willDeselectRowAtIndexPath(TableView &, const IndexPath &path)
    {
        return path;
    }
    virtual void didDeselectRowAtIndexPath(TableView &, const IndexPath &) {}
    virtual TableViewCellEditingStyle editingStyleForRowAtIndexPath(TableView &, const IndexPath &)
    {
        return TableViewCellEditingStyle::Delete;
    }
    virtual std::string titleForDeleteConfirmationButtonForRowAtIndexPath(TableView &,
                                                                          const IndexPath &)
    {
        return "Delete";
    }
    virtual void willDisplayCell(TableView &, TableViewCell &, const IndexPath &) {}
};

enum class TableViewStyle { Plain, Grouped };
enum class TableViewScrollPosition { None, Top, Middle, Bottom };

class TableView : public ScrollView
{
  public:
    explicit TableView(const Rect &frame = {}, TableViewStyle style = TableViewStyle::Plain);
    const char *className() const override { return "UITableView"; }
    TableViewStyle style() const { return style_; }

    // Neither is retained.
    void setDataSource(std::weak_ptr<TableViewDataSource> source)
    {
        data_source_ = std::move(source);
    }
    std::shared_ptr<TableViewDataSource> dataSource() const { return data_source_.lock(); }
    // Also the scroll view's delegate.
    void setDelegate(std::weak_ptr<TableViewDelegate> delegate);
    std::shared_ptr<TableViewDelegate> tableDelegate() const { return table_delegate_.lock(); }

    double rowHeight() const { return row_height_; }
    void setRowHeight(double height) { row_height_ = height; }
    double sectionHeaderHeight() const { return section_header_height_; }
    void setSectionHeaderHeight(double height) { section_header_height_ = height; }
    double sectionFooterHeight() const { return section_footer_height_; }
    void setSectionFooterHeight(double height) { section_footer_height_ = height; }
    const ViewPtr &tableHeaderView() const { return table_header_; }
    void setTableHeaderView(ViewPtr view);
    const ViewPtr &tableFooterView() const { return table_footer_; }
    void setTableFooterView(ViewPtr view);
    Color separatorColor() const { return separator_color_; }
    void setSeparatorColor(const Color &color) { separator_color_ = color; }
    bool allowsSelection() const { return allows_selection_; }
    void setAllowsSelection(bool on) { allows_selection_ = on; }

    // Data: asks again for counts and heights, and for the cells in sight.
    virtual void reloadData();
    // The rows come back unselected.
    void reloadRowsAtIndexPaths(const std::vector<IndexPath> &paths);
    // The data source has already changed; rows after them move.
    void insertRowsAtIndexPaths(const std::vector<IndexPath> &paths);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath> &paths);

    int numberOfSections() const { return static_cast<int>(sections_.size()); }
    int numberOfRowsInSection(int section) const;

    // Cells.
    TableViewCellPtr dequeueReusableCellWithIdentifier(const std::string &identifier);
    // The cell in sight at path, else null.
    TableViewCellPtr cellForRowAtIndexPath(const IndexPath &path) const;
    std::vector<TableViewCellPtr> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell &cell) const;
    // Point in the table's content coordinates.
    std::optional<IndexPath> indexPathForRowAtPoint(Point point) const;
    Rect rectForRowAtIndexPath(const IndexPath &path) const;
    void scrollToRowAtIndexPath(const IndexPath &path, TableViewScrollPosition position,
                                bool animated);

    // Selection (by code: no delegate calls, as on the platform).
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath(const IndexPath &path, bool animated,
                              TableViewScrollPosition position);
    void deselectRowAtIndexPath(const IndexPath &path, bool animated);

    // Editing: rows whose style is Delete show a delete control; its tap
    // shows the confirmation button, whose tap commits to the data source.
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated = false);

    void layoutSubviews() override;
    void touchesBegan(const Touches &touches, const Event &event) override;
    void touchesEnded(const Touches &touches, const Event &event) override;
    void touchesCancelled(const Touches &touches, const Event &event) override;

  protected:
    void contentOffsetDidChange() override { tile(); }

  private:
    struct Section {
        double top = 0; // header's top edge
        double header = 0;
        double footer = 0;
        std::vector<double> rowTops; // one more than the rows: the last is the rows' end
        double bottom() const { return rowTops.back() + footer; }
    };
    void measure();
    void tile();
    void retireAllCells();
    void retireCell(const IndexPath &path);
    void configureForEditing(TableViewCell &cell, const IndexPath &path);
    void placeSectionViews(int section, const Rect &visible, std::map<int, ViewPtr> &views,
                           bool header);
    void userSelect(const IndexPath &path);
    void shiftSelection(const IndexPath &at, int by);

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> data_source_;
    std::weak_ptr<TableViewDelegate> table_delegate_;
    std::vector<Section> sections_;
    std::map<IndexPath, TableViewCellPtr> visible_;
    std::map<std::string, std::vector<TableViewCellPtr>> reuse_pool_;
    std::map<int, ViewPtr> headers_;
    std::map<int, ViewPtr> footers_;
    ViewPtr table_header_;
    ViewPtr table_footer_;
    std::optional<IndexPath> selected_;
    std::optional<IndexPath> touched_;
    Color separator_color_ = Color::rgba(0.88, 0.88, 0.88);
    double row_height_ = 44;
    double section_header_height_ = 22;
    double section_footer_height_ = 0;
    bool measured_ = false;
    bool allows_selection_ = true;
    bool editing_ = false;
};

} // namespace ui
