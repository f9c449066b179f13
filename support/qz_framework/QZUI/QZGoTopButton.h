// A button that scrolls its scroll view back to the top. Main thread only.
#pragma once

#include <memory>

#include "ui_button.h"
#include "ui_scroll_view.h"

// A button that scrolls its scroll view back to the top; shown only while
// the view is scrolled down.
class QZGoTopButton : public ui::Button
{
  public:
    // The skin's imgBtnGoTop, half transparent, hidden until scrolled.
    QZGoTopButton();
    explicit QZGoTopButton(const ui::Rect &frame);
    const char *className() const override { return "QZGoTopButton"; }

    void setScroller(const std::shared_ptr<ui::ScrollView> &scroller);
    std::shared_ptr<ui::ScrollView> scroller() const { return scroller_.lock(); }
    // The owner forwards its scroll view's scroll messages.
    void scrollViewDidScroll(ui::ScrollView &scrollView);
    void onButtonPressed();

  private:
    void applyVisibility();

    std::weak_ptr<ui::ScrollView> scroller_;
};
