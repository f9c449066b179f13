// The small value controls: check box pictures per state, the check
// button's layout, ratings in half steps (by code and by touch), and the
// progress bar's three-part drawing.
#include <gtest/gtest.h>

#include "QZCheckBox.h"
#include "QZRatingView.h"
#include "qzui_test_support.h"
#include "ui_driver.h"
#include "ui_renderer.h"

namespace
{

using qzuitest::WidgetTest;

// The controls are given solid-colour pictures, so a test can tell which one is on show by
// pointer, by name or by a sampled pixel. Touches go through ui::Driver on the fixture's window,
// so a control is added to that window before it is tapped. The rating tests share a fixture with
// a five-star view and a counting delegate, while the other tests build their control themselves.
ui::ImagePtr solid(const ui::Color &color, ui::Size size = {10, 10})
{
    return ui::Image::withColor(color, size);
}

TEST_F(WidgetTest, CheckBoxTogglesBetweenItsPictureSets)
{
    std::vector<ui::ImagePtr> pictures;
    for (int i = 0; i < 6; i++)
        pictures.push_back(solid(ui::Color::white(i / 10.0)));
    auto box = std::make_shared<QZCheckBox>(ui::Rect(10, 10, 40, 40));
    // Pictures 0 to 2 are the normal, highlighted and disabled ones of the unchecked box, and 3 to
    // 5 are the same states when checked.
    box->initImages(pictures[0], pictures[1], pictures[2], pictures[3], pictures[4], pictures[5]);
    window->addSubview(box);
    // Compares picture pointers, so each state must hold the very object passed in; first is 0 for
    // the unchecked set and 3 for the checked one.
    auto shows = [&](int first) {
        return box->imageForState(ui::ControlStateNormal) == pictures[first] &&
               box->imageForState(ui::ControlStateHighlighted) == pictures[first + 1] &&
               box->imageForState(ui::ControlStateDisabled) == pictures[first + 2];
    };
    EXPECT_TRUE(shows(0));
    ui::Driver driver(window);
    driver.tap(*box);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(shows(3));
    driver.tap(*box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(shows(0));
}

TEST_F(WidgetTest, CheckButtonLaysOutBoxAndTitleAndUsesTheSkin)
{
    auto checked = solid(ui::Color::greenColor());
    putPng("check_on", checked);
    putPng("check_off", solid(ui::Color::redColor()));
    // The skin is shared by the whole process. Only EXPECT checks stand between this copy and the
    // restore on the last line, since a failing ASSERT would return before it.
    QZFrameworkConfig saved = QZFramework::getConfig();
    QZFramework::getConfig().imgCheckButtonChecked = "check_on";
    QZFramework::getConfig().imgCheckButtonUnchecked = "check_off";
    auto button = std::make_shared<QZCheckButton>(ui::Rect(0, 0, 120, 20));
    // The box is a square as high as the button, 2 points in. The title starts at 2 + 20 + 2 = 24
    // and takes the remaining 120 - 24 = 96 points.
    EXPECT_EQ(button->checkboxImageView()->frame(), ui::Rect(2, 0, 20, 20));
    EXPECT_EQ(button->boxTitleLabel()->frame(), ui::Rect(24, 0, 96, 20));
    EXPECT_EQ(button->boxTitleLabel()->font().pointSize, 14);
    window->addSubview(button);
    ui::Driver driver(window);
    driver.tap(*button);
    EXPECT_TRUE(button->checked());
    EXPECT_EQ(button->checkboxImageView()->image()->name(), "check_on");
    driver.tap(*button);
    EXPECT_EQ(button->checkboxImageView()->image()->name(), "check_off");
    QZFramework::getConfig() = saved;
}

// Holds the view under test and its listener for the length of a test. Each test starts with five
// stars, a gap of 5 and touch rating left at its default.
class RatingTest : public WidgetTest
{
  protected:
    // Counts the two callbacks apart, so a test can tell a changed rating from a finished touch.
    class Listener : public QZRatingViewDelegate
    {
      public:
        void onRatingChanged(QZRatingView &) override { changed++; }
        void onRatingChangeFinished(QZRatingView &) override { finished++; }
        int changed = 0;
        int finished = 0;
    };
    void SetUp() override
    {
        WidgetTest::SetUp();
        stars->imageOne = one;
        stars->imageHalf = half;
        stars->imageZero = zero;
        stars->gap = 5;
        stars->setNumber(5);
        stars->delegate = listener;
        window->addSubview(stars);
    }
    // Turns the stars into text, one character each from left to right, by comparing picture
    // pointers; a rating of 2.5 reads "11h00". A picture that is none of the three shows as '?'.
    std::string shown() const
    {
        std::string text;
        for (int i = 0; i < stars->number(); i++) {
            const auto &image = stars->star(i)->image();
            text += image == one ? '1' : image == half ? 'h' : image == zero ? '0' : '?';
        }
        return text;
    }

    // Larger than the other two pictures because the sizeToFit check expects stars of half this
    // size, 20 x 18.
    ui::ImagePtr one = solid(ui::Color::redColor(), {40, 36});
    ui::ImagePtr half = solid(ui::Color::greenColor());
    ui::ImagePtr zero = solid(ui::Color::blueColor());
    std::shared_ptr<QZRatingView> stars = std::make_shared<QZRatingView>(ui::Rect(0, 0, 100, 20));
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
};

TEST_F(RatingTest, RatingsInHalfSteps)
{
    // The order of the cases matters: 7 is cut to 5, and the -1 after it must still find that 5.
    // The stored value is not rounded, only the picture is: 2.4 shows two stars and no half, while
    // 4.99 shows four and a half.
    struct Case {
        double value;
        float stored;
        const char *stars;
    } cases[] = {
        {2.5, 2.5f, "11h00"}, {2.4, 2.4f, "11000"},
        {7, 5, "11111"},      {-1, 5, "11111"}, // a negative rating changes nothing
        {0, 0, "00000"},      {4.99, 4.99f, "1111h"},
    };
    // Goes up by one for each case, the ignored -1 included, so it ends at six.
    int told = 0;
    for (const Case &c : cases) {
        stars->setRating(c.value);
        EXPECT_FLOAT_EQ(stars->rating(), c.stored) << c.value;
        EXPECT_EQ(shown(), c.stars) << c.value;
        EXPECT_EQ(listener->changed, ++told) << "the delegate hears of every call";
    }
}

TEST_F(RatingTest, StarLayoutAndRatingByTouch)
{
    stars->layoutIfNeeded();
    // Four gaps of 5 leave 80 of the 100 points, or 16 for each star. The step is 16 + 5 = 21, and
    // the last star runs from 84 to 100.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(stars->star(i)->frame(), ui::Rect(21 * i, 0, 16, 20)) << i;
    stars->sizeToFit();
    EXPECT_EQ(stars->frame().size, ui::Size(5 * 20 + 4 * 5, 18));
    // Undoes sizeToFit, so that the taps below meet 16-point stars again.
    stars->setFrame({0, 0, 100, 20});

    ui::Driver driver(window);
    driver.tap({30, 10});
    EXPECT_FLOAT_EQ(stars->rating(), 0) << "touches change nothing unless allowed";
    stars->canRating = true;
    // The second star covers x 21 to 37, so 30 is a little past its middle and gives one star and
    // a half.
    driver.tap({30, 10});
    EXPECT_FLOAT_EQ(stars->rating(), 1.5f);
    EXPECT_EQ(shown(), "1h000");
    // One for both taps: the tap made before rating was allowed did not report an end either.
    EXPECT_EQ(listener->finished, 1);
}

TEST_F(WidgetTest, ProgressBarDrawsTrackThenClippedProgress)
{
    const ui::Color trackColour = ui::Color::rgba(0.2, 0.2, 0.8);
    const ui::Color capColour = ui::Color::rgba(0.1, 0.6, 0.1);
    const ui::Color progressColour = ui::Color::rgba(0.9, 0.3, 0.1);
    // Pictures 30 x 10 with 5-point caps in their own colour.
    auto threePart = [&](const ui::Color &middle) {
        // The cap colour fills the whole picture and the middle is painted over it from x 5 to 25,
        // which leaves 5 points of cap at each end.
        ui::ImageContext art({30, 10});
        art.context().setFillColor(capColour);
        art.context().fillRect({0, 0, 30, 10});
        art.context().setFillColor(middle);
        art.context().fillRect({5, 0, 20, 10});
        return art.image();
    };
    auto bar = std::make_shared<QZProgressView>(ui::Rect(0, 0, 200, 20));
    bar->cap = 5;
    bar->trackImage = threePart(trackColour);
    bar->progressImage = threePart(progressColour);
    // Values above 1 are cut to 1.
    bar->setProgress(1.7);
    EXPECT_FLOAT_EQ(bar->progress(), 1);

    bar->setProgress(0);
    ui::ImagePtr empty = ui::renderView(*bar);
    // The caps scale with the height: 5 * 20 / 10 = 10 points each.
    EXPECT_TRUE(uitest::PixelIs(*empty, 5, 10, capColour));
    EXPECT_TRUE(uitest::PixelIs(*empty, 100, 10, trackColour)) << "the track only";
    EXPECT_TRUE(uitest::PixelIs(*empty, 195, 10, capColour));

    bar->setProgress(0.5);
    ui::ImagePtr half = ui::renderView(*bar);
    // Half of 200 is 100, so 98 and 102 lie just either side of the edge. At 98 the middle colour
    // shows and not the cap colour: the progress picture is laid out for the full width and cut,
    // not squeezed into the half.
    EXPECT_TRUE(uitest::PixelIs(*half, 50, 10, progressColour));
    EXPECT_TRUE(uitest::PixelIs(*half, 98, 10, progressColour));
    EXPECT_TRUE(uitest::PixelIs(*half, 102, 10, trackColour)) << "clipped at half the width";
}

} // namespace
