// A popover: a controller's view in a bordered box with an arrow pointing
// at a rectangle, above everything in the rectangle's window. A tap outside
// the box dismisses it (unless the delegate says no) and tells the delegate;
// dismissing it by code tells nobody.
#pragma once

#include <memory>

#include "ui_view_controller.h"

namespace ui
{

class PopoverController;

enum PopoverArrowDirection : unsigned {
    PopoverArrowUp = 1 << 0,
    PopoverArrowDown = 1 << 1,
    PopoverArrowLeft = 1 << 2,
    PopoverArrowRight = 1 << 3,
    PopoverArrowAny = 15,
};

class PopoverControllerDelegate
{
  public:
    virtual ~PopoverControllerDelegate() = default;
    virtual bool popoverControllerShouldDismissPopover(PopoverController &) { return true; }
    virtual void popoverControllerDidDismissPopover(PopoverController &) {}
};

class PopoverController : public fnd::Object
{
  public:
    explicit PopoverController(ViewControllerPtr content);
    ~PopoverController() override;

    const ViewControllerPtr &contentViewController() const { return content_; }
    Size popoverContentSize() const { return content_size_; }
    void setPopoverContentSize(Size size) { content_size_ = size; }
    void setDelegate(std::weak_ptr<PopoverControllerDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    // rect in view's coordinates; the first allowed direction with room
    // wins (up, down, left, right: an up arrow puts the box below).
    void presentFromRect(const Rect &rect, const View &view, unsigned arrowDirections,
                         bool animated);
    void dismissPopover(bool animated);
    bool isPopoverVisible() const { return box_ != nullptr; }
    // The arrow of the box shown, or 0.
    PopoverArrowDirection arrowDirection() const { return arrow_; }
    // The bordered box (content inside), while shown.
    const ViewPtr &popoverView() const { return box_; }
    // The arrow beside the box, its tip at the rectangle's edge, while shown.
    const ViewPtr &arrowView() const { return arrow_view_; }

    static constexpr double kBorder = 8;
    static constexpr double kArrow = 13;

  private:
    void tappedOutside();

    ViewControllerPtr content_;
    Size content_size_{320, 480};
    std::weak_ptr<PopoverControllerDelegate> delegate_;
    ViewPtr catcher_; // full-window, takes the taps outside the box
    ViewPtr box_;
    ViewPtr arrow_view_;
    PopoverArrowDirection arrow_ = PopoverArrowDirection(0);
};

} // namespace ui
