/*
 * Moves, sizes, searches and decorates views, fits labels to their text and presents controllers.
 * The geometry setters rewrite the frame through two helpers, one keeping the size and the other
 * the origin. The shadow functions work on the view's layer, with the bar and default variants
 * passing fixed values to a common one. The form sheet functions present first and then rearrange
 * the views the presentation has created, so their order of steps matters.
 */
#include "UIView+QZUI.h"

#include <cmath>

#include "QZFramework.h"
#include "ui_animation.h"
#include "ui_builder.h"
#include "ui_font.h"
#include "ui_window.h"

using ui::Point;
using ui::Rect;
using ui::Size;
using ui::View;

namespace UIViewX
{

// Moves the view without resizing it; setFrameSize does the reverse.
static void setOrigin(View &v, Point origin)
{
    v.setFrame(Rect(origin, v.frame().size));
}

static void setFrameSize(View &v, Size size)
{
    v.setFrame(Rect(v.frame().origin, size));
}

void setLeft(View &v, double x)
{
    setOrigin(v, {x, top(v)});
}
void setTop(View &v, double y)
{
    setOrigin(v, {left(v), y});
}
// Moves the view and keeps its width: a view 50 wide with its right edge set to 200 gets its left
// edge at 150. setBottom works the same way with the height.
void setRight(View &v, double r)
{
    setOrigin(v, {r - width(v), top(v)});
}
void setBottom(View &v, double b)
{
    setOrigin(v, {left(v), b - height(v)});
}
void setPosition(View &v, Point origin)
{
    setOrigin(v, origin);
}
void offset(View &v, Point by)
{
    setOrigin(v, {left(v) + by.x, top(v) + by.y});
}
void setWidth(View &v, double w)
{
    setFrameSize(v, {w, height(v)});
}
void setHeight(View &v, double h)
{
    setFrameSize(v, {width(v), h});
}
void setSize(View &v, Size s)
{
    setFrameSize(v, s);
}

// Half the bounds' size, measured from the view's own corner and not in its superview's
// coordinates; the bounds' origin is not added.
Point boundsCenter(const View &v)
{
    return {v.bounds().width() / 2, v.bounds().height() / 2};
}

ui::ViewPtr viewAtIndex(const View &v, int index)
{
    const auto &subviews = v.subviews();
    if (index < 0 || static_cast<size_t>(index) >= subviews.size())
        return nullptr;
    return subviews[index];
}

// Compares by identity among the direct subviews and does not search deeper.
size_t indexOfView(const View &v, const View *subview)
{
    const auto &subviews = v.subviews();
    for (size_t i = 0; i < subviews.size(); i++)
        if (subviews[i].get() == subview)
            return i;
    return kNotFound;
}

void clearSubviews(View &v)
{
    // Removing changes the list: work on a copy.
    auto subviews = v.subviews();
    for (const auto &sub : subviews)
        sub->removeFromSuperview();
}

// Places the subviews side by side in list order, without gaps or resizing. In a view 100 wide,
// subviews of 20 and 40 total 60, so x starts at 20 and the centres land at 30 and 60. If the
// total is wider than the view, x starts negative and the row sticks out equally on both sides.
void layoutSubviewsInCenter(View &v)
{
    double total = 0;
    for (const auto &sub : v.subviews())
        total += width(*sub);
    double x = (width(v) - total) / 2;
    for (const auto &sub : v.subviews()) {
        sub->setCenter({x + width(*sub) / 2, height(v) / 2});
        x += width(*sub);
    }
}

std::shared_ptr<ui::TapGestureRecognizer>
addTapGestureRecognizer(View &v, std::function<void(ui::GestureRecognizer &)> action)
{
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addHandler(std::move(action));
    v.addGestureRecognizer(tap);
    return tap;
}

ui::ViewPtr viewWithNib(const std::string &name, const std::shared_ptr<fnd::Object> &owner)
{
    if (!ui::LayoutBuilders::hasBuilder(name))
        return nullptr;
    // The builder may return several objects; the first that is a view wins, and the others are
    // passed over.
    for (const auto &obj : ui::LayoutBuilders::load(name, owner))
        if (auto view = std::dynamic_pointer_cast<View>(obj))
            return view;
    return nullptr;
}

} // namespace UIViewX

void qz_applyBarSharowWithOffset(View &v, Size offset, double opacity, const ui::Color &color)
{
    v.layer()->setShadowOffset(offset);
    v.layer()->setShadowOpacity(opacity);
    v.layer()->setShadowColor(color);
}

void qz_applyBarShadow(View &v)
{
    double height = QZFramework::getConfig().QZVC().fBarShadowHeight;
    qz_applyBarSharowWithOffset(v, {0, height}, 0.4, ui::Color::black());
}

// The shadow colour stays as it was; zero opacity is what hides the shadow.
void qz_removeBarShadow(View &v)
{
    v.layer()->setShadowOffset({0, 0});
    v.layer()->setShadowOpacity(0);
}

void qz_applyDefaultShadow(View &v)
{
    qz_applyBarSharowWithOffset(v, {1, 1}, 0.2, ui::Color::black());
}

