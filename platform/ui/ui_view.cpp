/*
 * Keeps a tree of views and a matching tree of layers in step, and builds geometry, hit-testing,
 * layout and gesture ownership on top. Insertion and removal change both trees together, with
 * subviews_ running from back to front. Frame, bounds and transform live in the layer, so
 * coordinate conversions go through layer transforms. A size change passes down through
 * resizeSubviews and autoresize, while layout is only marked and waits for layoutIfNeeded.
 */
#include "ui_view.h"

#include <algorithm>

#include "ui_gesture.h"

namespace ui
{

View::View(const Rect &frame, LayerPtr layer)
    : layer_(layer ? std::move(layer) : std::make_shared<Layer>())
{
    // The layer refers back to this view for drawing. Layers are shared and may outlive the view,
    // so the destructor clears the link.
    layer_->setDelegate(this);
    layer_->setFrame(frame);
    layer_->setBounds(Rect(0, 0, frame.width(), frame.height()));
}

View::~View()
{
    layer_->setDelegate(nullptr);
    // Subviews held elsewhere survive their superview; their plain back pointer would dangle if it
    // were not cleared.
    for (auto &child : subviews_)
        child->superview_ = nullptr;
}

// --- tree ---

size_t View::indexOfSubview(const View *view) const
{
    // Gives subviews_.size() when the view is not a subview, so callers compare with the size to
    // detect that.
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [&](const ViewPtr &v) { return v.get() == view; });
    return static_cast<size_t>(it - subviews_.begin());
}

void View::addSubview(ViewPtr view)
{
    insertSubview(std::move(view), subviews_.size());
}

void View::insertSubview(ViewPtr view, size_t index)
{
    // Refuses null, the view itself and any of its ancestors, since inserting an ancestor would
    // close a loop in the tree.
    if (!view || view.get() == this || isDescendantOf(view.get()))
        return;
    // Moving within the same superview: removal shifts later subviews down by one. With A, B, C,
    // putting A at index 2 (before C) becomes index 1 once A is out, giving B, A, C.
    if (view->superview_ == this) {
        size_t at = indexOfSubview(view.get());
        if (at < index)
            index--;
    }
    view->removeFromSuperview();
    view->willMoveToSuperview(this);
    // Clamped only after the removal, which may have shortened the list; an index past the end
    // means the front.
    index = std::min(index, subviews_.size());
    // The layer goes below the layer of the subview it is put in front of,
    // so that both orders agree.
    if (index < subviews_.size())
        layer_->insertSublayerBelow(view->layer_, subviews_[index]->layer_.get());
    else
        layer_->addSublayer(view->layer_);
    view->superview_ = this;
    subviews_.insert(subviews_.begin() + static_cast<long>(index), view);
    view->didMoveToSuperview();
    didAddSubview(view.get());
    setNeedsLayout();
}

void View::insertSubviewBelow(ViewPtr view, const View *sibling)
{
    // An unknown sibling yields the list size, so the view goes to the front.
    insertSubview(std::move(view), indexOfSubview(sibling));
}

void View::insertSubviewAbove(ViewPtr view, const View *sibling)
{
    size_t index = indexOfSubview(sibling);
    insertSubview(std::move(view), index == subviews_.size() ? index : index + 1);
}

void View::removeFromSuperview()
{
    View *parent = superview_;
    if (!parent)
        return;
    ViewPtr keep = shared(); // the superview may hold the last reference
    parent->willRemoveSubview(this);
    willMoveToSuperview(nullptr);
    // Focus is given up while the view is still in the tree, before its links to the superview are
    // cut.
    if (isFirstResponder())
        resignFirstResponder();
    // Looked up only now, because the hooks above may have changed the subview list.
    size_t index = parent->indexOfSubview(this);
    if (index < parent->subviews_.size())
        parent->subviews_.erase(parent->subviews_.begin() + static_cast<long>(index));
    superview_ = nullptr;
    layer_->removeFromSuperlayer();
    didMoveToSuperview();
}

void View::bringSubviewToFront(const View *view)
{
    size_t index = indexOfSubview(view);
    // Reinserting a present subview takes it out and puts it back, so the move hooks run even
    // though the superview stays the same.
    if (index < subviews_.size())
        insertSubview(subviews_[index], subviews_.size());
}

void View::sendSubviewToBack(const View *view)
{
    size_t index = indexOfSubview(view);
    if (index < subviews_.size())
        insertSubview(subviews_[index], 0);
}

void View::exchangeSubviews(size_t first, size_t second)
{
    if (first >= subviews_.size() || second >= subviews_.size() || first == second)
        return;
    // Swaps in place, so unlike the other reorderings it calls no move hooks and does not mark
    // layout.
    std::swap(subviews_[first], subviews_[second]);
    // Each layer above the one of the subview before it restores the order.
    for (size_t i = 1; i < subviews_.size(); i++)
        layer_->insertSublayerAbove(subviews_[i]->layer_, subviews_[i - 1]->layer_.get());
}

