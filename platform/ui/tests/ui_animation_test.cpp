// Animations change the model at once; their completions and removals run
// on the application clock. Layout builders make, wire and wake views.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_builder.h"
#include "ui_button.h"
#include "ui_driver.h"
#include "ui_layer.h"
#include "ui_test_support.h"

using namespace ui;

namespace
{

class AnimationTest : public uitest::UiTest
{
  protected:
    // Moves the main run loop forward by whole milliseconds, so a test decides exactly which
    // timers are due. The cast drops fractions: 0.0005 would advance nothing.
    void wait(double seconds)
    {
        fnd::RunLoop::main().advance(static_cast<int64_t>(seconds * 1000));
    }
};

} // namespace

TEST_F(AnimationTest, ViewAnimationsChangeAtOnceAndCompleteOnTheClock)
{
    auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
    std::vector<bool> done;
    View::animate(
        0.3,
        [&] {
            view->setFrame(Rect(50, 50, 10, 10));
            view->setAlpha(0);
        },
        [&](bool finished) { done.push_back(finished); });
    // The model holds the final values as soon as animate returns, before any time has passed.
    EXPECT_EQ(view->frame(), Rect(50, 50, 10, 10));
    EXPECT_EQ(view->alpha(), 0);
    // One millisecond short of the 0.3 s, so a completion that comes early shows; the next wait
    // reaches the end exactly.
    wait(0.299);
    EXPECT_TRUE(done.empty());
    wait(0.001);
    EXPECT_EQ(done, (std::vector<bool>{true}));

    // The old style: begin, settings, commit; did-stop after delay + duration.
    int stopped = 0;
    ViewAnimation::beginAnimations("move");
    ViewAnimation::setAnimationDuration(0.5);
    ViewAnimation::setAnimationDelay(0.25);
    ViewAnimation::setAnimationDidStop([&] { stopped++; });
    // Changed between begin and commit, so it belongs to the animation, yet reads back as the new
    // value at once.
    view->setCenter({0, 0});
    EXPECT_TRUE(ViewAnimation::inAnimationBlock());
    ViewAnimation::commitAnimations();
    EXPECT_FALSE(ViewAnimation::inAnimationBlock());
    EXPECT_EQ(view->center(), (Point{0, 0}));
    // The callback is due at 0.25 + 0.5 = 0.75 s. At 0.7 s the duration alone is over, which shows
    // that the delay counts too; 0.05 s more reaches it.
    wait(0.7);
    EXPECT_EQ(stopped, 0);
    wait(0.05);
    EXPECT_EQ(stopped, 1);
}

TEST_F(AnimationTest, LayerAnimationsByKeyEndReplaceAndRepeat)
{
    auto layer = std::make_shared<Layer>();
    std::vector<std::string> stops;
    auto fade = std::make_shared<Transition>(Transition::Type::Fade);
    fade->duration = 0.3;
    // The flag tells an animation that ran out from one that was stopped; each of the three logs
    // its name with "done" or "cut" accordingly.
    fade->onStop = [&](bool finished) { stops.push_back(finished ? "fade:done" : "fade:cut"); };
    layer->addAnimation(fade, "fade");
    EXPECT_EQ(layer->animationForKey("fade"), fade);

    auto spin = std::make_shared<PropertyAnimation>("transform.rotation");
    spin->duration = 1;
    spin->repeatCount = Animation::kRepeatForever;
    spin->onStop = [&](bool finished) { stops.push_back(finished ? "spin:done" : "spin:cut"); };
    layer->addAnimation(spin, "spin");

    auto path = std::make_shared<KeyframeAnimation>("position");
    path->path = {{0, 0}, {10, 0}, {10, 10}};
    path->duration = 0.2;
    path->repeatCount = 3;
    path->onStop = [&](bool finished) { stops.push_back(finished ? "path:done" : "path:cut"); };
    layer->addAnimation(path, "path");

    // At 0.3 s the fade is over while the path has finished only one of its three rounds and the
    // spin has no end, so one entry is expected.
    wait(0.3);
    EXPECT_EQ(stops, (std::vector<std::string>{"fade:done"}));
    // A finished animation also gives up its key.
    EXPECT_FALSE(layer->animationForKey("fade"));
    wait(0.3);
    EXPECT_EQ(stops.back(), "path:done"); // three times 0.2 s
    wait(100);
    EXPECT_TRUE(layer->animationForKey("spin")); // for ever

    // Adding under a key that is in use stops the one there.
    auto push =
        std::make_shared<Transition>(Transition::Type::Push, Transition::Subtype::FromRight);
    // The new one is a transition and the old one a property animation; the shared key alone
    // decides the replacement, and the old one's callback comes without the clock moving.
    layer->addAnimation(push, "spin");
    EXPECT_EQ(stops.back(), "spin:cut");
    layer->removeAllAnimations();
    EXPECT_TRUE(layer->animationKeys().empty());
}

