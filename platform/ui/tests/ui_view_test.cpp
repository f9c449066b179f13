// The view tree: order kept in step with the layers, tag lookup,
// coordinate conversion, hit-testing, autoresizing, layout hooks, exact
// class names and the text dump.
#include <gtest/gtest.h>

#include "ui_button.h"
#include "ui_dump.h"
#include "ui_label.h"
#include "ui_test_support.h"

using namespace ui;

namespace
{

// The tag is what the tests below compare, so a view whose order or hit result is checked is given
// a tag of its own. Zero is the default and marks views that are told apart by pointer or frame
// instead.
ViewPtr view(double x, double y, double w, double h, int tag = 0)
{
    auto v = std::make_shared<View>(Rect(x, y, w, h));
    v->setTag(tag);
    return v;
}

// Reads the order back to front: the first tag belongs to the rearmost subview, the last to the
// one drawn on top.
std::vector<int> tagsOf(const View &parent)
{
    std::vector<int> tags;
    for (const auto &v : parent.subviews())
        tags.push_back(v->tag());
    return tags;
}

// The layer order must always be the subview order.
void expectLayersFollowViews(const View &parent)
{
    // The sizes are asserted before the loop because the loop indexes both lists by the view
    // count; a shorter layer list would be read past its end. A failed ASSERT returns from this
    // helper, not from the test that called it.
    ASSERT_EQ(parent.layer()->sublayers().size(), parent.subviews().size());
    for (size_t i = 0; i < parent.subviews().size(); i++)
        EXPECT_EQ(parent.layer()->sublayers()[i], parent.subviews()[i]->layer()) << i;
}

} // namespace

// One tree goes through the reordering calls in turn, and each expected order starts from the one
// before it, so a step inserted here shifts the expectations that follow. Tags 1, 2 and 3 stand
// for a, b and c.
TEST(UiView, SubviewOrderAndLayersStayInStep)
{
    auto root = view(0, 0, 100, 100);
    auto a = view(0, 0, 1, 1, 1), b = view(0, 0, 1, 1, 2), c = view(0, 0, 1, 1, 3);
    root->addSubview(a);
    root->addSubview(b);
    root->insertSubview(c, 0);
    EXPECT_EQ(tagsOf(*root), (std::vector<int>{3, 1, 2}));
    root->bringSubviewToFront(c.get());
    EXPECT_EQ(tagsOf(*root), (std::vector<int>{1, 2, 3}));
    root->sendSubviewToBack(b.get());
    EXPECT_EQ(tagsOf(*root), (std::vector<int>{2, 1, 3}));
    // b is already a subview here, so this is a move: it leaves the back of {2, 1, 3} and lands
    // just after c, giving {1, 3, 2}. It must not appear twice.
    root->insertSubviewAbove(b, c.get());
    EXPECT_EQ(tagsOf(*root), (std::vector<int>{1, 3, 2}));
    root->insertSubviewBelow(b, a.get());
    EXPECT_EQ(tagsOf(*root), (std::vector<int>{2, 1, 3}));
    // Indices 0 and 2 swap tags 2 and 3 while the middle view keeps its place: {2, 1, 3} becomes
    // {3, 1, 2}.
    root->exchangeSubviews(0, 2);
    EXPECT_EQ(tagsOf(*root), (std::vector<int>{3, 1, 2}));
    expectLayersFollowViews(*root);

    // Moving a view to another parent takes it from the first.
    auto other = view(0, 0, 10, 10);
    other->addSubview(a);
    EXPECT_EQ(tagsOf(*root), (std::vector<int>{3, 2}));
    EXPECT_EQ(a->superview(), other);
    a->removeFromSuperview();
    EXPECT_FALSE(a->superview());
    EXPECT_TRUE(other->subviews().empty());
    expectLayersFollowViews(*root);
    // A view never becomes its own ancestor's subview.
    c->addSubview(root);
    // c is still a subview of root, so accepting root into c would close a loop in the tree. The
    // call is ignored without an error, and root stays without a superview.
    EXPECT_FALSE(root->superview());
}

