/*
 * Lays a grid of cells over a plain table: each table row holds one row of cell views, placed by
 * the grid's own data source. The view acts as its own table data source and delegate, turning row
 * requests into per-column requests and touches into row and column taps. Two modes run through
 * the code: by index, a view's place among the content view's subviews is its column; otherwise
 * its x position is. Building, reloading, finding and tapping must agree on that rule. The grid's
 * source and delegate are locked at each use, and nothing happens once they are gone.
 */
#include "QZGridView.h"

#include <cmath>
#include <cstdlib>

#include "UIView+QZUI.h"

QZGridView::QZGridView(const ui::Rect &frame, const GridOptions &options)
    : ui::TableView(frame), options_(options)
{
    setSeparatorColor(ui::Color::clear());
    if (options_.clips)
        setClipsToBounds(true);
}

// This variant finds columns by subview index, takes the end of a touch as a tap however far the
// finger moved, and passes no scroll messages on.
QZGridView2::QZGridView2(const ui::Rect &frame)
    : QZGridView(frame, GridOptions{.byIndex = true,
                                    .tapNeedsStillTouch = false,
                                    .forwardsDidScroll = false,
                                    .clips = false,
                                    .clearNewCells = false})
{
}

// Makes the table ask this same object for rows and heights. It needs a shared pointer to itself,
// which no owner holds yet during construction, so it runs before the first reload or layout
// instead. The flag is set ahead of the setters so that a nested call returns at once.
void QZGridView::wireSelf()
{
    if (wired_)
        return;
    wired_ = true;
    auto self = std::static_pointer_cast<QZGridView>(shared());
    setDataSource(self);
    setDelegate(self);
}

void QZGridView::reloadData()
{
    wireSelf();
    ui::TableView::reloadData();
}

void QZGridView::layoutSubviews()
{
    wireSelf();
    ui::TableView::layoutSubviews();
}

// Shares the width left over by the cells equally among the gaps, one before each column and one
// after the last. With a width of 320 and three cells of 100, the gap is 20 / 4 = 5 and the
// columns start at 5, 110 and 215.
double QZGridView::columnGap(QZGridViewDataSource &source)
{
    const int n = source.numberColumnsOfRowInGridView(*this);
    const double w = source.cellSizeInGridView(*this).width;
    return (bounds().width() - w * n) / (n + 1);
}

double QZGridView::columnX(QZGridViewDataSource &source, int column)
{
    const double gap = columnGap(source);
    return gap + column * (gap + source.cellSizeInGridView(*this).width);
}

int QZGridView::numberOfRowsInSection(ui::TableView &, int)
{
    auto source = source_.lock();
    if (!source)
        return 0;
    const int n = source->numberColumnsOfRowInGridView(*this);
    const int count = source->numberCellsInGridView(*this);
    // Rounds up so that a part-filled last row counts: 7 cells in 3 columns give (7 + 2) / 3 = 3
    // rows.
    return count <= 0 ? 0 : (count + n - 1) / n;
}

double QZGridView::heightForRowAtIndexPath(ui::TableView &, const ui::IndexPath &)
{
    auto source = source_.lock();
    if (!source)
        return 0;
    // One row gap belongs to each row's height. By index the cells sit below it, otherwise they
    // start at the top and it lies beneath them.
    return source->gapBetweenRowsInGridView(*this) + source->cellSizeInGridView(*this).height;
}

ui::TableViewCellPtr QZGridView::cellForRowAtIndexPath(ui::TableView &, const ui::IndexPath &path)
{
    auto cell = dequeueReusableCellWithIdentifier(kReuseIdentifier);
    const bool reused = cell != nullptr;
    if (!cell) {
        cell =
            std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, kReuseIdentifier);
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        // The content view holds the row's cell views alone (found by
        // index or place); the cell's own labels stay out of it.
        UIViewX::clearSubviews(*cell->contentView());
        if (options_.clearNewCells) {
            cell->setBackgroundColor(ui::Color::clear());
            cell->contentView()->setBackgroundColor(ui::Color::clear());
            cell->contentView()->setAutoresizesSubviews(false);
        }
    }
    buildRow(*cell, path.row, reused);
    return cell;
}

