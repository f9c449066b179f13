// Small controls: an on/off switch, a slider and an activity indicator.
#pragma once

#include "ui_control.h"
#include "ui_image.h"

namespace ui
{

// A tap flips it and sends ValueChanged.
class Switch : public Control
{
  public:
    static constexpr Size kSize{79, 27};
    explicit Switch(const Rect &frame = {});
    const char *className() const override { return "UISwitch"; }
    bool isOn() const { return on_; }
    // Changing it in code sends no event.
    void setOn(bool on, bool animated = false);
    Color onTintColor() const { return on_tint_; }
    void setOnTintColor(const Color &color);

    void endTracking(const Touch &touch, const Event &event) override;
    Size sizeThatFits(Size) const override { return kSize; }
    void draw(GraphicsContext &context, const Rect &rect) override;

  private:
    bool on_ = false;
    Color on_tint_ = Color::rgba(0, 0.5, 0.9);
};

// A thumb on a track between minimumValue and maximumValue. Touching the
// thumb and moving it changes the value: ValueChanged goes out on every
// move when continuous, else once at the end. A press beside the thumb
// moves nothing and sends nothing: no touch-down, no touch-up (a caller
// that acts on the end of a drag must not see one that never began).
class Slider : public Control
{
  public:
    static constexpr double kThumbSize = 23;
    explicit Slider(const Rect &frame = {});
    const char *className() const override { return "UISlider"; }
    double value() const { return value_; }
    void setValue(double value, bool animated = false); // clamped; no event
    double minimumValue() const { return min_; }
    void setMinimumValue(double v);
    double maximumValue() const { return max_; }
    void setMaximumValue(double v);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }
    void setThumbImage(ImagePtr image, unsigned state = ControlStateNormal);
    void setMinimumTrackImage(ImagePtr image) { min_track_ = std::move(image), setNeedsDisplay(); }
    void setMaximumTrackImage(ImagePtr image) { max_track_ = std::move(image), setNeedsDisplay(); }
    Color minimumTrackTintColor() const { return min_tint_; }
    void setMinimumTrackTintColor(const Color &c) { min_tint_ = c, setNeedsDisplay(); }

    virtual Rect trackRectForBounds(const Rect &bounds) const;
    virtual Rect thumbRectForBounds(const Rect &bounds, const Rect &track, double value) const;

    bool beginTracking(const Touch &touch, const Event &event) override;
    bool continueTracking(const Touch &touch, const Event &event) override;
    void endTracking(const Touch &touch, const Event &event) override;
    void touchesBegan(const Touches &touches, const Event &event) override;
    void touchesMoved(const Touches &touches, const Event &event) override;
    void touchesEnded(const Touches &touches, const Event &event) override;
    void touchesCancelled(const Touches &touches, const Event &event) override;
    void draw(GraphicsContext &context, const Rect &rect) override;

  private:
    bool onThumb(Point point) const;
    void trackTo(const Touch &touch);

    double value_ = 0;
    double min_ = 0;
    double max_ = 1;
    bool continuous_ = true;
    double grab_offset_ = 0;
    bool changed_ = false;
    bool missed_ = false; // the touch under way began beside the thumb
    ImagePtr thumb_;
    ImagePtr min_track_;
    ImagePtr max_track_;
    Color min_tint_ = Color::rgba(0.2, 0.5, 0.95);
};

enum class ActivityIndicatorStyle { WhiteLarge, White, Gray };

// Spokes turning while animating; the turn follows the application clock,
// so a picture shows where it stands at that moment.
class ActivityIndicatorView : public View
{
  public:
    explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);
    const char *className() const override { return "UIActivityIndicatorView"; }
    ActivityIndicatorStyle style() const { return style_; }
    void setStyle(ActivityIndicatorStyle style);
    Color color() const { return color_; }
    void setColor(const Color &color) { color_ = color, setNeedsDisplay(); }
    bool hidesWhenStopped() const { return hides_when_stopped_; }
    void setHidesWhenStopped(bool hides);
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

    Size sizeThatFits(Size) const override;
    void draw(GraphicsContext &context, const Rect &rect) override;

  private:
    ActivityIndicatorStyle style_;
    Color color_;
    bool hides_when_stopped_ = true;
    bool animating_ = false;
};

} // namespace ui
