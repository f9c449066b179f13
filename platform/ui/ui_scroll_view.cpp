#include "ui_scroll_view.h"

#include <algorithm>
#include <cmath>

#include "fnd_clock.h"

namespace ui
{

namespace
{

double nowSeconds()
{
    return fnd::clockNowMs() / 1000.0;
}

// Past an edge the content follows the finger at half its pace.
constexpr double kRubberBand = 0.5;
// A finger held longer than this before lifting throws nothing.
constexpr double kHoldTime = 0.1;
// Flings slower than this (points per second) do not decelerate.
constexpr double kMinimumFlingSpeed = 10;
// A finger this fast (points per second) turns a page whatever the distance.
constexpr double kPageThrowSpeed = 200;

double rubberBand(double offset, double low, double high)
{
    if (offset < low)
        return low - (low - offset) * kRubberBand;
    if (offset > high)
        return high + (offset - high) * kRubberBand;
    return offset;
}

} // namespace

ScrollView::ScrollView(const Rect &frame)
    : View(frame), pan_(std::make_shared<PanGestureRecognizer>())
{
    setClipsToBounds(true);
    pan_->addHandler(
        [this](GestureRecognizer &g) { handlePan(static_cast<PanGestureRecognizer &>(g)); });
}

ScrollView::~ScrollView()
{
    if (motion_ && motion_->timer)
        motion_->timer->invalidate();
}

void ScrollView::didMoveToSuperview()
{
    // The recogniser needs the view's shared pointer, which its constructor
    // cannot give.
    if (!pan_->view())
        addGestureRecognizer(pan_);
}

void ScrollView::setContentInset(const EdgeInsets &inset)
{
    inset_ = inset;
}

void ScrollView::setScrollEnabled(bool on)
{
    scroll_enabled_ = on;
    pan_->setEnabled(on);
}

Point ScrollView::minimumOffset() const
{
    return {-inset_.left, -inset_.top};
}

Point ScrollView::maximumOffset() const
{
    Size size = bounds().size;
    Size content = contentSize();
    Point low = minimumOffset();
    return {std::max(low.x, content.width + inset_.right - size.width),
            std::max(low.y, content.height + inset_.bottom - size.height)};
}

bool ScrollView::canScrollX() const
{
    return always_bounce_h_ || maximumOffset().x > minimumOffset().x;
}

bool ScrollView::canScrollY() const
{
    return always_bounce_v_ || maximumOffset().y > minimumOffset().y;
}

Point ScrollView::clamped(Point offset) const
{
    Point low = minimumOffset(), high = maximumOffset();
    return {std::clamp(offset.x, low.x, high.x), std::clamp(offset.y, low.y, high.y)};
}

void ScrollView::moveTo(Point offset)
{
    Rect b = bounds();
    if (b.origin == offset)
        return;
    b.origin = offset;
    setBounds(b);
    contentOffsetDidChange();
    if (auto d = delegate())
        d->scrollViewDidScroll(*this);
}

void ScrollView::setContentOffset(Point offset, bool animated)
{
    stopMotion();
    if (animated && offset != contentOffset())
        startMotion(offset, kAnimationDuration, false, false);
    else
        moveTo(offset);
}

void ScrollView::scrollRectToVisible(const Rect &rect, bool animated)
{
    Rect visible = bounds();
    Point target = visible.origin;
    auto axis = [](double &origin, double extent, double low, double high) {
        if (high - low >= extent || low < origin)
            origin = low;
        else if (high > origin + extent)
            origin = high - extent;
    };
    axis(target.x, visible.width(), rect.minX(), rect.maxX());
    axis(target.y, visible.height(), rect.minY(), rect.maxY());
    setContentOffset(clamped(target), animated);
}

void ScrollView::handlePan(PanGestureRecognizer &pan)
{
    switch (pan.state()) {
    case GestureState::Began:
        beginDrag();
        [[fallthrough]];
    case GestureState::Changed: {
        last_pan_move_ = nowSeconds();
        Point t = pan.translationInView(this);
        Point low = minimumOffset(), high = maximumOffset();
        Point target = drag_start_offset_;
        if (canScrollX())
            target.x -= t.x;
        if (canScrollY())
            target.y -= t.y;
        if (bounces_) {
            // The start may itself lie past an edge: measure the finger from
            // where the rubber band began.
            target.x = rubberBand(target.x, low.x, high.x);
            target.y = rubberBand(target.y, low.y, high.y);
        } else {
            target = clamped(target);
        }
        moveTo(target);
        break;
    }
    case GestureState::Ended:
    case GestureState::Cancelled: {
        bool held = nowSeconds() - last_pan_move_ > kHoldTime;
        endDrag(held ? Point{} : pan.velocityInView(this));
        break;
    }
    default:
        break;
    }
}

void ScrollView::beginDrag()
{
    stopMotion();
    dragging_ = true;
    drag_start_offset_ = contentOffset();
    if (auto d = delegate())
        d->scrollViewWillBeginDragging(*this);
}

Point ScrollView::pagedTarget(Point velocity) const
{
    Size page = bounds().size;
    Point offset = contentOffset();
    // A throw moves one page on from where the drag began; otherwise the
    // nearer page wins.
    auto snap = [](double at, double start, double size, double speed) {
        if (size <= 0)
            return at;
        double from = std::round(start / size);
        if (speed < -kPageThrowSpeed)
            return (from + 1) * size;
        if (speed > kPageThrowSpeed)
            return (from - 1) * size;
        return std::round(at / size) * size;
    };
    Point target{snap(offset.x, drag_start_offset_.x, page.width, velocity.x),
                 snap(offset.y, drag_start_offset_.y, page.height, velocity.y)};
    return clamped(target);
}

void ScrollView::endDrag(Point velocity)
{
    dragging_ = false;
    Point offset = contentOffset();
    Point target;
    double duration;
    bool fling = false;
    bool bounce = false;
    if (paging_) {
        target = pagedTarget(velocity);
        duration = kAnimationDuration;
    } else if (clamped(offset) != offset) {
        target = clamped(offset);
        duration = kBounceDuration;
        bounce = true;
    } else {
        // Content moves against the finger: a finger speed v moves the
        // offset at -v, slowing by kDecelerationRate each millisecond.
        Point v{canScrollX() ? -velocity.x : 0, canScrollY() ? -velocity.y : 0};
        double speed = std::hypot(v.x, v.y);
        if (speed < kMinimumFlingSpeed) {
            target = offset;
            duration = 0;
        } else {
            double perMs = kDecelerationRate / (1 - kDecelerationRate) / 1000;
            target = clamped({offset.x + v.x * perMs, offset.y + v.y * perMs});
            duration = std::log(kMinimumFlingSpeed / speed) / std::log(kDecelerationRate) / 1000;
            fling = true;
        }
    }
    bool decelerate = target != offset;
    if (auto d = delegate())
        d->scrollViewDidEndDragging(*this, decelerate);
    // A delegate may change the inset as the drag ends (a pull-to-refresh
    // header keeps itself in sight): the spring-back goes to the edge the
    // new inset gives.
    if (bounce)
        target = clamped(contentOffset());
    if (!decelerate)
        return;
    if (auto d = delegate())
        d->scrollViewWillBeginDecelerating(*this);
    startMotion(target, duration, true, fling);
}

void ScrollView::startMotion(Point to, double duration, bool decelerating, bool fling)
{
    stopMotion();
    motion_ = std::make_unique<Motion>();
    motion_->from = contentOffset();
    motion_->to = to;
    motion_->start = nowSeconds();
    motion_->duration = std::max(duration, kTick);
    motion_->decelerating = decelerating;
    motion_->fling = fling;
    motion_->timer =
        fnd::RunLoop::main().addTimer(kTick, true, [this](fnd::Timer &) { stepMotion(); });
}

void ScrollView::stepMotion()
{
    const Motion m = *motion_;
    const Motion *current = motion_.get();
    double f = std::min(1.0, (nowSeconds() - m.start) / m.duration);
    double way;
    if (m.fling) {
        // The share of a decelerating throw's distance covered so far.
        double end = std::pow(kDecelerationRate, m.duration * 1000);
        way = (1 - std::pow(kDecelerationRate, f * m.duration * 1000)) / (1 - end);
    } else {
        way = 1 - (1 - f) * (1 - f) * (1 - f); // ease out
    }
    moveTo({m.from.x + (m.to.x - m.from.x) * way, m.from.y + (m.to.y - m.from.y) * way});
    // The delegate may have stopped or replaced the motion.
    if (f < 1 || motion_.get() != current)
        return;
    stopMotion();
    if (auto d = delegate()) {
        if (m.decelerating)
            d->scrollViewDidEndDecelerating(*this);
        else
            d->scrollViewDidEndScrollingAnimation(*this);
    }
}

void ScrollView::stopMotion()
{
    if (!motion_)
        return;
    motion_->timer->invalidate();
    motion_.reset();
}

} // namespace ui
