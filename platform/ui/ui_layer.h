// Layers: the drawable tree under every view. A layer has geometry (bounds,
// position of its anchor point in the superlayer, transform), a look
// (background, corners, border, shadow, opacity, contents picture with
// gravity) and sublayers; draw hooks come through its delegate or a
// subclass's drawInContext. The renderer draws this tree.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd_run_loop.h"
#include "ui_animation.h"
#include "ui_color.h"
#include "ui_geometry.h"
#include "ui_image.h"

namespace ui
{

class GraphicsContext;
class Layer;
using LayerPtr = std::shared_ptr<Layer>;

class LayerDelegate
{
  public:
    virtual ~LayerDelegate() = default;
    virtual void drawLayer(Layer &layer, GraphicsContext &context) = 0;
};

// Where a contents picture sits in the bounds.
enum class ContentsGravity {
    Resize,
    ResizeAspect,
    ResizeAspectFill,
    Center,
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight
};

// The animatable part of a layer's look.
struct LayerState {
    Rect bounds;
    Point position;
    AffineTransform transform;
    double opacity = 1;
    Color background;
    bool operator==(const LayerState &) const = default;
};

// The rectangle a picture of size takes in bounds under gravity.
Rect contentsRect(ContentsGravity gravity, Size picture, const Rect &bounds);

class Layer : public std::enable_shared_from_this<Layer>
{
  public:
    Layer() = default;
    virtual ~Layer();
    Layer(const Layer &) = delete;
    Layer &operator=(const Layer &) = delete;
    virtual const char *className() const { return "CALayer"; }

    // Geometry.
    const Rect &bounds() const { return bounds_; }
    void setBounds(const Rect &bounds) { bounds_ = bounds; }
    Point position() const { return position_; }
    void setPosition(Point position) { position_ = position; }
    Point anchorPoint() const { return anchor_; }
    void setAnchorPoint(Point anchor) { anchor_ = anchor; }
    const AffineTransform &transform() const { return transform_; }
    void setTransform(const AffineTransform &t) { transform_ = t; }
    // The bounds as seen in the superlayer (their bounding box under a
    // transform). Setting it keeps the transform.
    Rect frame() const;
    void setFrame(const Rect &frame);
    // Maps this layer's bounds coordinates into the superlayer's.
    AffineTransform transformToSuperlayer() const;
    // Into ancestor's coordinates (the root's when ancestor is null or no
    // ancestor).
    AffineTransform transformToAncestor(const Layer *ancestor) const;

    // Look.
    Color backgroundColor() const { return background_; }
    void setBackgroundColor(const Color &c) { background_ = c; }
    double cornerRadius() const { return corner_radius_; }
    void setCornerRadius(double r) { corner_radius_ = r; }
    bool masksToBounds() const { return masks_; }
    void setMasksToBounds(bool m) { masks_ = m; }
    double opacity() const { return opacity_; }
    void setOpacity(double o) { opacity_ = o; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool h) { hidden_ = h; }
    Color borderColor() const { return border_color_; }
    void setBorderColor(const Color &c) { border_color_ = c; }
    double borderWidth() const { return border_width_; }
    void setBorderWidth(double w) { border_width_ = w; }
    Color shadowColor() const { return shadow_color_; }
    void setShadowColor(const Color &c) { shadow_color_ = c; }
    double shadowOpacity() const { return shadow_opacity_; }
    void setShadowOpacity(double o) { shadow_opacity_ = o; }
    Size shadowOffset() const { return shadow_offset_; }
    void setShadowOffset(Size s) { shadow_offset_ = s; }
    double shadowRadius() const { return shadow_radius_; }
    void setShadowRadius(double r) { shadow_radius_ = r; }
    const ImagePtr &contents() const { return contents_; }
    void setContents(ImagePtr image) { contents_ = std::move(image); }
    ContentsGravity contentsGravity() const { return gravity_; }
    void setContentsGravity(ContentsGravity g) { gravity_ = g; }

    // Tree.
    Layer *superlayer() const { return superlayer_; }
    const std::vector<LayerPtr> &sublayers() const { return sublayers_; }
    void addSublayer(LayerPtr layer);
    void insertSublayer(LayerPtr layer, size_t index);
    void insertSublayerBelow(LayerPtr layer, const Layer *sibling);
    void insertSublayerAbove(LayerPtr layer, const Layer *sibling);
    void removeFromSuperlayer();

