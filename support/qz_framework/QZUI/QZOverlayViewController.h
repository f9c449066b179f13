// An overlay over the framework's window that leaves one rectangle (the
// hole) open: four translucent mask views around it, each telling the
// delegate of taps; with a responder set, a tap also ends its editing and
// takes the overlay away. Main thread only.
#pragma once

#include <array>
#include <memory>

#include "ui_gesture.h"
#include "ui_view_controller.h"

class QZOverlayViewController;

class QZOverlayViewControllerDelegate
{
  public:
    virtual ~QZOverlayViewControllerDelegate() = default;
    virtual void onOverlayViewTapped(QZOverlayViewController &) {}
};

class QZOverlayViewController : public ui::ViewController
{
  public:
    // Loads its view from the layout builder "QZOverlayViewController".
    QZOverlayViewController();
    const char *className() const override { return "QZOverlayViewController"; }
    static std::shared_ptr<QZOverlayViewController> createObjForMe();

    // The mask views, outlets of the layout builder.
    ui::ViewPtr topView, leftView, rightView, bottomView;
    std::shared_ptr<ui::Responder> responder;
    double alpha = 0.5;
    std::weak_ptr<QZOverlayViewControllerDelegate> delegate;
    int tag = 0;

    // The view takes the window rectangle R; the masks surround the hole
    // (in R's coordinates) and fade in to alpha.
    void showInWindowRect(const ui::Rect &windowRect, const ui::Rect &clipBounds, bool animated);
    void hide(bool animated);
    void onMaskSubViewTouched();

    void viewDidLoad() override;
    void viewDidUnload() override;

  private:
    std::array<ui::ViewPtr, 4> masks() const { return {leftView, topView, rightView, bottomView}; }

    ui::ViewPtr retainView_;
    std::array<std::shared_ptr<ui::TapGestureRecognizer>, 4> taps_;
};
