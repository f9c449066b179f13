/*
 * Runs a table screen with pull-to-refresh at the top, an optional refresh footer at the bottom
 * and a bubble that shows a cell's full text on a long press. viewDidLoad wires the controller to
 * the table and adds the parts that the use... hooks ask for. Scroll events are passed on to
 * header and footer, which call back when a refresh is triggered; refreshCompleted and
 * refreshFooterCompleted later tell them it has ended. The footer follows the content size through
 * an observer whose token must be given back. The bubble, its cover view and last_cell_ form one
 * state that dismissGesture clears as a whole.
 */
#include "NBTableViewController.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fnd_clock.h"
#include "ui_font.h"

NBTableViewController::NBTableViewController(std::string builderName)
    : ui::ViewController(std::move(builderName))
{
}

NBTableViewController::~NBTableViewController()
{
    // Delayed calls and the observer reach the controller through weak pointers, so they would do
    // nothing after this. They are cancelled so that none stays behind in the run loop or in a
    // table that outlives the controller.
    if (pending_header_done_)
        pending_header_done_->invalidate();
    if (pending_footer_done_)
        pending_footer_done_->invalidate();
    auto table = table_.lock();
    if (table && content_size_token_)
        table->contentSizeProperty().removeObserver(*content_size_token_);
}

std::shared_ptr<NBTableViewController> NBTableViewController::self()
{
    return std::static_pointer_cast<NBTableViewController>(sharedController());
}

void NBTableViewController::viewDidLoad()
{
    ui::ViewController::viewDidLoad();
    // The subclass must have set table_ before it calls this method, since everything below works
    // on the table.
    auto table = table_.lock();
    if (!table) {
        // A programming error of the subclass, as loud as an assertion.
        std::fprintf(stderr, "You must setup your tableView before calling %s\n", "viewDidLoad");
        std::abort();
    }
    auto me = self();
    table->setDataSource(me);
    table->setDelegate(me);
    const double width = view()->frame().width();
    if (useRefreshHeader()) {
        const double h = table->bounds().height();
        // Placed directly above the content, so it comes into view only when the table is pulled
        // down: with h = 480 it covers y from -480 to 0.
        header_ = std::make_shared<EGORefreshTableHeaderView>(ui::Rect(0, -h, width, h));
        header_->setDelegate(me);
        table->addSubview(header_);
    }
    if (useRefreshFooter()) {
        const double h = table->frame().height();
        // A first position below the visible area; the content size observer moves the footer once
        // rows are loaded.
        addFooter(ui::Rect(0, h, width, h));
    }
    if (useLongPressToShowFullName()) {
        auto press = std::make_shared<ui::LongPressGestureRecognizer>();
        // The table owns the recognizer and its handler, so the controller is captured weakly and
        // not kept alive by its own table.
        std::weak_ptr<NBTableViewController> weak = me;
        press->addHandler([weak](ui::GestureRecognizer &r) {
            if (auto controller = weak.lock())
                controller->showFullName(r);
        });
        table->addGestureRecognizer(press);
        table->setUserInteractionEnabled(true);
        pop_max_length_ = 295;
        pop_back_color_ = ui::Color::rgba(0.2, 0.2, 0.2);
        pop_text_color_ = ui::Color::whiteColor();
    }
}

void NBTableViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    // Takes down the bubble and the cover, which would otherwise still be there when the screen
    // returns.
    dismissGesture();
}

void NBTableViewController::addFooter(const ui::Rect &frame)
{
    auto table = table_.lock();
    footer_ = std::make_shared<EGORefreshTableFooterView>(frame);
    footer_->setDelegate(self());
    table->addSubview(footer_);
    std::weak_ptr<NBTableViewController> weak = self();
    // Each change of the content size moves the footer. The token is the only means to unregister,
    // so removeFooter and the destructor both depend on it.
    content_size_token_ = table->contentSizeProperty().addObserver([weak](auto &, auto &) {
        if (auto controller = weak.lock())
            controller->resetFrameForFooterView();
    });
}

void NBTableViewController::removeFooter()
{
    if (!footer_)
        return;
    footer_->removeFromSuperview();
    footer_.reset();
    auto table = table_.lock();
    if (table && content_size_token_)
        table->contentSizeProperty().removeObserver(*content_size_token_);
    // Cleared so that the destructor does not remove the same observer again.
    content_size_token_.reset();
}

