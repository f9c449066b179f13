/*
 * Keeps one process-wide map from a screen's address to the window shown on it, and draws such a
 * window's layer tree by itself. show, hide and the destructor edit the map, and shownOn reads it.
 * The map holds weak pointers, so being shown does not keep a window alive.
 */
#include "ui_external_window.h"

#include <map>

#include "ui_graphics.h"
#include "ui_renderer.h"

namespace ui
{

namespace
{

std::map<const Screen *, std::weak_ptr<ExternalScreenWindow>> &shownWindows()
{
    static std::map<const Screen *, std::weak_ptr<ExternalScreenWindow>> shown;
    return shown;
}

} // namespace

// The base is built before the members, so bounds() is read before the move empties screen.
ExternalScreenWindow::ExternalScreenWindow(std::shared_ptr<Screen> screen)
    : Window(screen->bounds()), screen_(std::move(screen))
{
    setHidden(true);
}

ExternalScreenWindow::~ExternalScreenWindow()
{
    auto &shown = shownWindows();
    auto it = shown.find(screen_.get());
    // Here this window's own weak pointer has already expired, so lock() could not match it; an
    // entry that another live window took over stays.
    if (it != shown.end() && it->second.expired())
        shown.erase(it);
}

void ExternalScreenWindow::show()
{
    shownWindows()[screen_.get()] = std::static_pointer_cast<ExternalScreenWindow>(shared());
    setHidden(false);
}

void ExternalScreenWindow::hide()
{
    auto &shown = shownWindows();
    auto it = shown.find(screen_.get());
    // A window shown later on the same screen owns the entry by now, and hiding this one must not
    // remove it.
    if (it != shown.end() && it->second.lock().get() == this)
        shown.erase(it);
    setHidden(true);
}

std::shared_ptr<ExternalScreenWindow> ExternalScreenWindow::shownOn(const Screen &screen)
{
    auto &shown = shownWindows();
    auto it = shown.find(&screen);
    return it == shown.end() ? nullptr : it->second.lock();
}

void ExternalScreenWindow::drawDisplay(GraphicsContext &context)
{
    context.setFillColor(Color::black());
    context.fillRect({{0, 0}, screen_->bounds().size});
    layoutIfNeeded();
    renderLayer(*layer(), context);
}

ImagePtr ExternalScreenWindow::render()
{
    ImageContext canvas(screen_->bounds().size);
    drawDisplay(canvas.context());
    return canvas.image();
}

} // namespace ui
