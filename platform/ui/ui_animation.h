// Animations change nothing by themselves: the model takes its new value
// at once, and an animation only describes how a window shows the way
// there (the window draws each layer's presentation, the model with its
// running animations applied, at the display's frame rate; headless
// pictures draw the model). What matters to callers is timing: an animation
// stays on its layer for its duration times its repeat count on the
// application clock (the foundation's, virtual in tests), then is removed
// and its stop handler runs. Transactions group changes, and their
// completion runs once every animation added inside them has ended.
#pragma once

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fnd_value.h"
#include "ui_geometry.h"

namespace ui
{

class Animation
{
  public:
    virtual ~Animation() = default;
    virtual const char *className() const = 0;

    double duration = 0.25;
    double beginDelay = 0;
    // 0 or 1: once; kRepeatForever: never ends.
    double repeatCount = 0;
    bool autoreverses = false;
    std::string timingFunction = "default"; // "linear", "easeIn", "easeOut", "easeInEaseOut"
    // Called with true when the animation ran its course, false when it was
    // removed or replaced before.
    std::function<void(bool finished)> onStop;

    static constexpr double kRepeatForever = std::numeric_limits<double>::infinity();
    // The time the animation stays on its layer; infinity for ever.
    double activeDuration() const;
    // How far along its way the animation is, elapsed seconds after it was
    // added, through its timing curve, repeats and reversals: 0 to 1; -1
    // before its delay has passed.
    double progress(double elapsed) const;
};

// A timing curve by name ("linear", "easeIn", "easeOut", "easeInEaseOut",
// "default") at a fraction of the time from 0 to 1.
double timingCurve(const std::string &name, double fraction);

// A property going from one value to another ("opacity", "position", ...).
class PropertyAnimation : public Animation
{
  public:
    explicit PropertyAnimation(std::string keyPath) : keyPath(std::move(keyPath)) {}
    const char *className() const override { return "CABasicAnimation"; }
    std::string keyPath;
    fnd::Value fromValue;
    fnd::Value toValue;
};

// A property through several values, or a position along a path of points.
class KeyframeAnimation : public Animation
{
  public:
    explicit KeyframeAnimation(std::string keyPath) : keyPath(std::move(keyPath)) {}
    const char *className() const override { return "CAKeyframeAnimation"; }
    std::string keyPath;
    std::vector<fnd::Value> values;
    std::vector<Point> path;
    std::vector<double> keyTimes;
};

// How a layer's new look replaces its old one.
class Transition : public Animation
{
  public:
    enum class Type { Fade, Push, MoveIn, Reveal };
    enum class Subtype { None, FromRight, FromLeft, FromTop, FromBottom };
    explicit Transition(Type type = Type::Fade, Subtype subtype = Subtype::None)
        : type(type), subtype(subtype)
    {
    }
    const char *className() const override { return "CATransition"; }
    Type type;
    Subtype subtype;
};

// A group of changes. Transactions nest; settings apply to the innermost.
class Transaction
{
  public:
    static void begin();
    // Ends the innermost transaction; its completion runs on the main run
    // loop once the animations added inside it have ended (at the next turn
    // when there were none).
    static void commit();
    static void setAnimationDuration(double seconds);
    static double animationDuration();
    static void setDisableActions(bool disable);
    static bool disableActions();
    static void setCompletionBlock(std::function<void()> completion);

    // For layers: an animation of activeDuration seconds was added.
    static void noteAnimation(double activeDuration);
};

// The old-style and block-style view animations share this: the changes
// run at once, the completion after delay + duration on the main run loop.
struct ViewAnimation {
    // Runs changes now and schedules completion(true).
    static void animate(double duration, double delay, const std::function<void()> &changes,
                        std::function<void(bool finished)> completion);

    // beginAnimations ... commitAnimations: settings collected in between.
    static void beginAnimations(const std::string &name);
    static void setAnimationDuration(double seconds);
    static void setAnimationDelay(double seconds);
    static void setAnimationRepeatCount(double count);
    static void setAnimationDidStop(std::function<void()> didStop);
    static void commitAnimations();
    // True between beginAnimations and commitAnimations.
    static bool inAnimationBlock();
};

} // namespace ui