// Fills one table row with cell views. A reused row still holds the views of the row it showed
// before, which are offered to the source for recycling, and what the new row does not need is
// removed.
void QZGridView::buildRow(ui::TableViewCell &cell, int row, bool reused)
{
    auto source = source_.lock();
    if (!source)
        return;
    const int n = source->numberColumnsOfRowInGridView(*this);
    const int count = source->numberCellsInGridView(*this);
    const ui::Size size = source->cellSizeInGridView(*this);
    const double gap = source->gapBetweenRowsInGridView(*this);
    const ui::ViewPtr &content = cell.contentView();

    if (options_.byIndex) {
        for (int i = 0; i < n; i++) {
            if (row * n + i < count) {
                if (reused) {
                    reloadCell(cell, row, i);
                    continue;
                }
                ui::ViewPtr view = source->gridViewCellForRow(*this, row, i, nullptr);
                if (!view)
                    continue;
                view->setFrame({columnX(*source, i), gap, size.width, size.height});
                content->addSubview(view);
            } else if (reused) {
                // This column is the first past the last cell, so the views from here on are left
                // over from a fuller row. With 7 cells in 3 columns, row 2 keeps one view and
                // drops the rest.
                while (content->subviews().size() > static_cast<size_t>(i))
                    content->subviews().back()->removeFromSuperview();
                break;
            }
        }
        return;
    }

    // A copy of the list, because views are taken out of and added to the content view while the
    // spares are handed out.
    std::vector<ui::ViewPtr> spares;
    if (reused)
        spares = content->subviews();
    size_t next = 0;
    for (int i = 0; i < n && row * n + i < count; i++) {
        ui::ViewPtr spare = reused && next < spares.size() ? spares[next++] : nullptr;
        ui::ViewPtr view = source->gridViewCellForRow(*this, row, i, spare);
        // The source may return the spare itself, which stays in place, or another view or none,
        // in which case the spare has to go.
        if (view != spare) {
            if (spare)
                spare->removeFromSuperview();
            if (view)
                content->addSubview(view);
        }
        // The frame is set on recycled views too, since a spare may come from a different column.
        // The x is cut to a whole point, which the lookups by position allow for.
        if (view)
            view->setFrame({std::trunc(columnX(*source, i)), 0, size.width, size.height});
    }
    for (; next < spares.size(); next++)
        spares[next]->removeFromSuperview();
}

// Offers the view now at this index to the source and swaps it if a different one comes back. A
// null answer keeps the old view, and a view returned unchanged keeps its frame.
void QZGridView::reloadCell(ui::TableViewCell &cell, int row, int column)
{
    auto source = source_.lock();
    if (!source)
        return;
    const ui::ViewPtr &content = cell.contentView();
    const auto &views = content->subviews();
    ui::ViewPtr current =
        static_cast<size_t>(column) < views.size() ? views[static_cast<size_t>(column)] : nullptr;
    ui::ViewPtr view = source->gridViewCellForRow(*this, row, column, current);
    if (!view || view == current)
        return;
    const ui::Size size = source->cellSizeInGridView(*this);
    view->setFrame({columnX(*source, column), source->gapBetweenRowsInGridView(*this), size.width,
                    size.height});
    if (current)
        current->removeFromSuperview();
    // The new view must take the old one's index, as that index is its column. The size is read
    // again after the removal, and the limit makes a column beyond the end append.
    content->insertSubview(view, std::min(static_cast<size_t>(column), content->subviews().size()));
}

ui::ViewPtr QZGridView::findCell(const ui::TableViewCell &cell, int column) const
{
    auto source = source_.lock();
    if (!source || column < 0)
        return nullptr;
    const auto &views = cell.contentView()->subviews();
    if (options_.byIndex)
        return static_cast<size_t>(column) < views.size() ? views[static_cast<size_t>(column)]
                                                          : nullptr;
    const double x = const_cast<QZGridView *>(this)->columnX(*source, column);
    // Matches a view less than one point away from the computed x, so the truncated frames are
    // found: a column at 217.5 whose view sits at 217 differs by -0.5, which truncates to 0.
    for (const auto &view : views)
        if (std::trunc(view->frame().origin.x - x) == 0)
            return view;
    return nullptr;
}

ui::ViewPtr QZGridView::cellForRow(int row, int column) const
{
    // The qualified call reaches the table's own lookup by path, not the data source method above
    // that builds rows. A row without a table cell gives null.
    auto cell = ui::TableView::cellForRowAtIndexPath(ui::IndexPath{0, row});
    return cell ? findCell(*cell, column) : nullptr;
}

