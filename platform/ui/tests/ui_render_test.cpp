// The renderer, by pixels one can name: clipping, opacity, rounded corners,
// shadows, hidden views, transforms, content modes, draw hooks and text.
// The last test writes a sample screen with Chinese text as a PNG file in
// the build tree for a person to look at.
#include <gtest/gtest.h>

#include <cmath>

#include "ui_button.h"
#include "ui_graphics.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_renderer.h"
#include "ui_search_bar.h"
#include "ui_simple_controls.h"
#include "ui_test_support.h"

using namespace ui;
using uitest::PixelIs;

namespace
{

// The frame is in the coordinates of the view it will be added to, so nested frames add up: a
// child at 10 inside a parent at 10 starts at 20 in the picture.
ViewPtr makeView(const Rect &frame, const Color &background)
{
    auto v = std::make_shared<View>(frame);
    v->setBackgroundColor(background);
    return v;
}

class RenderTest : public uitest::UiTest
{
  protected:
    // A fresh opaque black canvas for each test, since gtest builds a new fixture every time.
    // Pixels that no other view paints read as black; tests that need transparency or a visible
    // black shadow change the background first.
    ViewPtr root = makeView(Rect(0, 0, 100, 60), Color::black());
};

} // namespace

TEST_F(RenderTest, AClippingParentCutsItsChild)
{
    auto parent = makeView(Rect(10, 10, 20, 20), Color::clear());
    parent->setClipsToBounds(true);
    // The parent covers 10 to 30 in the root and the child 20 to 50. Pixel (25, 25) lies in both,
    // while (35, 35) lies in the child alone, so it tells whether the cut took place.
    parent->addSubview(makeView(Rect(10, 10, 30, 30), Color::redColor()));
    root->addSubview(parent);
    ImagePtr out = renderView(*root);
    EXPECT_TRUE(PixelIs(*out, 25, 25, Color::redColor()));
    EXPECT_TRUE(PixelIs(*out, 35, 35, Color::black()));
    // Without clipping the child shows beyond its parent.
    parent->setClipsToBounds(false);
    EXPECT_TRUE(PixelIs(*renderView(*root), 35, 35, Color::redColor()));
}

TEST_F(RenderTest, HalfWhiteOverBlackIsMidGrey)
{
    auto white = makeView(Rect(0, 0, 50, 50), Color::whiteColor());
    // Half opacity is reached by two routes, the view's alpha here and the colour's own alpha
    // below. Both must blend to 1 * 0.5 + 0 * 0.5 = 0.5 over the black root.
    white->setAlpha(0.5);
    root->addSubview(white);
    auto translucent = makeView(Rect(50, 0, 50, 50), Color::white(1, 0.5));
    root->addSubview(translucent);
    ImagePtr out = renderView(*root);
    EXPECT_TRUE(PixelIs(*out, 25, 25, Color::white(0.5)));
    EXPECT_TRUE(PixelIs(*out, 75, 25, Color::white(0.5)));
}

TEST_F(RenderTest, RoundedCornersAreTransparent)
{
    // With the black root left in place, a cut corner would read as opaque black and its
    // transparency could not be checked.
    root->setBackgroundColor(Color::clear());
    auto card = makeView(Rect(0, 0, 40, 40), Color::redColor());
    card->layer()->setCornerRadius(10);
    card->setClipsToBounds(true);
    card->addSubview(makeView(Rect(0, 0, 40, 40), Color::blueColor())); // clipped to the corners
    root->addSubview(card);
    ImagePtr out = renderView(*root);
    // The centre of this pixel is 9.5 points from the corner circle's centre (10, 10) on both
    // axes, about 13.4 in all, which is beyond the radius of 10. Pixel (39, 39) mirrors it at the
    // opposite corner.
    EXPECT_TRUE(PixelIs(*out, 0, 0, Color::clear()));
    EXPECT_TRUE(PixelIs(*out, 39, 39, Color::clear()));
    EXPECT_TRUE(PixelIs(*out, 20, 20, Color::blueColor()));
    // The straight part of the top edge runs from x = 10 to 30, so rounding must leave this pixel
    // fully covered.
    EXPECT_TRUE(PixelIs(*out, 20, 0, Color::blueColor()));
}

