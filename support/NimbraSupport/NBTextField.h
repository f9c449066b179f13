// A text field with a clear button at its right edge (screens show and hide
// it as editing begins and ends) and, from system version 7 on, its
// placeholder in translucent white. Main thread only.
#pragma once

#include <memory>

#include "ui_button.h"
#include "ui_text_field.h"

class NBTextField : public ui::TextField
{
  public:
    explicit NBTextField(const ui::Rect &frame = {}) : ui::TextField(frame) {}
    const char *className() const override { return "NBTextField"; }

    // Builds the clear button, hidden.
    void awakeFromBuilder() override;
    // The clear button's action.
    void clearText();
    void drawPlaceholderInRect(ui::GraphicsContext &context, const ui::Rect &rect) override;

    ui::ButtonPtr cleanBtn() const { return clean_btn_.lock(); }
    void setCleanBtn(const ui::ButtonPtr &button) { clean_btn_ = button; }

  private:
    std::weak_ptr<ui::Button> clean_btn_;
};

// The view a list screen shows when loading failed, from the layout
// "LoadFailedView"; its reload control (tag kReloadTag) asks the delegate to
// load again.
class LoadFailedViewDelegate
{
  public:
    virtual ~LoadFailedViewDelegate() = default;
    virtual void reloadAction() = 0;
};

class LoadFailedView : public ui::View
{
  public:
    explicit LoadFailedView(const ui::Rect &frame = {}) : ui::View(frame) {}
    const char *className() const override { return "LoadFailedView"; }

    // The first object of the layout, its default registered on first use.
    static std::shared_ptr<LoadFailedView> loadFromLayout();
    // The reload control's action.
    void reloadAction();

    std::shared_ptr<LoadFailedViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<LoadFailedViewDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    static constexpr const char *kLayoutName = "LoadFailedView";
    static constexpr int kReloadTag = 17;

  private:
    std::weak_ptr<LoadFailedViewDelegate> delegate_;
};
