// A round progress indicator: a ring sector that grows clockwise from
// twelve o'clock over a translucent background. It builds its parts the
// first time it is drawn or given a progress, so that it also works when a
// layout places it. Main thread only.
#pragma once

#include <memory>

#include "ui_layer.h"
#include "ui_view.h"

// Fills the ring sector between the two radii around the centre of its
// bounds, from twelve o'clock clockwise over progress × 360 degrees.
class NBProgressLayer : public ui::Layer
{
  public:
    const char *className() const override { return "NBProgressLayer"; }
    void drawInContext(ui::GraphicsContext &context) override;

    ui::Color trackTintColor;
    double progress = 0;
    double excircleRadius = 0;
    double innercircleRadius = 0;
};

class NBProgressView : public ui::View
{
  public:
    explicit NBProgressView(const ui::Rect &frame = {}) : ui::View(frame) {}
    const char *className() const override { return "NBProgressView"; }

    void draw(ui::GraphicsContext &context, const ui::Rect &rect) override;
    void layoutSubviews() override;

    double progress() const { return progress_; }
    void setProgress(double progress);
    ui::Point circleOffSet() const { return offset_; }
    void setCircleOffSet(ui::Point offset);
    ui::Color trackTintColor() const { return track_tint_; }
    void setTrackTintColor(const ui::Color &color);
    double excircleRadius() const { return excircle_; }
    void setExcircleRadius(double radius);
    double innercircleRadius() const { return innercircle_; }
    void setInnercircleRadius(double radius);
    // Read when the parts are built.
    ui::Color backgroundViewColor() const { return background_color_; }
    void setBackgroundViewColor(const ui::Color &color) { background_color_ = color; }
    double backgroundViewAlpha() const { return background_alpha_; }
    void setBackgroundViewAlpha(double alpha) { background_alpha_ = alpha; }
    double trackAlpha() const { return track_alpha_; }
    void setTrackAlpha(double alpha) { track_alpha_ = alpha; }

    const ui::ViewPtr &backgroundView() const { return background_view_; }
    const ui::ViewPtr &trackView() const { return track_view_; }
    const std::shared_ptr<NBProgressLayer> &trackLayer() const { return track_layer_; }

  private:
    // Builds what is missing.
    void setupParts();
    void redraw();

    ui::ViewPtr background_view_;
    ui::ViewPtr track_view_;
    std::shared_ptr<NBProgressLayer> track_layer_;
    double largest_radius_ = 0;
    ui::Point track_origin_;
    double progress_ = 0;
    ui::Color background_color_;
    double background_alpha_ = 0;
    double excircle_ = 0;
    double innercircle_ = 0;
    ui::Color track_tint_;
    double track_alpha_ = 0;
    ui::Point offset_;
};
