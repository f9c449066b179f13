/*
 * Turns the owner's scroll events into refresh states. relayout places the two views, didScroll
 * moves a side between idle and ready as the offset changes, and didEndDragging starts a refresh
 * through setRefreshing, the one place where the refreshing state begins and ends. The owner has
 * to pass its layout and scroll events on to these methods.
 */
#include "QZRefreshParts.h"

#include <algorithm>

void QZRefreshParts::place(const ui::ViewPtr &view, int tag, double y)
{
    ui::ViewPtr tagged;
    for (const auto &sub : owner_.subviews())
        if (sub->tag() == tag)
            tagged = sub;
    // A null view still gets in here while an old one carries the tag, which is how a dropped
    // header or footer leaves the owner.
    if (options_.readdAlways || tagged != view) {
        if (tagged)
            tagged->removeFromSuperview();
        if (view) {
            view->setTag(tag);
            owner_.addSubview(view);
        }
    }
    if (!view)
        return;
    const ui::Rect f = view->frame();
    view->setFrame({f.origin.x, y, owner_.bounds().width(), f.height()});
}

void QZRefreshParts::relayout()
{
    place(header_, kHeaderTag, header_ ? -header_->frame().height() : 0);
    // Content 300 high in a view of 400 puts the footer at 400, just out of sight; content of 1000
    // puts it at 1000.
    place(footer_, kFooterTag, std::max(owner_.contentSize().height, owner_.bounds().height()));
    if (options_.raiseContentHeight && owner_.contentSize().height < owner_.bounds().height())
        owner_.setContentSize({owner_.contentSize().width, owner_.bounds().height()});
}

double QZRefreshParts::footerThreshold() const
{
    const double H = owner_.bounds().height();
    // Content of 1000 in a view of 400 with a footer of 50 gives 600 + 50 = 650, the offset at
    // which the whole footer shows. Content of 300 gives 0 + 50.
    return std::max(owner_.contentSize().height - H, 0.0) +
           (footer_ ? footer_->frame().height() : 0);
}

void QZRefreshParts::didScroll()
{
    const double y = owner_.contentOffset().y + owner_.contentInset().top;
    if (headerEnabled && header_) {
        const double h = header_->frame().height();
        // Both branches need idle or ready, so scrolling cannot disturb a side that is refreshing.
        if (header_state_ == QZRefreshStateIdle && y <= -h) {
            header_state_ = QZRefreshStateReady;
            report_(true, header_state_);
        } else if (header_state_ == QZRefreshStateReady && y > -h) {
            header_state_ = QZRefreshStateIdle;
            report_(true, header_state_);
        }
    }
    if (footerEnabled && footer_) {
        const double F = footerThreshold();
        if (footer_state_ == QZRefreshStateIdle && y >= F) {
            footer_state_ = QZRefreshStateReady;
            report_(false, footer_state_);
        } else if (footer_state_ == QZRefreshStateReady && y < F) {
            footer_state_ = QZRefreshStateIdle;
            report_(false, footer_state_);
        }
    }
}

void QZRefreshParts::didEndDragging()
{
    const double y = owner_.contentOffset().y;
    if (headerEnabled && header_ && y <= -header_->frame().height())
        setRefreshOnHeader(true);
    else if (footerEnabled && footer_ && y >= footerThreshold())
        setRefreshOnFooter(true);
}

void QZRefreshParts::setRefreshOnHeader(bool on)
{
    setRefreshing(true, on);
}

void QZRefreshParts::setRefreshOnFooter(bool on)
{
    setRefreshing(false, on);
}

void QZRefreshParts::setRefreshing(bool onHeader, bool on)
{
    bool &flag = onHeader ? on_header_ : on_footer_;
    // A repeated call ends here, so one change gives one report and one inset change.
    if (flag == on)
        return;
    flag = on;
    int &state = onHeader ? header_state_ : footer_state_;
    state = on ? QZRefreshStateRefreshing : QZRefreshStateIdle;
    if (frozenWhenRefreshing)
        owner_.setUserInteractionEnabled(!on);

    ui::EdgeInsets inset;
    if (on && onHeader)
        inset.top = header_ ? header_->frame().height() : 0;
    else if (on)
        inset.bottom = footer_ ? footer_->frame().height() : 0;
    if (options_.reportBeforeAnimation)
        report_(onHeader, state);
    // The block shares ownership of the scroll view, which therefore lives at least as long as the
    // block.
    auto scroll = std::static_pointer_cast<ui::ScrollView>(owner_.shared());
    if (on || onHeader || options_.animateFooterOff)
        ui::View::animate(kInsetDuration, [scroll, inset] { scroll->setContentInset(inset); });
    else
        owner_.setContentInset(inset);
    if (!options_.reportBeforeAnimation)
        report_(onHeader, state);
}
