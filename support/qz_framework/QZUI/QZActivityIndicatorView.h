// The loading view: a translucent rounded square with an animation and an
// optional caption that covers a view while it waits, blocks the touches of
// the view beneath, and can give up after a time-out. Screens put it up and
// take it down with qz_showLoadingView… and qz_hideLoadingView on the view
// to cover. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fnd_run_loop.h"
#include "ui_label.h"
#include "ui_view.h"

class QZActivityIndicatorView;

class QZActivityIndicatorDelegate
{
  public:
    virtual ~QZActivityIndicatorDelegate() = default;
    virtual void activityIndicatorLoadingTimeout(QZActivityIndicatorView &view, double timeout) = 0;
};

class QZActivityIndicatorView : public ui::View
{
  public:
    QZActivityIndicatorView();
    ~QZActivityIndicatorView() override;
    const char *className() const override { return "QZActivityIndicatorView"; }

    // Puts the animation in the middle (raised by half the caption's height
    // when there is a caption) and lays out the caption under it.
    void setLoadingView(ui::ViewPtr view);
    const ui::ViewPtr &loadingView() const { return loadingView_; }
    // Fades in and arms the time-out; the caller adds the view.
    void start();
    // Gives the superview its touches back at once, fades out and leaves.
    // A stopping view no longer carries its tag, so that a new show covers
    // the view again instead of reviving one on its way out.
    void stop();

    int style() const { return style_; }
    void setStyle(int style) { style_ = style, setNeedsDisplay(); }
    // Stored only; shown from the next setLoadingView.
    const std::optional<std::string> &text() const { return text_; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    const ui::LabelPtr &textLabel() const { return textLabel_; }
    double backgroundRadius() const { return backgroundRadius_; }
    void setBackgroundRadius(double radius) { backgroundRadius_ = radius, setNeedsDisplay(); }
    double backgroundAlpha() const { return backgroundAlpha_; }
    void setBackgroundAlpha(double alpha) { backgroundAlpha_ = alpha, setNeedsDisplay(); }
    bool frozen() const { return frozen_; }
    // While set, the superview takes no touches.
    void setFrozen(bool frozen);
    bool transitionEnabled() const { return transitionEnabled_; }
    void setTransitionEnabled(bool enabled) { transitionEnabled_ = enabled; }
    double timeout() const { return timeout_; }
    void setTimeout(double seconds) { timeout_ = seconds; }
    std::shared_ptr<QZActivityIndicatorDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<QZActivityIndicatorDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    void draw(ui::GraphicsContext &context, const ui::Rect &rect) override;

    // The tag of the loading view the show functions put up.
    static constexpr int kLoadingViewTag = 1234321;
    static constexpr double kTransition = 0.3;

  private:
    void cancelTimer();

    int style_ = 1;
    ui::ViewPtr loadingView_;
    std::optional<std::string> text_;
    ui::LabelPtr textLabel_;
    double backgroundRadius_ = 10;
    double backgroundAlpha_ = 0.5;
    bool frozen_ = false;
    bool transitionEnabled_ = true;
    double timeout_ = 0;
    std::shared_ptr<fnd::Timer> timer_;
    std::weak_ptr<QZActivityIndicatorDelegate> delegate_;
};

// Covers the view with its loading view (one per view, found by its tag;
// an existing one only takes the new caption) and answers it.
std::shared_ptr<QZActivityIndicatorView> qz_showLoadingView(ui::View &view);
std::shared_ptr<QZActivityIndicatorView>
qz_showLoadingViewWithText(ui::View &view, const std::optional<std::string> &text);
std::shared_ptr<QZActivityIndicatorView>
qz_showLoadingViewWithTarget(ui::View &view, std::weak_ptr<QZActivityIndicatorDelegate> target,
                             double timeout);
std::shared_ptr<QZActivityIndicatorView>
qz_showLoadingViewWithTarget(ui::View &view, std::weak_ptr<QZActivityIndicatorDelegate> target,
                             double timeout, const std::optional<std::string> &text);
// Stops the view's loading view, if it has one.
void qz_hideLoadingView(ui::View &view);
