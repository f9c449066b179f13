// The framework's themed message box on the kit's alert: its background is
// restyled from the skin, the bus hears of every box shown and of every
// button dismissal, a delegate may veto a dismissal, and a box can go by
// itself after a time-out. The box is its own alert delegate and forwards
// to the caller's. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "fnd_run_loop.h"
#include "fnd_value.h"
#include "ui_alert_view.h"

class QZAlertView;

// A caller's delegate may also veto a dismissal; one that does not derive
// from this never vetoes.
class QZAlertViewDelegate : public ui::AlertViewDelegate
{
  public:
    virtual bool shouldDismissWithButtonIndex(QZAlertView &, int /*index*/) { return true; }
};

class QZAlertView : public ui::AlertView, public ui::AlertViewDelegate
{
  public:
    // The cancel button (index 0) when cancelButtonTitle is not empty.
    static std::shared_ptr<QZAlertView>
    create(const std::string &title, const std::string &message,
           const std::shared_ptr<ui::AlertViewDelegate> &delegate,
           const std::string &cancelButtonTitle);
    ~QZAlertView() override;
    const char *className() const override { return "QZAlertView"; }

    // The caller's delegate (kept weakly); the kit's delegate is the box.
    void setDelegate(const std::shared_ptr<ui::AlertViewDelegate> &delegate);
    std::shared_ptr<ui::AlertViewDelegate> delegate() const { return internalDelegate_.lock(); }

    // Tells the bus ("qz_willShowAlertView:"), then shows.
    void show();
    // Seconds above 0: dismissed with the cancel index after that time.
    void showWithDismissTimeout(double seconds);
    void dismissWithClickedButtonIndex(int index, bool animated) override;

    void setBKImage(ui::ImagePtr image, const ui::EdgeInsets &capInsets);
    const ui::ImagePtr &imgBK() const { return imgBK_; }

    bool bIsVisible() const { return bIsVisible_; }
    void setBIsVisible(bool visible) { bIsVisible_ = visible; }
    bool bIsTimingDismiss() const { return bIsTimingDismiss_; }
    void setBIsTimingDismiss(bool timing) { bIsTimingDismiss_ = timing; }
    const fnd::Value &userData() const { return userData_; }
    void setUserData(fnd::Value data) { userData_ = std::move(data); }

    // A view fitted under the labels, the buttons moved down to make room
    // (the message box's custom-view form); the box grows by its height
    // plus 4. Call after show.
    void fitCustomView(const ui::ViewPtr &view);

    void layoutSubviews() override;

  private:
    QZAlertView(const std::string &title, const std::string &message,
                const std::string &cancelButtonTitle);
    std::shared_ptr<QZAlertView> self();
    void cancelDismissTimer();
    void dismissTimerFired();
    void restyleBackground();
    void placeCustomView();

    // The kit's delegate calls (the box is its own kit delegate), forwarded
    // to the caller's as the framework's rules say.
    void clickedButtonAtIndex(ui::AlertView &, int index) override;
    void alertViewCancel(ui::AlertView &) override;
    void willPresentAlertView(ui::AlertView &) override;
    void didPresentAlertView(ui::AlertView &) override;
    void willDismissWithButtonIndex(ui::AlertView &, int index) override;
    void didDismissWithButtonIndex(ui::AlertView &, int index) override;
    bool alertViewShouldEnableFirstOtherButton(ui::AlertView &) override;

    ui::ImagePtr imgBK_;
    ui::EdgeInsets bkImgInsets_;
    bool bDismissByButton_ = false;
    std::shared_ptr<fnd::Timer> timerDismiss_;
    bool bIsVisible_ = false;
    bool bIsTimingDismiss_ = false;
    fnd::Value userData_;
    std::weak_ptr<ui::AlertViewDelegate> internalDelegate_;
    ui::ViewPtr customView_;
};
