/*
 * Keeps a tree of layers, their geometry and their animations. Setters change the model values at
 * once; presentationState() lays the animations over them for a given time, and notePresented()
 * records what a window drew and when. An animation ends twice: a run loop timer takes it off
 * animations_ and reports it, while finishing_ keeps the part a slow window has yet to show.
 * Parents own their sublayers through shared pointers, and superlayer_ is a plain pointer back
 * that is cleared on removal or when the parent dies.
 */
#include "ui_layer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fnd_clock.h"

namespace ui
{

// Places a picture of size pic in b. A 100x50 picture in a 200x200 box has scales 2 and 4:
// ResizeAspect takes 2 and gives 200x100 with 50 free above and below, ResizeAspectFill takes 4
// and gives 400x200 with 100 overhanging at each side.
Rect contentsRect(ContentsGravity gravity, Size pic, const Rect &b)
{
    double w = pic.width, h = pic.height;
    switch (gravity) {
    case ContentsGravity::Resize:
        return b;
    case ContentsGravity::ResizeAspect:
    case ContentsGravity::ResizeAspectFill: {
        // An empty picture has no aspect to keep, and the scales below would divide by zero.
        if (w <= 0 || h <= 0)
            return b;
        double sx = b.width() / w, sy = b.height() / h;
        double s = gravity == ContentsGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
        return {b.midX() - w * s / 2, b.midY() - h * s / 2, w * s, h * s};
    }
    default:
        break;
    }
    // The other gravities keep the picture's own size. It starts centred, then the first switch
    // moves it vertically and the second horizontally, so a corner such as TopLeft appears in
    // both.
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

namespace
{

bool g_presented = false;
// Counts the entries of animations_ over the layers: add() raises it, stop() and the destructor
// lower it. Entries in finishing_ are not counted, as they have already ended for the caller.
size_t g_running = 0;
bool g_drawn_animations = false;
// The most of an animation's course a window moves on between two frames
// (a frame at 30 per second): a longer pause of the window holds it.
constexpr double kLongestFrameStep = 1.0 / 30;

double lerp(double from, double to, double p)
{
    return from + (to - from) * p;
}

Point lerp(Point from, Point to, double p)
{
    return {lerp(from.x, to.x, p), lerp(from.y, to.y, p)};
}

Rect lerp(const Rect &from, const Rect &to, double p)
{
    return {lerp(from.minX(), to.minX(), p), lerp(from.minY(), to.minY(), p),
            lerp(from.width(), to.width(), p), lerp(from.height(), to.height(), p)};
}

Color lerp(const Color &from, const Color &to, double p)
{
    return {lerp(from.red, to.red, p), lerp(from.green, to.green, p), lerp(from.blue, to.blue, p),
            lerp(from.alpha, to.alpha, p)};
}

// Transforms go through their rotation, scale and translation, so that a
// turn stays a turn on the way.
AffineTransform lerp(const AffineTransform &from, const AffineTransform &to, double p)
{
    struct Parts {
        double angle, sx, sy, tx, ty;
    };
    // Takes the scale along x from the first row and the one along y from the determinant, so a
    // mirrored transform keeps its negative sign. Without this split, a half turn blended number
    // by number would collapse to nothing midway; here it passes through 90 degrees.
    auto split = [](const AffineTransform &t) {
        double sx = std::hypot(t.a, t.b);
        double sy = sx > 0 ? (t.a * t.d - t.b * t.c) / sx : std::hypot(t.c, t.d);
        return Parts{std::atan2(t.b, t.a), sx, sy, t.tx, t.ty};
    };
    Parts f = split(from), t = split(to);
    double angle = lerp(f.angle, t.angle, p);
    AffineTransform out = AffineTransform::scale(lerp(f.sx, t.sx, p), lerp(f.sy, t.sy, p))
                              .concat(AffineTransform::rotation(angle));
    out.tx = lerp(f.tx, t.tx, p);
    out.ty = lerp(f.ty, t.ty, p);
    return out;
}

bool isNumber(const fnd::Value &v)
{
    return v.isNumber();
}

// A point from a value: an array of x and y.
std::optional<Point> pointOf(const fnd::Value &v)
{
    if (!v.isArray() || v.asArray().size() != 2)
        return std::nullopt;
    return Point{v.asArray()[0].asDouble(), v.asArray()[1].asDouble()};
}

// The segment of a keyframe list a progress falls in, and how far along it.
std::pair<size_t, double> segmentAt(size_t count, const std::vector<double> &keyTimes, double p)
{
    // Returns the index of a segment's start and the fraction along it. With key times 0, 0.25, 1
    // a progress of 0.5 gives segment 1 and (0.5 - 0.25) / 0.75 = 1/3.
    if (count < 2)
        return {0, 0};
    if (keyTimes.size() == count) {
        for (size_t i = 0; i + 1 < count; i++)
            if (p <= keyTimes[i + 1] || i + 2 == count) {
                double span = keyTimes[i + 1] - keyTimes[i];
                // A segment of no length counts as finished, which also avoids dividing by zero.
                return {i, span > 0 ? std::clamp((p - keyTimes[i]) / span, 0.0, 1.0) : 1};
            }
    }
    // Without one key time per value the segments are equally long: 3 values at 0.75 give 1.5, so
    // segment 1 and half way. The cap at count - 2 keeps the index after it valid at progress 1,
    // which gives segment 1 and fraction 1.
    double at = std::clamp(p, 0.0, 1.0) * static_cast<double>(count - 1);
    size_t i = std::min(static_cast<size_t>(at), count - 2);
    return {i, at - static_cast<double>(i)};
}

} // namespace

void Layer::setPresented(bool presented)
{
    g_presented = presented;
}

bool Layer::isPresented()
{
    return g_presented;
}

size_t Layer::runningAnimationCount()
{
    return g_running;
}

bool Layer::takeDrawnAnimations()
{
    // Reading clears the flag, so the next call gives true only if an animation was drawn in
    // between.
    return std::exchange(g_drawn_animations, false);
}

// Gives the start time to measure an animation's progress from. It is now for one not yet drawn,
// so its course begins with its first frame. After a pause the start moves later by what exceeds
// one frame step: started at 10.0, last drawn at 10.1 and asked at 10.5, it becomes about 10.367,
// so the animation has moved on from 0.1 to 0.133 s.
double Layer::shownSince(const Running &running, double now)
{
    if (!running.shown)
        return now;
    return *running.shown + std::max(0.0, now - running.drawn - kLongestFrameStep);
}

void Layer::notePresented(const LayerState &state, double now)
{
    presented_ = state;
    auto note = [now](Running &running) {
        // The new start depends on the previous drawing time, so it must be worked out before
        // drawn is overwritten.
        running.shown = shownSince(running, now);
        running.drawn = now;
    };
    for (auto &[key, running] : animations_)
        note(running);
    for (auto it = finishing_.begin(); it != finishing_.end();) {
        note(it->second);
        // note() has just set shown, so it can be read here. An entry goes once its whole course
        // has passed in the window's time.
        if (*it->second.shown + it->second.animation->activeDuration() <= now)
            it = finishing_.erase(it);
        else
            ++it;
    }
    if (!animations_.empty() || !finishing_.empty())
        g_drawn_animations = true;
}

LayerState Layer::modelState() const
{
    return {bounds_, position_, transform_, opacity_, background_};
}

// Maps with the geometry of the given state, such as one from presentationState(), where the
// overload without arguments uses the model values.
AffineTransform Layer::transformToSuperlayer(const LayerState &state) const
{
    double ax = state.bounds.minX() + anchor_.x * state.bounds.width();
    double ay = state.bounds.minY() + anchor_.y * state.bounds.height();
    return AffineTransform::translation(-ax, -ay)
        .concat(state.transform)
        .concat(AffineTransform::translation(state.position.x, state.position.y));
}

LayerState Layer::presentationState(double now) const
{
    LayerState state = modelState();
    // Finishing animations go first, so that a running one on the same property overrides them.
    for (const auto &[key, running] : finishing_)
        apply(running, now, state);
    for (const auto &[key, running] : animations_)
        apply(running, now, state);
    return state;
}

void Layer::apply(const Running &running, double now, LayerState &state) const
{
    const Animation &animation = *running.animation;
    double p = animation.progress(now - shownSince(running, now));
    // Negative progress means the start delay still runs. The model value shows meanwhile, unless
    // the animation was added with addAnimationFrom(), which holds its first look.
    if (p < 0) {
        if (!running.showsFromInDelay)
            return;
        p = 0;
    }
    const LayerState model = modelState();
    const LayerState &from = running.from;
    auto number = [&](const fnd::Value &v, double fallback) {
        return isNumber(v) ? v.asDouble() : fallback;
    };
    // Where the animation gives no usable value, it runs from the state recorded when it was added
    // to the current model value. Bounds, transform and background colour always do so; a key path
    // not listed here changes nothing.
    if (auto *property = dynamic_cast<const PropertyAnimation *>(&animation)) {
        const std::string &key = property->keyPath;
        if (key == "opacity")
            state.opacity = lerp(number(property->fromValue, from.opacity),
                                 number(property->toValue, model.opacity), p);
        else if (key == "position")
            state.position = lerp(pointOf(property->fromValue).value_or(from.position),
                                  pointOf(property->toValue).value_or(model.position), p);
        else if (key == "bounds")
            state.bounds = lerp(from.bounds, model.bounds, p);
        else if (key == "transform")
            state.transform = lerp(from.transform, model.transform, p);
        else if (key == "transform.rotation" || key == "transform.rotation.z")
            state.transform = AffineTransform::rotation(lerp(number(property->fromValue, 0),
                                                             number(property->toValue, 0), p))
                                  .concat(model.transform);
        else if (key == "backgroundColor")
            state.background = lerp(from.background, model.background, p);
    } else if (auto *keyframes = dynamic_cast<const KeyframeAnimation *>(&animation)) {
        const std::string &key = keyframes->keyPath;
        // A path of at least two points takes precedence over the values list for position.
        if (key == "position" && keyframes->path.size() >= 2) {
            auto [i, f] = segmentAt(keyframes->path.size(), keyframes->keyTimes, p);
            state.position = lerp(keyframes->path[i], keyframes->path[i + 1], f);
        } else if (keyframes->values.size() >= 2) {
            auto [i, f] = segmentAt(keyframes->values.size(), keyframes->keyTimes, p);
            const fnd::Value &a = keyframes->values[i], &b = keyframes->values[i + 1];
            if (key == "opacity")
                state.opacity = lerp(number(a, model.opacity), number(b, model.opacity), f);
            else if (key == "transform.rotation" || key == "transform.rotation.z")
                state.transform = AffineTransform::rotation(lerp(number(a, 0), number(b, 0), f))
                                      .concat(model.transform);
            else if (key == "position" && pointOf(a) && pointOf(b))
                state.position = lerp(*pointOf(a), *pointOf(b), f);
        }
    } else if (auto *transition = dynamic_cast<const Transition *>(&animation)) {
        switch (transition->type) {
        case Transition::Type::Fade:
            state.opacity = lerp(from.opacity, model.opacity, p);
            break;
        case Transition::Type::Push:
        case Transition::Type::MoveIn: {
            // The new look comes in from the side the subtype names.
            double w = model.bounds.width(), h = model.bounds.height();
            double dx = 0, dy = 0;
            switch (transition->subtype) {
            case Transition::Subtype::FromRight:
                dx = w;
                break;
            case Transition::Subtype::FromLeft:
                dx = -w;
                break;
            case Transition::Subtype::FromTop:
                dy = -h;
                break;
            case Transition::Subtype::FromBottom:
                dy = h;
                break;
            case Transition::Subtype::None:
                break;
            }
            // The offset shrinks to nothing as p reaches 1: from the right at width 320, p = 0.25
            // leaves 240 to go. It is added to state.position, so a position animation applied
            // earlier still counts.
            state.position = {state.position.x + dx * (1 - p), state.position.y + dy * (1 - p)};
            break;
        }
        case Transition::Type::Reveal:
            break;
        }
    }
}

Layer::~Layer()
{
    // Pending end timers are cancelled and the shared count is put right, but onStop is not called
    // for animations that die with their layer.
    for (auto &[key, running] : animations_) {
        if (running.end)
            running.end->invalidate();
        g_running--;
    }
    // Sublayers may live on through other references, so their pointer to this layer must not be
    // left behind.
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
    // The topmost layer's own transform is left out. With a null ancestor, or one that is not
    // above this layer, the result therefore leads into the topmost layer's bounds coordinates.
    for (const Layer *l = this; l && l != ancestor && l->superlayer_; l = l->superlayer_)
        t = t.concat(l->transformToSuperlayer());
    return t;
}

Rect Layer::frame() const
{
    return transformToSuperlayer().apply(bounds_);
}

// Leaves the bounds origin and the transform alone. With the anchor at 0.5, 0.5, a frame at 10, 20
// of size 100x50 gives position 60, 45; frame() gives the same rectangle back under the identity
// transform.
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
    // Clamped after the removal, because a layer already in this parent has just shortened the
    // list: re-adding one of 3 sublayers asks for index 3 and gets 2.
    index = std::min(index, sublayers_.size());
    layer->superlayer_ = this;
    sublayers_.insert(sublayers_.begin() + static_cast<long>(index), std::move(layer));
}

size_t Layer::indexOf(const Layer *sibling) const
{
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                           [&](const LayerPtr &l) { return l.get() == sibling; });
    // Equals the size of the list when sibling is not in it; the callers test for that.
    return static_cast<size_t>(it - sublayers_.begin());
}

