/*
 * Surrounds one open rectangle with four mask views placed directly in the framework's window. The
 * registered layout builder creates the masks as outlets, viewDidLoad gives each a tap recognizer,
 * and showInWindowRect computes their frames, moves them into the window and fades them in. The
 * controller's own view is not put into the window here; it only supplies the bounds for the frame
 * arithmetic. hide takes the masks out again, and a tap reports to the delegate.
 */
#include "QZOverlayViewController.h"

#include <algorithm>

#include "QZFramework.h"
#include "UIView+QZUI.h"
#include "ui_builder.h"
#include "ui_window.h"

namespace
{

void registerBuilderOnce()
{
    // A function-local static runs the registration once, however many overlays are constructed.
    // The owner passed to the builder must be a QZOverlayViewController, as the cast result is
    // used directly.
    static const bool registered = [] {
        ui::LayoutBuilders::registerBuilder("QZOverlayViewController", [](const auto &owner) {
            auto view = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
            auto overlay = std::dynamic_pointer_cast<QZOverlayViewController>(owner);
            for (ui::ViewPtr *mask : {&overlay->topView, &overlay->leftView, &overlay->rightView,
                                      &overlay->bottomView}) {
                *mask = std::make_shared<ui::View>();
                (*mask)->setBackgroundColor(ui::Color::black());
                view->addSubview(*mask);
            }
            overlay->setView(view);
            return ui::LayoutBuilders::Objects{view};
        });
        return true;
    }();
    (void)registered;
}

} // namespace

QZOverlayViewController::QZOverlayViewController() : ui::ViewController("QZOverlayViewController")
{
    registerBuilderOnce();
}

std::shared_ptr<QZOverlayViewController> QZOverlayViewController::createObjForMe()
{
    return std::make_shared<QZOverlayViewController>();
}

void QZOverlayViewController::viewDidLoad()
{
    retainView_ = std::make_shared<ui::View>();
    retainView_->addSubview(view());
    const auto all = masks();
    for (size_t i = 0; i < all.size(); i++)
        if (all[i])
            taps_[i] = UIViewX::addTapGestureRecognizer(
                *all[i], [this](ui::GestureRecognizer &) { onMaskSubViewTouched(); });
}

void QZOverlayViewController::viewDidUnload()
{
    // With the outlets cleared, masks() returns null entries, which is why show and hide test each
    // mask before using it.
    topView = leftView = rightView = bottomView = nullptr;
    taps_ = {};
}

void QZOverlayViewController::showInWindowRect(const ui::Rect &R, const ui::Rect &K, bool animated)
{
    view()->setFrame(R);
    const ui::Rect B = view()->bounds();
    const double x = R.minX(), y = R.minY();
    // Hole coordinates are relative to R, so R's origin is added for the window. With R = (10, 20,
    // 300, 200) and K = (50, 40, 100, 60), left is (10, 60, 50, 60), top (10, 20, 300, 40), right
    // (160, 60, 150, 60) and bottom (10, 120, 300, 200). A hole starting at a negative coordinate
    // gives a left or top mask of zero size.
    const ui::Rect frames[4] = {
        // left, top, right, bottom: the order they go into the window
        {B.minX() + x, K.minY() + y, std::max(0.0, K.minX()), K.height()},
        {B.minX() + x, B.minY() + y, B.width(), std::max(0.0, K.minY())},
        {K.maxX() + x, K.minY() + y, B.width() - K.maxX(), K.height()},
        {B.minX() + x, K.maxY() + y, B.width(), B.height()},
    };
    auto window = QZFramework::getObj().window();
    const auto all = masks();
    // The index pairs masks() with frames, so both must keep the order left, top, right, bottom.
    for (size_t i = 0; i < all.size(); i++) {
        if (!all[i])
            continue;
        all[i]->setFrame(frames[i]);
        all[i]->setAlpha(0);
        if (window)
            window->addSubview(all[i]);
    }
    // Masks and target alpha are captured by value, so a later change of alpha does not affect a
    // running fade.
    auto fadeIn = [all, to = alpha] {
        for (const auto &mask : all)
            if (mask)
                mask->setAlpha(to);
    };
    if (animated)
        ui::View::animate(0.3, fadeIn);
    else
        fadeIn();
}

void QZOverlayViewController::hide(bool animated)
{
    const auto all = masks();
    // Alpha is restored after removal because the fade left it at 0. The immediate path never
    // changes it and only removes the masks.
    auto remove = [all, back = alpha](bool) {
        for (const auto &mask : all)
            if (mask) {
                mask->removeFromSuperview();
                mask->setAlpha(back);
            }
    };
    if (!animated) {
        for (const auto &mask : all)
            if (mask)
                mask->removeFromSuperview();
        return;
    }
    ui::View::animate(
        0.3,
        [all] {
            for (const auto &mask : all)
                if (mask)
                    mask->setAlpha(0);
        },
        remove);
}

void QZOverlayViewController::onMaskSubViewTouched()
{
    // The masks go at once, without a fade, and before the delegate is told; without a responder
    // they stay up and the delegate decides.
    if (responder) {
        responder->resignFirstResponder();
        hide(false);
    }
    if (auto d = delegate.lock())
        d->onOverlayViewTapped(*this);
}
