// The application's view transitions and small view operations: push,
// move-in, reveal and fade transitions from a side, the wiggle of an item
// being edited, the removal of the completion mark, a label's copy, and the
// loading view a screen shows while it waits. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui_animation.h"
#include "ui_color.h"
#include "ui_geometry.h"

namespace ui
{
class Label;
class TapGestureRecognizer;
class View;
class ViewController;
} // namespace ui

namespace NBView
{

// 0 "moveIn", 1 "push", 2 "reveal", anything else "fade".
ui::Transition::Type typeForVESKOAnimationOptions(int option);
// 1 "fromRight", 2 "fromTop", 3 "fromBottom", anything else "fromLeft".
ui::Transition::Subtype directionForVESKOAnimationDirection(int direction);
// The transition's type as its layer key ("moveIn", "push", "reveal", "fade").
const char *transitionKey(ui::Transition::Type type);

// A transition of the option's type from the direction with the default
// duration, under the type's key (replacing what the layer had there).
void veskoAnimation(ui::View &view, int option, int direction);
void veskoAnimationPushDirection(ui::View &view, int direction);
// A fade of 0.2 s, or of the given duration, under "fade".
void veskoAnimationFade(ui::View &view, double duration = 0.2);
// A rotation to and fro by 0.03 radians, for ever, under "wiggle".
void veskoAnimationWiggleStart(ui::View &view);
void veskoAnimationWiggleStop(ui::View &view);
// Removes the subview tagged as the completion mark.
void removeCompleteView(ui::View &view);
inline constexpr int kCompleteViewTag = 134225;

// A copy of the label with its text, font, colours, alignment and frame.
std::shared_ptr<ui::Label> nb_clone(const ui::Label &label);

// A label of the system font at size, in color, on a clear background.
std::shared_ptr<ui::Label> label(const ui::Rect &frame, const std::string &text, double size,
                                 const ui::Color &color);

// The list rows' text: the name's colour, and the grey detail label of 13
// points under it.
inline const ui::Color kRowNameColor = ui::Color::rgba(0.20, 0.22, 0.25);
inline const ui::Color kRowDetailColor = ui::Color::rgba(0.52, 0.55, 0.60);
std::shared_ptr<ui::Label> rowDetailLabel(const ui::Rect &frame);

// The top view of a tab's screen. The main screen shows its tabs by adding
// their views to its content area, so the screen appears and disappears
// with this view.
std::shared_ptr<ui::View> tabScreenView(const ui::Rect &frame,
                                        std::weak_ptr<ui::ViewController> screen);

// The bar across the top of a tab's screen. Its height keeps the screen's
// list below the main screen's find-resource button, which lies over the
// bars' right end (where the first-use hint's fixed arrow ends on it); the
// bar's own controls sit round its middle line, left of the button.
inline constexpr double kTabBarHeight = 88;
inline const ui::Color kTabBarColor = ui::Color::rgba(247 / 255.0, 248 / 255.0, 250 / 255.0);
// A bar of that height and width with the title at its left and a rule at
// its foot.
std::shared_ptr<ui::View> tabBar(double width, const std::string &title);

// The loading view with text over view, which then takes the touches: the
// screen under it waits. hideLoading takes it down and lets them through.
void showLoading(ui::View &view, const std::string &text);
void hideLoading(ui::View &view);

// The loading view over a list while a file opens: as showLoading, and a tap
// on it calls onTap (where the screens offer to cancel the open). Showing
// again replaces the tap; hiding removes it.
class OpenLoading
{
  public:
    void show(ui::View &view, const std::string &text, std::function<void()> onTap);
    void hide(ui::View &view);

  private:
    void removeTap(ui::View &view);

    std::shared_ptr<ui::TapGestureRecognizer> tap_;
};

} // namespace NBView
