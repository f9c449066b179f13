// The image and view extensions: thumbnails of pictures the test draws
// (near the target size, far smaller, tall, wide, larger and smaller than
// the target) by size and by the pixels that survive the cut; the
// background writer; the transition tables; a label's copy.
#include <gtest/gtest.h>

#include <algorithm>

#include "UIImage+NB.h"
#include "UIView+NB.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "temp_dir.h"
#include "ui_graphics.h"
#include "ui_label.h"
#include "ui_layer.h"
#include "ui_test_support.h"
#include "ui_view.h"

namespace
{

const ui::Color kTop = ui::Color::redColor();
const ui::Color kBottom = ui::Color::blueColor();
const ui::Color kMiddle = ui::Color::greenColor();

// w x h: the top quarter red, the bottom quarter blue, green between.
ui::ImagePtr bands(double w, double h)
{
    ui::ImageContext context({w, h});
    ui::GraphicsContext &g = context.context();
    g.setFillColor(kMiddle);
    g.fillRect({0, 0, w, h});
    g.setFillColor(kTop);
    g.fillRect({0, 0, w, h / 4});
    g.setFillColor(kBottom);
    g.fillRect({0, h * 3 / 4, w, h / 4});
    return context.image();
}

class ImageExtensions : public uitest::UiTest
{
};

TEST_F(ImageExtensions, Thumbnails)
{
    const ui::Size target{100, 80};
    struct Case {
        const char *name;
        ui::Size source;
        ui::Size result;
        bool same; // the very image comes back
        std::vector<std::pair<ui::Point, ui::Color>> pixels;
    } cases[] = {
        {"within 5 points", {103, 76}, {103, 76}, true, {}},
        // Twice and more too small: stretched by its caps, not drawn.
        {"far smaller", {30, 20}, {30, 20}, false, {{{15, 2}, kTop}, {{15, 18}, kBottom}}},
        // Smaller, f = max(100/80, 80/60) = 1.333: scaled to 106.7 x 80, cut
        // to its middle 100 x 80.
        {"smaller", {80, 60}, {100, 80}, false, {{{50, 5}, kTop}, {{50, 75}, kBottom}}},
        // Larger: scaled to fit, f = min(0.5, 0.5) = 0.5.
        {"larger", {200, 160}, {100, 80}, false, {{{50, 5}, kTop}, {{50, 40}, kMiddle}}},
        // Tall (aspect 0.2): first cut from the top to 100 * 80 / 100 = 80
        // high, which holds red (0..125) only; then f = min(100/100, 80/80).
        {"tall", {100, 500}, {100, 80}, false, {{{50, 5}, kTop}, {{50, 75}, kTop}}},
        // Wide (aspect 5): cut from the left to 120 * 100 / 80 = 150 wide,
        // scaled by 80/120: 100 x 80 with all three bands.
        {"wide", {600, 120}, {100, 80}, false, {{{50, 5}, kTop}, {{50, 75}, kBottom}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ui::ImagePtr source = bands(c.source.width, c.source.height);
        ui::ImagePtr thumb = NBImage::thumbnailOfImage(source, target);
        ASSERT_TRUE(thumb);
        EXPECT_EQ(thumb == source, c.same);
        EXPECT_NEAR(thumb->size().width, c.result.width, 1);
        EXPECT_NEAR(thumb->size().height, c.result.height, 1);
        for (const auto &[at, colour] : c.pixels)
            EXPECT_TRUE(uitest::PixelIs(*thumb, int(at.x), int(at.y), colour))
                << at.x << "," << at.y;
    }
    EXPECT_FALSE(NBImage::thumbnailOfImage(nullptr, target));
    EXPECT_FALSE(NBImage::thumbnailOfImagePath("", target));
    EXPECT_FALSE(NBImage::thumbnailOfImagePath("/nonexistent.png", target));
}

TEST_F(ImageExtensions, WriterAnswersOnTheMainLoop)
{
    TempDir dir;
    std::vector<std::pair<bool, bool>> answers;
    auto record = [&](bool done, bool written) { answers.emplace_back(done, written); };
    NBImage::writeToPath(bands(20, 20), dir.file("picture.png"), record);
    NBImage::writeToPath(bands(20, 20), dir.file("no/such/folder/picture.png"), record);
    NBImage::writeToPath(nullptr, dir.file("none.png"), record);
    // The answers come from the writer's thread through the main run loop.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return answers.size() == 3; }, 60));
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers,
              (std::vector<std::pair<bool, bool>>{{true, false}, {true, false}, {true, true}}));
    ui::ImagePtr back = ui::Image::fromFile(dir.file("picture.png"));
    ASSERT_TRUE(back);
    EXPECT_TRUE(uitest::PixelIs(*back, 10, 1, kTop));
}

TEST_F(ImageExtensions, SmallImageOperations)
{
    ui::ImagePtr plain = NBImage::imageWithColor(kMiddle, {7, 5});
    EXPECT_EQ(plain->pixelWidth(), 7);
    EXPECT_TRUE(uitest::PixelIs(*plain, 6, 4, kMiddle));
    ui::ImagePtr square = NBImage::squareImageWithSide(bands(40, 20), 30);
    EXPECT_EQ(square->pixelWidth(), 30);
    EXPECT_EQ(square->pixelHeight(), 30);
    EXPECT_TRUE(uitest::PixelIs(*square, 15, 2, kTop));

    ui::View view({0, 0, 60, 40});
    view.setBackgroundColor(kBottom);
    auto corner = std::make_shared<ui::View>(ui::Rect(40, 20, 20, 20));
    corner->setBackgroundColor(kTop);
    view.addSubview(corner);
    ui::ImagePtr whole = NBImage::imageFromView(view);
    EXPECT_EQ(whole->pixelWidth(), 60);
    ui::ImagePtr part = NBImage::imageFromView(view, {30, 10, 30, 30});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->pixelWidth(), 30);
    EXPECT_TRUE(uitest::PixelIs(*part, 2, 2, kBottom));
    EXPECT_TRUE(uitest::PixelIs(*part, 25, 25, kTop));
}

TEST_F(ImageExtensions, TransitionsAndLabels)
{
    struct Case {
        int option, direction;
        const char *key;
        ui::Transition::Subtype subtype;
    } cases[] = {{0, 1, "moveIn", ui::Transition::Subtype::FromRight},
                 {1, 2, "push", ui::Transition::Subtype::FromTop},
                 {2, 3, "reveal", ui::Transition::Subtype::FromBottom},
                 {9, 0, "fade", ui::Transition::Subtype::FromLeft},
                 {-1, 7, "fade", ui::Transition::Subtype::FromLeft}};
    ui::View view({0, 0, 10, 10});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        NBView::veskoAnimation(view, c.option, c.direction);
        auto t = std::dynamic_pointer_cast<ui::Transition>(view.layer()->animationForKey(c.key));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->subtype, c.subtype);
        EXPECT_EQ(NBView::transitionKey(t->type), std::string(c.key));
    }
    NBView::veskoAnimationWiggleStart(view);
    EXPECT_TRUE(view.layer()->animationForKey("wiggle"));
    NBView::veskoAnimationWiggleStop(view);
    EXPECT_FALSE(view.layer()->animationForKey("wiggle"));

    auto mark = std::make_shared<ui::View>(ui::Rect(0, 0, 2, 2));
    mark->setTag(NBView::kCompleteViewTag);
    view.addSubview(mark);
    NBView::removeCompleteView(view);
    EXPECT_TRUE(view.subviews().empty());

    ui::Label label({1, 2, 30, 10});
    label.setText("标题");
    label.setTextColor(kTop);
    auto copy = NBView::nb_clone(label);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), &label);
    EXPECT_EQ(copy->text(), "标题");
    EXPECT_EQ(copy->frame(), label.frame());
    EXPECT_TRUE(uitest::SameColor(copy->textColor(), kTop));
}

} // namespace
