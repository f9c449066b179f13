/*
 * Builds a text field's clear button, draws its placeholder, and makes the panel shown after a
 * failed load. The button is created once the layout has been read, starts hidden and empties the
 * text when tapped. The panel comes from a layout builder registered by name on the first request,
 * and its reload button calls reloadAction, which passes the tap on to the delegate. Both buttons
 * reach their owner through weak pointers, so a tap after the owner has gone does nothing.
 */
#include "NBTextField.h"

#include <cmath>

#include "NBExtensions.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "ui_builder.h"
#include "ui_graphics.h"
#include "ui_image_view.h"
#include "ui_label.h"

void NBTextField::awakeFromBuilder()
{
    ui::TextField::awakeFromBuilder();
    const double h = UIViewX::height(*this);
    // The button is a square as high as the field, flush with its right edge: a field of 200 by 30
    // gets it at x 170.
    auto button = std::make_shared<ui::Button>(ui::ButtonType::Custom,
                                               ui::Rect(UIViewX::width(*this) - h, 0, h, h));
    button->setImage(qz_imageNamed("detect_browser_stop"));
    std::weak_ptr<NBTextField> weak = std::static_pointer_cast<NBTextField>(shared());
    button->addHandler(
        [weak](ui::Control &) {
            if (auto self = weak.lock())
                self->clearText();
        },
        ui::ControlEventTouchUpInside);
    setRightView(button);
    setRightViewMode(ui::TextFieldViewMode::Always);
    addSubview(button);
    button->setHidden(true);
    // clean_btn_ is weak, so from here on the button lives only through the views it was handed
    // to.
    clean_btn_ = button;
}

void NBTextField::clearText()
{
    setText("");
}

void NBTextField::drawPlaceholderInRect(ui::GraphicsContext &context, const ui::Rect &rect)
{
    if (!NBDevice::systemVersionBeyondSeven()) {
        ui::TextField::drawPlaceholderInRect(context, rect);
        return;
    }
    const double size = font().pointSize;
    // The line is centred by its font size, then raised one point: height 30 and size 14 give 16 *
    // 0.5 - 1 = 7. Rounding down keeps the top on a whole point.
    const double y = std::floor((UIViewX::height(*this) - size) * 0.5 - 1);
    context.setFillColor(ui::Color::white(1, 0.7));
    context.drawText(placeholder(), ui::Rect(rect.origin.x, y, rect.width(), size), font());
}

namespace
{

// A picture, a line of text and the reload button under them.
ui::LayoutBuilders::Objects buildLoadFailedView(const std::shared_ptr<fnd::Object> &)
{
    auto view = std::make_shared<LoadFailedView>(ui::Rect(0, 0, 300, 200));
    view->setBackgroundColor(ui::Color::clear());
    view->setAutoresizingMask(
        ui::AutoresizingFlexibleLeftMargin | ui::AutoresizingFlexibleRightMargin |
        ui::AutoresizingFlexibleTopMargin | ui::AutoresizingFlexibleBottomMargin);
    auto picture = std::make_shared<ui::ImageView>(ui::Rect(110, 10, 80, 80));
    picture->setImage(qz_imageNamed("load_failed"));
    view->addSubview(picture);
    auto text = std::make_shared<ui::Label>(ui::Rect(0, 100, 300, 24));
    text->setText("加载失败");
    text->setTextAlignment(ui::TextAlignment::Center);
    text->setTextColor(ui::Color::gray());
    text->setBackgroundColor(ui::Color::clear());
    view->addSubview(text);
    auto reload =
        std::make_shared<ui::Button>(ui::ButtonType::RoundedRect, ui::Rect(90, 140, 120, 40));
    reload->setTag(LoadFailedView::kReloadTag);
    reload->setTitle("重新加载");
    std::weak_ptr<LoadFailedView> weak = view;
    reload->addHandler(
        [weak](ui::Control &) {
            if (auto self = weak.lock())
                self->reloadAction();
        },
        ui::ControlEventTouchUpInside);
    view->addSubview(reload);
    return {view};
}

} // namespace

std::shared_ptr<LoadFailedView> LoadFailedView::loadFromLayout()
{
    // A builder already registered under this name is kept, so another layout can be supplied
    // before the first call.
    if (!ui::LayoutBuilders::hasBuilder(kLayoutName))
        ui::LayoutBuilders::registerBuilder(kLayoutName, buildLoadFailedView);
    // Null when the object the layout yields is not a LoadFailedView.
    return std::dynamic_pointer_cast<LoadFailedView>(UIViewX::viewWithNib(kLayoutName, nullptr));
}

void LoadFailedView::reloadAction()
{
    if (auto d = delegate_.lock())
        d->reloadAction();
}