TEST_F(RenderTest, AShadowFallsAtItsOffset)
{
    // Red ground makes the black shadow measurable: the red channel is 1 where there is no shadow
    // and falls toward 0 as the shadow gets denser.
    root->setBackgroundColor(Color::redColor());
    auto box = makeView(Rect(10, 10, 10, 10), Color::whiteColor());
    box->layer()->setShadowOpacity(1);
    box->layer()->setShadowColor(Color::black());
    box->layer()->setShadowOffset({5, 5});
    // Zero radius gives a hard edge, so exact colours can be compared. The box covers 10 to 20 and
    // its shadow 15 to 25, which leaves (22, 22) in the shadow alone.
    box->layer()->setShadowRadius(0);
    root->addSubview(box);
    ImagePtr out = renderView(*root);
    EXPECT_TRUE(PixelIs(*out, 12, 12, Color::whiteColor()));
    EXPECT_TRUE(PixelIs(*out, 22, 22, Color::black()));
    EXPECT_TRUE(PixelIs(*out, 8, 8, Color::redColor()));
    EXPECT_TRUE(PixelIs(*out, 22, 12, Color::redColor())); // right of the box, above the shadow

    // A blurred shadow is dark inside, fades across its edge and reaches
    // a little beyond it.
    box->layer()->setShadowRadius(4);
    out = renderView(*root);
    EXPECT_TRUE(PixelIs(*out, 12, 12, Color::whiteColor()));
    // Four points inside the shadow's far corner at (25, 25), so the blur has lightened it only a
    // little.
    EXPECT_LT(out->pixelAt(21, 21).red, 0.2);
    // Both pixels lie just past the unblurred edge at x = 25, halfway down the shadow's height of
    // 15 to 25. The bounds are loose on purpose: they ask for a fade that weakens with distance,
    // not for one exact blur curve.
    double edge = out->pixelAt(25, 20).red, beyond = out->pixelAt(27, 20).red;
    EXPECT_GT(edge, 0.3);
    EXPECT_LT(edge, 0.8);
    EXPECT_LT(beyond, 0.99);
    EXPECT_GT(beyond, edge);
    EXPECT_TRUE(PixelIs(*out, 40, 40, Color::redColor()));
}

// A blurred shadow is kept from one drawing to the next while its layer
// draws the same shape, and follows the shape once it changes: a part that
// grows out of the layer casts its shadow too.
TEST_F(RenderTest, ABlurredShadowFollowsItsLayersNewShape)
{
    root->setBackgroundColor(Color::redColor());
    auto box = makeView(Rect(10, 10, 10, 10), Color::whiteColor());
    box->layer()->setShadowOpacity(1);
    box->layer()->setShadowColor(Color::black());
    box->layer()->setShadowRadius(4);
    root->addSubview(box);
    ImagePtr out = renderView(*root);
    // This spot is well clear of the first shadow. The part added later will cover it, so it must
    // start out as plain ground.
    EXPECT_TRUE(PixelIs(*out, 47, 15, Color::redColor()));
    ImagePtr again = renderView(*root);
    // Comparing the encoded pictures compares every pixel at once, so a kept shadow may not differ
    // from a newly made one anywhere.
    EXPECT_EQ(again->pngData(), out->pngData());

    // The new part spans x = 20 to 55 and y = 10 to 20 in the root. The box does not clip, so the
    // part sticks out and changes the outline that casts the shadow, though the box's own frame
    // stays the same.
    box->addSubview(makeView(Rect(10, 0, 35, 10), Color::whiteColor()));
    out = renderView(*root);
    EXPECT_TRUE(PixelIs(*out, 40, 15, Color::whiteColor()));
    // Two points past the new right edge at 55. A shadow kept from the old shape would end far to
    // the left and leave pure red here.
    EXPECT_LT(out->pixelAt(57, 15).red, 0.99) << "no shadow beside the new part";
    EXPECT_TRUE(PixelIs(*out, 70, 15, Color::redColor()));
}

