/*
 * Creates and drops the two refresh views on the table, with this controller as delegate of both,
 * and relays scroll events to them. A drag reaches a view through the scroll handlers; when the
 * view triggers, its delegate callback sets refreshing_, and from then on events stop here.
 * Whoever performs the load must call notifyRefreshFinished, the one place that clears the flag.
 * Since the flag is shared, a load begun by one view holds back the other too.
 */
#include "EGOTableViewController.h"

#include "fnd_clock.h"

EGOTableViewController::~EGOTableViewController()
{
    // A caller may still hold a view obtained through the accessors, so each one is cut off from
    // this delegate first.
    if (header_)
        header_->setDelegate({});
    if (footer_)
        footer_->setDelegate({});
}

std::shared_ptr<EGOTableViewController> EGOTableViewController::self()
{
    return std::static_pointer_cast<EGOTableViewController>(sharedController());
}

void EGOTableViewController::setRefreshHeaderEnabled(bool enabled)
{
    if (enabled == refreshHeaderEnabled())
        return;
    // The early return has ruled out a missing header, so header_ is non-null here.
    if (!enabled) {
        header_->removeFromSuperview();
        header_->setDelegate({});
        header_.reset();
        return;
    }
    auto table = tableView();
    // One table height above the content: for a table 480 high the frame runs from y -480 to 0,
    // and its lower edge meets the first row.
    const double h = table->bounds().height();
    header_ =
        std::make_shared<EGORefreshTableHeaderView>(ui::Rect(0, -h, table->frame().width(), h));
    header_->setDelegate(self());
    table->addSubview(header_);
    // Needs the delegate set above, which supplies the date.
    header_->refreshLastUpdatedDate();
}

void EGOTableViewController::setRefreshFooterEnabled(bool enabled)
{
    if (enabled == refreshFooterEnabled())
        return;
    if (!enabled) {
        footer_->removeFromSuperview();
        footer_->setDelegate({});
        footer_.reset();
        return;
    }
    auto table = tableView();
    const double h = table->bounds().height();
    footer_ =
        std::make_shared<EGORefreshTableFooterView>(ui::Rect(0, h, table->frame().width(), h));
    footer_->setDelegate(self());
    table->addSubview(footer_);
    footer_->refreshLastUpdatedDate();
}

void EGOTableViewController::notifyRefreshFinished()
{
    // Cleared before the views are told, so that a loading query made during their reset already
    // answers false.
    refreshing_ = false;
    auto table = tableView();
    if (header_)
        header_->egoRefreshScrollViewDataSourceDidFinishedLoading(*table);
    if (footer_)
        footer_->egoRefreshScrollViewDataSourceDidFinishedLoading(*table);
}

void EGOTableViewController::reloadTableView()
{
    auto table = tableView();
    // Reloading comes first because the footer is placed by the height of the new content.
    table->reloadData();
    if (footer_) {
        ui::Rect f = footer_->frame();
        f.origin.y = table->contentSize().height;
        footer_->setFrame(f);
    }
}

void EGOTableViewController::scrollViewDidScroll(ui::ScrollView &scrollView)
{
    if (refreshing_)
        return;
    if (header_ && !header_->isHidden())
        header_->egoRefreshScrollViewDidScroll(scrollView);
    if (footer_ && !footer_->isHidden())
        footer_->egoRefreshScrollViewDidScroll(scrollView);
}

void EGOTableViewController::scrollViewDidEndDragging(ui::ScrollView &scrollView, bool)
{
    if (refreshing_)
        return;
    if (header_ && !header_->isHidden())
        header_->egoRefreshScrollViewDidEndDragging(scrollView);
    if (footer_ && !footer_->isHidden())
        footer_->egoRefreshScrollViewDidEndDragging(scrollView);
}

void EGOTableViewController::egoRefreshTableHeaderDidTriggerRefresh(EGORefreshTableHeaderView &)
{
    refreshing_ = true;
}

bool EGOTableViewController::egoRefreshTableHeaderDataSourceIsLoading(EGORefreshTableHeaderView &)
{
    return refreshing_;
}

std::optional<fnd::Date>
EGOTableViewController::egoRefreshTableHeaderDataSourceLastUpdated(EGORefreshTableHeaderView &)
{
    // The moment of the query, not a stored time of the last finished load.
    return fnd::Date{fnd::wallTimeSeconds()};
}

void EGOTableViewController::egoRefreshTableFooterDidTriggerRefresh(EGORefreshTableFooterView &)
{
    refreshing_ = true;
}

bool EGOTableViewController::egoRefreshTableFooterDataSourceIsLoading(EGORefreshTableFooterView &)
{
    return refreshing_;
}

std::optional<fnd::Date>
EGOTableViewController::egoRefreshTableFooterDataSourceLastUpdated(EGORefreshTableFooterView &)
{
    return fnd::Date{fnd::wallTimeSeconds()};
}
