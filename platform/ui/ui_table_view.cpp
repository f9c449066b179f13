/*
 * Lays out sections of rows in a scrolling view and keeps cells only for the rows in sight.
 * measure asks the data source and delegate for counts and heights and stores every row's top edge
 * in sections_; tile compares those edges with the visible bounds, keeps the cells that stay,
 * moves the others to reuse_pool_ and asks for the missing ones. A change of rows must therefore
 * measure before it tiles, and the data source must already hold the new rows. Selection is kept
 * as an index path, apart from the cells, so it survives scrolling.
 */
#include "ui_table_view.h"

#include <algorithm>

namespace ui
{

namespace
{

// Answers the table's defaults when a table has no delegate.
TableViewDelegate &defaultDelegate()
{
    static TableViewDelegate defaults;
    return defaults;
}

const Color kHeaderColor = Color::rgba(0.64, 0.69, 0.75);

} // namespace

double TableViewDelegate::heightForRowAtIndexPath(TableView &table, const IndexPath &)
{
    return table.rowHeight();
}

// A section without a title gets height 0, and placeSectionViews shows nothing in an empty
// rectangle. A delegate that supplies its own header view for an untitled section must therefore
// answer a height too.
double TableViewDelegate::heightForHeaderInSection(TableView &table, int section)
{
    auto source = table.dataSource();
    bool titled = source && !source->titleForHeaderInSection(table, section).empty();
    return titled ? table.sectionHeaderHeight() : 0;
}

double TableViewDelegate::heightForFooterInSection(TableView &table, int)
{
    return table.sectionFooterHeight();
}

TableView::TableView(const Rect &frame, TableViewStyle style) : ScrollView(frame), style_(style)
{
    setBackgroundColor(style == TableViewStyle::Grouped ? Color::rgba(0.77, 0.80, 0.83)
                                                        : Color::whiteColor());
    setAlwaysBounceVertical(true);
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate)
{
    table_delegate_ = delegate;
    // The same object also serves as the scroll view's delegate. Nothing is measured here: heights
    // from a new delegate count from the next measure.
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
}

void TableView::setTableHeaderView(ViewPtr view)
{
    if (table_header_)
        table_header_->removeFromSuperview();
    table_header_ = std::move(view);
    if (table_header_)
        addSubview(table_header_);
    // The view's frame height is part of every row's position, so all of them are worked out again
    // at the next layout.
    measured_ = false;
    setNeedsLayout();
}

void TableView::setTableFooterView(ViewPtr view)
{
    if (table_footer_)
        table_footer_->removeFromSuperview();
    table_footer_ = std::move(view);
    if (table_footer_)
        addSubview(table_footer_);
    measured_ = false;
    setNeedsLayout();
}

int TableView::numberOfRowsInSection(int section) const
{
    if (section < 0 || section >= numberOfSections())
        return 0;
    // rowTops holds one entry more than there are rows: the last is the bottom edge of the last
    // row.
    return static_cast<int>(sections_[section].rowTops.size()) - 1;
}

// Counts and heights of every row: cheap questions, asked of all rows, so
// that the content size and any row's place are known without its cell.
void TableView::measure()
{
    measured_ = true;
    sections_.clear();
    auto source = dataSource();
    auto held = tableDelegate();
    // The shared pointer in held keeps the delegate alive through all the calls below.
    TableViewDelegate &delegate = held ? *held : defaultDelegate();
    double y = table_header_ ? table_header_->frame().height() : 0;
    int count = source ? std::max(0, source->numberOfSectionsInTableView(*this)) : 0;
    // Sized before the loop, so the reference to each section stays valid while it is filled.
    sections_.resize(count);
    for (int s = 0; s < count; s++) {
        Section &section = sections_[s];
        section.top = y;
        // Negative heights count as 0, which keeps the row tops in ascending order, as the binary
        // searches need.
        section.header = std::max(0.0, delegate.heightForHeaderInSection(*this, s));
        section.footer = std::max(0.0, delegate.heightForFooterInSection(*this, s));
        y += section.header;
        int rows = std::max(0, source->numberOfRowsInSection(*this, s));
        section.rowTops.reserve(rows + 1);
        for (int r = 0; r < rows; r++) {
            section.rowTops.push_back(y);
            y += std::max(0.0, delegate.heightForRowAtIndexPath(*this, {s, r}));
        }
        // Closes the list with the bottom edge. A section at 0 with a header of 22 and two rows of
        // 44 stores 22, 66 and 110; without rows it stores just 22.
        section.rowTops.push_back(y);
        y += section.footer;
    }
    double width = bounds().width();
    // The header and footer views keep their own heights and are stretched to the table's width.
    if (table_header_)
        table_header_->setFrame({0, 0, width, table_header_->frame().height()});
    if (table_footer_) {
        table_footer_->setFrame({0, y, width, table_footer_->frame().height()});
        y += table_footer_->frame().height();
    }
    setContentSize({width, y});
    // A selection whose section or row no longer exists is dropped; one that still fits is kept,
    // even if the row now shows something else.
    if (selected_ && (selected_->section >= count ||
                      selected_->row >= numberOfRowsInSection(selected_->section)))
        selected_.reset();
}

void TableView::layoutSubviews()
{
    if (!measured_)
        measure();
    tile();
}

// Headers and footers have no reuse pool: a view that leaves sight is dropped and asked for again
// on its return. They scroll with the content, as the rectangle comes from the measured positions
// alone.
void TableView::placeSectionViews(int s, const Rect &visible, std::map<int, ViewPtr> &views,
                                  bool header)
{
    const Section &section = sections_[s];
    Rect rect = header ? Rect{0, section.top, visible.width(), section.header}
                       : Rect{0, section.rowTops.back(), visible.width(), section.footer};
    auto it = views.find(s);
    if (rect.isEmpty() || !rect.intersects(visible)) {
        if (it != views.end()) {
            it->second->removeFromSuperview();
            views.erase(it);
        }
        return;
    }
    if (it == views.end()) {
        auto held = tableDelegate();
        TableViewDelegate &delegate = held ? *held : defaultDelegate();
        ViewPtr view = header ? delegate.viewForHeaderInSection(*this, s)
                              : delegate.viewForFooterInSection(*this, s);
        std::string title;
        // The title is a fallback for headers only; a footer appears only if the delegate supplies
        // a view.
        if (!view && header)
            if (auto source = dataSource())
                title = source->titleForHeaderInSection(*this, s);
        if (!view && !title.empty()) {
            auto label = std::make_shared<Label>();
            label->setText("  " + title);
            label->setFont(Font::boldSystemFont(18));
            label->setTextColor(Color::whiteColor());
            label->setBackgroundColor(kHeaderColor);
            view = label;
        }
        // Nothing is recorded, so the delegate is asked again at the next tiling.
        if (!view)
            return;
        addSubview(view);
        it = views.emplace(s, std::move(view)).first;
    }
    it->second->setFrame(rect);
}

// Puts a cell on every row in sight and retires the cells of rows that
// left it first, so that the rows coming in can reuse them; only new rows
// are asked of the data source.
void TableView::tile()
{
    if (!measured_)
        measure();
    Rect visible = bounds();
    std::vector<std::pair<IndexPath, Rect>> rows;
    for (int s = 0; s < numberOfSections(); s++) {
        const Section &section = sections_[s];
        placeSectionViews(s, visible, headers_, true);
        placeSectionViews(s, visible, footers_, false);
        if (section.bottom() <= visible.minY() || section.top >= visible.maxY())
            continue;
        const auto &tops = section.rowTops;
        int count = static_cast<int>(tops.size()) - 1;
        // Finds the first row that starts below the top of the visible area; the row before it is
        // the one that crosses that edge. With tops 0, 44, 88 and 132 and the edge at 100, the
        // search gives index 3 and the loop starts at row 2.
        auto first = std::upper_bound(tops.begin(), tops.begin() + count, visible.minY());
        for (int r = std::max(0, int(first - tops.begin()) - 1);
             r < count && tops[r] < visible.maxY(); r++)
            if (tops[r + 1] > visible.minY())
                rows.push_back({{s, r}, {0, tops[r], visible.width(), tops[r + 1] - tops[r]}});
    }

    // Cells that stay are moved out of visible_ first, so that retireAllCells retires just the
    // rest. This must come before the data source is asked, or the pool would lack the cells that
    // have just left.
    std::map<IndexPath, TableViewCellPtr> now;
    for (const auto &[path, frame] : rows)
        if (auto it = visible_.find(path); it != visible_.end()) {
            now.insert(visible_.extract(it));
        }
    retireAllCells();

    auto source = dataSource();
    auto held = tableDelegate();
    for (const auto &[path, frame] : rows) {
        // Creates an empty entry for a row without a cell; it is filled below, or erased if the
        // data source gives none, so visible_ holds no null cells.
        TableViewCellPtr &cell = now[path];
        if (!cell && source) {
            cell = source->cellForRowAtIndexPath(*this, path);
            if (cell) {
                // A reused cell may carry the state of its former row, so selection, separator
                // colour and editing are set again each time.
                cell->setSelected(selected_ == path);
                cell->setSeparatorColor(separator_color_);
                configureForEditing(*cell, path);
                // Index 0 puts cells beneath the section views and the other subviews.
                insertSubview(cell, 0);
                if (held)
                    held->willDisplayCell(*this, *cell, path);
            }
        }
        if (!cell) {
            now.erase(path);
            continue;
        }
        cell->setFrame(frame);
        cell->layoutIfNeeded();
    }
    visible_ = std::move(now);
}

// The pool takes over ownership, filed by reuse identifier, and hands a cell out again through
// dequeueReusableCellWithIdentifier.
void TableView::retireAllCells()
{
    for (auto &[path, cell] : visible_) {
        cell->removeFromSuperview();
        reuse_pool_[cell->reuseIdentifier()].push_back(cell);
    }
    visible_.clear();
}

void TableView::retireCell(const IndexPath &path)
{
    auto it = visible_.find(path);
    if (it == visible_.end())
        return;
    it->second->removeFromSuperview();
    reuse_pool_[it->second->reuseIdentifier()].push_back(it->second);
    visible_.erase(it);
}

// Drops the section views too, so their titles are asked for anew. The selection stays if its row
// still exists after measuring.
void TableView::reloadData()
{
    retireAllCells();
    for (auto *views : {&headers_, &footers_}) {
        for (auto &[section, view] : *views)
            view->removeFromSuperview();
        views->clear();
    }
    measure();
    tile();
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath> &paths)
{
    // Heights may have changed, and every row below moves with them, so the whole table is
    // measured and not just the given rows.
    measure();
    // A reloaded row comes back unselected: that is how a list clears the
    // highlight of the row it has just acted on.
    for (const auto &path : paths) {
        if (selected_ == path)
            selected_.reset();
        retireCell(path);
    }
    tile();
}

// Moves the selection along with its row; rows above the change and other sections are untouched.
void TableView::shiftSelection(const IndexPath &at, int by)
{
    if (selected_ && selected_->section == at.section && selected_->row >= at.row)
        selected_->row += by;
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath> &paths)
{
    auto sorted = paths;
    // Paths give positions after the insertion, so they are applied in ascending order. With row 2
    // selected and rows inserted at 1 and 3, the selection goes to 3 and then to 4.
    std::sort(sorted.begin(), sorted.end());
    for (const auto &path : sorted)
        shiftSelection(path, 1);
    // The rows in sight now stand at other paths: their cells are asked anew.
    retireAllCells();
    measure();
    tile();
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath> &paths)
{
    auto sorted = paths;
    // Paths give positions before the deletion, so the highest goes first and the lower ones still
    // mean the same rows. With row 5 selected and rows 2 and 4 deleted, the selection goes to 4
    // and then to 3.
    std::sort(sorted.rbegin(), sorted.rend());
    for (const auto &path : sorted) {
        if (selected_ == path)
            selected_.reset();
        else
            shiftSelection(path, -1);
    }
    retireAllCells();
    measure();
    tile();
}

// Answers null when the pool has no such cell, and the caller then makes one. The cell leaves the
// pool before it is handed over, so it cannot serve two rows.
TableViewCellPtr TableView::dequeueReusableCellWithIdentifier(const std::string &identifier)
{
    auto it = reuse_pool_.find(identifier);
    if (it == reuse_pool_.end() || it->second.empty())
        return nullptr;
    TableViewCellPtr cell = std::move(it->second.back());
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}

// Null also for a row that exists but is out of sight. During a tiling visible_ is empty until the
// end, so no cell is found then.
TableViewCellPtr TableView::cellForRowAtIndexPath(const IndexPath &path) const
{
    auto it = visible_.find(path);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<TableViewCellPtr> TableView::visibleCells() const
{
    std::vector<TableViewCellPtr> cells;
    for (const auto &[path, cell] : visible_)
        cells.push_back(cell);
    return cells;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const
{
    std::vector<IndexPath> paths;
    for (const auto &[path, cell] : visible_)
        paths.push_back(path);
    return paths;
}

// Compares addresses, so a cell waiting in the pool has no path.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell &cell) const
{
    for (const auto &[path, shown] : visible_)
        if (shown.get() == &cell)
            return path;
    return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point point) const
{
    if (point.x < 0 || point.x >= bounds().width())
        return std::nullopt;
    for (int s = 0; s < numberOfSections(); s++) {
        const auto &tops = sections_[s].rowTops;
        // Points on a section's header or footer lie outside its row tops and match no row; an
        // empty section has equal ends and is passed over.
        if (point.y < tops.front() || point.y >= tops.back())
            continue;
        // A point on a shared edge belongs to the lower row: with tops 22, 66 and 110, y = 66
        // finds index 2 and gives row 1.
        auto after = std::upper_bound(tops.begin(), tops.end(), point.y);
        return IndexPath{s, int(after - tops.begin()) - 1};
    }
    return std::nullopt;
}

Rect TableView::rectForRowAtIndexPath(const IndexPath &path) const
{
    if (path.row < 0 || path.row >= numberOfRowsInSection(path.section))
        return {};
    const auto &tops = sections_[path.section].rowTops;
    return {0, tops[path.row], bounds().width(), tops[path.row + 1] - tops[path.row]};
}

void TableView::scrollToRowAtIndexPath(const IndexPath &path, TableViewScrollPosition position,
                                       bool animated)
{
    // A path outside the table gives an empty rectangle, and so does a row of no height; neither
    // scrolls.
    Rect row = rectForRowAtIndexPath(path);
    if (row.isEmpty())
        return;
    double height = bounds().height();
    double y = row.minY(); // Top
    switch (position) {
    case TableViewScrollPosition::None:
        scrollRectToVisible(row, animated);
        return;
    case TableViewScrollPosition::Top:
        break;
    case TableViewScrollPosition::Middle:
        y = row.midY() - height / 2;
        break;
    case TableViewScrollPosition::Bottom:
        y = row.maxY() - height;
        break;
    }
    // Rows near either end cannot always reach the wanted place. In a table 200 high, a row from
    // 440 to 484 placed in the middle asks for 462 - 100 = 362, which is then held within the
    // scroll range.
    y = std::clamp(y, minimumOffset().y, maximumOffset().y);
    setContentOffset({contentOffset().x, y}, animated);
}

// Selection by code: the delegate is not asked or told. A row out of sight is only remembered, and
// tile marks its cell when it comes into view.
void TableView::selectRowAtIndexPath(const IndexPath &path, bool animated,
                                     TableViewScrollPosition position)
{
    if (selected_)
        deselectRowAtIndexPath(*selected_, animated);
    selected_ = path;
    if (auto cell = cellForRowAtIndexPath(path))
        cell->setSelected(true, animated);
    if (position != TableViewScrollPosition::None)
        scrollToRowAtIndexPath(path, position, animated);
}

void TableView::deselectRowAtIndexPath(const IndexPath &path, bool animated)
{
    if (auto cell = cellForRowAtIndexPath(path))
        cell->setSelected(false, animated);
    if (selected_ == path)
        selected_.reset();
}

// Selection by touch, with the delegate consulted. It may refuse by answering nothing or name
// another row, so the code after the question uses target and not path.
void TableView::userSelect(const IndexPath &path)
{
    auto held = tableDelegate();
    TableViewDelegate &delegate = held ? *held : defaultDelegate();
    auto target = delegate.willSelectRowAtIndexPath(*this, path);
    if (!target)
        return;
    if (selected_ && *selected_ != *target) {
        if (auto old = delegate.willDeselectRowAtIndexPath(*this, *selected_)) {
            deselectRowAtIndexPath(*old, false);
            delegate.didDeselectRowAtIndexPath(*this, *old);
        }
    }
    // Stored and shown before the delegate is told, so a handler that deselects the row or reloads
    // the table works on the finished selection.
    selected_ = *target;
    if (auto cell = cellForRowAtIndexPath(*target))
        cell->setSelected(true);
    delegate.didSelectRowAtIndexPath(*this, *target);
}

void TableView::setEditing(bool editing, bool)
{
    editing_ = editing;
    // Cells out of sight need nothing here: tile configures them when they appear.
    for (const auto &[path, cell] : visible_)
        configureForEditing(*cell, path);
}

void TableView::configureForEditing(TableViewCell &cell, const IndexPath &path)
{
    auto source = dataSource();
    auto held = tableDelegate();
    TableViewDelegate &delegate = held ? *held : defaultDelegate();
    auto style = TableViewCellEditingStyle::None;
    // The delegate's style counts only in editing mode and for a row the data source allows;
    // otherwise the style is None.
    if (editing_ && source && source->canEditRowAtIndexPath(*this, path))
        style = delegate.editingStyleForRowAtIndexPath(*this, path);
    cell.setEditing(editing_, style);
    // The cell may move to another row before its control is tapped: the
    // row is looked up at the tap, and the table may be gone by then.
    std::weak_ptr<View> weakTable = shared();
    std::weak_ptr<View> weakCell = cell.shared();
    cell.setDeleteControlHandler([weakTable, weakCell] {
        auto table = std::static_pointer_cast<TableView>(weakTable.lock());
        auto shown = std::static_pointer_cast<TableViewCell>(weakCell.lock());
        if (!table || !shown)
            return;
        auto at = table->indexPathForCell(*shown);
        if (!at)
            return;
        auto d = table->tableDelegate();
        std::string title = (d ? *d : defaultDelegate())
                                .titleForDeleteConfirmationButtonForRowAtIndexPath(*table, *at);
        shown->showDeleteConfirmation(title, [weakTable, weakCell] {
            auto t = std::static_pointer_cast<TableView>(weakTable.lock());
            auto c = std::static_pointer_cast<TableViewCell>(weakCell.lock());
            if (!t || !c)
                return;
            // The row is looked up again, as rows may have shifted while the confirmation was
            // showing. The table removes nothing itself: the data source is told and has to change
            // its data and then call for the deletion.
            auto row = t->indexPathForCell(*c);
            if (auto source = t->dataSource(); source && row)
                source->commitEditingStyle(*t, TableViewCellEditingStyle::Delete, *row);
        });
    });
}

void TableView::touchesBegan(const Touches &touches, const Event &)
{
    // Remembered even when selection is off, so that the end or the cancellation of the touch can
    // clear a highlight.
    touched_ = indexPathForRowAtPoint(touches.front()->locationInView(this));
    if (touched_ && allows_selection_ && !editing_)
        if (auto cell = cellForRowAtIndexPath(*touched_))
            cell->setHighlighted(true);
}

void TableView::touchesEnded(const Touches &touches, const Event &)
{
    // Taken and cleared before any delegate call, so no old path remains if a handler changes the
    // table.
    auto began = std::exchange(touched_, std::nullopt);
    if (!began)
        return;
    if (auto cell = cellForRowAtIndexPath(*began))
        cell->setHighlighted(false);
    if (!allows_selection_ || editing_)
        return;
    // The finger must lift on the row where it came down; sliding to another row selects neither.
    if (indexPathForRowAtPoint(touches.front()->locationInView(this)) == began)
        userSelect(*began);
}

void TableView::touchesCancelled(const Touches &, const Event &)
{
    // Only the highlight is undone; a cancelled touch selects nothing.
    if (auto began = std::exchange(touched_, std::nullopt))
        if (auto cell = cellForRowAtIndexPath(*began))
            cell->setHighlighted(false);
}

} // namespace ui
