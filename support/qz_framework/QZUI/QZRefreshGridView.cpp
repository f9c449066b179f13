/*
 * Connects a grid and a table to the shared pull-to-refresh logic in QZRefreshParts. Both views
 * place the refresh parts after the base class has reloaded or laid out, and pass scrolling and
 * the end of a drag on to them. The grid reports states through its ordinary grid delegate. The
 * table instead acts as its own table delegate and forwards each callback to the owner, or to a
 * default object when there is none.
 */
#include "QZRefreshGridView.h"

QZRefreshGridView::QZRefreshGridView(const ui::Rect &frame)
    : QZGridView(frame), parts_(*this, QZRefreshParts::Options{}, [this](bool onHeader, int state) {
          // The listener is looked up at each change. A grid delegate that does not implement
          // QZRefreshGridViewDelegate still serves the grid but hears nothing of the refresh
          // states.
          auto delegate = std::dynamic_pointer_cast<QZRefreshGridViewDelegate>(gridDelegate());
          if (!delegate)
              return;
          if (onHeader)
              delegate->gridViewRefreshStateDidChangedOnHeader(*this, state);
          else
              delegate->gridViewRefreshStateDidChangedOnFooter(*this, state);
      })
{
}

void QZRefreshGridView::reloadData()
{
    // The base goes first so that the parts are placed against the reloaded content.
    QZGridView::reloadData();
    relayoutRefreshParts();
}

void QZRefreshGridView::layoutSubviews()
{
    QZGridView::layoutSubviews();
    relayoutRefreshParts();
}

void QZRefreshGridView::scrollViewDidScroll(ui::ScrollView &scrollView)
{
    QZGridView::scrollViewDidScroll(scrollView);
    parts_.didScroll();
}

void QZRefreshGridView::scrollViewDidEndDragging(ui::ScrollView &scrollView, bool willDecelerate)
{
    QZGridView::scrollViewDidEndDragging(scrollView, willDecelerate);
    parts_.didEndDragging();
}

// The table.

namespace
{

// What a table gets from an owner that answers nothing.
QZRefreshTableViewDelegate &defaults()
{
    // The class holds no data, so one instance can answer for every table without an owner.
    static QZRefreshTableViewDelegate none;
    return none;
}

} // namespace

QZRefreshTableView::QZRefreshTableView(const ui::Rect &frame, ui::TableViewStyle style)
    : ui::TableView(frame, style),
      parts_(*this,
             QZRefreshParts::Options{.readdAlways = false,
                                     .reportBeforeAnimation = false,
                                     .animateFooterOff = true,
                                     .raiseContentHeight = true},
             [this](bool onHeader, int state) {
                 // owner() is resolved at each change, so a delegate set later or already gone
                 // needs no handling here.
                 if (onHeader)
                     owner().tableViewRefreshStateDidChangedOnHeader(*this, state);
                 else
                     owner().tableViewRefreshStateDidChangedOnFooter(*this, state);
             })
{
}

// The lock taken here ends on return and the reference does not keep the owner alive. Use it
// within the one call and do not store it.
QZRefreshTableViewDelegate &QZRefreshTableView::owner()
{
    auto d = delegate_.lock();
    // The owner outlives the callbacks it receives from its own table.
    return d ? *d : defaults();
}

void QZRefreshTableView::wireSelf()
{
    // Called from reloadData and layoutSubviews because no shared pointer to the view exists yet
    // during construction. The comparison avoids setting the delegate again on each layout.
    // Another object set as table delegate is replaced at the next reload or layout.
    if (tableDelegate().get() != this)
        setDelegate(std::static_pointer_cast<QZRefreshTableView>(shared()));
}

void QZRefreshTableView::setRefreshHeader(ui::ViewPtr view)
{
    parts_.setHeader(std::move(view));
    relayoutRefreshParts();
}

void QZRefreshTableView::setRefreshFooter(ui::ViewPtr view)
{
    parts_.setFooter(std::move(view));
    relayoutRefreshParts();
}

void QZRefreshTableView::reloadData()
{
    // Must come before the base reload, so that the row heights and headers it asks for come from
    // the owner.
    wireSelf();
    ui::TableView::reloadData();
    relayoutRefreshParts();
}

void QZRefreshTableView::layoutSubviews()
{
    wireSelf();
    ui::TableView::layoutSubviews();
    relayoutRefreshParts();
}

void QZRefreshTableView::scrollViewDidScroll(ui::ScrollView &)
{
    // The parts go first, so an owner reading headerState or footerState in its own callback sees
    // the result of this scroll step. The end of a drag keeps the same order.
    parts_.didScroll();
    owner().scrollViewDidScroll(*this);
}

void QZRefreshTableView::scrollViewDidEndDragging(ui::ScrollView &, bool willDecelerate)
{
    parts_.didEndDragging();
    owner().scrollViewDidEndDragging(*this, willDecelerate);
}

void QZRefreshTableView::scrollViewDidEndDecelerating(ui::ScrollView &)
{
    // Forwarded only; the refresh parts follow scrolling and the end of dragging, not the end of
    // deceleration.
    owner().scrollViewDidEndDecelerating(*this);
}

// The table argument is dropped here and in the callbacks below, because the view is its own
// delegate and passes itself with its full type. The owner's answer goes back unchanged, including
// an empty one.
std::optional<ui::IndexPath> QZRefreshTableView::willSelectRowAtIndexPath(ui::TableView &,
                                                                          const ui::IndexPath &path)
{
    return owner().willSelectRowAtIndexPath(*this, path);
}

std::optional<ui::IndexPath>
QZRefreshTableView::willDeselectRowAtIndexPath(ui::TableView &, const ui::IndexPath &path)
{
    return owner().willDeselectRowAtIndexPath(*this, path);
}

void QZRefreshTableView::didSelectRowAtIndexPath(ui::TableView &, const ui::IndexPath &path)
{
    owner().didSelectRowAtIndexPath(*this, path);
}

void QZRefreshTableView::didDeselectRowAtIndexPath(ui::TableView &, const ui::IndexPath &path)
{
    owner().didDeselectRowAtIndexPath(*this, path);
}

double QZRefreshTableView::heightForRowAtIndexPath(ui::TableView &, const ui::IndexPath &path)
{
    return owner().heightForRowAtIndexPath(*this, path);
}

ui::ViewPtr QZRefreshTableView::viewForHeaderInSection(ui::TableView &, int section)
{
    return owner().viewForHeaderInSection(*this, section);
}

double QZRefreshTableView::heightForHeaderInSection(ui::TableView &, int section)
{
    return owner().heightForHeaderInSection(*this, section);
}

ui::TableViewCellEditingStyle
QZRefreshTableView::editingStyleForRowAtIndexPath(ui::TableView &, const ui::IndexPath &path)
{
    // Without an owner, or when the owner does not override it, the answer is None.
    return owner().editingStyleForRowAtIndexPath(*this, path);
}

std::string
QZRefreshTableView::titleForDeleteConfirmationButtonForRowAtIndexPath(ui::TableView &,
                                                                      const ui::IndexPath &path)
{
    return owner().titleForDeleteConfirmationButtonForRowAtIndexPath(*this, path);
}
