/*
 * Shows a controller's view in a box over a whole window, with a separate arrow view beside it.
 * presentFromRect picks a side, then stacks three views in the window: a clear catcher for outside
 * taps, the box, and the arrow. dismissPopover takes them down again and clears their pointers,
 * and a non-null box_ is what marks the popover as shown. Taps reach tappedOutside through the
 * catcher's recognizer, which asks the delegate before it dismisses.
 */
#include "ui_popover.h"

#include <algorithm>

#include "ui_gesture.h"
#include "ui_graphics.h"

namespace ui
{

namespace
{

// Shared by box and arrow so that the two read as one shape.
const Color kBoxColor = Color::rgba(0.10, 0.15, 0.25);

// A triangle in the box's colour, its tip towards the rectangle.
class ArrowView : public View
{
  public:
    ArrowView(const Rect &frame, PopoverArrowDirection direction)
        : View(frame), direction_(direction)
    {
        // The arrow takes no touches itself; the catcher lies beneath it.
        setUserInteractionEnabled(false);
    }

    void draw(GraphicsContext &context, const Rect &rect) override
    {
        Point tip, left, right;
        // The tip sits in the middle of the side the direction names and the base spans the
        // opposite side.
        switch (direction_) {
        case PopoverArrowUp:
            tip = {rect.midX(), rect.minY()};
            left = {rect.minX(), rect.maxY()};
            right = {rect.maxX(), rect.maxY()};
            break;
        case PopoverArrowDown:
            tip = {rect.midX(), rect.maxY()};
            left = {rect.minX(), rect.minY()};
            right = {rect.maxX(), rect.minY()};
            break;
        case PopoverArrowLeft:
            tip = {rect.minX(), rect.midY()};
            left = {rect.maxX(), rect.minY()};
            right = {rect.maxX(), rect.maxY()};
            break;
        default:
            tip = {rect.maxX(), rect.midY()};
            left = {rect.minX(), rect.minY()};
            right = {rect.minX(), rect.maxY()};
            break;
        }
        context.setFillColor(kBoxColor);
        context.beginPath();
        context.moveTo(tip);
        context.lineTo(left);
        context.lineTo(right);
        context.closePath();
        context.fillPath();
    }