TEST(UiView, TagLookupIsRecursiveAndSelfFirst)
{
    auto root = view(0, 0, 100, 100, 7);
    auto child = view(0, 0, 10, 10, 1);
    auto grandchild = view(0, 0, 5, 5, 2);
    child->addSubview(grandchild);
    root->addSubview(child);
    // The match lies two levels down, which a search of the direct subviews alone would miss.
    EXPECT_EQ(root->viewWithTag(2), grandchild);
    EXPECT_EQ(root->viewWithTag(7), root);
    // An unknown tag gives a null pointer, not the root or the nearest view.
    EXPECT_FALSE(root->viewWithTag(9));
}

TEST(UiView, FrameBoundsCenterAndConversion)
{
    auto root = view(0, 0, 200, 200);
    auto panel = view(50, 40, 100, 100);
    auto inner = view(10, 20, 30, 30);
    panel->addSubview(inner);
    root->addSubview(panel);
    // The centre is in the parent's coordinates: 50 + 100 / 2 = 100 and 40 + 100 / 2 = 90.
    EXPECT_EQ(panel->center(), (Point{100, 90}));
    // Converting to null climbs to the top of the tree, adding each origin on the way: 10 + 50 =
    // 60 and 20 + 40 = 60. The root lies at (0, 0), so asking for the root gives the same numbers.
    EXPECT_EQ(inner->convertPointToView({0, 0}, nullptr), (Point{60, 60}));
    EXPECT_EQ(inner->convertPointFromView({60, 60}, root.get()), (Point{0, 0}));
    // Going up to the panel stops one level earlier, so the inner view's own origin is added and
    // the panel's is not.
    EXPECT_EQ(inner->convertRectToView(Rect(0, 0, 5, 5), panel.get()), Rect(10, 20, 5, 5));

    // Scrolling the panel's bounds moves what it holds.
    panel->setBounds(Rect(0, 10, 100, 100));
    // The bounds origin is subtracted from what the panel holds: y is 20 - 10 + 40 = 50. The
    // panel's own frame has not moved.
    EXPECT_EQ(inner->convertPointToView({0, 0}, nullptr), (Point{60, 50}));
    // A transform leaves the centre and bounds, and changes the frame.
    panel->setTransform(AffineTransform::scale(2, 2));
    EXPECT_EQ(panel->center(), (Point{100, 90}));
    EXPECT_EQ(panel->bounds().size, (Size{100, 100}));
    // The scale works about the centre: a 100 by 100 panel becomes 200 by 200 around (100, 90), so
    // its origin is (100 - 100, 90 - 100) = (0, -10).
    EXPECT_EQ(panel->frame(), Rect(0, -10, 200, 200));
}

// Which view a point at (x, y) of the root reaches.
TEST(UiView, HitTestingTable)
{
    // The views stand side by side in 50 point columns, each with one reason to be hit or passed
    // over. A point that a column refuses falls through to the root, tag 1, as the root itself
    // contains it.
    auto root = view(0, 0, 300, 100, 1);
    auto visible = view(0, 0, 50, 50, 10);
    auto hidden = view(50, 0, 50, 50, 20);
    hidden->setHidden(true);
    auto noTouch = view(100, 0, 50, 50, 30);
    noTouch->setUserInteractionEnabled(false);
    auto faint = view(150, 0, 50, 50, 40);
    // The two faint views sit on either side of the limit: an alpha of 0.009 takes no touches,
    // while exactly 0.01 still does.
    faint->setAlpha(0.009);
    auto justVisible = view(200, 0, 50, 50, 50);
    justVisible->setAlpha(0.01);
    auto clipParent = view(250, 0, 20, 20, 60);
    clipParent->addSubview(view(10, 10, 30, 30, 61)); // reaches beyond its parent
    auto front = view(20, 20, 20, 20, 11);            // above `visible`
    for (auto &v : {visible, hidden, noTouch, faint, justVisible, clipParent, front})
        root->addSubview(v);
    // The child accepts touches itself, yet (102, 2) must reach the root: a view that takes no
    // touches shuts out its whole subtree.
    noTouch->addSubview(view(0, 0, 10, 10, 31)); // a child of a view that takes no touches

    struct Case {
        double x, y;
        int tag; // 0: nothing
    } cases[] = {
        {5, 5, 10},   {25, 25, 11},  {55, 5, 1},   {105, 5, 1}, {102, 2, 1},  {155, 5, 1},
        {205, 5, 50}, {265, 15, 61}, {265, 25, 1}, {400, 5, 0}, {299, 99, 1}, {300, 50, 0},
    };
    // Some points worth tracing: (265, 15) lies in both the parent, x 250 to 270 and y 0 to 20,
    // and its child, so it gives 61. (265, 25) is inside the child but below the parent, so the
    // child is not asked and the root answers. (299, 99) is still in the root, whereas (300, 50)
    // is on the right edge, which does not belong to it.
    for (const Case &c : cases) {
        ViewPtr hit = root->hitTest({c.x, c.y}, nullptr);
        EXPECT_EQ(hit ? hit->tag() : 0, c.tag) << "at " << c.x << "," << c.y;
    }
}