TEST_F(AnimationTest, TransactionCompletesAfterItsLongestAnimation)
{
    auto layer = std::make_shared<Layer>();
    int completions = 0;
    Transaction::begin();
    // Differs from both animations' own durations, so that the moment of completion shows which
    // one counts.
    Transaction::setAnimationDuration(0.4);
    Transaction::setDisableActions(true);
    EXPECT_TRUE(Transaction::disableActions());
    EXPECT_EQ(Transaction::animationDuration(), 0.4);
    Transaction::setCompletionBlock([&] { completions++; });
    auto a = std::make_shared<PropertyAnimation>("opacity");
    a->duration = 0.5;
    auto b = std::make_shared<Transition>(Transition::Type::MoveIn, Transition::Subtype::FromTop);
    b->duration = 0.2;
    layer->addAnimation(a, "a");
    layer->addAnimation(b, "b");
    layer->setOpacity(0.5);
    Transaction::commit();
    EXPECT_EQ(layer->opacity(), 0.5);
    // By 0.499 s the shorter animation (0.2) and the transaction's own duration (0.4) have both
    // passed; the completion still waits for the 0.5 s of the longer one.
    wait(0.499);
    EXPECT_EQ(completions, 0);
    wait(0.001);
    EXPECT_EQ(completions, 1);

    // Without animations the completion comes at the next turn.
    Transaction::begin();
    Transaction::setCompletionBlock([&] { completions++; });
    Transaction::commit();
    EXPECT_EQ(completions, 1);
    // Runs what is already due without advancing the clock. The check before it shows that commit
    // itself doesn't call the block.
    fnd::RunLoop::main().runPending();
    EXPECT_EQ(completions, 2);
}

namespace
{

// Counts its wake calls instead of noting a flag, so a view woken twice would fail the test.
class Panel : public View
{
  public:
    using View::View;
    const char *className() const override { return "TestPanel"; }
    void awakeFromBuilder() override { awoken++; }
    int awoken = 0;
};

class Owner : public fnd::Object
{
  public:
    Owner()
    {
        // The button below finds this handler by its string, so the name here and the one given to
        // addTarget must match to the colon.
        addMethod("closeTapped:", [this](const fnd::Value &) -> std::optional<fnd::Value> {
            closes++;
            return std::nullopt;
        });
    }
    std::shared_ptr<Panel> panel;  // outlet
    std::shared_ptr<Button> close; // outlet
    int closes = 0;
};

} // namespace

TEST_F(AnimationTest, BuildersMakeWireAndWakeTheirViews)
{
    // The builder gets the owner as a plain object. The cast inside lets it wire outlets and the
    // tap for an Owner, and still build the views for any other.
    LayoutBuilders::registerBuilder("TestPanel", [](const std::shared_ptr<fnd::Object> &owner) {
        auto panel = std::make_shared<Panel>(Rect(0, 0, 200, 100));
        auto inner = std::make_shared<Panel>(Rect(0, 0, 10, 10));
        panel->addSubview(inner);
        auto close = std::make_shared<Button>(ButtonType::Custom, Rect(150, 0, 50, 50));
        panel->addSubview(close);
        if (auto o = std::dynamic_pointer_cast<Owner>(owner)) {
            o->panel = panel;
            o->close = close;
            close->addTarget(o, "closeTapped:", ControlEventTouchUpInside);
        }
        // Only the top view is returned; the inner panel and the button are reached through it.
        return LayoutBuilders::Objects{panel};
    });
    auto owner = std::make_shared<Owner>();
    auto objects = LayoutBuilders::load("TestPanel", owner);
    ASSERT_EQ(objects.size(), 1u);
    ASSERT_TRUE(owner->panel);
    EXPECT_EQ(objects[0], owner->panel);
    // Exactly one call, although the panel is both returned by the builder and stored as an
    // outlet.
    EXPECT_EQ(owner->panel->awoken, 1);
    // The inner panel was added first, so it is subview 0, and the unchecked cast relies on that.
    // Its count shows that waking goes down into the subviews.
    EXPECT_EQ(std::static_pointer_cast<Panel>(owner->panel->subviews()[0])->awoken, 1);
    Driver driver(owner->panel);
    driver.tap(*owner->close);
    EXPECT_EQ(owner->closes, 1);

    ::testing::internal::CaptureStderr();
    // An unknown name gives an empty result and a message on stderr that names the layout, rather
    // than an exception.
    EXPECT_TRUE(LayoutBuilders::load("NoSuchLayout", owner).empty());
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("NoSuchLayout"), std::string::npos);
    // Registrations outlive the views and the owner, so the test takes its own back to keep it
    // from later tests.
    LayoutBuilders::unregisterBuilder("TestPanel");
    EXPECT_FALSE(LayoutBuilders::hasBuilder("TestPanel"));
}