TEST_F(RenderTest, HiddenViewsAndTheirSubviewsAreSkipped)
{
    auto hidden = makeView(Rect(0, 0, 50, 50), Color::greenColor());
    // The child is not hidden itself. Pixel (5, 5) would turn blue if the renderer skipped only
    // the parent's own drawing and still went down to its subviews.
    hidden->addSubview(makeView(Rect(0, 0, 10, 10), Color::blueColor()));
    hidden->setHidden(true);
    root->addSubview(hidden);
    ImagePtr out = renderView(*root);
    EXPECT_TRUE(PixelIs(*out, 25, 25, Color::black()));
    EXPECT_TRUE(PixelIs(*out, 5, 5, Color::black()));
}

TEST_F(RenderTest, TransformsScaleAboutTheCentre)
{
    // The centre is (50, 30), so doubling the size about it gives 40 to 60 across and 20 to 40
    // down. Scaling from the top left corner would start at (45, 25) and leave (41, 21) black.
    auto v = makeView(Rect(45, 25, 10, 10), Color::greenColor());
    v->setTransform(AffineTransform::scale(2, 2));
    root->addSubview(v);
    // The frame reports the box after the transform, not the one passed to makeView.
    EXPECT_EQ(v->frame(), Rect(40, 20, 20, 20));
    ImagePtr out = renderView(*root);
    EXPECT_TRUE(PixelIs(*out, 41, 21, Color::greenColor()));
    EXPECT_TRUE(PixelIs(*out, 38, 18, Color::black()));
}

TEST_F(RenderTest, ContentModesPlaceThePicture)
{
    ImagePtr red = Image::withColor(Color::redColor(), {10, 10});
    auto iv = std::make_shared<ImageView>(Rect(0, 0, 40, 20));
    iv->setImage(red);
    root->addSubview(iv);

    // The picture keeps its 10 x 10 size and lands at x = 15 to 25, y = 5 to 15. The rest of the
    // image view paints nothing, so the black root shows through.
    iv->setContentMode(ContentMode::Center);
    ImagePtr out = renderView(*root);
    EXPECT_TRUE(PixelIs(*out, 20, 10, Color::redColor()));
    EXPECT_TRUE(PixelIs(*out, 5, 10, Color::black()));

    // The smaller of the two ratios 40 / 10 and 20 / 10 sets the scale, so the picture spans x =
    // 10 to 30 and leaves a black strip on either side.
    iv->setContentMode(ContentMode::ScaleAspectFit); // 20 x 20 in the middle
    out = renderView(*root);
    EXPECT_TRUE(PixelIs(*out, 11, 1, Color::redColor()));
    EXPECT_TRUE(PixelIs(*out, 8, 10, Color::black()));

    // Each axis is stretched on its own, by 4 across and 2 down, so opposite corners are both red.
    iv->setContentMode(ContentMode::ScaleToFill);
    out = renderView(*root);
    EXPECT_TRUE(PixelIs(*out, 1, 1, Color::redColor()));
    EXPECT_TRUE(PixelIs(*out, 38, 18, Color::redColor()));

    // Unscaled again and placed from the origin: red ends at x = 10, so x = 12 is already bare.
    iv->setContentMode(ContentMode::TopLeft);
    out = renderView(*root);
    EXPECT_TRUE(PixelIs(*out, 1, 1, Color::redColor()));
    EXPECT_TRUE(PixelIs(*out, 12, 1, Color::black()));
}

namespace
{

// Draws in its own coordinates, with its origin at its top left corner. It sets no background, so
// whatever it leaves unpainted shows the view behind it.
class Swatch : public View
{
  public:
    using View::View;
    const char *className() const override { return "TestSwatch"; }
    void draw(GraphicsContext &context, const Rect &) override
    {
        context.setFillColor(Color::blueColor());
        context.fillRect(Rect(2, 2, 4, 4));
        // Drawing past the bounds is cut at them.
        context.fillRect(Rect(8, 0, 10, 2));
    }
};

} // namespace

