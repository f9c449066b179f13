// A view whose bounds origin (the content offset) moves over a larger
// content: a finger drags it, a fling decelerates it, a drag past an edge
// overshoots at half the finger's pace and springs back, and paging snaps it
// to whole pages. Every motion runs on the application clock in ticks of
// kTick seconds, so tests step it with the virtual clock.
#pragma once

#include <cstdint>
#include <memory>

#include "fnd_observable.h"
#include "fnd_run_loop.h"
#include "ui_gesture.h"
#include "ui_view.h"

namespace ui
{

class ScrollView;

// Every call optional. Order of a drag that ends moving:
// willBeginDragging, didScroll..., didEndDragging(true),
// willBeginDecelerating, didScroll..., didEndDecelerating; a drag that ends
// at rest stops after didEndDragging(false).
class ScrollViewDelegate
{
  public:
    virtual ~ScrollViewDelegate() = default;
    virtual void scrollViewDidScroll(ScrollView &) {}
    virtual void scrollViewWillBeginDragging(ScrollView &) {}
    virtual void scrollViewDidEndDragging(ScrollView &, bool /*willDecelerate*/) {}
    virtual void scrollViewWillBeginDecelerating(ScrollView &) {}
    virtual void scrollViewDidEndDecelerating(ScrollView &) {}
    // After an animated setContentOffset or scrollRectToVisible.
    virtual void scrollViewDidEndScrollingAnimation(ScrollView &) {}
};

class ScrollView : public View
{
  public:
    explicit ScrollView(const Rect &frame = {});
    ~ScrollView() override;
    const char *className() const override { return "UIScrollView"; }

    Point contentOffset() const { return bounds().origin; }
    // Animated: moves there over kAnimationDuration, then tells
    // scrollViewDidEndScrollingAnimation. Either way stops any motion.
    void setContentOffset(Point offset, bool animated = false);
    // Observers learn of every set, even to the same size.
    Size contentSize() const { return content_size_.get(); }
    void setContentSize(Size size) { content_size_.set(size); }
    fnd::Observable<Size> &contentSizeProperty() { return content_size_; }
    EdgeInsets contentInset() const { return inset_; }
    void setContentInset(const EdgeInsets &inset);

    bool isScrollEnabled() const { return scroll_enabled_; }
    void setScrollEnabled(bool on);
    bool isPagingEnabled() const { return paging_; }
    void setPagingEnabled(bool on) { paging_ = on; }
    bool bounces() const { return bounces_; }
    void setBounces(bool on) { bounces_ = on; }
    // Bounce along an axis even when the content does not fill it.
    bool alwaysBounceVertical() const { return always_bounce_v_; }
    void setAlwaysBounceVertical(bool on) { always_bounce_v_ = on; }
    bool alwaysBounceHorizontal() const { return always_bounce_h_; }
    void setAlwaysBounceHorizontal(bool on) { always_bounce_h_ = on; }
    bool showsVerticalScrollIndicator() const { return shows_v_; }
    void setShowsVerticalScrollIndicator(bool on) { shows_v_ = on; }
    bool showsHorizontalScrollIndicator() const { return shows_h_; }
    void setShowsHorizontalScrollIndicator(bool on) { shows_h_ = on; }
    bool scrollsToTop() const { return scrolls_to_top_; }
    void setScrollsToTop(bool on) { scrolls_to_top_ = on; }

    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return motion_ && motion_->decelerating; }

    void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }

    // The least scrolling that brings rect (content coordinates) into view.
    void scrollRectToVisible(const Rect &rect, bool animated);

    // The offsets the content may rest at (the inset included).
    Point minimumOffset() const;
    Point maximumOffset() const;

    PanGestureRecognizer &panGestureRecognizer() { return *pan_; }

    static constexpr double kTick = 1.0 / 60;
    static constexpr double kAnimationDuration = 0.3;
    static constexpr double kBounceDuration = 0.4;
    // Fraction of the speed kept per millisecond of a fling.
    static constexpr double kDecelerationRate = 0.998;

  protected:
    // Each offset change, before the delegate hears of it (tables tile here).
    virtual void contentOffsetDidChange() {}
    void didMoveToSuperview() override;

  private:
    // A timed move from one offset to another; `progress` maps the elapsed
    // fraction of the duration to the fraction of the way.
    struct Motion {
        Point from;
        Point to;
        double start = 0;
        double duration = 0;
        bool decelerating = false; // else a scrolling animation
        bool fling = false;        // decelerating curve, else ease-out
        std::shared_ptr<fnd::Timer> timer;
    };
    void handlePan(PanGestureRecognizer &pan);
    void beginDrag();
    void endDrag(Point velocity);
    void moveTo(Point offset);
    void startMotion(Point to, double duration, bool decelerating, bool fling);
    void stepMotion();
    void stopMotion();
    Point clamped(Point offset) const;
    Point pagedTarget(Point velocity) const;
    bool canScrollX() const;
    bool canScrollY() const;

    fnd::Observable<Size> content_size_;
    EdgeInsets inset_;
    std::weak_ptr<ScrollViewDelegate> delegate_;
    std::shared_ptr<PanGestureRecognizer> pan_;
    std::unique_ptr<Motion> motion_;
    Point drag_start_offset_;
    double last_pan_move_ = 0;
    bool dragging_ = false;
    bool scroll_enabled_ = true;
    bool paging_ = false;
    bool bounces_ = true;
    bool always_bounce_v_ = false;
    bool always_bounce_h_ = false;
    bool shows_v_ = true;
    bool shows_h_ = true;
    bool scrolls_to_top_ = true;
};

} // namespace ui
