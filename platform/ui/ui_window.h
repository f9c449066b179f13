// Windows: the roots of view trees, stacked by level (normal, then alerts,
// then the passcode window above them). One is the key window; a window
// shows its root view controller's view over its whole bounds.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "ui_view_controller.h"

namespace ui
{

class Window;
using WindowPtr = std::shared_ptr<Window>;

class Window : public View
{
  public:
    static constexpr double kLevelNormal = 0;
    static constexpr double kLevelAlert = 2000;
    // The passcode lock stays above everything, alerts included.
    static constexpr double kLevelPasscode = 3000;

    explicit Window(const Rect &frame = Rect(0, 0, 1024, 768));
    ~Window() override;
    const char *className() const override { return "UIWindow"; }

    const ViewControllerPtr &rootViewController() const { return root_; }
    // Shows controller's view (with its appearance calls) in place of the
    // old root's.
    void setRootViewController(ViewControllerPtr controller);

    double windowLevel() const { return level_; }
    void setWindowLevel(double level);
    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;

    static WindowPtr keyWindow();
    // The visible windows, lowest level first (equal levels in the order
    // they were made visible).
    static std::vector<WindowPtr> windows();

    // The visible windows drawn in level order over black: what the screen
    // shows.
    static ImagePtr renderScreen(Size size = {1024, 768});
    // The same drawing into a context of the screen's size (a window
    // host's); with a time, the layers' presentation at it.
    static void drawScreen(GraphicsContext &context, Size size,
                           std::optional<double> presentedAt = std::nullopt);

  private:
    ViewControllerPtr root_;
    double level_ = kLevelNormal;
};

} // namespace ui
