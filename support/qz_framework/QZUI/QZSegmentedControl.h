// A horizontally scrolling row of segment buttons with optional division
// pictures between them, a selection picture sliding under the selected
// segment and more-arrows at both ends while segments lie out of sight.
// A new selection goes out as ValueChanged, a tap on the selected segment
// as TouchUpInside. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_scroll_view.h"

// The default segment: a button that never shows its pressed look.
class SegmentedButton : public ui::Button
{
  public:
    SegmentedButton() : ui::Button(ui::ButtonType::Custom) {}
    const char *className() const override { return "SegmentedButton"; }
    void setHighlighted(bool) override { ui::Button::setHighlighted(false); }
};

// Re-stretches the normal, pressed and selected backgrounds to twice the
// button's size (caps of 15) when they are narrower than that.
void qz_adjustBGImageToFitSize(ui::Button &button);

class QZSegmentedControl : public ui::Control
{
  public:
    using SegmentFactory = std::function<ui::ButtonPtr()>;

    explicit QZSegmentedControl(const ui::Rect &frame = {});
    ~QZSegmentedControl() override;
    const char *className() const override { return "QZSegmentedControl"; }

    // Rebuilds the segments (and divisions) from the current settings.
    void setNumberOfSegments(int n);
    int numberOfSegments() const { return static_cast<int>(segments_.size()); }
    int selectedSegmentIndex() const { return selected_; }
    void setSelectedSegmentIndex(int index);

    // Settings, read by the next setNumberOfSegments or requestLayout.
    bool segmentSizeIsEqual = true;
    double segmentWidth = 0;
    double titlePadding = 3;
    double segmentMargin = 0;
    ui::Color titleColor = ui::Color::black();
    ui::Color selectedTitleColor = ui::Color::black();
    double fontSize = 15;
    ui::ImagePtr divisionImage;
    double arrowGap = 0;
    bool showMoreArrow = false;
    int maxVisibleSegmnetNumber = 0;
    bool sizeToFitSegments = false;
    bool animatedSlided = false;
    // Makes each new segment; SegmentedButton unless set.
    SegmentFactory segmentClass;

    void setSlidedImage(ui::ImagePtr image);
    void setLeftArrow(const ui::ImagePtr &image);
    void setRightArrow(const ui::ImagePtr &image);

    void setImage(const ui::ImagePtr &image, const ui::ImagePtr &selectedImage,
                  const std::string &title, int index);
    ui::ButtonPtr segmentAtIndex(int index) const;
    int indexOfSegmentForTitle(const std::string &title) const;

    void requestLayout();
    void clear();
    void onSegmentClick(const ui::Control &segment);
    void scrollToSegmentIndex(int index, bool animated);
    void checkIfShowMoreArrow();

    const std::shared_ptr<ui::ScrollView> &scrollView() const { return scrollView_; }
    const std::vector<std::shared_ptr<ui::ImageView>> &divisions() const { return divisions_; }
    // Made on first use.
    const std::shared_ptr<ui::ImageView> &leftArrowView();
    const std::shared_ptr<ui::ImageView> &rightArrowView();
    const std::shared_ptr<ui::ImageView> &slidedImageView();

  private:
    class ScrollHooks;
    void showArrows(bool shown);

    std::shared_ptr<ui::ScrollView> scrollView_;
    std::shared_ptr<ScrollHooks> hooks_;
    std::vector<ui::ButtonPtr> segments_;
    std::vector<std::shared_ptr<ui::ImageView>> divisions_;
    std::shared_ptr<ui::ImageView> leftArrow_;
    std::shared_ptr<ui::ImageView> rightArrow_;
    std::shared_ptr<ui::ImageView> slided_;
    int selected_ = -1;
};
