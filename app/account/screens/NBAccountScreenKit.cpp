/*
 * Gives the account screens their shared access to the UI layer and logic centre, and the small
 * pieces their layouts are built from. The animated helpers take care over lifetime: what must
 * survive until an animation ends is captured strongly, the rest weakly. Layout code calls the
 * makers while building a view, then adds its own handlers and outlets to what they return.
 */
#include "NBAccountScreenKit.h"

#include "NBExtensions.h"
#include "NBScreenKit.h"
#include "NBSupportCore.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"

namespace NBAccountScreens
{

std::shared_ptr<NBUILayer> uiLayer()
{
    return NBCurrentUILayer();
}

NBLogicCenter &logic()
{
    return *NBSupportCore::shareSupportCore()->logicLayer;
}

// Bytes are counted, not characters: "ab" plus one three-byte Chinese character gives 5. Text
// about to be replaced still counts, so the result can exceed the final length.
size_t proposedBytes(const std::string &current, const std::string &replacement)
{
    return current.size() + replacement.size();
}

void moveCover(ui::View *cover, double y)
{
    if (!cover || UIViewX::top(*cover) == y)
        return;
    // The animation block holds the cover weakly, so it does not keep a closed screen's controls
    // alive.
    std::weak_ptr<ui::View> weak = std::static_pointer_cast<ui::View>(cover->shared_from_this());
    ui::View::animate(0.3, [weak, y] {
        if (auto v = weak.lock())
            UIViewX::setTop(*v, y);
    });
}

void slideDownAndRelease(ui::ViewController &screen, ui::ViewControllerPtr NBUILayer::*reference)
{
    auto release = [reference] {
        if (auto layer = uiLayer())
            NBReleaseController((*layer).*reference);
    };
    // Asking for view() would load a layout just to remove it, so an unloaded screen is only
    // released.
    if (!screen.isViewLoaded())
        return release();
    // The blocks own the view but not the screen. The UI layer's reference goes last, because it
    // may be what keeps the screen alive.
    ui::ViewPtr view = screen.view();
    ui::View::animate(
        0.2, [view] { UIViewX::setTop(*view, 768); },
        [view, release](bool) {
            view->removeFromSuperview();
            release();
        });
}

void NBAppearingView::willMoveToSuperview(ui::View *superview)
{
    // A null superview means the view is being taken out, which is not an appearance.
    if (auto owner = owner_.lock(); owner && superview)
        owner->viewWillAppear(false);
}

void showCleanButton(ui::TextField &field, bool shown)
{
    field.setRightViewMode(shown ? ui::TextFieldViewMode::Always : ui::TextFieldViewMode::Never);
    if (auto nb = dynamic_cast<NBTextField *>(&field); nb && nb->cleanBtn())
        nb->cleanBtn()->setHidden(!shown);
}

std::shared_ptr<ui::Button> button(const ui::Rect &frame, const std::string &title,
                                   std::function<void(ui::Control &)> tap)
{
    auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom, frame);
    b->setTitle(title);
    b->setTitleColor(ui::Color::whiteColor());
    b->setTitleColor(ui::Color::white(0.6), ui::ControlStateHighlighted);
    b->titleLabel()->setFont(ui::Font::systemFont(18));
    // The passcode pad passes a null tap and attaches its handlers afterwards.
    if (tap)
        b->addHandler(std::move(tap), ui::ControlEventTouchUpInside);
    return b;
}

std::shared_ptr<NBTextField> field(const ui::Rect &frame, const std::string &placeholder,
                                   bool secure)
{
    auto f = std::make_shared<NBTextField>(frame);
    f->setPlaceholder(placeholder);
    f->setSecureTextEntry(secure);
    f->setFont(ui::Font::systemFont(20));
    if (!NBDevice::systemVersionBeyondSeven()) {
        f->setBorderStyle(ui::TextBorderStyle::RoundedRect);
        f->setBackgroundColor(ui::Color::whiteColor());
        return f;
    }
    // On 7 or later the field draws its hint white: it lets the screen's
    // dark colour through, as the code's frame beside it does, and its text
    // is white too (a white box would hide the hint until the user types).
    f->setBorderStyle(ui::TextBorderStyle::None);
    f->setBackgroundColor(ui::Color::white(1, 0.15));
    f->setTextColor(ui::Color::whiteColor());
    f->setLeftView(std::make_shared<ui::View>(ui::Rect(0, 0, 8, frame.height())));
    f->setLeftViewMode(ui::TextFieldViewMode::Always);
    return f;
}

ui::ImagePtr settingBackground()
{
    ui::ImagePtr image = qz_imageNamed("setting_background");
    return image ? image->resizable({12, 12, 12, 12}) : nullptr;
}

} // namespace NBAccountScreens
