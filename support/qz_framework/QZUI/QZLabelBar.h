// Rows of labels: QZLabelGroup lines labels up side by side and widens
// itself to hold them; QZLabelBar is a horizontally scrolling row of
// non-interactive tag buttons on the skin's tag background. Main thread
// only.
#pragma once

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ui_button.h"
#include "ui_label.h"
#include "ui_scroll_view.h"

class QZLabelGroup : public ui::View
{
  public:
    using ui::View::View;
    const char *className() const override { return "QZLabelGroup"; }
    // The label, fitted to its text up to maxWidth, goes at the group's
    // right end, as high as the group; the group grows by its width.
    void addLabel(const ui::LabelPtr &label, double maxWidth = std::numeric_limits<float>::max());
    // A new clear label of that text, font and colour.
    ui::LabelPtr addText(const std::string &text, const ui::Font &font, const ui::Color &color);
};

class QZLabelBar : public ui::ScrollView
{
  public:
    explicit QZLabelBar(const ui::Rect &frame = {});
    const char *className() const override { return "QZLabelBar"; }

    // Appends a tag button 4 points after the last one.
    void addLabel(const std::string &text);
    void clearLabels();
    // A disabled tag button of the text on the skin's stretched tag picture.
    static ui::ButtonPtr createLabelBtn(const std::string &text);
    const std::vector<ui::ButtonPtr> &labelArray() const { return labelArray_; }

  private:
    std::vector<ui::ButtonPtr> labelArray_;
};