// The key is what qz_removeFadeAnimationWithKey needs to take the same animation off again.
void qz_applyFadeAnimationWithKey(View &v, const std::string &key, double duration)
{
    auto fade = std::make_shared<ui::Transition>(ui::Transition::Type::Fade);
    fade->duration = duration;
    fade->timingFunction = "default";
    v.layer()->addAnimation(fade, key);
}

void qz_removeFadeAnimationWithKey(View &v, const std::string &key)
{
    v.layer()->removeAnimation(key);
}

// Within the width and an unlimited height the text wraps: a truncating
// mode only matters where the height runs out.
static Size measuredText(const ui::Label &label, double limit)
{
    // Empty text takes no room at all, not even the height of one line.
    if (label.text().empty())
        return {0, 0};
    auto mode = label.lineBreakMode() == ui::LineBreakMode::CharacterWrap
                    ? ui::LineBreakMode::CharacterWrap
                    : ui::LineBreakMode::WordWrap;
    return ui::TextLayout(label.text(), label.font(), limit, mode).size();
}

// Only the width changes; if the text wraps at the limit, the label's height must be set
// separately.
void qz_adjustsWidthToFitText(ui::Label &label, double limit)
{
    UIViewX::setWidth(label, measuredText(label, limit).width);
}

// Sets both dimensions from the measurement. QZToast::layoutText relies on this when it reads the
// label's height back from its frame.
void qz_adjustsSizeToFitText(ui::Label &label, double limit)
{
    UIViewX::setSize(label, measuredText(label, limit));
}

ui::Color qz_colorByR(int r, int g, int b, double a)
{
    // Modulo 256 as unsigned bytes: -1 is 255, 300 is 44.
    auto channel = [](int c) { return static_cast<uint8_t>(c) / 255.0; };
    return ui::Color::rgba(channel(r), channel(g), channel(b), a);
}

std::shared_ptr<ui::ScrollView> qz_getScrollView(const View &webView)
{
    for (const auto &sub : webView.subviews())
        if (auto scroll = std::dynamic_pointer_cast<ui::ScrollView>(sub))
            return scroll;
    return nullptr;
}

void qz_presentFullScreenModalViewController(ui::ViewController &self,
                                             const ui::ViewControllerPtr &controller, bool animated)
{
    controller->setModalPresentationStyle(ui::ModalPresentationStyle::FullScreen);
    self.presentViewController(controller, animated);
}

// The loaded check comes first because asking for view() would load it. The result is null unless
// the root of the view's tree is a window.
static std::shared_ptr<ui::Window> windowOf(ui::ViewController &controller)
{
    if (!controller.isViewLoaded())
        return nullptr;
    return std::dynamic_pointer_cast<ui::Window>(controller.view()->rootView());
}

void qz_presentModalViewControllerWithFormSheet(ui::ViewController &self,
                                                const ui::ViewControllerPtr &controller,
                                                const ui::ViewPtr &containerView, bool animated)
{
    controller->setModalPresentationStyle(ui::ModalPresentationStyle::FormSheet);
    // The size is noted before presenting, since the presentation may resize the view; the sheet
    // is then given this size back.
    Size noted = controller->view()->bounds().size;
    self.presentViewController(controller, animated);
    ui::ViewPtr sheet = controller->view()->superview();
    // Without a superview there is no sheet to arrange, but the controller has been presented all
    // the same.
    if (!sheet)
        return;
    Point c = UIViewX::boundsCenter(*containerView);
    // Centres the sheet on whole points: a 540 by 401 view in a 1024 by 768 container goes to x
    // 242 and y 183, cut down from 183.5.
    sheet->setFrame(Rect(std::trunc(c.x - noted.width / 2), std::trunc(c.y - noted.height / 2),
                         noted.width, noted.height));
    controller->view()->setFrame(Rect(0, 0, noted.width, noted.height));
    // The sheet's first subview is removed as decoration, unless it is the controller's own view,
    // which must stay.
    if (auto decoration = UIViewX::viewAtIndex(*sheet, 0);
        decoration && decoration != controller->view())
        decoration->removeFromSuperview();
    // The size check guards the access to the second subview, whose background is made fully
    // transparent.
    if (auto window = windowOf(self); window && window->subviews().size() > 1)
        window->subviews()[1]->setBackgroundColor(ui::Color::rgba(1, 1, 1, 0));
}

void qz_presentModalViewControllerWithFormSheet(ui::ViewController &self,
                                                const ui::ViewControllerPtr &controller,
                                                bool animated)
{
    qz_presentModalViewControllerWithFormSheet(self, controller, self.view(), animated);
}

// Tells whether the view is loaded and sits in a window; hidden or covered views count too.
bool qz_isCurrentVisible(ui::ViewController &self)
{
    return windowOf(self) != nullptr;
}

// Called only for its effect: asking for the view loads it.
void qz_preloadView(ui::ViewController &self)
{
    self.view();
}

// The presenting controller takes precedence over the containing one, which is used only when
// nothing presented this controller.
ui::ViewControllerPtr qz_parentViewController(const ui::ViewController &self)
{
    if (auto presenting = self.presentingViewController())
        return presenting;
    return self.parentViewController();
}
