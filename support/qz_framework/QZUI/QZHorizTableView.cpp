/*
 * Places equally wide cells along a scroll view and recycles their views, then builds a pager and
 * a row of page dots on the same ground. Offset changes reach the virtual didScroll through the
 * hooks object, and updateCells then compares the indexes in sight with those already placed. The
 * placed indexes and their views sit in two parallel vectors that must change together. The pager
 * answers the count, width and cell questions itself, so its cells may outnumber its pages when it
 * is circular. reloadData has to run before scrolling has a content width to work with.
 */
#include "QZHorizTableView.h"

#include <algorithm>
#include <cmath>

#include "ui_graphics.h"

int QZIntList::indexOfInt(const std::vector<int> &list, int value)
{
    // kNotFound is INT_MAX, not -1, so a result must be compared with it before it is used as a
    // position.
    auto found = std::find(list.begin(), list.end(), value);
    return found == list.end() ? kNotFound : static_cast<int>(found - list.begin());
}

void QZIntList::removeInt(std::vector<int> &list, int value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

// The scroll view's calls: the table is its own scroll delegate.
class QZHorizTableView::ScrollHooks : public ui::ScrollViewDelegate
{
  public:
    explicit ScrollHooks(QZHorizTableView &owner) : owner_(owner) {}
    // didScroll is virtual, so a pager's own version runs here.
    void scrollViewDidScroll(ui::ScrollView &) override { owner_.didScroll(); }
    void scrollViewDidEndDecelerating(ui::ScrollView &) override
    {
        if (auto d = owner_.tableDelegate.lock())
            d->tableViewDidEndDecelerating(owner_);
    }
    void scrollViewDidEndDragging(ui::ScrollView &, bool willDecelerate) override
    {
        if (auto d = owner_.tableDelegate.lock())
            d->tableViewDidEndDragging(owner_, willDecelerate);
    }

  private:
    // A plain reference back: the table owns the hooks through hooks_, so no ownership cycle
    // arises.
    QZHorizTableView &owner_;
};

QZHorizTableView::QZHorizTableView(const ui::Rect &frame)
    : ui::ScrollView(frame), hooks_(std::make_shared<ScrollHooks>(*this))
{
    setDelegate(hooks_);
    setClipsToBounds(true);
}

QZHorizTableView::~QZHorizTableView() = default;

int QZHorizTableView::numberOfCells()
{
    // Without a data source the count and the width are 0, so the table is simply empty.
    auto source = dataSource.lock();
    return source ? source->numberOfCellsInTableView(*this) : 0;
}

double QZHorizTableView::cellWidth()
{
    auto source = dataSource.lock();
    return source ? source->cellWidthInTableView(*this) : 0;
}

ui::ViewPtr QZHorizTableView::cellForIndex(int index, const ui::ViewPtr &reused)
{
    auto source = dataSource.lock();
    return source ? source->tableViewCellForIndex(*this, index, reused) : nullptr;
}

std::vector<int> QZHorizTableView::visibleIndexsForOffset(double x)
{
    const double w = cellWidth();
    const int n = numberOfCells();
    std::vector<int> indexes;
    // A table without a cell width (a pager before it has a frame) shows
    // nothing: dividing by it would be meaningless.
    if (!(w > 0))
        return indexes;
    // Both ends are clamped because a bounce can carry x outside the content. With w = 100, a view
    // 250 wide, 10 cells and x = 150, first is 1 and end is ceil(4.0) = 4, giving cells 1, 2 and
    // 3.
    const int first = std::max(0, static_cast<int>(std::floor(x / w)));
    const int end = std::min(n, static_cast<int>(std::ceil((x + bounds().width()) / w)));
    for (int i = first; i < end; i++)
        indexes.push_back(i);
    return indexes;
}

void QZHorizTableView::updateCells()
{
    // Cells that left sight stay placed until a new cell needs their view, so visibleIndexs_ can
    // name cells out of sight and is not sorted. With w = 100 and a view 250 wide, moving from x =
    // 60 to 100 only leaves cell 0 over; at x = 160 cell 4 comes in and is offered that view.
    const double w = cellWidth(), H = bounds().height();
    const std::vector<int> fresh = visibleIndexsForOffset(contentOffset().x);
    std::vector<int> added, leaving = visibleIndexs_;
    for (int i : fresh)
        if (QZIntList::containsInt(visibleIndexs_, i))
            QZIntList::removeInt(leaving, i);
        else
            added.push_back(i);

    for (int d : added) {
        int e = QZIntList::kNotFound;
        ui::ViewPtr offered;
        if (!leaving.empty()) {
            // Taken off the list at once, so that no two new cells are offered the same view in
            // one pass.
            e = leaving.front();
            leaving.erase(leaving.begin());
            offered = visibleCellForIndex(e);
        }
        ui::ViewPtr cell = cellForIndex(d, offered);
        if (!cell)
            continue; // nothing to place; an offered view stays where it was
        cell->setFrame({w * d, 0, w, H});
        insertSubview(cell, 0);
        // Looked up only now, because earlier rounds may have erased entries and shifted
        // positions. Without an offered view e is kNotFound, and neither branch that uses the
        // position is entered.
        const int at = QZIntList::indexOfInt(visibleIndexs_, e);
        // The data source took the offered view: its slot keeps the view and only the index
        // changes.
        if (cell == offered) {
            visibleIndexs_[at] = d;
            continue;
        }
        // The data source made another view, so the offered one is dropped from the table and from
        // both vectors before the new pair is appended.
        if (offered) {
            offered->removeFromSuperview();
            visibleIndexs_.erase(visibleIndexs_.begin() + at);
            visibleCells_.erase(visibleCells_.begin() + at);
        }
        visibleIndexs_.push_back(d);
        visibleCells_.push_back(cell);
    }
}

void QZHorizTableView::reloadData()
{
    // Both vectors are emptied before updateCells, so no old view is offered for reuse and each
    // cell in sight is requested afresh.
    visibleIndexs_.clear();
    for (const auto &cell : visibleCells_)
        cell->removeFromSuperview();
    visibleCells_.clear();
    setContentSize({cellWidth() * numberOfCells(), bounds().height()});
    updateCells();
}

void QZHorizTableView::reloadCellAtIndex(int index)
{
    const int at = QZIntList::indexOfInt(visibleIndexs_, index);
    if (at == QZIntList::kNotFound)
        return;
    ui::ViewPtr old = visibleCells_[at];
    // A null answer, or the same view refilled in place, leaves the placement as it is. Only a
    // different view takes over the old one's frame and slot.
    ui::ViewPtr cell = cellForIndex(index, old);
    if (!cell || cell == old)
        return;
    cell->setFrame(old->frame());
    old->removeFromSuperview();
    insertSubview(cell, 0);
    visibleCells_[at] = cell;
}

ui::ViewPtr QZHorizTableView::visibleCellForIndex(int index) const
{
    const int at = QZIntList::indexOfInt(visibleIndexs_, index);
    return at == QZIntList::kNotFound ? nullptr : visibleCells_[at];
}

void QZHorizTableView::didScroll()
{
    const double x = contentOffset().x;
    // During a bounce past either end the placed cells are left alone, but the delegate still
    // hears of the scroll.
    if (x >= 0 && x <= contentSize().width - bounds().width())
        updateCells();
    if (auto d = tableDelegate.lock())
        d->tableViewDidScroll(*this);
}

void QZHorizTableView::touchesEnded(const ui::Touches &touches, const ui::Event &event)
{
    ui::ScrollView::touchesEnded(touches, event);
    auto d = tableDelegate.lock();
    const double w = cellWidth();
    if (!d || touches.empty() || !(w > 0))
        return;
    // The offset is not added, so the point is taken in content coordinates: x = 250 with w = 100
    // selects cell 2. In a circular pager the number reported is the cell, not the page.
    const double index = std::trunc(touches.front()->locationInView(this).x / w);
    if (index >= 0 && index < numberOfCells())
        d->tableViewDidSelectCellAtIndex(*this, static_cast<int>(index));
}

QZPageView::QZPageView(const ui::Rect &frame) : QZHorizTableView(frame)
{
    // Paging stops at multiples of the view's width, which is also the pager's cell width.
    setPagingEnabled(true);
    setExclusiveTouch(true);
}

QZPageView::~QZPageView()
{
    stopTimer();
}

int QZPageView::numberOfCells()
{
    // A circular pager has one extra cell at each end, so 3 pages make 5 cells.
    return pageCircled && pageNumber > 0 ? pageNumber + 2 : pageNumber;
}

ui::ViewPtr QZPageView::cellForIndex(int index, const ui::ViewPtr &reused)
{
    int page = index;
    // With 3 pages, cells 0 to 4 show pages 2, 0, 1, 2, 0.
    if (pageCircled)
        page = index == 0 ? pageNumber - 1 : index == pageNumber + 1 ? 0 : index - 1;
    if (auto d = pageDelegate.lock())
        return d->pageViewPageForIndex(*this, page, reused);
    // Never null, so updateCells has a view to place even without a page delegate.
    return reused ? reused : std::make_shared<ui::View>();
}

void QZPageView::didScroll()
{
    const double w = cellWidth();
    if (!(contentSize().width > 0) || !(w > 0))
        return;
    const double x = contentOffset().x;
    if (pageCircled && pageNumber > 0) {
        // The copies at both ends stand for the real pages: jump to those.
        if (x <= 0) {
            setContentOffset({pageNumber * w, contentOffset().y}, false);
            return;
        }
        if (x >= (pageNumber + 1) * w) {
            setContentOffset({w, contentOffset().y}, false);
            return;
        }
    }
    QZHorizTableView::didScroll();
    const double c = x / w;
    // The page changes only when the offset rests exactly on a cell; positions between two cells
    // leave pageIndex_ alone.
    if (c != std::floor(c))
        return;
    const int page = static_cast<int>(c) - (pageCircled ? 1 : 0);
    if (page >= 0 && page != pageIndex_) {
        pageIndex_ = page;
        if (auto d = pageDelegate.lock())
            d->pageViewPageDidChanged(*this, page);
    }
}

void QZPageView::setPageIndex(int page, bool animated)
{
    // Before the content has a width the index is only remembered. Afterwards pageIndex_ is left
    // to didScroll, which sets it once the offset reaches the page, so an animated change shows in
    // pageIndex() only on arrival.
    if (!(contentSize().width > 0)) {
        pageIndex_ = page;
        return;
    }
    setContentOffset({cellOfPage(page) * cellWidth(), contentOffset().y}, animated);
}

ui::ViewPtr QZPageView::page() const
{
    return visibleCellForIndex(cellOfPage(pageIndex_));
}

void QZPageView::reloadData()
{
    // Cell 0 of a circular pager is the copy of the last page, so the offset moves to cell 1, page
    // 0, before the base class places cells from it.
    if (pageCircled && contentOffset().x <= 0)
        setContentOffset({cellWidth(), contentOffset().y}, false);
    QZHorizTableView::reloadData();
}

void QZPageView::reloadPageAtIndex(int page)
{
    // In a circular pager the first and last pages also stand in an end cell, and both views must
    // be renewed or the jump would show a stale one. With 3 pages, page 0 is in cells 1 and 4,
    // page 2 in cells 3 and 0.
    if (!pageCircled) {
        reloadCellAtIndex(page);
    } else if (page == 0) {
        reloadCellAtIndex(1);
        reloadCellAtIndex(pageNumber + 1);
    } else if (page == pageNumber - 1) {
        reloadCellAtIndex(pageNumber);
        reloadCellAtIndex(0);
    } else {
        reloadCellAtIndex(page + 1);
    }
}

void QZPageView::setAutoScrollInterval(double seconds)
{
    autoScrollInterval_ = seconds;
    // The running timer must go first, since startTimer does nothing while one exists. An interval
    // of 0 or less then leaves the pager without a timer.
    stopTimer();
    startTimer();
}

void QZPageView::startTimer()
{
    if (autoScrollInterval_ <= 0 || scrollTimer_)
        return;
    // The timer holds the pager weakly: a released pager stops it.
    std::weak_ptr<ui::View> self = shared();
    scrollTimer_ = fnd::RunLoop::main().addTimer(autoScrollInterval_, true, [self](fnd::Timer &) {
        if (auto pager = std::static_pointer_cast<QZPageView>(self.lock()))
            pager->autoScroll();
    });
}

void QZPageView::stopTimer()
{
    if (scrollTimer_)
        scrollTimer_->invalidate();
    // The handle is cleared as well, or startTimer would take the stopped timer for a running one.
    scrollTimer_.reset();
}

void QZPageView::autoScroll()
{
    const double w = cellWidth(), x = contentOffset().x;
    if (!(w > 0) || x < 0 || x / w != std::floor(x / w))
        return; // still moving between two pages
    // With 3 plain pages 320 wide, x = 640 gives 960, beyond the last offset 640, so the pager
    // returns to 0. A circular pager moves on to the end copy, and didScroll jumps from there.
    double to = x + w;
    // Without circular paging the last page turns back to the first.
    if (!pageCircled && to > contentSize().width - w)
        to = 0;
    setContentOffset({to, contentOffset().y}, true);
}

void QZPageView::touchesBegan(const ui::Touches &touches, const ui::Event &event)
{
    // No automatic turn may happen under a finger; the end and the cancelling of the touch both
    // start a full new interval.
    stopTimer();
    QZHorizTableView::touchesBegan(touches, event);
}

void QZPageView::touchesEnded(const ui::Touches &touches, const ui::Event &event)
{
    QZHorizTableView::touchesEnded(touches, event);
    startTimer();
}

void QZPageView::touchesCancelled(const ui::Touches &touches, const ui::Event &event)
{
    QZHorizTableView::touchesCancelled(touches, event);
    startTimer();
}

QZPageIndicator::QZPageIndicator(const ui::Rect &frame) : ui::View(frame)
{
    setBackgroundColor(ui::Color::clear());
}

void QZPageIndicator::setPageIndex(int index)
{
    pageIndex_ = index;
    setNeedsDisplay();
}

void QZPageIndicator::draw(ui::GraphicsContext &context, const ui::Rect &)
{
    const int n = pageNumber;
    if (n < 1)
        return;
    const ui::Rect b = bounds();
    // The dots are squares sharing the width left by the gaps: 5 dots with a gap of 10 in a width
    // of 100 are 12 wide and start at 0, 22, 44, 66 and 88.
    const double s = (b.width() - gap * (n - 1)) / n;
    for (int i = 0; i < n; i++) {
        const ui::Rect dot{i * (gap + s), (b.height() - s) / 2, s, s};
        const bool selected = i == pageIndex_;
        // Each state falls back to an ellipse in its own colour when its picture is not set, so a
        // picture for one state alone works.
        if (const ui::ImagePtr &picture = selected ? selectedImage : image) {
            context.drawImage(*picture, dot);
        } else {
            context.setFillColor(selected ? selectedColor : color);
            context.fillEllipse(dot);
        }
    }
}
