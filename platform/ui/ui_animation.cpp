/*
 * Works out how far an animation has come at a given time, and turns changes made to layers into
 * animations from what was on screen. View animations take a snapshot of the layers of all
 * windows, let the changes happen, then compare and add an animation for each property that
 * differs. This can be done in one call with animate, or between beginAnimations and
 * commitAnimations. Open blocks and transactions sit on two separate stacks, where setters act on
 * the innermost entry and do nothing when there is none. Completions are handed to the main run
 * loop and so do not run inside the call that ends the animation.
 */
#include "ui_animation.h"

#include <algorithm>
#include <cmath>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "ui_layer.h"
#include "ui_window.h"

namespace ui
{

// An endless repeat gives infinity, which runLater later recognises. Otherwise a count below 1
// still plays once: a duration of 0.5 that reverses, repeated 3 times after a delay of 0.2, lasts
// 0.2 + 1 * 3 = 3.2 seconds.
double Animation::activeDuration() const
{
    if (std::isinf(repeatCount))
        return repeatCount;
    double once = duration * (autoreverses ? 2 : 1);
    return beginDelay + once * std::max(1.0, repeatCount);
}

// Answers -1 while the delay is still running, so callers must tell that apart from a fraction.
// Time is counted in legs, one forward or backward run each: with a duration of 1 and autoreverse,
// 1.25 seconds in is leg 1, a backward one, and its 0.25 becomes 0.75 before the curve is applied.
double Animation::progress(double elapsed) const
{
    double t = elapsed - beginDelay;
    if (t < 0)
        return -1;
    // Also keeps the division below from dividing by zero.
    if (duration <= 0)
        return 1;
    double legs = std::max(1.0, repeatCount) * (autoreverses ? 2 : 1);
    double leg = t / duration;
    // At the end a reversing animation is back at its start, hence 0. With an endless repeat legs
    // is infinite and this is not reached.
    if (leg >= legs)
        return autoreverses ? 0 : 1;
    double whole = std::floor(leg);
    double fraction = leg - whole;
    if (autoreverses && static_cast<long long>(whole) % 2 == 1)
        fraction = 1 - fraction;
    return timingCurve(timingFunction, fraction);
}

// The control points set first serve any name not listed below. Expects a fraction from 0 to 1.
double timingCurve(const std::string &name, double fraction)
{
    // Cubic Bézier curves from (0, 0) to (1, 1) through two control points.
    double x1 = 0.25, y1 = 0.1, x2 = 0.25, y2 = 1;
    if (name == "linear")
        return fraction;
    if (name == "easeIn")
        x1 = 0.42, y1 = 0, x2 = 1, y2 = 1;
    else if (name == "easeOut")
        x1 = 0, y1 = 0, x2 = 0.58, y2 = 1;
    else if (name == "easeInEaseOut")
        x1 = 0.42, y1 = 0, x2 = 0.58, y2 = 1;
    // One coordinate of the curve. The term for the start point is absent because that point is 0,
    // and the end point is 1; the same formula serves x and y.
    auto at = [](double p1, double p2, double t) {
        return 3 * (1 - t) * (1 - t) * t * p1 + 3 * (1 - t) * t * t * p2 + t * t * t;
    };
    // x grows with t: bisection finds the t of the fraction.
    double lo = 0, hi = 1, t = fraction;
    // Forty halvings narrow t to less than a millionth of a millionth. For easeInEaseOut and a
    // fraction of 0.5 the search settles at t = 0.5, where y is 0.5 too.
    for (int i = 0; i < 40; i++) {
        t = (lo + hi) / 2;
        (at(x1, x2, t) < fraction ? lo : hi) = t;
    }
    return at(y1, y2, t);
}

namespace
{

// The presentation of every layer on screen before a view animation's
// changes, so that what the changes alter animates from what was shown.
struct Before {
    // Weak, since a block may stay open for a while and must not keep alive a layer removed in the
    // meantime; animateChanges skips those that are gone.
    std::weak_ptr<Layer> layer;
    LayerState state;
};

// Takes the presented state and not the model, so a layer caught in the middle of one animation
// starts the next from where it is seen. Parents come before their sublayers.
void collect(const LayerPtr &layer, double now, std::vector<Before> &out)
{
    out.push_back({layer, layer->presentationState(now)});
    for (const LayerPtr &sub : layer->sublayers())
        collect(sub, now, out);
}

std::vector<Before> statesBefore()
{
    // With nothing presented the list stays empty, so animateChanges finds nothing to do and
    // answers false.
    std::vector<Before> out;
    if (!Layer::isPresented())
        return out;
    // The clock is read once, in seconds, so that all layers are captured at the same moment.
    double now = fnd::clockNowMs() / 1000.0;
    for (const auto &window : Window::windows())
        collect(window->layer(), now, out);
    return out;
}

// Animates each property the changes altered from where it was shown;
// false when they altered nothing on screen.
bool animateChanges(const std::vector<Before> &before, const Animation &timing)
{
    bool added = false;
    // The order must match that of changed[] below, as one index serves both. A new property needs
    // an entry in each.
    static const char *const kKeys[] = {"opacity", "position", "bounds", "transform",
                                        "backgroundColor"};
    for (const Before &b : before) {
        auto layer = b.layer.lock();
        if (!layer)
            continue;
        // The model already holds the final values at this point, so the animation runs from the
        // captured state to them. A layer that entered the tree during the changes has no snapshot
        // and simply appears.
        LayerState now = layer->modelState();
        const bool changed[] = {now.opacity != b.state.opacity, now.position != b.state.position,
                                now.bounds != b.state.bounds, now.transform != b.state.transform,
                                now.background != b.state.background};
        for (size_t i = 0; i < std::size(kKeys); i++) {
            if (!changed[i])
                continue;
            auto animation = std::make_shared<PropertyAnimation>(kKeys[i]);
            animation->duration = timing.duration;
            animation->beginDelay = timing.beginDelay;
            animation->repeatCount = timing.repeatCount;
            animation->timingFunction = "easeInEaseOut";
            layer->addAnimationFrom(animation, kKeys[i], b.state);
            added = true;
        }
    }
    return added;
}

// longest is the time the completion waits after commit. It grows through noteAnimation and
// through transactions nested inside this one.
struct TransactionFrame {
    double duration = 0.25;
    bool disableActions = false;
    double longest = 0;
    std::function<void()> completion;
};

std::vector<TransactionFrame> &transactions()
{
    static std::vector<TransactionFrame> stack;
    return stack;
}

// Runs fn after seconds on the main run loop (at its next turn for 0).
void runLater(double seconds, std::function<void()> fn)
{
    if (!fn)
        return;
    // An infinite wait matches neither branch, so the function is dropped: the completion of an
    // endless animation does not run.
    if (seconds > 0 && std::isfinite(seconds))
        fnd::RunLoop::main().performAfter(seconds, std::move(fn));
    else if (seconds <= 0)
        fnd::RunLoop::main().post(std::move(fn));
}

// When a view animation's completion runs. In a window, changes that
// altered nothing on screen have nothing to wait for: it comes at the next
// turn, as a transaction's does; code that holds touches back until then (a
// panel that was not shown, hidden) would otherwise drop them while no
// animation shows. Headless, nothing is drawn and it keeps to the clock.
double completionWait(bool animated, double seconds)
{
    return animated || !Layer::isPresented() ? seconds : 0;
}

// The settings can change until the commit, but the snapshot is fixed when the block begins, which
// is what the final comparison needs.
struct AnimationBlock {
    std::string name;
    double duration = 0.2;
    double delay = 0;
    double repeatCount = 0;
    std::function<void()> didStop;
    std::vector<Before> before;
};

std::vector<AnimationBlock> &animationBlocks()
{
    static std::vector<AnimationBlock> stack;
    return stack;
}

} // namespace

void Transaction::begin()
{
    transactions().emplace_back();
}

void Transaction::commit()
{
    auto &stack = transactions();
    if (stack.empty())
        return;
    // Taken off the stack before anything else, so that back() below is the enclosing transaction.
    TransactionFrame frame = std::move(stack.back());
    stack.pop_back();
    if (!stack.empty())
        stack.back().longest = std::max(stack.back().longest, frame.longest);
    runLater(frame.longest, std::move(frame.completion));
}

void Transaction::setAnimationDuration(double seconds)
{
    if (!transactions().empty())
        transactions().back().duration = seconds;
}

double Transaction::animationDuration()
{
    // Outside a transaction the answer is 0.25, the same value a new TransactionFrame starts with;
    // keep the two equal.
    return transactions().empty() ? 0.25 : transactions().back().duration;
}

void Transaction::setDisableActions(bool disable)
{
    if (!transactions().empty())
        transactions().back().disableActions = disable;
}

bool Transaction::disableActions()
{
    return !transactions().empty() && transactions().back().disableActions;
}

void Transaction::setCompletionBlock(std::function<void()> completion)
{
    if (!transactions().empty())
        transactions().back().completion = std::move(completion);
}

void Transaction::noteAnimation(double activeDuration)
{
    if (!transactions().empty())
        transactions().back().longest = std::max(transactions().back().longest, activeDuration);
}

// The snapshot has to come before the changes and the comparison after them. The completion is
// passed true, and runs even when there were no changes to make.
void ViewAnimation::animate(double duration, double delay, const std::function<void()> &changes,
                            std::function<void(bool finished)> completion)
{
    bool animated = false;
    if (changes) {
        std::vector<Before> before = statesBefore();
        changes();
        // Carries the duration and delay to animateChanges and is not added to a layer, which is
        // why its key is empty.
        PropertyAnimation timing("");
        timing.duration = duration;
        timing.beginDelay = delay;
        animated = animateChanges(before, timing);
    }
    if (completion)
        runLater(completionWait(animated, delay + duration),
                 [completion = std::move(completion)] { completion(true); });
}

// Changes made from here until commitAnimations are animated together. Blocks may nest, each with
// its own snapshot, and commit closes the innermost.
void ViewAnimation::beginAnimations(const std::string &name)
{
    AnimationBlock block;
    block.name = name;
    block.before = statesBefore();
    animationBlocks().push_back(std::move(block));
}

void ViewAnimation::setAnimationDuration(double seconds)
{
    if (!animationBlocks().empty())
        animationBlocks().back().duration = seconds;
}

void ViewAnimation::setAnimationDelay(double seconds)
{
    if (!animationBlocks().empty())
        animationBlocks().back().delay = seconds;
}

void ViewAnimation::setAnimationRepeatCount(double count)
{
    if (!animationBlocks().empty())
        animationBlocks().back().repeatCount = count;
}

void ViewAnimation::setAnimationDidStop(std::function<void()> didStop)
{
    if (!animationBlocks().empty())
        animationBlocks().back().didStop = std::move(didStop);
}

// A commit without a matching begin is ignored.
void ViewAnimation::commitAnimations()
{
    auto &stack = animationBlocks();
    if (stack.empty())
        return;
    AnimationBlock block = std::move(stack.back());
    stack.pop_back();
    PropertyAnimation timing("");
    timing.duration = block.duration;
    timing.beginDelay = block.delay;
    timing.repeatCount = block.repeatCount;
    bool animated = animateChanges(block.before, timing);
    // Matches activeDuration for an animation that does not reverse: a delay of 0.1 and a duration
    // of 0.2 repeated 3 times give 0.7. The default count of 0 still plays once, hence the lower
    // limit of 1.
    double total = block.delay + block.duration * std::max(1.0, block.repeatCount);
    runLater(completionWait(animated, total), std::move(block.didStop));
}

bool ViewAnimation::inAnimationBlock()
{
    return !animationBlocks().empty();
}

} // namespace ui
