/*
 * Starts and stops layer animations under fixed keys and builds the small views that the tab
 * screens share. Starting a transition first removes the one under its key, so the key strings
 * must agree between the functions that add and those that remove. The loading functions also
 * switch the view's touch handling, and OpenLoading adds a tap recognizer whose life it tracks
 * between show and hide.
 */
#include "UIView+NB.h"

#include "QZActivityIndicatorView.h"
#include "UIView+QZUI.h"
#include "ui_gesture.h"
#include "ui_label.h"
#include "ui_layer.h"
#include "ui_view.h"
#include "ui_view_controller.h"

namespace NBView
{

ui::Transition::Type typeForVESKOAnimationOptions(int option)
{
    switch (option) {
    case 0:
        return ui::Transition::Type::MoveIn;
    case 1:
        return ui::Transition::Type::Push;
    case 2:
        return ui::Transition::Type::Reveal;
    default:
        return ui::Transition::Type::Fade;
    }
}

ui::Transition::Subtype directionForVESKOAnimationDirection(int direction)
{
    switch (direction) {
    case 1:
        return ui::Transition::Subtype::FromRight;
    case 2:
        return ui::Transition::Subtype::FromTop;
    case 3:
        return ui::Transition::Subtype::FromBottom;
    default:
        return ui::Transition::Subtype::FromLeft;
    }
}

// The switch has no default, so a compiler can warn when a new type lacks a key.
const char *transitionKey(ui::Transition::Type type)
{
    switch (type) {
    case ui::Transition::Type::MoveIn:
        return "moveIn";
    case ui::Transition::Type::Push:
        return "push";
    case ui::Transition::Type::Reveal:
        return "reveal";
    case ui::Transition::Type::Fade:
        break;
    }
    return "fade";
}

void veskoAnimation(ui::View &view, int option, int direction)
{
    ui::Transition::Type type = typeForVESKOAnimationOptions(option);
    auto transition =
        std::make_shared<ui::Transition>(type, directionForVESKOAnimationDirection(direction));
    // Clears a transition of the same type that may still run; one of another type has another key
    // and stays. Option 1 with direction 2 gives a push from the top under "push".
    view.layer()->removeAnimation(transitionKey(type));
    view.layer()->addAnimation(transition, transitionKey(type));
}

void veskoAnimationPushDirection(ui::View &view, int direction)
{
    veskoAnimation(view, 1, direction);
}

void veskoAnimationFade(ui::View &view, double duration)
{
    auto fade = std::make_shared<ui::Transition>(ui::Transition::Type::Fade);
    fade->duration = duration;
    // The same key that transitionKey gives for Fade, so this also replaces a fade started by
    // veskoAnimation.
    view.layer()->removeAnimation("fade");
    view.layer()->addAnimation(fade, "fade");
}

void veskoAnimationWiggleStart(ui::View &view)
{
    auto wiggle = std::make_shared<ui::KeyframeAnimation>("transform.rotation");
    // Ends on the value it starts from, so the repeats join without a jump; at 0.2 s a round that
    // makes five a second.
    wiggle->values = {fnd::Value(-0.03), fnd::Value(0.03), fnd::Value(-0.03)};
    wiggle->duration = 0.2;
    wiggle->repeatCount = ui::Animation::kRepeatForever;
    view.layer()->addAnimation(wiggle, "wiggle");
}

void veskoAnimationWiggleStop(ui::View &view)
{
    view.layer()->removeAnimation("wiggle");
}

void removeCompleteView(ui::View &view)
{
    // The search can return the view itself when it bears the tag; the comparison keeps it from
    // being removed from its own parent.
    if (ui::ViewPtr mark = view.viewWithTag(kCompleteViewTag); mark && mark.get() != &view)
        mark->removeFromSuperview();
}

std::shared_ptr<ui::Label> nb_clone(const ui::Label &label)
{
    return label.copy();
}

std::shared_ptr<ui::Label> label(const ui::Rect &frame, const std::string &text, double size,
                                 const ui::Color &color)
{
    auto l = std::make_shared<ui::Label>(frame);
    l->setText(text);
    l->setFont(ui::Font::systemFont(size));
    l->setTextColor(color);
    l->setBackgroundColor(ui::Color::clear());
    return l;
}

std::shared_ptr<ui::Label> rowDetailLabel(const ui::Rect &frame)
{
    return label(frame, "", 13, kRowDetailColor);
}

namespace
{

// Turns being added to or removed from a parent into appearance calls on the screen's controller.
class TabScreenView : public ui::View
{
  public:
    TabScreenView(const ui::Rect &frame, std::weak_ptr<ui::ViewController> screen)
        : ui::View(frame), screen_(std::move(screen))
    {
    }
    void willMoveToSuperview(ui::View *superview) override
    {
        auto screen = screen_.lock();
        // A null superview means removal. Nothing is sent when the controller is gone or already
        // in the wanted state, so moving an appeared view between two parents does not make it
        // appear twice.
        if (!screen || (superview != nullptr) == screen->isAppeared())
            return;
        screen->beginAppearance(superview != nullptr, false);
        screen->endAppearance(superview != nullptr, false);
    }

  private:
    // Weak, so that the view does not keep its controller alive.
    std::weak_ptr<ui::ViewController> screen_;
};

} // namespace

std::shared_ptr<ui::View> tabScreenView(const ui::Rect &frame,
                                        std::weak_ptr<ui::ViewController> screen)
{
    return std::make_shared<TabScreenView>(frame, std::move(screen));
}

std::shared_ptr<ui::View> tabBar(double width, const std::string &title)
{
    auto bar = std::make_shared<ui::View>(ui::Rect(0, 0, width, kTabBarHeight));
    bar->setBackgroundColor(kTabBarColor);
    bar->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    auto name = std::make_shared<ui::Label>(ui::Rect(24, 0, 300, kTabBarHeight));
    name->setText(title);
    name->setFont(ui::Font::boldSystemFont(20));
    name->setTextColor(kRowNameColor);
    name->setBackgroundColor(ui::Color::clear());
    // One point high on the bar's last line, at y 87, and stretched with the bar.
    auto rule = std::make_shared<ui::View>(ui::Rect(0, kTabBarHeight - 1, width, 1));
    rule->setBackgroundColor(ui::Color::rgba(0.86, 0.88, 0.90));
    rule->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    bar->addSubview(name);
    bar->addSubview(rule);
    return bar;
}

void showLoading(ui::View &view, const std::string &text)
{
    qz_showLoadingViewWithText(view, text);
    view.setUserInteractionEnabled(true);
}

void hideLoading(ui::View &view)
{
    qz_hideLoadingView(view);
    // The view stops taking touches altogether after this. It should therefore be a layer kept for
    // waiting, not one whose own controls must go on working.
    view.setUserInteractionEnabled(false);
}

void OpenLoading::show(ui::View &view, const std::string &text, std::function<void()> onTap)
{
    showLoading(view, text);
    // Without this a second show would leave two recognizers, and one tap would run both
    // callbacks.
    removeTap(view);
    // The callback is called without a check, so onTap must not be empty.
    tap_ = UIViewX::addTapGestureRecognizer(
        view, [onTap = std::move(onTap)](ui::GestureRecognizer &) { onTap(); });
}

void OpenLoading::hide(ui::View &view)
{
    hideLoading(view);
    // Needs the view that was given to show: the recognizer is removed from this view and then
    // forgotten.
    removeTap(view);
}

void OpenLoading::removeTap(ui::View &view)
{
    if (tap_)
        view.removeGestureRecognizer(tap_.get());
    tap_.reset();
}

} // namespace NBView