    // Drawing: the delegate (unretained: the view that owns this layer)
    // draws unless a subclass overrides drawInContext.
    void setDelegate(LayerDelegate *delegate) { delegate_ = delegate; }
    LayerDelegate *delegate() const { return delegate_; }
    virtual void drawInContext(GraphicsContext &context);
    // Marks the layer for the window's next frame; headless renders draw
    // every time.
    void setNeedsDisplay() { needs_display_ = true; }
    bool needsDisplay() const { return needs_display_; }
    void clearNeedsDisplay() { needs_display_ = false; }

    // Animations by key: adding under a key replaces (and stops) the one
    // there; each is removed when its active duration has passed.
    void addAnimation(std::shared_ptr<Animation> animation, const std::string &key);
    std::shared_ptr<Animation> animationForKey(const std::string &key) const;
    std::vector<std::string> animationKeys() const;
    void removeAnimation(const std::string &key);
    void removeAllAnimations();

    // Presentation: what a window shows at a time of the application clock
    // (seconds), the model with the running animations applied. An
    // animation without values of its own goes from what the last window
    // frame showed of the layer (its model when never shown) to the model.
    // On screen an animation's course starts at the first frame that draws
    // it, and a window busy between two frames moves it on by one frame's
    // step at most, so that every animation is seen on its way: one whose
    // time ran out before a window drew all of it stays on screen (not on
    // the layer) for the rest of its course.
    LayerState modelState() const;
    LayerState presentationState(double now) const;
    // Maps bounds coordinates into the superlayer's for a state.
    AffineTransform transformToSuperlayer(const LayerState &state) const;
    // The renderer notes what a window frame showed at a time.
    void notePresented(const LayerState &state, double now);
    // Adds an animation that starts from a given state (view animation
    // blocks: from what was shown before their changes, shown during the
    // delay too).
    void addAnimationFrom(std::shared_ptr<Animation> animation, const std::string &key,
                          const LayerState &from);
    // Whether a window shows layers (view animation blocks then record what
    // they change), and how many animations run on all layers now.
    static void setPresented(bool presented);
    static bool isPresented();
    static size_t runningAnimationCount();
    // Whether a layer drawn in a window frame since the last call showed an
    // animation; clears the mark (the window keeps drawing frames while
    // true).
    static bool takeDrawnAnimations();

  private:
    struct Running {
        std::shared_ptr<Animation> animation;
        std::shared_ptr<fnd::Timer> end;
        // Where its course on screen started (the first window frame that
        // drew it, later by what a busy window left undrawn), and the last
        // frame that drew it.
        std::optional<double> shown;
        double drawn = 0;
        LayerState from;
        bool showsFromInDelay = false;
    };
    void add(std::shared_ptr<Animation> animation, const std::string &key, const LayerState &from,
             bool showsFromInDelay);
    void apply(const Running &running, double now, LayerState &state) const;
    // Where the running animation's course on screen starts for a frame at
    // a time (that time when no frame drew it yet).
    static double shownSince(const Running &running, double now);
    void detach(const Layer *child);
    // The sibling's index; the count when it is no sublayer.
    size_t indexOf(const Layer *sibling) const;
    void stop(Running running, bool finished);

    Rect bounds_;
    Point position_;
    Point anchor_{0.5, 0.5};
    AffineTransform transform_;
    Color background_;
    double corner_radius_ = 0;
    bool masks_ = false;
    double opacity_ = 1;
    bool hidden_ = false;
    Color border_color_ = Color::black();
    double border_width_ = 0;
    Color shadow_color_ = Color::black();
    double shadow_opacity_ = 0;
    Size shadow_offset_{0, -3};
    double shadow_radius_ = 3;
    ImagePtr contents_;
    ContentsGravity gravity_ = ContentsGravity::Resize;
    Layer *superlayer_ = nullptr; // the superlayer holds this one
    std::vector<LayerPtr> sublayers_;
    LayerDelegate *delegate_ = nullptr;
    bool needs_display_ = true;
    std::map<std::string, Running> animations_;
    // Animations that ended before a window drew their whole course.
    std::map<std::string, Running> finishing_;
    std::optional<LayerState> presented_;
};

} // namespace ui