void NBTableViewController::setBRrefreshFooterEnable(bool enable)
{
    footer_enable_ = enable;
    auto table = table_.lock();
    if (!enable) {
        removeFooter();
        return;
    }
    // Enabling twice keeps the existing footer; a second addFooter would overwrite the token of
    // the first observer. Without a table only the flag is stored.
    if (footer_ || !table)
        return;
    addFooter(
        ui::Rect(0, table->contentSize().height, view()->frame().width(), table->frame().height()));
}

void NBTableViewController::resetFrameForFooterView()
{
    auto table = table_.lock();
    if (!footer_ || !table)
        return;
    ui::Rect f = footer_->frame();
    // The footer sits below the last row but not higher than the table's lower edge: in a table
    // 480 high, content of 132 puts it at 480 and content of 880 puts it at 880. Its size is kept.
    f.origin = {0, std::max(table->contentSize().height, table->bounds().height())};
    footer_->setFrame(f);
}

void NBTableViewController::reloadTableViewData()
{
    auto table = table_.lock();
    if (!table)
        return;
    table->reloadData();
    if (footer_)
        resetFrameForFooterView();
}

void NBTableViewController::forceRefresh()
{
    auto table = table_.lock();
    if (!table || !header_)
        return;
    // Imitates a pull by the user: the offset goes one point beyond the trigger height, for
    // example to -66 for a height of 65, and the header is then told that dragging ended. The
    // offset must be set first, as the header is handed the table in that state.
    table->setContentOffset({table->contentOffset().x, -(header_->fTriggerHeight() + 1)});
    header_->egoRefreshScrollViewDidEndDragging(*table);
}

void NBTableViewController::refreshCompleted()
{
    std::weak_ptr<NBTableViewController> weak = self();
    // The handle is kept so that the destructor can cancel the call. Table and header are looked
    // up again when it runs, because they may be gone by then.
    pending_header_done_ = fnd::RunLoop::main().performAfter(kCompletionDelay, [weak] {
        auto controller = weak.lock();
        if (!controller)
            return;
        auto table = controller->table_.lock();
        if (table && controller->header_)
            controller->header_->egoRefreshScrollViewDataSourceDidFinishedLoading(*table);
    });
}

void NBTableViewController::refreshFooterCompleted()
{
    if (!footer_)
        return;
    std::weak_ptr<NBTableViewController> weak = self();
    pending_footer_done_ = fnd::RunLoop::main().performAfter(kCompletionDelay, [weak] {
        auto controller = weak.lock();
        if (!controller)
            return;
        auto table = controller->table_.lock();
        // removeFooter may have run during the delay, so the test made before scheduling is not
        // enough.
        if (table && controller->footer_)
            controller->footer_->egoRefreshScrollViewDataSourceDidFinishedLoading(*table);
    });
}

void NBTableViewController::scrollViewDidScroll(ui::ScrollView &scrollView)
{
    auto table = table_.lock();
    const bool editing = table && table->isEditing();
    // Visibility is updated before the early return, so the first scroll event after editing shows
    // both views again. During editing they are hidden and receive no scroll events, so no refresh
    // can start from a drag.
    if (header_)
        header_->setHidden(editing);
    if (footer_)
        footer_->setHidden(editing);
    if (editing)
        return;
    if (header_)
        header_->egoRefreshScrollViewDidScroll(scrollView);
    if (footer_)
        footer_->egoRefreshScrollViewDidScroll(scrollView);
}

void NBTableViewController::scrollViewDidEndDragging(ui::ScrollView &scrollView, bool)
{
    auto table = table_.lock();
    if (table && table->isEditing())
        return;
    if (header_)
        header_->egoRefreshScrollViewDidEndDragging(scrollView);
    if (footer_)
        footer_->egoRefreshScrollViewDidEndDragging(scrollView);
}

void NBTableViewController::egoRefreshTableHeaderDidTriggerRefresh(EGORefreshTableHeaderView &)
{
    refreshTriggered();
}

bool NBTableViewController::egoRefreshTableHeaderDataSourceIsLoading(EGORefreshTableHeaderView &)
{
    // The controller keeps no loading state; the end of a refresh is announced through
    // refreshCompleted instead.
    return false;
}

