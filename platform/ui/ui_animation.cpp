#include "ui_animation.h"

#include <algorithm>
#include <cmath>

#include "fnd_run_loop.h"

namespace ui
{

double Animation::activeDuration() const
{
    if (std::isinf(repeatCount))
        return repeatCount;
    double once = duration * (autoreverses ? 2 : 1);
    return beginDelay + once * std::max(1.0, repeatCount);
}

namespace
{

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
    if (seconds > 0 && std::isfinite(seconds))
        fnd::RunLoop::main().performAfter(seconds, std::move(fn));
    else if (seconds <= 0)
        fnd::RunLoop::main().post(std::move(fn));
}

struct AnimationBlock {
    std::string name;
    double duration = 0.2;
    double delay = 0;
    double repeatCount = 0;
    std::function<void()> didStop;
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

void ViewAnimation::animate(double duration, double delay, const std::function<void()> &changes,
                            std::function<void(bool finished)> completion)
{
    if (changes)
        changes();
    if (completion)
        runLater(delay + duration, [completion = std::move(completion)] { completion(true); });
}

void ViewAnimation::beginAnimations(const std::string &name)
{
    AnimationBlock block;
    block.name = name;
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

void ViewAnimation::commitAnimations()
{
    auto &stack = animationBlocks();
    if (stack.empty())
        return;
    AnimationBlock block = std::move(stack.back());
    stack.pop_back();
    double total = block.delay + block.duration * std::max(1.0, block.repeatCount);
    runLater(total, std::move(block.didStop));
}

bool ViewAnimation::inAnimationBlock()
{
    return !animationBlocks().empty();
}

} // namespace ui