void Layer::insertSublayerBelow(LayerPtr layer, const Layer *sibling)
{
    if (!layer)
        return;
    // Must precede indexOf(), since taking the layer out of this same parent shifts the siblings
    // after it. An unknown sibling puts the layer at the bottom.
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
    // Moving A above C in A, B, C leaves B, C; C is then at 1 and A goes in at 2. An unknown
    // sibling puts the layer on top.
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

// Expects an entry already taken out of animations_. onStop comes last, when the count and timer
// are settled, so it may add a new animation to the layer.
void Layer::stop(Running running, bool finished)
{
    g_running--;
    if (running.end)
        running.end->invalidate();
    if (running.animation->onStop)
        running.animation->onStop(finished);
}

void Layer::addAnimation(std::shared_ptr<Animation> animation, const std::string &key)
{
    // Starts from the state last drawn, if there is one, so an animation that replaces another
    // goes on from what is on screen instead of jumping.
    add(std::move(animation), key, presented_.value_or(modelState()), false);
}

void Layer::addAnimationFrom(std::shared_ptr<Animation> animation, const std::string &key,
                             const LayerState &from)
{
    add(std::move(animation), key, from, true);
}

void Layer::add(std::shared_ptr<Animation> animation, const std::string &key,
                const LayerState &from, bool showsFromInDelay)
{
    if (!animation)
        return;
    // An earlier animation under the same key ends as unfinished, and its onStop runs before the
    // new one is stored.
    removeAnimation(key);
    Running running{animation, nullptr, std::nullopt, 0, from, showsFromInDelay};
    g_running++;
    double active = animation->activeDuration();
    Transaction::noteAnimation(active);
    // An animation without a finite length gets no end timer and stays until it is removed.
    if (std::isfinite(active)) {
        std::weak_ptr<Layer> weak = weak_from_this();
        running.end = fnd::RunLoop::main().performAfter(active, [weak, key, animation] {
            auto self = weak.lock();
            if (!self)
                return;
            auto it = self->animations_.find(key);
            // The key may hold another animation by now, so the timer acts only if its own is
            // still there.
            if (it == self->animations_.end() || it->second.animation != animation)
                return;
            // Taken out before stop(), because onStop may change the map.
            Running done = std::move(it->second);
            self->animations_.erase(it);
            // Ends on the layer now; a window still owes the rest of it.
            double now = fnd::clockNowMs() / 1000.0;
            // The timer follows the clock, but the window may have started late or paused. If a
            // 0.3 s animation counts as shown for 0.2 s, the remaining 0.1 s is kept in finishing_
            // and still drawn, while onStop is told now that it finished.
            if (g_presented && shownSince(done, now) + done.animation->activeDuration() > now) {
                Running rest = done;
                rest.end = nullptr;
                self->finishing_[key] = std::move(rest);
            }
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
    // Also drops the part still owed to the window, so nothing of the animation is drawn after
    // removal.
    finishing_.erase(key);
    auto it = animations_.find(key);
    if (it == animations_.end())
        return;
    Running running = std::move(it->second);
    animations_.erase(it);
    stop(std::move(running), false);
}

void Layer::removeAllAnimations()
{
    finishing_.clear();
    // Moved out first, so that an onStop that adds an animation does not disturb this loop and the
    // new one survives it.
    auto all = std::move(animations_);
    animations_.clear();
    for (auto &[key, running] : all)
        stop(std::move(running), false);
}

} // namespace ui