bool View::isDescendantOf(const View *view) const
{
    for (const View *v = this; v; v = v->superview_)
        if (v == view)
            return true;
    return false;
}

ViewPtr View::rootView()
{
    View *v = this;
    while (v->superview_)
        v = v->superview_;
    return v->shared();
}

ViewPtr View::superview() const
{
    return superview_ ? std::static_pointer_cast<View>(superview_->weak_from_this().lock())
                      : nullptr;
}

ViewPtr View::viewWithTag(int tag)
{
    // Tags start at 0, so searching for 0 from a view that was never tagged returns that view
    // itself.
    if (tag_ == tag)
        return shared();
    for (const ViewPtr &child : subviews_)
        if (ViewPtr found = child->viewWithTag(tag))
            return found;
    return nullptr;
}

std::shared_ptr<Responder> View::nextResponder() const
{
    if (auto controller = controller_.lock())
        return controller;
    return superview();
}

// --- geometry ---

void View::setFrame(const Rect &frame)
{
    // The old size is read before the layer changes, as the subviews are resized from the
    // difference. The bounds take the new size but keep their origin.
    Size old = bounds().size;
    layer_->setFrame(frame);
    Rect b = bounds();
    b.size = frame.size;
    layer_->setBounds(b);
    if (old != frame.size)
        resizeSubviews(old);
}

void View::setBounds(const Rect &bounds)
{
    Size old = this->bounds().size;
    layer_->setBounds(bounds);
    if (old != bounds.size)
        resizeSubviews(old);
}

void View::resizeSubviews(Size oldSize)
{
    setNeedsLayout();
    if (content_mode_ == ContentMode::Redraw)
        setNeedsDisplay();
    if (!autoresizes_subviews_)
        return;
    for (const ViewPtr &child : subviews_)
        child->autoresize(oldSize, bounds().size);
}

namespace
{

// Shares a change of the whole length among its flexible parts in
// proportion to their lengths (equally when all are zero).
void distribute(double delta, double lengths[3], const bool flexible[3])
{
    // The total is taken before any length changes, so the shares rest on the old proportions.
    // Lengths 20, 60, 20 with the last two flexible and a delta of 40 give shares of 30 and 10:
    // 20, 90, 30.
    double total = 0;
    int count = 0;
    for (int i = 0; i < 3; i++)
        if (flexible[i])
            total += lengths[i], count++;
    if (count == 0)
        return;
    for (int i = 0; i < 3; i++)
        if (flexible[i])
            lengths[i] += total > 0 ? delta * lengths[i] / total : delta / count;
}

} // namespace

void View::autoresize(Size oldSuper, Size newSuper)
{
    if (autoresizing_ == AutoresizingNone)
        return;
    Rect f = frame();
    // Each axis is split into leading margin, length and trailing margin, measured in the old
    // superview size. The trailing margin takes its share but is not read back, as the new frame
    // follows from the other two.
    double h[3] = {f.minX(), f.width(), oldSuper.width - f.maxX()};
    const bool hf[3] = {bool(autoresizing_ & AutoresizingFlexibleLeftMargin),
                        bool(autoresizing_ & AutoresizingFlexibleWidth),
                        bool(autoresizing_ & AutoresizingFlexibleRightMargin)};
    distribute(newSuper.width - oldSuper.width, h, hf);
    double v[3] = {f.minY(), f.height(), oldSuper.height - f.maxY()};
    const bool vf[3] = {bool(autoresizing_ & AutoresizingFlexibleTopMargin),
                        bool(autoresizing_ & AutoresizingFlexibleHeight),
                        bool(autoresizing_ & AutoresizingFlexibleBottomMargin)};
    distribute(newSuper.height - oldSuper.height, v, vf);
    // Shrinking the superview can push a flexible length below zero; it is held at zero.
    setFrame(Rect(h[0], v[0], std::max(0.0, h[1]), std::max(0.0, v[1])));
}

void View::setContentMode(ContentMode mode)
{
    content_mode_ = mode;
    layer_->setContentsGravity(gravityForContentMode(mode));
}

// Redraw has no gravity of its own and stretches like ScaleToFill; its difference is the redraw
// that resizeSubviews asks for on a size change.
ContentsGravity gravityForContentMode(ContentMode mode)
{
    switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
        return ContentsGravity::Resize;
    case ContentMode::ScaleAspectFit:
        return ContentsGravity::ResizeAspect;
    case ContentMode::ScaleAspectFill:
        return ContentsGravity::ResizeAspectFill;
    case ContentMode::Center:
        return ContentsGravity::Center;
    case ContentMode::Top:
        return ContentsGravity::Top;
    case ContentMode::Bottom:
        return ContentsGravity::Bottom;
    case ContentMode::Left:
        return ContentsGravity::Left;
    case ContentMode::Right:
        return ContentsGravity::Right;
    case ContentMode::TopLeft:
        return ContentsGravity::TopLeft;
    case ContentMode::TopRight:
        return ContentsGravity::TopRight;
    case ContentMode::BottomLeft:
        return ContentsGravity::BottomLeft;
    case ContentMode::BottomRight:
        return ContentsGravity::BottomRight;
    }
    return ContentsGravity::Resize;
}

