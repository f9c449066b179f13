/*
 * Shows or hides a half-transparent button by its scroll view's vertical offset, and scrolls that
 * view to the top on a tap. Visibility is worked out when a scroller is set and at each scroll
 * message its owner forwards.
 */
#include "QZGoTopButton.h"

#include "QZFramework.h"
#include "UIImage+QZUI.h"

QZGoTopButton::QZGoTopButton() : QZGoTopButton(ui::Rect()) {}

QZGoTopButton::QZGoTopButton(const ui::Rect &frame) : ui::Button(ui::ButtonType::Custom, frame)
{
    if (const auto &name = QZFramework::getConfig().imgBtnGoTop)
        setImage(qz_imageNamed(*name), ui::ControlStateNormal);
    addHandler([this](ui::Control &) { onButtonPressed(); }, ui::ControlEventTouchUpInside);
    setAlpha(0.5);
    setHidden(true);
}

void QZGoTopButton::setScroller(const std::shared_ptr<ui::ScrollView> &scroller)
{
    scroller_ = scroller;
    applyVisibility();
}

void QZGoTopButton::scrollViewDidScroll(ui::ScrollView &scrollView)
{
    if (&scrollView == scroller().get())
        applyVisibility();
}

// A scroller that is gone, or one pulled above its top, hides the button.
void QZGoTopButton::applyVisibility()
{
    auto scroller = this->scroller();
    setHidden(!(scroller && scroller->contentOffset().y > 0));
}

void QZGoTopButton::onButtonPressed()
{
    if (auto scroller = this->scroller())
        qz_scrollToTopAnimated(*scroller, true);
}