  private:
    PopoverArrowDirection direction_;
};

// The arrow's frame beside box, pointing at target; its base stays on the
// box's side.
Rect arrowFrame(PopoverArrowDirection direction, const Rect &box, const Rect &target)
{
    const double a = PopoverController::kArrow;
    // Start of the arrow's 2 * a long side, centred on the target but kept within the box's side.
    // For a side from 0 to 336 and a centre at 5, the centre becomes 13 and the arrow covers 0 to
    // 26. The inner max keeps clamp's bounds in order on a side shorter than the arrow.
    auto along = [&](double centre, double from, double to) {
        return std::clamp(centre, from + a, std::max(from + a, to - a)) - a;
    };
    switch (direction) {
    case PopoverArrowUp:
        return {along(target.midX(), box.minX(), box.maxX()), box.minY() - a, 2 * a, a};
    case PopoverArrowDown:
        return {along(target.midX(), box.minX(), box.maxX()), box.maxY(), 2 * a, a};
    case PopoverArrowLeft:
        return {box.minX() - a, along(target.midY(), box.minY(), box.maxY()), a, 2 * a};
    default:
        return {box.maxX(), along(target.midY(), box.minY(), box.maxY()), a, 2 * a};
    }
}

} // namespace

PopoverController::PopoverController(ViewControllerPtr content) : content_(std::move(content)) {}

PopoverController::~PopoverController()
{
    if (catcher_)
        catcher_->removeFromSuperview();
    if (arrow_view_)
        arrow_view_->removeFromSuperview();
}

void PopoverController::presentFromRect(const Rect &rect, const View &view, unsigned arrows,
                                        bool animated)
{
    // Presenting again first closes what is shown, without telling the delegate, so the view
    // pointers below start out empty.
    dismissPopover(false);
    ViewPtr window = const_cast<View &>(view).rootView();
    // Frames changed since the last layout pass must hold before measuring.
    window->layoutIfNeeded();
    Rect area = window->bounds();
    Rect target = view.convertRectToView(rect, window.get());
    Size box{content_size_.width + 2 * kBorder, content_size_.height + 2 * kBorder};

    // Where the box goes for each arrow, and whether it fits there.
    struct Place {
        PopoverArrowDirection arrow;
        Rect frame;
    };
    // Boxes are shifted only along the side facing the target. The distance from the target is
    // left unclamped, so a lack of room there shows up in the fit test below. A box larger than
    // the window starts at 0.
    auto clampX = [&](double x) {
        return std::clamp(x, 0.0, std::max(0.0, area.width() - box.width));
    };
    auto clampY = [&](double y) {
        return std::clamp(y, 0.0, std::max(0.0, area.height() - box.height));
    };
    // The order is the preference. With the default 336 by 496 box in a window 768 high, a target
    // from y 600 to 644 rules out the up arrow (657 + 496 is past the bottom), while the down
    // arrow's box starts at 600 - 13 - 496 = 91 and fits.
    const Place places[] = {
        {PopoverArrowUp,
         {clampX(target.midX() - box.width / 2), target.maxY() + kArrow, box.width, box.height}},
        {PopoverArrowDown,
         {clampX(target.midX() - box.width / 2), target.minY() - kArrow - box.height, box.width,
          box.height}},
        {PopoverArrowLeft,
         {target.maxX() + kArrow, clampY(target.midY() - box.height / 2), box.width, box.height}},
        {PopoverArrowRight,
         {target.minX() - kArrow - box.width, clampY(target.midY() - box.height / 2), box.width,
          box.height}},
    };
    const Place *chosen = nullptr;
    for (const auto &p : places) {
        if (!(arrows & p.arrow))
            continue;
        if (!chosen)
            chosen = &p; // the fallback when none fits
        // The intersection equals the frame only when the box lies wholly inside the window.
        if (area.intersection(p.frame) == p.frame) {
            chosen = &p;
            break;
        }
    }
    // The mask held none of the four directions.
    if (!chosen)
        chosen = &places[0];
    arrow_ = chosen->arrow;

    // Added before the box, so it lies below it and gets just the taps the box does not cover.
    catcher_ = std::make_shared<View>(area);
    auto tap = std::make_shared<TapGestureRecognizer>();
    // Weak, because this object owns the catcher, which holds the recognizer and its handler; a
    // strong pointer would close a cycle. The popover must itself be owned by a shared pointer.
    std::weak_ptr<fnd::Object> self = shared_from_this();
    tap->addHandler([self](GestureRecognizer &g) {
        if (g.state() != GestureState::Ended)
            return;
        // The locked pointer keeps the popover alive through the call, even if the delegate drops
        // its own reference.
        if (auto popover = std::static_pointer_cast<PopoverController>(self.lock()))
            popover->tappedOutside();
    });
    catcher_->addGestureRecognizer(tap);
    window->addSubview(catcher_);

    box_ = std::make_shared<View>(chosen->frame);
    box_->setBackgroundColor(kBoxColor);
    ViewPtr shown = content_->view();
    shown->setFrame({kBorder, kBorder, content_size_.width, content_size_.height});
    box_->addSubview(shown);
    window->addSubview(box_);
    arrow_view_ = std::make_shared<ArrowView>(arrowFrame(arrow_, chosen->frame, target), arrow_);
    window->addSubview(arrow_view_);
    content_->beginAppearance(true, animated);
    // The pending callback does not keep the content alive; if the controller is gone by then, the
    // call is skipped.
    std::weak_ptr<ViewController> weakContent = content_;
    afterTransition(animated, [weakContent, animated] {
        if (auto c = weakContent.lock())
            c->endAppearance(true, animated);
    });
}

// The views go at once in either case; animated is only passed on to the content's appearance
// calls. A second call finds no box and does nothing.
void PopoverController::dismissPopover(bool animated)
{
    if (!box_)
        return;
    content_->beginAppearance(false, animated);
    // Taken out of the old box because the content outlives it and goes into a new box at the next
    // presentation.
    content_->view()->removeFromSuperview();
    box_->removeFromSuperview();
    arrow_view_->removeFromSuperview();
    catcher_->removeFromSuperview();
    box_.reset();
    arrow_view_.reset();
    catcher_.reset();
    arrow_ = PopoverArrowDirection(0);
    content_->endAppearance(false, animated);
}

void PopoverController::tappedOutside()
{
    // Held until the end, so the delegate that allowed the dismissal is also there to hear of it.
    // Without a delegate the tap dismisses.
    auto delegate = delegate_.lock();
    if (delegate && !delegate->popoverControllerShouldDismissPopover(*this))
        return;
    dismissPopover(true);
    if (delegate)
        delegate->popoverControllerDidDismissPopover(*this);
}

} // namespace ui