TEST_F(RenderTest, DrawHooksDrawInTheViewsBounds)
{
    root->addSubview(std::make_shared<Swatch>(Rect(20, 20, 10, 10)));
    ImagePtr out = renderView(*root);
    // The swatch sits at (20, 20), so its first square covers 22 to 26 in the root. Pixel (21, 21)
    // is inside the view but outside the square and stays black.
    EXPECT_TRUE(PixelIs(*out, 23, 23, Color::blueColor()));
    EXPECT_TRUE(PixelIs(*out, 21, 21, Color::black()));
    // The second rectangle starts at x = 28 and would run on to 38. The view's right edge at 30
    // must cut it, so 29 is blue and 31 is not.
    EXPECT_TRUE(PixelIs(*out, 29, 20, Color::blueColor()));
    EXPECT_TRUE(PixelIs(*out, 31, 20, Color::black()));
}

TEST_F(RenderTest, LabelsDrawTheirText)
{
    auto label = std::make_shared<Label>(Rect(0, 0, 100, 30));
    label->setBackgroundColor(Color::whiteColor());
    label->setText("中");
    label->setFont(Font::systemFont(20));
    root->addSubview(label);
    ImagePtr out = renderView(*root);
    // One sum checks two things. The glyph's own area of 20 x 30 can add at most 600, while a
    // single dark pixel to the right of it adds 1000 and breaks the upper bound.
    int dark = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 100; x++)
            if (out->pixelAt(x, y).red < 0.5)
                dark += x < 20 ? 1 : 1000; // only where the one glyph stands
    EXPECT_GT(dark, 20);
    EXPECT_LT(dark, 1000);
}

TEST_F(RenderTest, SampleScreenWithChineseText)
{
    auto screen = makeView(Rect(0, 0, 1024, 768), Color::rgba(0.93, 0.94, 0.96));
    auto bar = makeView(Rect(0, 0, 1024, 64), Color::rgba(0.16, 0.45, 0.85));
    bar->layer()->setShadowOpacity(0.4);
    bar->layer()->setShadowOffset({0, 3});
    screen->addSubview(bar);
    auto title = std::make_shared<Label>(Rect(0, 0, 1024, 64));
    title->setText("离线下载");
    title->setFont(Font::boldSystemFont(24));
    title->setTextColor(Color::whiteColor());
    title->setTextAlignment(TextAlignment::Center);
    bar->addSubview(title);

    // The last name is the long one: at 20 points its 25 full-width characters alone need about
    // 500 of the label's 520 points, before the extension.
    const char *rows[] = {"电影 — 星际穿越.mkv", "纪录片：美丽中国 第一集.mp4",
                          "音乐会 (现场版).flac",
                          "一个名字很长很长的文件，会在行尾被截断并显示省略号.avi"};
    // Cards start at y = 100, 190, 280 and 370. Each is 72 high, which leaves gaps of 18 for the
    // shadows and ends the last one at 442, above the note at 480.
    for (int i = 0; i < 4; i++) {
        auto card = makeView(Rect(40, 100 + i * 90, 944, 72), Color::whiteColor());
        card->layer()->setCornerRadius(8);
        card->layer()->setShadowOpacity(0.15);
        card->layer()->setShadowOffset({0, 2});
        auto name = std::make_shared<Label>(Rect(20, 10, 520, 30));
        name->setText(rows[i]);
        name->setFont(Font::systemFont(20));
        card->addSubview(name);
        auto detail = std::make_shared<Label>(Rect(20, 42, 700, 20));
        detail->setText(std::to_string(120 + i * 37) + ".5 MB · 已完成 " +
                        std::to_string(25 * (i + 1)) + "%");
        detail->setFont(Font::systemFont(14));
        detail->setTextColor(Color::gray());
        card->addSubview(detail);
        auto button = std::make_shared<Button>(ButtonType::RoundedRect, Rect(820, 18, 100, 36));
        button->setTitle(i % 2 ? "暂停" : "播放");
        card->addSubview(button);
        // Widths are 236, 472, 708 and 944, in step with the 25 to 100 percent in the detail text.
        // The strip fills the card's last 4 points, from 68 to 72.
        auto progress = makeView(Rect(0, 68, 944 * (i + 1) / 4.0, 4), Color::rgba(0.2, 0.7, 0.3));
        card->addSubview(progress);
        screen->addSubview(card);
    }
    auto note = std::make_shared<Label>(Rect(40, 480, 944, 200));
    note->setNumberOfLines(0);
    note->setLineBreakMode(LineBreakMode::WordWrap);
    note->setFont(Font::systemFont(18));
    note->setText(
        "提示：这是界面工具包在没有显示器的情况下绘制的示例画面。文字由文泉驿微米黑字体排版，"
        "自动换行，圆角、阴影、半透明和按钮都由同一个渲染器画出。");
    screen->addSubview(note);
    auto search = std::make_shared<SearchBar>(Rect(40, 620, 600, 0));
    search->setPlaceholder("搜索视频、文件或网址");
    screen->addSubview(search);
    auto toggle = std::make_shared<Switch>(Rect(680, 628, 0, 0));
    toggle->setOn(true);
    screen->addSubview(toggle);
    auto slider = std::make_shared<Slider>(Rect(780, 630, 200, 23));
    slider->setValue(0.6);
    screen->addSubview(slider);

    // In the test's working folder: the module's folder of the build tree.
    const std::string path = "ui_sample_screen.png";
    // An assertion, because everything after it reads the file back. The size check then shows
    // that one point became one pixel.
    ASSERT_TRUE(writeViewPng(*screen, path));
    ImagePtr back = Image::fromFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), (Size{1024, 768}));
    // Inside the title bar but far to the left of the centred title, so the plain bar colour must
    // have survived writing and reading.
    EXPECT_TRUE(PixelIs(*back, 5, 5, Color::rgba(0.16, 0.45, 0.85)));
}

