/*
 * Keeps the process-wide stack of visible windows and draws it. makeKeyAndVisible puts a window
 * into the list at its level, setWindowLevel sorts the list again, and windows() and drawScreen
 * walk it from bottom to top. The list and the key window are weak references, so somebody else
 * has to own each window; one that is gone simply stops showing up.
 */
#include "ui_window.h"

#include <algorithm>

#include "ui_graphics.h"
#include "ui_renderer.h"

namespace ui
{

namespace
{

// The visible windows in level order; the key window among them. Held
// weakly: a window that goes away leaves the list.
std::vector<std::weak_ptr<Window>> &visibleWindows()
{
    static std::vector<std::weak_ptr<Window>> list;
    return list;
}

std::weak_ptr<Window> g_key;

} // namespace

Window::Window(const Rect &frame) : View(frame) {}

Window::~Window()
{
    auto &list = visibleWindows();
    // The weak references to this window have already expired when its destructor runs, so
    // dropping expired entries drops this one.
    std::erase_if(list, [](const std::weak_ptr<Window> &w) { return w.expired(); });
}

void Window::setRootViewController(ViewControllerPtr controller)
{
    if (root_ == controller)
        return;
    ViewControllerPtr old = std::move(root_);
    root_ = std::move(controller);
    if (old) {
        old->beginAppearance(false, false);
        old->view()->removeFromSuperview();
        old->endAppearance(false, false);
    }
    if (root_) {
        ViewPtr view = root_->view();
        view->setFrame(bounds());
        root_->beginAppearance(true, false);
        // Index 0 puts the root view under whatever else the window holds, such as a presented
        // sheet.
        insertSubview(view, 0);
        root_->endAppearance(true, false);
    }
}

void Window::setWindowLevel(double level)
{
    level_ = level;
    auto &list = visibleWindows();
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) {
        auto wa = a.lock(), wb = b.lock();
        return wa && wb && wa->level_ < wb->level_;
    });
}

void Window::makeKeyAndVisible()
{
    auto &list = visibleWindows();
    // Leaving the list first lets a window that is shown again move to the front of its level:
    // into levels 0, 0, 2000 a window of level 0 goes in third, before the 2000. Dropping expired
    // entries here is also what lets the search below dereference each lock().
    std::erase_if(list, [this](const std::weak_ptr<Window> &w) {
        return w.expired() || w.lock().get() == this;
    });
    auto self = std::static_pointer_cast<Window>(shared());
    auto at = std::find_if(list.begin(), list.end(),
                           [this](const auto &w) { return w.lock()->level_ > level_; });
    list.insert(at, self);
    setHidden(false);
    makeKeyWindow();
}

void Window::makeKeyWindow()
{
    g_key = std::static_pointer_cast<Window>(shared());
}

bool Window::isKeyWindow() const
{
    return g_key.lock().get() == this;
}

WindowPtr Window::keyWindow()
{
    return g_key.lock();
}

std::vector<WindowPtr> Window::windows()
{
    std::vector<WindowPtr> out;
    // A hidden window keeps its place in the list and returns to it when unhidden.
    for (const auto &w : visibleWindows())
        if (auto window = w.lock(); window && !window->isHidden())
            out.push_back(window);
    return out;
}

ImagePtr Window::renderScreen(Size size)
{
    ImageContext canvas(size);
    drawScreen(canvas.context(), size);
    return canvas.image();
}

void Window::drawScreen(GraphicsContext &context, Size size, std::optional<double> presentedAt)
{
    context.setFillColor(Color::black());
    context.fillRect({{0, 0}, size});
    for (const auto &window : windows()) {
        window->layoutIfNeeded();
        context.save();
        context.translate(window->frame().minX(), window->frame().minY());
        if (presentedAt)
            renderPresentation(*window->layer(), context, *presentedAt);
        else
            renderLayer(*window->layer(), context);
        context.restore();
    }
}

} // namespace ui
