#include "ui_layer.h"

#include <algorithm>
#include <cmath>

namespace ui
{

Rect contentsRect(ContentsGravity gravity, Size pic, const Rect &b)
{
    double w = pic.width, h = pic.height;
    switch (gravity) {
    case ContentsGravity::Resize:
        return b;
    case ContentsGravity::ResizeAspect:
    case ContentsGravity::ResizeAspectFill: {
        if (w <= 0 || h <= 0)
            return b;
        double sx = b.width() / w, sy = b.height() / h;
        double s = gravity == ContentsGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        return {b.midX() - w * s / 2, b.midY() - h * s / 2, w * s, h * s};
    }
    default:
        break;
    }
    double x = b.midX() - w / 2, y = b.midY() - h / 2;
    switch (gravity) {
    case ContentsGravity::Top:
    case ContentsGravity::TopLeft:
    case ContentsGravity::TopRight:
        y = b.minY();
        break;
    case ContentsGravity::Bottom:
    case ContentsGravity::BottomLeft:
    case ContentsGravity::BottomRight:
        y = b.maxY() - h;
        break;
    default:
        break;
    }
    switch (gravity) {
    case ContentsGravity::Left:
    case ContentsGravity::TopLeft:
    case ContentsGravity::BottomLeft:
        x = b.minX();
        break;
    case ContentsGravity::Right:
    case ContentsGravity::TopRight:
    case ContentsGravity::BottomRight:
        x = b.maxX() - w;
        break;
    default:
        break;
    }
    return {x, y, w, h};
}

Layer::~Layer()
{
    for (auto &[key, running] : animations_)
        if (running.end)
            running.end->invalidate();
    for (auto &child : sublayers_)
        child->superlayer_ = nullptr;
}

AffineTransform Layer::transformToSuperlayer() const
{
    // Bounds origin to the anchor, then the transform, then to the position.
    double ax = bounds_.minX() + anchor_.x * bounds_.width();
    double ay = bounds_.minY() + anchor_.y * bounds_.height();
    return AffineTransform::translation(-ax, -ay)
        .concat(transform_)
        .concat(AffineTransform::translation(position_.x, position_.y));
}

AffineTransform Layer::transformToAncestor(const Layer *ancestor) const
{
    AffineTransform t;
    for (const Layer *l = this; l && l != ancestor && l->superlayer_; l = l->superlayer_)
        t = t.concat(l->transformToSuperlayer());
    return t;
}

Rect Layer::frame() const
{
    return transformToSuperlayer().apply(bounds_);
}

void Layer::setFrame(const Rect &frame)
{
    bounds_.size = frame.size;
    position_ = {frame.minX() + anchor_.x * frame.width(),
                 frame.minY() + anchor_.y * frame.height()};
}

void Layer::addSublayer(LayerPtr layer)
{
    insertSublayer(std::move(layer), sublayers_.size());
}

void Layer::insertSublayer(LayerPtr layer, size_t index)
{
    if (!layer || layer.get() == this)
        return;
    layer->removeFromSuperlayer();
    index = std::min(index, sublayers_.size());
    layer->superlayer_ = this;
    sublayers_.insert(sublayers_.begin() + static_cast<long>(index), std::move(layer));
}

size_t Layer::indexOf(const Layer *sibling) const
{
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                           [&](const LayerPtr &l) { return l.get() == sibling; });
    return static_cast<size_t>(it - sublayers_.begin());
}

void Layer::insertSublayerBelow(LayerPtr layer, const Layer *sibling)
{
    if (!layer)
        return;
    layer->removeFromSuperlayer();
    size_t index = indexOf(sibling);
    insertSublayer(std::move(layer), index == sublayers_.size() ? 0 : index);
}

void Layer::insertSublayerAbove(LayerPtr layer, const Layer *sibling)
{
    if (!layer)
        return;
    layer->removeFromSuperlayer();
    size_t index = indexOf(sibling);
    insertSublayer(std::move(layer), index == sublayers_.size() ? index : index + 1);
}

void Layer::detach(const Layer *child)
{
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                           [&](const LayerPtr &l) { return l.get() == child; });
    if (it != sublayers_.end())
        sublayers_.erase(it);
}

void Layer::removeFromSuperlayer()
{
    if (!superlayer_)
        return;
    Layer *parent = superlayer_;
    superlayer_ = nullptr;
    LayerPtr keep = shared_from_this(); // the parent may hold the last reference
    parent->detach(this);
}

void Layer::drawInContext(GraphicsContext &context)
{
    if (delegate_)
        delegate_->drawLayer(*this, context);
}

void Layer::stop(Running running, bool finished)
{
    if (running.end)
        running.end->invalidate();
    if (running.animation->onStop)
        running.animation->onStop(finished);
}

void Layer::addAnimation(std::shared_ptr<Animation> animation, const std::string &key)
{
    if (!animation)
        return;
    removeAnimation(key);
    Running running{animation, nullptr};
    double active = animation->activeDuration();
    Transaction::noteAnimation(active);
    if (std::isfinite(active)) {
        std::weak_ptr<Layer> weak = weak_from_this();
        running.end = fnd::RunLoop::main().performAfter(active, [weak, key, animation] {
            auto self = weak.lock();
            if (!self)
                return;
            auto it = self->animations_.find(key);
            if (it == self->animations_.end() || it->second.animation != animation)
                return;
            Running done = std::move(it->second);
            self->animations_.erase(it);
            self->stop(std::move(done), true);
        });
    }
    animations_[key] = std::move(running);
}

std::shared_ptr<Animation> Layer::animationForKey(const std::string &key) const
{
    auto it = animations_.find(key);
    return it == animations_.end() ? nullptr : it->second.animation;
}

std::vector<std::string> Layer::animationKeys() const
{
    std::vector<std::string> keys;
    for (const auto &[key, running] : animations_)
        keys.push_back(key);
    return keys;
}

void Layer::removeAnimation(const std::string &key)
{
    auto it = animations_.find(key);
    if (it == animations_.end())
        return;
    Running running = std::move(it->second);
    animations_.erase(it);
    stop(std::move(running), false);
}

void Layer::removeAllAnimations()
{
    auto all = std::move(animations_);
    animations_.clear();
    for (auto &[key, running] : all)
        stop(std::move(running), false);
}

} // namespace ui