// --- coordinates ---

Point View::convertPointToView(Point point, const View *view) const
{
    // Conversions go up to the root and down again through the inverse of the other view's
    // transform, so both views must be in the same tree for the result to mean anything.
    Point inRoot = layer_->transformToAncestor(nullptr).apply(point);
    if (!view)
        return inRoot;
    return view->layer_->transformToAncestor(nullptr).inverted().apply(inRoot);
}

Point View::convertPointFromView(Point point, const View *view) const
{
    Point inRoot = view ? view->layer_->transformToAncestor(nullptr).apply(point) : point;
    return layer_->transformToAncestor(nullptr).inverted().apply(inRoot);
}

Rect View::convertRectToView(const Rect &rect, const View *view) const
{
    AffineTransform t = layer_->transformToAncestor(nullptr);
    // The combined transform applies this view's path to the root first, then the way down into
    // the other view.
    if (view)
        t = t.concat(view->layer_->transformToAncestor(nullptr).inverted());
    return t.apply(rect);
}

Rect View::convertRectFromView(const Rect &rect, const View *view) const
{
    AffineTransform t = view ? view->layer_->transformToAncestor(nullptr) : AffineTransform{};
    return t.concat(layer_->transformToAncestor(nullptr).inverted()).apply(rect);
}

// --- hit-testing ---

ViewPtr View::hitTest(Point point, const Event *event)
{
    // The bounds test comes before the subviews are asked, so a subview sticking out of its
    // superview gets no touches there, whether or not the superview clips.
    if (isHidden() || !interaction_ || alpha() < 0.01 || !pointInside(point, event))
        return nullptr;
    // Runs backwards because the last subview is the frontmost.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        const ViewPtr &child = *it;
        Point inChild = child->layer_->transformToSuperlayer().inverted().apply(point);
        if (ViewPtr hit = child->hitTest(inChild, event))
            return hit;
    }
    return shared();
}

bool View::pointInside(Point point, const Event *) const
{
    return bounds().contains(point);
}

// --- layout and drawing ---

void View::layoutIfNeeded()
{
    if (needs_layout_) {
        // Cleared before the call, so that a setNeedsLayout made during layoutSubviews is kept for
        // the next pass.
        needs_layout_ = false;
        layoutSubviews();
    }
    // A copy: layout may change the subviews.
    std::vector<ViewPtr> children = subviews_;
    for (const ViewPtr &child : children)
        child->layoutIfNeeded();
}

Size View::sizeThatFits(Size) const
{
    // The default answers the current size whatever is offered, so sizeToFit changes something
    // only in classes that override this.
    return bounds().size;
}

void View::sizeToFit()
{
    Rect f = frame();
    f.size = sizeThatFits(f.size);
    setFrame(f);
}

void View::draw(GraphicsContext &, const Rect &) {}

void View::drawLayer(Layer &, GraphicsContext &context)
{
    draw(context, bounds());
}

// --- gesture recognisers ---

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer)
{
    if (!recognizer)
        return;
    // A recogniser belongs to one view at a time, so it is taken off its former owner before being
    // attached here.
    if (ViewPtr owner = recognizer->view())
        owner->removeGestureRecognizer(recognizer.get());
    recognizer->attach(shared());
    recognizers_.push_back(std::move(recognizer));
}

void View::removeGestureRecognizer(const GestureRecognizer *recognizer)
{
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                           [&](const auto &r) { return r.get() == recognizer; });
    if (it == recognizers_.end())
        return;
    (*it)->attach(nullptr);
    recognizers_.erase(it);
}

std::vector<ViewPtr> findViews(const ViewPtr &root, const std::function<bool(const View &)> &match)
{
    std::vector<ViewPtr> found;
    if (!root)
        return found;
    // Uses its own stack instead of recursion. Subviews are pushed in reverse so that the first is
    // popped first: a root with A and B, where A holds C, is visited as root, A, C, B. The
    // subviews of a matching view are searched too.
    std::vector<ViewPtr> stack{root};
    while (!stack.empty()) {
        ViewPtr v = stack.back();
        stack.pop_back();
        if (match(*v))
            found.push_back(v);
        const auto &subs = v->subviews();
        stack.insert(stack.end(), subs.rbegin(), subs.rend());
    }
    return found;
}

} // namespace ui
