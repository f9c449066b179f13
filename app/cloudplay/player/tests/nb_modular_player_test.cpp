// The player bridge without a movie: the answers of a closing bridge and
// of one that never loaded, the subtitle font size and the subtitle
// attributes it derives from the screen.
#include <gtest/gtest.h>

#include <cstring>

#include "bridge_recorder_helper.h"
#include "fnd_user_defaults.h"
#include "nb_modular_player.h"
#include "temp_dir.h"
#include "ui_test_support.h"

namespace
{

class NBModularPlayerTest : public uitest::UiTest
{
  protected:
    void SetUp() override
    {
        UiTest::SetUp();
        fnd::UserDefaults::setStandardPath(dir_.file("defaults.plist"));
        fnd::UserDefaults::standard().removeObjectForKey("playerSubtitleFontSize");
        bridge_ = NBModularPlayer::init();
    }
    void TearDown() override
    {
        bridge_.reset();
        UiTest::TearDown();
    }

    TempDir dir_;
    std::shared_ptr<NBModularPlayer> bridge_;
};

TEST_F(NBModularPlayerTest, BeforeAnyLoadAndWhileClosing)
{
    int64_t seconds = 0;
    EXPECT_EQ(bridge_->getCurrentZebHandle(), -1);
    EXPECT_EQ(bridge_->getTotalTime(&seconds), -1); // handle -1 names no player
    EXPECT_EQ(bridge_->loadSubtitleWithPath(""), -1);
    EXPECT_EQ(bridge_->setPlayerMovieMode(1), -1); // no view
    int mode = 7;
    EXPECT_EQ(bridge_->getPlayerMovieMode(&mode), -1);
    EXPECT_FALSE(bridge_->setVideoRect());

    // The first close reaches the library (which knows no handle -1), the
    // second answers -1 without it; every guarded call answers -1.
    EXPECT_EQ(bridge_->close(), 1);
    EXPECT_EQ(bridge_->close(), -1);
    EXPECT_EQ(bridge_->play(), -1);
    EXPECT_EQ(bridge_->pause(), -1);
    EXPECT_EQ(bridge_->setSeek(3), -1);
    EXPECT_EQ(bridge_->getCurrentPos(&seconds), -1);
    EXPECT_EQ(bridge_->getTotalTime(&seconds), -1);
    EXPECT_EQ(bridge_->getBufferedTime(&seconds), -1);
    int value = 0;
    EXPECT_EQ(bridge_->getBufferedPersent(&value), -1);
    EXPECT_EQ(bridge_->getDownloadRate(&value), -1);
    EXPECT_EQ(bridge_->getMovieWidth(&value), -1);
    EXPECT_EQ(bridge_->getMovieHeight(&value), -1);
    EXPECT_EQ(bridge_->getCurrentZebHandle(), -1);
    EXPECT_FALSE(bridge_->getMovieIsDownloaded());
    // Without a view, openHMDI answers -1 (and still restarts the sound).
    EXPECT_EQ(bridge_->openHMDI(), -1);
    EXPECT_EQ(bridge_->closeHMDI(), -1);
}

TEST_F(NBModularPlayerTest, SubtitleFontSizeIsClampedAndStored)
{
    EXPECT_EQ(bridge_->getSubtitleFontSize(), -1);
    struct {
        int asked, stored;
    } table[] = {{0, 1}, {-4, 1}, {500, 100}, {24, 24}};
    for (auto row : table) {
        bridge_->setSubtitleFontSize(row.asked);
        EXPECT_EQ(bridge_->getSubtitleFontSize(), row.stored);
    }
}

// The main screen's application frame is 1024 x 748 points (the status
// bar takes 20 of 768).
TEST_F(NBModularPlayerTest, SubtitleAttributesFollowTheScreen)
{
    subtitle_info_tag info = {};
    bridge_->setSubtitleTextAttribute(-1, &info);
    EXPECT_EQ(info.subtitle_width, 491520);
    EXPECT_EQ(info.subtitle_height, 74800);
    EXPECT_EQ(info.left, 0);
    EXPECT_EQ(info.top, 548);
    EXPECT_EQ(info.right, 1024);
    EXPECT_EQ(info.bottom, 748);
    EXPECT_EQ(info.screen_width, 1024);
    EXPECT_EQ(info.screen_height, 748);
    EXPECT_EQ(info.font_effect, 1u);
    EXPECT_EQ(info.font_size, 32u);
    EXPECT_EQ(info.font_color, 0xFFFFFFFFu);

    char font[32] = {};
    FontType2KeyType(1, font, sizeof font);
    EXPECT_STREQ(font, "Helvetica-Bold");
    EXPECT_EQ(EnumType2RGBA(1), 0xFFFFFFFFu);
    EXPECT_EQ(EnumType2RGBA(3), 0xFF0000FFu);
    EXPECT_EQ(EnumType2RGBA(42), 0xFFFFFFFFu);
}

} // namespace
