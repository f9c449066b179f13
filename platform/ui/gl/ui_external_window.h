// A window on an external screen (a cable or wireless display): it covers
// that screen, is drawn apart from the main screen's windows, and renders
// what the external display would show. The screen shows at most one such
// window at a time. Main thread only.
#pragma once

#include <memory>

#include "ui_application.h"
#include "ui_window.h"

namespace ui
{

class ExternalScreenWindow : public Window
{
  public:
    // A window over the whole of screen, not shown yet.
    explicit ExternalScreenWindow(std::shared_ptr<Screen> screen);
    ~ExternalScreenWindow() override;

    const std::shared_ptr<Screen> &screen() const { return screen_; }
    // Makes this the window its screen shows; hide gives the screen up.
    void show();
    void hide();
    // The window the screen shows, if any.
    static std::shared_ptr<ExternalScreenWindow> shownOn(const Screen &screen);
    // What the external display shows: this window's tree at the screen's
    // size over black, drawn into a context of that size (a window host's)
    // or rendered as a picture.
    void drawDisplay(GraphicsContext &context);
    ImagePtr render();

  private:
    std::shared_ptr<Screen> screen_;
};

} // namespace ui