TEST(UiView, AutoresizingFollowsTheMask)
{
    auto root = view(0, 0, 100, 100);
    auto stretchy = view(10, 10, 80, 20);
    stretchy->setAutoresizingMask(AutoresizingFlexibleWidth);
    auto pinnedRight = view(70, 50, 20, 20);
    pinnedRight->setAutoresizingMask(AutoresizingFlexibleLeftMargin |
                                     AutoresizingFlexibleBottomMargin);
    auto fixed = view(5, 5, 5, 5);
    auto shared = view(25, 0, 50, 10);
    shared->setAutoresizingMask(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin);
    for (auto &v : {stretchy, pinnedRight, fixed, shared})
        root->addSubview(v);
    // The root grows by 100 across and 50 down, and each subview hands that growth to the parts
    // its mask names. The stretchy view's width goes from 80 to 180; the pinned view's left margin
    // goes from 70 to 170, while its bottom margin takes the extra height and leaves y at 50.
    root->setFrame(Rect(0, 0, 200, 150));
    EXPECT_EQ(stretchy->frame(), Rect(10, 10, 180, 20));
    EXPECT_EQ(pinnedRight->frame(), Rect(170, 50, 20, 20));
    EXPECT_EQ(fixed->frame(), Rect(5, 5, 5, 5));
    // Both margins were 25 and each takes half of the 100, so x becomes 25 + 50 = 75 and the width
    // stays 50.
    EXPECT_EQ(shared->frame(), Rect(75, 0, 50, 10)); // margins share the growth
    root->setAutoresizesSubviews(false);
    root->setFrame(Rect(0, 0, 100, 100));
    // With autoresizing switched off, shrinking the root leaves the width at 180.
    EXPECT_EQ(stretchy->frame(), Rect(10, 10, 180, 20));
}

namespace
{

// Counts the layout passes, and answers a fixed 42 by 24 whatever size it is offered, so that a
// frame with those numbers can have come from nowhere but sizeThatFits.
class CountingView : public View
{
  public:
    using View::View;
    const char *className() const override { return "CountingView"; }
    void layoutSubviews() override { layouts++; }
    Size sizeThatFits(Size) const override { return {42, 24}; }
    int layouts = 0;
};

} // namespace

TEST(UiView, LayoutAndSizeToFitHooks)
{
    auto v = std::make_shared<CountingView>(Rect(0, 0, 10, 10));
    // A new view starts out needing layout, so the first call runs it; the second finds nothing
    // pending.
    v->layoutIfNeeded();
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 1);
    v->setFrame(Rect(0, 0, 20, 20)); // a new size asks for layout
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 2);
    v->setFrame(Rect(5, 5, 20, 20)); // a move does not
    v->layoutIfNeeded();
    EXPECT_EQ(v->layouts, 2);
    v->sizeToFit();
    // sizeToFit takes its size from the override and keeps the origin at (5, 5).
    EXPECT_EQ(v->frame(), Rect(5, 5, 42, 24));
}

