// Small pieces the player's layout builders share: an action bound to a
// member of an owner that the control does not keep alive, an image button
// of the player's artwork and a white caption.
#pragma once

#include <memory>

#include "UIImage+QZUI.h"
#include "ui_button.h"
#include "ui_control.h"
#include "ui_label.h"

namespace PlayerLayout
{

template <typename V, typename Sender>
void bindAction(ui::Control &control, const std::shared_ptr<V> &owner, void (V::*action)(Sender *),
          unsigned events = ui::ControlEventTouchUpInside)
{
    std::weak_ptr<V> weak = owner;
    control.addHandler(
        [weak, action](ui::Control &sender) {
            if (auto o = weak.lock())
                ((*o).*action)(&sender);
        },
        events);
}

// A button showing image (and image + "_down" while pressed); a missing
// picture draws nothing.
inline std::shared_ptr<ui::Button> imageButton(const ui::Rect &frame, const std::string &image)
{
    auto button = std::make_shared<ui::Button>(ui::ButtonType::Custom, frame);
    button->setImage(qz_imageNamed(image));
    button->setImage(qz_imageNamed(image + "_down"), ui::ControlStateHighlighted);
    return button;
}

inline ui::LabelPtr whiteLabel(const ui::Rect &frame, double size,
                               ui::TextAlignment alignment = ui::TextAlignment::Center)
{
    auto label = std::make_shared<ui::Label>(frame);
    label->setTextColor(ui::Color::whiteColor());
    label->setBackgroundColor(ui::Color::clear());
    label->setFont(ui::Font::systemFont(size));
    label->setTextAlignment(alignment);
    return label;
}

} // namespace PlayerLayout