// Refreshes one cell in place, without reloading the table. A row that has no table cell now is
// left alone, as it asks the source when it is next built.
void QZGridView::reloadCellForRow(int row, int column)
{
    auto source = source_.lock();
    auto cell = ui::TableView::cellForRowAtIndexPath(ui::IndexPath{0, row});
    if (!source || !cell)
        return;
    if (options_.byIndex) {
        reloadCell(*cell, row, column);
        return;
    }
    ui::ViewPtr current = findCell(*cell, column);
    ui::ViewPtr view = source->gridViewCellForRow(*this, row, column, current);
    if (!view || view == current)
        return;
    if (current)
        current->removeFromSuperview();
    const ui::Size size = source->cellSizeInGridView(*this);
    view->setFrame({columnX(*source, column), 0, size.width, size.height});
    cell->contentView()->addSubview(view);
}

void QZGridView::scrollToRow(int row, ui::TableViewScrollPosition position, bool animated)
{
    scrollToRowAtIndexPath({0, row}, position, animated);
}

// Takes a point in the table's coordinates, finds the row under it, then the cell view under it,
// and reports at most one cell. A touch in a gap reports nothing.
void QZGridView::handleCellTapEvent(ui::Point point)
{
    auto delegate = delegate_.lock();
    auto source = source_.lock();
    if (!delegate || !source)
        return;
    const int n = source->numberColumnsOfRowInGridView(*this);
    const int count = source->numberCellsInGridView(*this);
    const double gap = columnGap(*source);
    const double width = source->cellSizeInGridView(*this).width;
    for (const auto &cell : visibleCells()) {
        const ui::Rect cellFrame = cell->frame();
        if (!cellFrame.contains(point))
            continue;
        auto path = indexPathForCell(*cell);
        if (!path)
            continue;
        const ui::Point inCell{point.x - cellFrame.origin.x, point.y - cellFrame.origin.y};
        const auto &views = cell->contentView()->subviews();
        for (size_t i = 0; i < views.size(); i++) {
            // Subviews past the column count or past the last cell are not grid cells, so the
            // search of this row ends there.
            if (options_.byIndex &&
                (i >= static_cast<size_t>(n) || path->row * n + int(i) >= count))
                break;
            if (!views[i]->frame().contains(inCell))
                continue;
            // Inverts the column formula, with rounding to absorb the truncated x. For a gap of
            // 12.5 and a width of 90, a view at 217 gives 204.5 / 102.5, about 1.995, hence column
            // 2.
            const int column = options_.byIndex
                                   ? static_cast<int>(i)
                                   : static_cast<int>(std::lround(
                                         (views[i]->frame().origin.x - gap) / (gap + width)));
            delegate->gridViewDidSelectCellAtRow(*this, path->row, column);
            return;
        }
    }
}

void QZGridView::touchesBegan(const ui::Touches &touches, const ui::Event &event)
{
    ui::TableView::touchesBegan(touches, event);
    touch_down_ = touches.front()->locationInView(this);
}

void QZGridView::touchesEnded(const ui::Touches &touches, const ui::Event &event)
{
    ui::TableView::touchesEnded(touches, event);
    const ui::Point up = touches.front()->locationInView(this);
    if (options_.tapNeedsStillTouch) {
        // Each axis is judged alone on whole points, so a move of 4.9 counts as 4. Reaching the
        // slop on either axis makes the touch a drag, not a tap.
        const long dx = std::labs(static_cast<long>(std::trunc(up.x - touch_down_.x)));
        const long dy = std::labs(static_cast<long>(std::trunc(up.y - touch_down_.y)));
        if (dx >= kTapSlop || dy >= kTapSlop)
            return;
    }
    handleCellTapEvent(up);
}

void QZGridView::scrollViewDidScroll(ui::ScrollView &)
{
    if (!options_.forwardsDidScroll)
        return;
    if (auto delegate = delegate_.lock())
        delegate->gridViewDidScroll(*this);
}

void QZGridView::scrollViewDidEndDecelerating(ui::ScrollView &)
{
    if (auto delegate = delegate_.lock())
        delegate->gridViewDidEndDecelerating(*this);
}

void QZGridView::scrollViewDidEndDragging(ui::ScrollView &, bool willDecelerate)
{
    if (auto delegate = delegate_.lock())
        delegate->gridViewDidEndDragging(*this, willDecelerate);
}
