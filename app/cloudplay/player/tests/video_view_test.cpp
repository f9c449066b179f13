// The video view's overlays and its move to an external screen, headless:
// the subtitle label splits an ASS line break into two labels, the picture
// overlay and the label take turns, and setup_TVout moves the view into the
// external screen's window (drawn there) and back into its parent.
#include <gtest/gtest.h>

#include "ui_gl_layer.h"
#include "ui_test_support.h"
#include "video_output.h"
#include "video_view.h"

namespace
{

class VideoViewTest : public uitest::UiTest
{
  protected:
    void SetUp() override
    {
        UiTest::SetUp();
        parent_ = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
        parent_->addSubview(std::make_shared<ui::View>(ui::Rect(0, 0, 10, 10)));
        view_ = videoView::initWithFrame(ui::Rect(0, 0, 1024, 768));
        parent_->addSubview(view_);
        parent_->addSubview(std::make_shared<ui::View>(ui::Rect(0, 0, 10, 10)));
    }
    void TearDown() override
    {
        if (screen_)
            ui::Screen::detachExternalScreen(screen_);
        view_->setup_TVout(0);
        UiTest::TearDown();
    }

    ui::ViewPtr parent_;
    std::shared_ptr<videoView> view_;
    std::shared_ptr<ui::Screen> screen_;
};

TEST_F(VideoViewTest, SubtitleTextSplitsAtTheAssLineBreak)
{
    EXPECT_EQ(create_video_subtitle(view_.get(), 2), -1);
    EXPECT_EQ(create_video_subtitle(view_.get(), 0), 0);
    EXPECT_EQ(create_video_subtitle(view_.get(), 0), -1);
    OV_RECT rect = {0, 548, 1024, 748};
    set_video_subtitle_attribute(view_.get(), &rect, 1, 32, 0xFF0000FF);
    ui::LabelPtr label = view_->subtitleLabel();
    EXPECT_TRUE(uitest::SameColor(label->textColor(), ui::Color::redColor()));
    EXPECT_EQ(label->font().pointSize, 32);

    render_video_subtitle_text(view_.get(), "first\\Nsecond\\Nthird", nullptr);
    ASSERT_TRUE(view_->subtitleNextLabel());
    EXPECT_EQ(label->text(), "first");
    EXPECT_EQ(view_->subtitleNextLabel()->text(), "second");
    EXPECT_EQ(label->frame().size.height, 100);
    EXPECT_EQ(view_->subtitleNextLabel()->frame().origin.y, 648);

    render_video_subtitle_text(view_.get(), "one line", nullptr);
    EXPECT_FALSE(view_->subtitleNextLabel());
    EXPECT_EQ(label->frame().size.height, 200);
    EXPECT_EQ(label->text(), "one line");

    render_video_subtitle_text(view_.get(), nullptr, nullptr);
    EXPECT_EQ(label->text(), "");
    EXPECT_FALSE(label->isHidden());

    // A picture takes the label's place; without pixels it goes, the
    // overlay stays shown.
    const uint8_t pixels[2 * 2 * 4] = {255, 0, 0, 255, 255, 0, 0, 255,
                                       255, 0, 0, 255, 255, 0, 0, 255};
    OV_RECT where = {10, 20, 50, 60};
    render_video_subtitle_image(view_.get(), pixels, 2, 2, &where);
    EXPECT_TRUE(label->isHidden());
    ASSERT_TRUE(view_->subtitleImageView()->image());
    EXPECT_EQ(view_->subtitleImageView()->frame().origin.x, 10);
    render_video_subtitle_image(view_.get(), nullptr, 2, 2, nullptr);
    EXPECT_FALSE(view_->subtitleImageView()->image());
    EXPECT_FALSE(view_->subtitleImageView()->isHidden());

    destory_video_subtitle(view_.get());
    EXPECT_FALSE(view_->subtitleLabel());
    EXPECT_EQ(view_->subviews().size(), 0u);
}

TEST_F(VideoViewTest, SetupTvoutMovesTheViewToTheExternalScreenAndBack)
{
    EXPECT_EQ(detect_hdmi(view_.get()), 0);
    EXPECT_EQ(setup_hdmi(view_.get(), 1), 0); // no second screen: stays
    EXPECT_FALSE(view_->isTvoutRunning());
    EXPECT_EQ(view_->superview(), parent_);

    screen_ = ui::Screen::attachExternalScreen({1280, 720});
    EXPECT_EQ(detect_hdmi(view_.get()), 1);
    create_video_subtitle(view_.get(), 0);
    set_video_subtitle_attribute(view_.get(), nullptr, 0, 32, 0xFFFFFFFF);
    EXPECT_EQ(setup_hdmi(view_.get(), 1), 0);
    ASSERT_TRUE(view_->isTvoutRunning());
    auto window = ui::ExternalScreenWindow::shownOn(*screen_);
    ASSERT_TRUE(window);
    EXPECT_EQ(view_->superview(), window);
    EXPECT_EQ(view_->frame().size.width, 1280);
    EXPECT_EQ(parent_->subviews().size(), 2u);
    // Overlays scale from the main screen (1024 x 768) to the external one.
    EXPECT_FLOAT_EQ(view_->zoomX(), 1.25f);
    EXPECT_FLOAT_EQ(view_->zoomY(), 0.9375f);
    EXPECT_EQ(view_->subtitleLabel()->font().pointSize, 30);
    // The renderer takes the external screen's size at its next picture.
    ASSERT_TRUE(view_->renderer());
    EXPECT_TRUE(view_->renderer()->geometry().need_update_rect);
    // The external display shows the window's tree, not the main screen.
    ui::ImagePtr shown = window->render();
    EXPECT_EQ(shown->pixelWidth(), 1280);

    EXPECT_EQ(setup_hdmi(view_.get(), 0), 0);
    EXPECT_FALSE(view_->isTvoutRunning());
    EXPECT_FALSE(ui::ExternalScreenWindow::shownOn(*screen_));
    EXPECT_EQ(view_->superview(), parent_);
    EXPECT_EQ(parent_->subviews()[1], view_); // back at index 1
    EXPECT_EQ(view_->frame().size.width, 1024);
    EXPECT_FLOAT_EQ(view_->zoomX(), 1.0f);
}

} // namespace
