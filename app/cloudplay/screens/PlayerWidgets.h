// The small views of the player screen: the loading and buffering box, the
// volume and definition pop-ups, the three-track position slider, the
// first-use gesture guide and the seek preview. Each comes from the layout
// builder of its own name and finishes its set-up when the layout wakes it.
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "NBLogicVolumeControl.h"
#include "ui_builder.h"
#include "ui_button.h"
#include "ui_control.h"
#include "ui_gesture.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_simple_controls.h"

// Registers the builders of the widgets' layouts (once).
void registerPlayerWidgetLayouts();

// Loads the layout name and answers its first view as T (null when the
// layout makes something else).
template <typename T> std::shared_ptr<T> loadPlayerWidget(const std::string &name);

class PlayerLoadingPercentView : public ui::View
{
  public:
    explicit PlayerLoadingPercentView(const ui::Rect &frame) : ui::View(frame) {}
    const char *className() const override { return "PlayerLoadingPercentView"; }
    void awakeFromBuilder() override;
    static inline const ui::Font kCaptionFont = ui::Font::systemFont(13);

    void showLoadingWithText(const std::string &text);
    void hideLoadingView();

    ui::LabelPtr bufferPercentLabel;
    std::shared_ptr<ui::ActivityIndicatorView> activityView;
};

class PlayerVolumeView : public ui::View, public PlayerVolumeListenerDelegate
{
  public:
    explicit PlayerVolumeView(const ui::Rect &frame) : ui::View(frame) {}
    ~PlayerVolumeView() override;
    const char *className() const override { return "PlayerVolumeView"; }
    void awakeFromBuilder() override;

    void sliderBeginAction(ui::Control *sender);
    void sliderChangeAction(ui::Control *sender);
    void sliderEndAction(ui::Control *sender);
    void sliderCancelAction(ui::Control *sender);
    void playerVolumeChangeTo(float volume) override;

    std::shared_ptr<ui::Slider> volumeSlider;
    ui::ImageViewPtr backgroundImgV;

  private:
    bool listening_ = false;
};

class PlayerDefinitionViewDelegate
{
  public:
    virtual ~PlayerDefinitionViewDelegate() = default;
    virtual void definitionWillChange() = 0;
    virtual void definitionNotChange() = 0;
    virtual void definitionViewWillDismiss() {}
};

class PlayerDefinitionView : public ui::View
{
  public:
    explicit PlayerDefinitionView(const ui::Rect &frame) : ui::View(frame) {}
    const char *className() const override { return "PlayerDefinitionView"; }
    void awakeFromBuilder() override;

    void highDefinitionAction(ui::Control *sender);
    void normalDefinitionAction(ui::Control *sender);

    std::shared_ptr<ui::Button> hignDefinitionBtn;
    std::shared_ptr<ui::Button> normalDefinitionBtn;
    ui::ImageViewPtr backImageView;
    std::weak_ptr<ui::ImageView> hignDefinitionDisableImgView;
    std::weak_ptr<ui::ImageView> normalDefinitionDisableImgView;
    std::weak_ptr<PlayerDefinitionViewDelegate> delegate;

  private:
    void choose(const std::string &url, int32_t definition);
};

// A position slider with a third track: the played part, the buffered part
// (drawn by a second slider behind the first, which never takes touches)
// and the rest.
class NBPlayerSlider : public ui::Control
{
  public:
    explicit NBPlayerSlider(const ui::Rect &frame);
    const char *className() const override { return "NBPlayerSlider"; }
    void awakeFromBuilder() override;

    // Registers the handler on the interactive slider, whose events carry
    // the drags.
    void addHandler(Handler handler, unsigned events);

    float value() const;
    void setValue(float value);
    float middleValue() const;
    void setMiddleValue(float value);
    float maximumValue() const;
    void setMaximumValue(float value);
    ui::Color minimumTrackTintColor() const;
    void setMinimumTrackTintColor(const ui::Color &color);
    ui::Color middleTrackTintColor() const;
    void setMiddleTrackTintColor(const ui::Color &color);
    void setThumbImage(ui::ImagePtr image, unsigned state = ui::ControlStateNormal);
    void setMinimumTrackImage(ui::ImagePtr image);
    void setMiddleTrackImage(ui::ImagePtr image);
    void setMaximumTrackImage(const ui::ImagePtr &image);

    const std::shared_ptr<ui::Slider> &playedSlider() const { return slider_; }
    const std::shared_ptr<ui::Slider> &bufferedSlider() const { return slider2_; }

  private:
    void loadSubView();

    std::shared_ptr<ui::Slider> slider_;
    std::shared_ptr<ui::Slider> slider2_;
    bool loaded_ = false;
};

class PlayerGuideViewDelegate
{
  public:
    virtual ~PlayerGuideViewDelegate() = default;
    virtual void guideViewWillDismiss() {}
};

class PlayerGuideView : public ui::View
{
  public:
    explicit PlayerGuideView(const ui::Rect &frame) : ui::View(frame) {}
    const char *className() const override { return "PlayerGuideView"; }
    void awakeFromBuilder() override;

    void progressGesture(ui::GestureRecognizer *recognizer);
    void volumeGesture(ui::GestureRecognizer *recognizer);
    void tapGesture(ui::GestureRecognizer *recognizer);
    bool showsVolumeStep() const { return volumeGuideL && !volumeGuideL->isHidden(); }

    ui::ImageViewPtr progressGuideImgV;
    ui::LabelPtr progressGuideL;
    ui::ImageViewPtr volumeGuideImgV;
    ui::LabelPtr volumeGuideL;
    std::weak_ptr<PlayerGuideViewDelegate> delegate;

  private:
    void dismiss();
};

class PlayerVideoMiniView : public ui::View
{
  public:
    // One cell of a screenshot sheet, and the sheet's grid.
    static constexpr double kCellWidth = 160;
    static constexpr double kCellHeight = 90;
    static constexpr uint32_t kSheetColumns = 10;
    static constexpr uint32_t kSheetCells = 100;

    explicit PlayerVideoMiniView(const ui::Rect &frame) : ui::View(frame) {}
    const char *className() const override { return "PlayerVideoMiniView"; }
    void awakeFromBuilder() override;

    float fVideoPlayedSeconds() const { return played_; }
    void setFVideoPlayedSeconds(float seconds);
    // Shows the cell of screenshot index (sheet index / 100, cell index %
    // 100), loading the sheet when it is not the one shown.
    void showScreenshotIndex(uint32_t index);

    std::weak_ptr<ui::ImageView> backImageView;
    std::weak_ptr<ui::View> videoWindow;
    std::weak_ptr<ui::ImageView> videoContentImageView;
    std::weak_ptr<ui::ActivityIndicatorView> loadingActivityView;
    std::weak_ptr<ui::Label> playedTimeLabel;
    std::optional<std::string> strLastSnpUrl;

  private:
    void placeSheet();
    void showLoading();

    float played_ = 0;
    uint32_t cell_ = 0;
};

// The bar-time text of whole seconds ("%02d:%02d:%02d"); floats are cut.
std::string playerTimeText(float seconds);

template <typename T> std::shared_ptr<T> loadPlayerWidget(const std::string &name)
{
    registerPlayerWidgetLayouts();
    auto objects = ui::LayoutBuilders::load(name, nullptr);
    return objects.empty() ? nullptr : std::dynamic_pointer_cast<T>(objects.front());
}
