// Views: the rectangles of the screen, in a tree. Each view owns a layer
// that holds its geometry and look and draws through the view's draw hook;
// a view class that needs a layer of its own kind passes one to the
// constructor. Views are made with std::make_shared; a superview retains its
// subviews, a subview knows its superview without retaining it, so that a
// view may add subviews in its constructor.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui_geometry.h"
#include "ui_layer.h"
#include "ui_responder.h"

namespace ui
{

class GestureRecognizer;
class GraphicsContext;
class View;
using ViewPtr = std::shared_ptr<View>;

enum class ContentMode {
    ScaleToFill,
    ScaleAspectFit,
    ScaleAspectFill,
    Redraw,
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

// Which parts of a view follow its superview's size changes.
enum Autoresizing : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1 << 0,
    AutoresizingFlexibleWidth = 1 << 1,
    AutoresizingFlexibleRightMargin = 1 << 2,
    AutoresizingFlexibleTopMargin = 1 << 3,
    AutoresizingFlexibleHeight = 1 << 4,
    AutoresizingFlexibleBottomMargin = 1 << 5,
};

class View : public Responder, private LayerDelegate
{
  public:
    explicit View(const Rect &frame = {}, LayerPtr layer = nullptr);
    ~View() override;
    // The exact class name (screens compare it); every subclass names itself.
    const char *className() const override { return "UIView"; }
    ViewPtr shared() { return std::static_pointer_cast<View>(shared_from_this()); }

    const LayerPtr &layer() const { return layer_; }

    // Tree.
    // Null also while the superview is still being constructed.
    ViewPtr superview() const;
    const std::vector<ViewPtr> &subviews() const { return subviews_; }
    void addSubview(ViewPtr view);
    void insertSubview(ViewPtr view, size_t index);
    void insertSubviewBelow(ViewPtr view, const View *sibling);
    void insertSubviewAbove(ViewPtr view, const View *sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const View *view);
    void sendSubviewToBack(const View *view);
    void exchangeSubviews(size_t first, size_t second);
    bool isDescendantOf(const View *view) const; // true for the view itself
    ViewPtr rootView();
    // This view or the first descendant (depth first, in subview order) with
    // the tag.
    ViewPtr viewWithTag(int tag);

    // Geometry.
    Rect frame() const { return layer_->frame(); }
    void setFrame(const Rect &frame);
    Rect bounds() const { return layer_->bounds(); }
    void setBounds(const Rect &bounds);
    Point center() const { return layer_->position(); }
    void setCenter(Point center) { layer_->setPosition(center); }
    const AffineTransform &transform() const { return layer_->transform(); }
    void setTransform(const AffineTransform &t) { layer_->setTransform(t); }

    // Look.
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double alpha) { layer_->setOpacity(alpha); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool hidden) { layer_->setHidden(hidden); }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
    Color backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(const Color &color) { layer_->setBackgroundColor(color); }
    ContentMode contentMode() const { return content_mode_; }
    virtual void setContentMode(ContentMode mode);
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    // Touch handling.
    bool isUserInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool enabled) { interaction_ = enabled; }
    // While a touch is in an exclusive view no other view gets touches,
    // and it gets none while another view has one.
    bool isExclusiveTouch() const { return exclusive_touch_; }
    void setExclusiveTouch(bool exclusive) { exclusive_touch_ = exclusive; }
    bool isMultipleTouchEnabled() const { return multiple_touch_; }
    void setMultipleTouchEnabled(bool enabled) { multiple_touch_ = enabled; }

    // Autoresizing of subviews when this view's size changes.
    unsigned autoresizingMask() const { return autoresizing_; }
    void setAutoresizingMask(unsigned mask) { autoresizing_ = mask; }
    bool autoresizesSubviews() const { return autoresizes_subviews_; }
    void setAutoresizesSubviews(bool on) { autoresizes_subviews_ = on; }

    // Coordinates: view null means the root of this view's tree (the
    // window).
    Point convertPointToView(Point point, const View *view) const;
    Point convertPointFromView(Point point, const View *view) const;
    Rect convertRectToView(const Rect &rect, const View *view) const;
    Rect convertRectFromView(const Rect &rect, const View *view) const;

    // Hit-testing, point in this view's bounds coordinates: nothing when the
    // view is hidden, takes no touches, is almost transparent (alpha under
    // 0.01) or the point is outside it; otherwise the frontmost descendant
    // that takes the point, or the view itself.
    virtual ViewPtr hitTest(Point point, const Event *event);
    virtual bool pointInside(Point point, const Event *event) const;

    // Layout.
    void setNeedsLayout() { needs_layout_ = true; }
    // Lays out this view when marked, then its subviews.
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();

    // Drawing: the draw hook draws the view's own content in its bounds.
    void setNeedsDisplay() { layer_->setNeedsDisplay(); }
    virtual void draw(GraphicsContext &context, const Rect &rect);

    // Gesture recognisers, retained by the view.
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(const GestureRecognizer *recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>> &gestureRecognizers() const
    {
        return recognizers_;
    }

    // The view a touch began in may stop a recogniser (its own or an
    // ancestor's) from beginning.
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer &) { return true; }

    // Responder chain: the controller set here (unretained), else the
    // superview.
    std::shared_ptr<Responder> nextResponder() const override;
    void setControllerResponder(std::weak_ptr<Responder> controller)
    {
        controller_ = std::move(controller);
    }

    // What a text dump and the drivers show of the view: its text and the
    // name of its picture.
    virtual std::string displayedText() const { return ""; }
    virtual std::string displayedImageName() const { return ""; }

    // Called once a layout builder has made the view and wired it.
    virtual void awakeFromBuilder() {}

    // Animation blocks (the model changes at once).
    static void animate(double duration, const std::function<void()> &changes,
                        std::function<void(bool finished)> completion = {}, double delay = 0)
    {
        ViewAnimation::animate(duration, delay, changes, std::move(completion));
    }

  protected:
    // Tree hooks.
    virtual void willMoveToSuperview(View *) {}
    virtual void didMoveToSuperview() {}
    virtual void didAddSubview(View *) {}
    virtual void willRemoveSubview(View *) {}

  private:
    void drawLayer(Layer &layer, GraphicsContext &context) override;
    void resizeSubviews(Size oldSize);
    void autoresize(Size oldSuperSize, Size newSuperSize);
    size_t indexOfSubview(const View *view) const;

    LayerPtr layer_;
    View *superview_ = nullptr; // it holds this view; cleared when it goes
    std::vector<ViewPtr> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::weak_ptr<Responder> controller_;
    ContentMode content_mode_ = ContentMode::ScaleToFill;
    int tag_ = 0;
    unsigned autoresizing_ = AutoresizingNone;
    bool autoresizes_subviews_ = true;
    bool interaction_ = true;
    bool exclusive_touch_ = false;
    bool multiple_touch_ = false;
    bool needs_layout_ = true;
};

// The layer gravity that shows a view's picture as the content mode says.
ContentsGravity gravityForContentMode(ContentMode mode);

// Every view of the tree under root (root first, depth first) that
// matches.
std::vector<ViewPtr> findViews(const ViewPtr &root, const std::function<bool(const View &)> &match);

} // namespace ui