TEST(UiGraphics, PathsArcsClipsAndGradients)
{
    // The canvas starts transparent, which is why untouched pixels are compared with clear. The
    // context is a reference obtained from the canvas, so the canvas has to outlive its use.
    ImageContext canvas({100, 40});
    GraphicsContext &gc = canvas.context();
    // A full circle by arc, filled.
    gc.setFillColor(Color::redColor());
    gc.beginPath();
    gc.addArc({20, 20}, 15, 0, 2 * M_PI);
    gc.fillPath();
    // A gradient limited by a rounded clip.
    gc.save();
    // The clip has to stay between save and restore. Left in force, it would cut away the blue
    // line drawn later, which lies wholly to the left of x = 50.
    gc.clipToRoundedRect(Rect(50, 0, 50, 40), 10);
    gc.drawLinearGradient({{0, Color::black()}, {1, Color::whiteColor()}}, {50, 0}, {100, 0});
    gc.restore();
    // A stroked line along the bottom.
    gc.setStrokeColor(Color::blueColor());
    // A width of 2 centred on y = 39 fills 38 to 40, which is exactly the last two pixel rows, so
    // the line's colour is not blended with the ground.
    gc.setLineWidth(2);
    gc.beginPath();
    gc.moveTo({0, 39});
    gc.lineTo({40, 39});
    gc.strokePath();
    ImagePtr out = canvas.image();

    EXPECT_TRUE(PixelIs(*out, 20, 20, Color::redColor()));
    EXPECT_TRUE(PixelIs(*out, 3, 3, Color::clear()));
    EXPECT_TRUE(PixelIs(*out, 50, 0, Color::clear())); // outside the rounded clip
    double left = out->pixelAt(55, 20).red, mid = out->pixelAt(75, 20).red,
           right = out->pixelAt(95, 20).red;
    EXPECT_LT(left, mid);
    EXPECT_LT(mid, right);
    // The centre of pixel 75 lies 25.5 of 50 points along the gradient, giving about 0.51; the
    // tolerance takes in that half-pixel shift.
    EXPECT_NEAR(mid, 0.5, 0.05);
    EXPECT_TRUE(PixelIs(*out, 20, 39, Color::blueColor()));
}
