#include "ui_popover.h"

#include "ui_gesture.h"

namespace ui
{

PopoverController::PopoverController(ViewControllerPtr content) : content_(std::move(content)) {}

PopoverController::~PopoverController()
{
    if (catcher_)
        catcher_->removeFromSuperview();
}

void PopoverController::presentFromRect(const Rect &rect, const View &view, unsigned arrows,
                                        bool animated)
{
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
    auto clampX = [&](double x) {
        return std::clamp(x, 0.0, std::max(0.0, area.width() - box.width));
    };
    auto clampY = [&](double y) {
        return std::clamp(y, 0.0, std::max(0.0, area.height() - box.height));
    };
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
        if (area.intersection(p.frame) == p.frame) {
            chosen = &p;
            break;
        }
    }
    if (!chosen)
        chosen = &places[0];
    arrow_ = chosen->arrow;

    catcher_ = std::make_shared<View>(area);
    auto tap = std::make_shared<TapGestureRecognizer>();
    std::weak_ptr<fnd::Object> self = shared_from_this();
    tap->addHandler([self](GestureRecognizer &g) {
        if (g.state() != GestureState::Ended)
            return;
        if (auto popover = std::static_pointer_cast<PopoverController>(self.lock()))
            popover->tappedOutside();
    });
    catcher_->addGestureRecognizer(tap);
    window->addSubview(catcher_);

    box_ = std::make_shared<View>(chosen->frame);
    box_->setBackgroundColor(Color::rgba(0.10, 0.15, 0.25));
    ViewPtr shown = content_->view();
    shown->setFrame({kBorder, kBorder, content_size_.width, content_size_.height});
    box_->addSubview(shown);
    window->addSubview(box_);
    content_->beginAppearance(true, animated);
    std::weak_ptr<ViewController> weakContent = content_;
    afterTransition(animated, [weakContent, animated] {
        if (auto c = weakContent.lock())
            c->endAppearance(true, animated);
    });
}

void PopoverController::dismissPopover(bool animated)
{
    if (!box_)
        return;
    content_->beginAppearance(false, animated);
    content_->view()->removeFromSuperview();
    box_->removeFromSuperview();
    catcher_->removeFromSuperview();
    box_.reset();
    catcher_.reset();
    arrow_ = PopoverArrowDirection(0);
    content_->endAppearance(false, animated);
}

void PopoverController::tappedOutside()
{
    auto delegate = delegate_.lock();
    if (delegate && !delegate->popoverControllerShouldDismissPopover(*this))
        return;
    dismissPopover(true);
    if (delegate)
        delegate->popoverControllerDidDismissPopover(*this);
}

} // namespace ui
