// What the account and settings screens share: the running application's
// UI layer, the data records and the logic centre, the byte measure of the
// typing limits, the keyboard cover move, and the small view makers of
// their layouts. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "NBDataManager.h"
#include "NBLogicCenter.h"
#include "NBSupportCore.h"
#include "NBTextField.h"
#include "NBUILayer.h"
#include "UIView+NB.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_view.h"
#include "ui_view_controller.h"

namespace NBAccountScreens
{

// The UI layer of the running application; null before the launch made it.
std::shared_ptr<NBUILayer> uiLayer();
inline NBDataManager &data()
{
    return NBSupportCore::data();
}
NBLogicCenter &logic();

// The field's text with the replacement appended (the range is not
// considered), in UTF-8 bytes: what the typing limits measure.
size_t proposedBytes(const std::string &current, const std::string &replacement);

// The block of controls that moves up while the keyboard is shown: to top
// y in 0.3 s unless it is there already.
inline constexpr double kCoverUp = -282;
void moveCover(ui::View *cover, double y);

// Leaving a screen laid over the settings panel: its view slides down off
// the screen in 0.2 s, then goes, and the UI layer's reference to the
// screen (a member of NBUILayer) is released.
void slideDownAndRelease(ui::ViewController &screen, ui::ViewControllerPtr NBUILayer::*reference);

// The top view of a screen that is shown by adding its view over another
// (the main screen's panels, the screens over the settings panel): no
// container tells such a controller that it is about to appear, so its
// view does, each time it is put into a superview.
class NBAppearingView : public ui::View
{
  public:
    explicit NBAppearingView(const ui::Rect &frame, std::weak_ptr<ui::ViewController> owner)
        : ui::View(frame), owner_(std::move(owner))
    {
    }

  protected:
    void willMoveToSuperview(ui::View *superview) override;

  private:
    std::weak_ptr<ui::ViewController> owner_;
};

// The field's clear button (its right view) shown while it is edited.
void showCleanButton(ui::TextField &field, bool shown);

// Layout pieces. Each action is a member of the owner, reached weakly.
template <typename Owner>
std::function<void(ui::Control &)> action(const std::shared_ptr<Owner> &owner,
                                          void (Owner::*method)(ui::View *))
{
    std::weak_ptr<Owner> weak = owner;
    return [weak, method](ui::Control &sender) {
        if (auto o = weak.lock())
            ((*o).*method)(&sender);
    };
}
std::shared_ptr<ui::Button> button(const ui::Rect &frame, const std::string &title,
                                   std::function<void(ui::Control &)> tap);
using NBView::label;
std::shared_ptr<NBTextField> field(const ui::Rect &frame, const std::string &placeholder,
                                   bool secure);
// The image "setting_background" stretched with caps of 12 points.
ui::ImagePtr settingBackground();

} // namespace NBAccountScreens
