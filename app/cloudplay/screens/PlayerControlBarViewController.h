// The bar at the bottom of the player screen: play and pause, the position
// slider with its buffered track, the time and download-rate labels and the
// volume, definition and subtitle buttons. Play, pause and seek go to the
// player logic, which feeds back the position and the rate; the bar keeps
// the bar-hiding timer in step with the user and hands the pop-up buttons
// and the slider's drags to its delegate. Main thread only.
#pragma once

#include <memory>

#include "NBLogicPlayer.h"
#include "PlayerWidgets.h"
#include "fnd_notification.h"
#include "ui_view_controller.h"

class PlayerControlBarDelegate
{
  public:
    virtual ~PlayerControlBarDelegate() = default;
    virtual void sliderBeginAction() = 0;
    virtual void sliderChangeActionWithValue(float seconds) = 0;
    virtual void sliderEndAction() = 0;
    virtual void sliderCancelAction() = 0;
    virtual void soundAction(ui::View *button) = 0;
    virtual void definitionAction(ui::View *button) = 0;
    virtual void subtitleAction(ui::View *button) = 0;
};

class PlayerControlBarViewController : public ui::ViewController,
                                       public PlayerShowCurrentPosDelegate,
                                       public PlayerShowDownLoadRateDelegate
{
  public:
    static constexpr const char *kLayoutName = "PlayerControlBarViewController";
    static constexpr double kHeight = 80;

    // Observes the load replies and becomes the player logic's position
    // and rate delegate.
    static std::shared_ptr<PlayerControlBarViewController> create();
    ~PlayerControlBarViewController() override;
    const char *className() const override { return kLayoutName; }
    void viewDidLoad() override;

    void soundAction(ui::View *sender);
    void definitionAction(ui::View *sender);
    void subtitleAction(ui::View *sender);
    // Exactly one of the two buttons shows: pause while playing, play
    // while paused.
    void showPlaying(bool playing);
    void pauseAction(ui::View *sender);
    void playAction(ui::View *sender);
    void sliderBeginAction(ui::View *sender);
    void sliderChangeAction(ui::View *sender);
    void sliderEndAction(ui::View *sender);
    void sliderCancelAction(ui::View *sender);

    void showCurrentPos(float position, float buffered) override;
    void showDownLoadRate(float kilobytesPerSecond) override;
    void rspLoadResult(const fnd::Notification &notification);

    // Outlets.
    ui::LabelPtr speedLabel;
    ui::LabelPtr timeLabel;
    std::shared_ptr<NBPlayerSlider> controlSlider;
    ui::ImageViewPtr controlBackgroundImgV;
    std::shared_ptr<ui::Button> volumeBtn;
    std::shared_ptr<ui::Button> pauseBtn;
    std::shared_ptr<ui::Button> playBtn;
    std::shared_ptr<ui::Button> definitionBtn;
    ui::LabelPtr definitionL;
    std::shared_ptr<ui::Button> subtitleBtn;

    std::weak_ptr<PlayerControlBarDelegate> delegate;
    bool bCanChangeSliderValue = true;

  private:
    PlayerControlBarViewController();
};

// The rate label's text of kilobytes per second.
std::string playerRateText(float kilobytesPerSecond);
