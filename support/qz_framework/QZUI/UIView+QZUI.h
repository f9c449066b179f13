// Small extensions of the kit's views, labels, colours and controllers
// that screens use everywhere: frame geometry by edge (UIViewX), bar
// shadows and keyed fades, fitting a label to its text, colours from 0-255
// components, the scroll view inside a web view, and modal presentation.
// Main thread only.
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "ui_color.h"
#include "ui_gesture.h"
#include "ui_label.h"
#include "ui_scroll_view.h"
#include "ui_view.h"
#include "ui_view_controller.h"

// Geometry on a view's frame, in points.
namespace UIViewX
{

inline double left(const ui::View &v)
{
    return v.frame().origin.x;
}
inline double top(const ui::View &v)
{
    return v.frame().origin.y;
}
inline double width(const ui::View &v)
{
    return v.frame().size.width;
}
inline double height(const ui::View &v)
{
    return v.frame().size.height;
}
inline double right(const ui::View &v)
{
    return left(v) + width(v);
}
inline double bottom(const ui::View &v)
{
    return top(v) + height(v);
}
inline ui::Size size(const ui::View &v)
{
    return v.frame().size;
}
void setLeft(ui::View &v, double x);
void setTop(ui::View &v, double y);
// The origin moves so that the right (bottom) edge lands on the value.
void setRight(ui::View &v, double right);
void setBottom(ui::View &v, double bottom);
void setPosition(ui::View &v, ui::Point origin);
void offset(ui::View &v, ui::Point by);
void setWidth(ui::View &v, double width);
void setHeight(ui::View &v, double height);
void setSize(ui::View &v, ui::Size size);
// Half the bounds' width and height.
ui::Point boundsCenter(const ui::View &v);
// Null for a negative index or one past the last.
ui::ViewPtr viewAtIndex(const ui::View &v, int index);
// The subview's index; kNotFound when it is no subview.
constexpr size_t kNotFound = static_cast<size_t>(-1);
size_t indexOfView(const ui::View &v, const ui::View *subview);
void clearSubviews(ui::View &v);
// The subviews side by side, in subview order, the row centred in the view.
void layoutSubviewsInCenter(ui::View &v);
std::shared_ptr<ui::TapGestureRecognizer>
addTapGestureRecognizer(ui::View &v, std::function<void(ui::GestureRecognizer &)> action);
// The first top-level view of the layout builder of that name, wired to
// owner; null when there is no such builder.
ui::ViewPtr viewWithNib(const std::string &name, const std::shared_ptr<fnd::Object> &owner);

} // namespace UIViewX

// Shadows and fades on the view's layer.
void qz_applyBarSharowWithOffset(ui::View &v, ui::Size offset, double opacity,
                                 const ui::Color &color);
// Black, opacity 0.4, straight down by the skin's fBarShadowHeight.
void qz_applyBarShadow(ui::View &v);
void qz_removeBarShadow(ui::View &v);
void qz_applyDefaultShadow(ui::View &v);
// A fade replacing whatever animation the layer has under the key.
void qz_applyFadeAnimationWithKey(ui::View &v, const std::string &key, double duration = 0.3);
void qz_removeFadeAnimationWithKey(ui::View &v, const std::string &key);

// The label's width (and, for the size variant, height) set to its text
// measured in its font within the width limit; origin kept. No text
// measures 0 by 0.
void qz_adjustsWidthToFitText(ui::Label &label, double limit = std::numeric_limits<float>::max());
void qz_adjustsSizeToFitText(ui::Label &label, double limit);

// Red, green and blue each taken modulo 256, over 255.
ui::Color qz_colorByR(int r, int g, int b, double a);

// The first direct subview that is a scroll view (the web view's), or null.
std::shared_ptr<ui::ScrollView> qz_getScrollView(const ui::View &webView);

// Modal presentation from a controller.
void qz_presentFullScreenModalViewController(ui::ViewController &self,
                                             const ui::ViewControllerPtr &controller,
                                             bool animated);
// A form sheet of the controller's own view size, centred on the container
// view on whole points, without the sheet's decoration and without the
// dimming behind it.
void qz_presentModalViewControllerWithFormSheet(ui::ViewController &self,
                                                const ui::ViewControllerPtr &controller,
                                                const ui::ViewPtr &containerView, bool animated);
void qz_presentModalViewControllerWithFormSheet(ui::ViewController &self,
                                                const ui::ViewControllerPtr &controller,
                                                bool animated);
// The view is loaded and in a window.
bool qz_isCurrentVisible(ui::ViewController &self);
void qz_preloadView(ui::ViewController &self);
// The presenting controller when there is one, otherwise the parent.
ui::ViewControllerPtr qz_parentViewController(const ui::ViewController &self);
