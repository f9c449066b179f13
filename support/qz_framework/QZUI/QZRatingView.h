// Value views of the framework: QZRatingView, a row of star pictures
// showing a rating in half steps that touches may change; QZProgressView,
// a bar drawn from a track and a progress picture, each in three parts
// with fixed end caps. Main thread only.
#pragma once

#include <memory>

#include "ui_image_view.h"
#include "ui_view.h"

class QZRatingView;

class QZRatingViewDelegate
{
  public:
    virtual ~QZRatingViewDelegate() = default;
    virtual void onRatingChanged(QZRatingView &) {}
    virtual void onRatingChangeFinished(QZRatingView &) {}
};

class QZRatingView : public ui::View
{
  public:
    explicit QZRatingView(const ui::Rect &frame = {}) : ui::View(frame) {}
    const char *className() const override { return "QZRatingView"; }

    ui::ImagePtr imageOne, imageHalf, imageZero;
    double gap = 0;
    bool canRating = false;
    std::weak_ptr<QZRatingViewDelegate> delegate;

    // n stars showing imageZero.
    void setNumber(int n);
    int number() const { return static_cast<int>(subviews().size()); }
    // Clamped to the number of stars; a negative value changes nothing.
    // The delegate hears of it every time.
    void setRating(double value);
    double rating() const { return rating_; }
    const std::shared_ptr<ui::ImageView> star(int index) const;

    // Half the star picture's size per star, gaps between.
    ui::Size sizeThatFits(ui::Size size) const override;
    void layoutSubviews() override;
    void touchesMoved(const ui::Touches &touches, const ui::Event &event) override;
    void touchesEnded(const ui::Touches &touches, const ui::Event &event) override;

  private:
    void rateAt(const ui::Touches &touches);

    float rating_ = 0;
};

class QZProgressView : public ui::View
{
  public:
    explicit QZProgressView(const ui::Rect &frame = {});
    const char *className() const override { return "QZProgressView"; }

    double progress() const { return progress_; }
    // At most 1.
    void setProgress(double value);
    double cap = 0;
    ui::ImagePtr progressImage;
    ui::ImagePtr trackImage;

    void draw(ui::GraphicsContext &context, const ui::Rect &rect) override;

  private:
    float progress_ = 0;
};
