// Grids: equally sized cell views in rows of N columns over a table view,
// one table row per grid row, the cell views being subviews of the table
// cell's content view. A data source gives the counts, sizes, the row gap
// and each cell view (reusing the one passed when it likes); a delegate
// hears of taps on a cell and of scrolling. QZGridView, QZGridView2 and the
// application's NBGridView are one implementation; how they differ (how a
// row's cells are found and placed, what counts as a tap, what scrolling is
// passed on, how a new table cell looks) is a GridOptions value. Main
// thread only.
#pragma once

#include <memory>

#include "ui_table_view.h"

class QZGridView;

// Every method required; the column count must be at least 1.
class QZGridViewDataSource
{
  public:
    virtual ~QZGridViewDataSource() = default;
    virtual ui::ViewPtr gridViewCellForRow(QZGridView &grid, int row, int column,
                                           const ui::ViewPtr &reused) = 0;
    virtual int numberColumnsOfRowInGridView(QZGridView &grid) = 0;
    virtual double gapBetweenRowsInGridView(QZGridView &grid) = 0;
    virtual ui::Size cellSizeInGridView(QZGridView &grid) = 0;
    virtual int numberCellsInGridView(QZGridView &grid) = 0;
};

// Every method optional.
class QZGridViewDelegate
{
  public:
    virtual ~QZGridViewDelegate() = default;
    virtual void gridViewDidSelectCellAtRow(QZGridView &, int /*row*/, int /*column*/) {}
    virtual void gridViewDidScroll(QZGridView &) {}
    virtual void gridViewDidEndDecelerating(QZGridView &) {}
    virtual void gridViewDidEndDragging(QZGridView &, bool /*willDecelerate*/) {}
};

struct GridOptions {
    // Cells found by their index among the row's views (else by their x),
    // placed at y = the row gap with x as computed (else at y = 0 with x cut
    // to a whole point), a row rebuilt cell by cell through reloadCell.
    bool byIndex = false;
    // A touch-up is a tap only within kTapSlop of its touch-down.
    bool tapNeedsStillTouch = true;
    // Did-scroll is passed to the delegate.
    bool forwardsDidScroll = true;
    // The grid clips its content to its bounds.
    bool clips = true;
    // A new table cell is clear and does not resize its cell views.
    bool clearNewCells = false;
};

class QZGridView : public ui::TableView,
                   public ui::TableViewDataSource,
                   public ui::TableViewDelegate
{
  public:
    explicit QZGridView(const ui::Rect &frame = {}) : QZGridView(frame, GridOptions{}) {}
    const char *className() const override { return "QZGridView"; }

    std::shared_ptr<QZGridViewDataSource> gridDataSource() const { return source_.lock(); }
    void setGridDataSource(std::weak_ptr<QZGridViewDataSource> source)
    {
        source_ = std::move(source);
    }
    std::shared_ptr<QZGridViewDelegate> gridDelegate() const { return delegate_.lock(); }
    void setGridDelegate(std::weak_ptr<QZGridViewDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    // The cell view at that place; null when the row is not on screen.
    ui::ViewPtr cellForRow(int row, int column) const;
    // Asks the data source again for that one cell view.
    void reloadCellForRow(int row, int column);
    void scrollToRow(int row, ui::TableViewScrollPosition position, bool animated);
    // point in the grid's coordinates.
    void handleCellTapEvent(ui::Point point);
    // Where the last touch went down, in the grid.
    ui::Point touchDownPoint() const { return touch_down_; }
    const GridOptions &options() const { return options_; }

    // The table: the grid is its own data source and delegate.
    using ui::TableView::cellForRowAtIndexPath;
    using ui::TableView::numberOfRowsInSection;
    void reloadData() override;
    void layoutSubviews() override;
    int numberOfRowsInSection(ui::TableView &, int) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;
    double heightForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;
    void scrollViewDidScroll(ui::ScrollView &) override;
    void scrollViewDidEndDecelerating(ui::ScrollView &) override;
    void scrollViewDidEndDragging(ui::ScrollView &, bool willDecelerate) override;
    void touchesBegan(const ui::Touches &touches, const ui::Event &event) override;
    void touchesEnded(const ui::Touches &touches, const ui::Event &event) override;

    // Puts the data source's view for (row, column) in the table cell (the
    // worker of the index-based reload and row building).
    void reloadCell(ui::TableViewCell &cell, int row, int column);

    static constexpr const char *kReuseIdentifier = "grid_cell";
    // A touch that moves this far in x or y is no tap.
    static constexpr int kTapSlop = 20;

  protected:
    QZGridView(const ui::Rect &frame, const GridOptions &options);
    // The grid becomes its table's data source and delegate (a view cannot
    // name itself while it is being made).
    void wireSelf();
    // The gap between columns, and column i's x.
    double columnGap(QZGridViewDataSource &source);
    double columnX(QZGridViewDataSource &source, int column);

  private:
    void buildRow(ui::TableViewCell &cell, int row, bool reused);
    ui::ViewPtr findCell(const ui::TableViewCell &cell, int column) const;

    GridOptions options_;
    std::weak_ptr<QZGridViewDataSource> source_;
    std::weak_ptr<QZGridViewDelegate> delegate_;
    ui::Point touch_down_;
    bool wired_ = false;
};

// Cells found by index, placed below the row gap, every touch-up a tap, and
// only the end of dragging and of deceleration passed on.
class QZGridView2 : public QZGridView
{
  public:
    explicit QZGridView2(const ui::Rect &frame = {});
    const char *className() const override { return "QZGridView2"; }
};