std::optional<fnd::Date>
NBTableViewController::egoRefreshTableHeaderDataSourceLastUpdated(EGORefreshTableHeaderView &)
{
    // The time of the question itself, as no time of an earlier refresh is stored.
    return fnd::Date{fnd::wallTimeSeconds()};
}

void NBTableViewController::egoRefreshTableFooterDidTriggerRefresh(EGORefreshTableFooterView &)
{
    refreshFooterTriggered();
}

bool NBTableViewController::egoRefreshTableFooterDataSourceIsLoading(EGORefreshTableFooterView &)
{
    return false;
}

std::optional<fnd::Date>
NBTableViewController::egoRefreshTableFooterDataSourceLastUpdated(EGORefreshTableFooterView &)
{
    return fnd::Date{fnd::wallTimeSeconds()};
}

void NBTableViewController::deselectVisibleCells(ui::TableView &table)
{
    for (const auto &cell : table.visibleCells())
        cell->setSelected(false);
}

// Runs for each report of the long press. While the finger is on a visible cell the bubble shows
// that cell's text; when the press ends or leaves the cells, the bubble stays and a cover is laid
// over the screen to catch the gesture that closes it.
void NBTableViewController::showFullName(ui::GestureRecognizer &press)
{
    auto table = table_.lock();
    if (!table)
        return;
    const ui::Point p = press.locationInView(table.get());
    std::optional<ui::IndexPath> path = table->indexPathForRowAtPoint(p);
    ui::TableViewCellPtr cell = path ? table->cellForRowAtIndexPath(*path) : nullptr;
    // The point is in content coordinates, so the lower edge includes the scroll offset: scrolled
    // by 200 in a table 480 high, the limit is 680.
    const bool inSight = p.y <= table->bounds().origin.y + table->frame().height();
    if (cell && inSight && press.state() != ui::GestureState::Ended) {
        // Small finger movements within one cell end here; otherwise the bubble would be rebuilt
        // for each of them.
        if (cell == last_cell_)
            return;
        last_cell_ = cell;
        deselectVisibleCells(*table);
        cell->setSelected(true);
        if (pop_)
            pop_->dismiss(true);
        pop_ = std::make_shared<ui::PopTipView>(cell->textLabel()->text());
        // The bubble does not close itself on a tap, because closing goes through the cover and
        // dismissGesture, which also resets last_cell_.
        pop_->setDismissTapAnywhere(false);
        pop_->setMaxWidth(pop_max_length_);
        pop_->setBubbleColor(pop_back_color_);
        pop_->setTextColor(pop_text_color_);
        pop_->setTextAlignment(ui::TextAlignment::Left);
        pop_->setTextFont(ui::Font::boldSystemFont(11));
        pop_->presentPointingAtView(*cell, view(), true);
        return;
    }
    // One cover is enough, so later reports of the same press leave it in place.
    if (!gesture_view_) {
        installCover();
        deselectVisibleCells(*table);
    }
}

void NBTableViewController::installCover()
{
    gesture_view_ = std::make_shared<ui::View>(view()->frame());
    gesture_view_->setBackgroundColor(ui::Color::clear());
    // The controller owns the cover and thereby these handlers, so they must not own the
    // controller in turn.
    std::weak_ptr<NBTableViewController> weak = self();
    auto dismiss = [weak](ui::GestureRecognizer &) {
        if (auto controller = weak.lock())
            controller->dismissGesture();
    };
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addHandler(dismiss);
    gesture_view_->addGestureRecognizer(tap);
    // One recognizer per direction, all sharing the same handler, so a swipe either way closes the
    // bubble just as a tap does.
    for (unsigned direction : {ui::SwipeLeft, ui::SwipeRight, ui::SwipeUp, ui::SwipeDown}) {
        auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
        swipe->direction = direction;
        swipe->addHandler(dismiss);
        gesture_view_->addGestureRecognizer(swipe);
    }
    view()->addSubview(gesture_view_);
}

void NBTableViewController::dismissGesture()
{
    if (gesture_view_) {
        gesture_view_->removeFromSuperview();
        gesture_view_.reset();
    }
    if (pop_) {
        pop_->dismiss(true);
        pop_.reset();
    }
    // Without this, a new long press on the same cell would match last_cell_ in showFullName and
    // show nothing.
    last_cell_.reset();
}