TEST(UiView, ExactClassNamesAndLabelCopies)
{
    EXPECT_STREQ(View().className(), "UIView");
    EXPECT_STREQ(Label().className(), "UILabel");
    EXPECT_STREQ(Button().className(), "UIButton");
    EXPECT_STREQ(CountingView().className(), "CountingView");
    EXPECT_STREQ(View().layer()->className(), "CALayer");

    auto label = std::make_shared<Label>(Rect(1, 2, 30, 40));
    label->setText("原文");
    label->setFont(Font::boldSystemFont(13));
    label->setTextColor(Color::redColor());
    label->setNumberOfLines(2);
    label->setTag(4);
    auto copy = label->copy();
    // Compares the pointers: the copy is a second object, and the checks below compare its
    // contents.
    EXPECT_NE(copy, label);
    EXPECT_EQ(copy->frame(), label->frame());
    EXPECT_EQ(copy->text(), "原文");
    EXPECT_EQ(copy->font(), label->font());
    EXPECT_EQ(copy->textColor(), Color::redColor());
    EXPECT_EQ(copy->numberOfLines(), 2);
    EXPECT_EQ(copy->tag(), 4);
    EXPECT_FALSE(copy->superview());
}

// The expected text fixes the whole format: two spaces of indent per level, subviews in order
// below their parent, fractions kept as in 30.5, and the hidden mark written just when it applies.
TEST(UiView, TextDumpShowsClassFrameStateTextAndImage)
{
    auto root = view(0, 0, 320, 200);
    auto label = std::make_shared<Label>(Rect(10, 20, 100, 30.5));
    label->setText("你好");
    label->setTag(3);
    root->addSubview(label);
    auto faded = view(0, 100, 50, 50, 5);
    faded->setAlpha(0.5);
    faded->setHidden(true);
    root->addSubview(faded);
    auto image = Image::withColor(Color::redColor(), {4, 4});
    image->setName("dot");
    auto button = std::make_shared<Button>(ButtonType::Custom, Rect(200, 0, 40, 40));
    button->setImage(image);
    root->addSubview(button);
    root->layoutIfNeeded();
    // The 4 by 4 image is centred in the 40 by 40 button, (40 - 4) / 2 = 18. Its name shows twice,
    // on the button and on the image view inside it.
    EXPECT_EQ(dumpViewTree(*root), "UIView (0,0,320,200) alpha=1 tag=0\n"
                                   "  UILabel (10,20,100,30.5) alpha=1 tag=3 text=\"你好\"\n"
                                   "  UIView (0,100,50,50) alpha=0.5 tag=5 hidden\n"
                                   "  UIButton (200,0,40,40) alpha=1 tag=0 image=\"dot\"\n"
                                   "    UIImageView (18,18,4,4) alpha=1 tag=0 image=\"dot\"\n");
}

namespace
{

class GlLayer : public Layer
{
  public:
    const char *className() const override { return "CAEAGLLayer"; }
};

// Hands its own layer to the View constructor, so the view has that layer from the start and does
// not have one swapped in later.
class VideoView : public View
{
  public:
    explicit VideoView(const Rect &frame) : View(frame, std::make_shared<GlLayer>()) {}
    const char *className() const override { return "videoView"; }
};

} // namespace

TEST(UiView, AViewCanHaveALayerOfItsOwnClass)
{
    auto video = std::make_shared<VideoView>(Rect(0, 0, 64, 48));
    EXPECT_STREQ(video->layer()->className(), "CAEAGLLayer");
    EXPECT_TRUE(video->layer()->delegate()); // the view draws it
    EXPECT_EQ(video->frame(), Rect(0, 0, 64, 48));
    auto root = view(0, 0, 100, 100);
    root->addSubview(video);
    // The tree must use the very layer the view was built with, so the parent's sublayer is
    // compared by pointer.
    EXPECT_EQ(root->layer()->sublayers().front(), video->layer());
}
