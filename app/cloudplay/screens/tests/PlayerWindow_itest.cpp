// The player screen in a real window under an X server of the test's own,
// on the real clock, driven by the pointer over a movie playing from an
// ffmpeg-made file: a drag on the position slider seeks; the first drag
// over the picture (or the first click) opens the first-use guide and
// pauses, and once the guide is clicked away the movie plays on by itself.
#include <gtest/gtest.h>

#include <cstdlib>

#include "NBAssistLayer.h"
#include "NBFrameworkSetup.h"
#include "NBLogicCenter.h"
#include "NBModularManager.h"
#include "NBReachability.h"
#include "PlayerServices.h"
#include "PlayerViewController.h"
#include "fnd_file_manager.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "media_fixture.h"
#include "temp_dir.h"
#include "ui_application.h"
#include "ui_bundle.h"
#include "ui_display_helper.h"
#include "ui_driver.h"
#include "ui_image.h"
#include "ui_window.h"
#include "ui_window_host.h"
#include "zeb_obj_api.h"

namespace
{

// Each test gets its own home directory, window and player. The services, notification center, run
// loop and application are process-wide, so TearDown has to put them back by hand or one test's
// state would reach the next.
class PlayerWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Static, unlike home_, so the directory outlives the single test and the path left in the
        // environment stays valid.
        static TempDir sound;
        std::string conf = sound.write("alsoft.conf", "[general]\ndrivers = null\n");
        // The last argument 0 keeps a value already in the environment, so a configuration chosen
        // by whoever runs the tests wins over this one.
        setenv("ALSOFT_CONF", conf.c_str(), 0);
        fnd::setHomeDirectory(home_.path());
        fnd::UserDefaults::setStandardPath("");
        ui::Bundle::setMainPath(NIMBRA_SOURCE_DIR "/app/resources");
        ui::Image::clearNamedCache();
        // At 10 frames a second, -g 10 puts a keyframe at least once a second, so a seek can land
        // close to its target.
        path_ = make_media("window_red_120s.mp4",
                           "-f lavfi -i color=c=red:size=160x120:rate=10 -f lavfi -i "
                           "sine=frequency=440 -t 120 -c:v libx264 -preset ultrafast -g 10 "
                           "-pix_fmt yuv420p -c:a aac");
        ASSERT_FALSE(path_.empty());
        // The services go into the shared core before the controller is created.
        host_ = showTestWindowHost([this] {
            const auto &core = NBSupportCore::shareSupportCore();
            core->logicLayer = std::make_shared<NBLogicCenter>();
            core->dataManager = std::make_shared<NBDataManager>();
            core->assistLayer = NBAssistLayer::create(std::make_shared<NBFixedReachability>(1));
            core->modularManager = std::make_shared<NBModularManager>();
            window_ = std::make_shared<ui::Window>();
            configQZFramework(window_, core->logicLayer);
            window_->makeKeyAndVisible();
            // The reset has to come first, because it would wipe the fields filled in below it.
            NBPlayData &play = PlayerServices::playData();
            play.resetProperties();
            play.iPlayType = PlayTypeLocal;
            play.movieType = MovieKindLocal;
            play.strLocalUrl = path_;
            PlayerServices::appData().bPlayerFirstStart(); // no guide
            // The fixture itself is the observer key, which lets TearDown remove the block with
            // one call.
            fnd::NotificationCenter::defaultCenter().addObserver(
                this, "rspPlayerSeek:", [this](const fnd::Notification &) { seeks_++; });
            screen_ = PlayerViewController::create({});
            window_->setRootViewController(screen_);
        });
        ASSERT_TRUE(host_);
        input_ = std::make_unique<XInput>(host_->window());
    }
    void TearDown() override
    {
        // The center outlives the fixture and the block writes to seeks_, so it must be gone
        // before the fixture is destroyed.
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        // Closing does not finish at once: the loop is pumped until the module gives up its
        // player, which has to happen before the run loop is reset below.
        if (bridge()) {
            PlayerServices::playerLogic().close();
            pumpUntil([&] { return !bridge(); });
        }
        PlayerServices::hideBarsTimer().close();
        // A failed ASSERT in SetUp skips the test body but still runs TearDown, so the window may
        // never have been made.
        if (window_)
            window_->setRootViewController(nullptr);
        screen_.reset();
        window_.reset();
        host_.reset();
        fnd::RunLoop::main().reset();
        ui::Application::shared().reset();
        NBSupportCore::shareSupportCore()->modularManager.reset();
    }
    // Asks the slider for the thumb rectangle it would draw at this value and returns its center
    // in window coordinates, the ones that mousemove --window expects.
    ui::Point thumbAt(float value)
    {
        auto &slider = *screen_->playerControlBarVC->controlSlider->playedSlider();
        ui::Rect b = slider.bounds();
        ui::Rect thumb = slider.thumbRectForBounds(b, slider.trackRectForBounds(b), value);
        return slider.convertPointToView({thumb.midX(), thumb.midY()}, nullptr);
    }
    static std::string at(double v) { return std::to_string(int(v)); }
    // Null once the player is closed, which TearDown waits for. The two readers below dereference
    // it and need an open player.
    static std::shared_ptr<NBModularPlayer> bridge()
    {
        return NBSupportCore::modules().playerModular();
    }
    // What the player itself is doing, not what its buttons say.
    static int playerState()
    {
        // Stays -1 if the call writes nothing, so a wait for a real state simply goes on.
        int state = -1;
        bridge()->getCurPlayState(&state);
        return state;
    }
    static int64_t position()
    {
        int64_t seconds = -1;
        bridge()->getCurrentPos(&seconds);
        return seconds;
    }
    // Null while no guide is in the view tree.
    std::shared_ptr<PlayerGuideView> guide() const
    {
        return std::dynamic_pointer_cast<PlayerGuideView>(
            ui::Driver(screen_->view()).findByClass("PlayerGuideView"));
    }

    TempDir home_;
    std::string path_;
    std::unique_ptr<ui::WindowHost> host_;
    std::unique_ptr<XInput> input_;
    ui::WindowPtr window_;
    std::shared_ptr<PlayerViewController> screen_;
    int seeks_ = 0;
};

TEST_F(PlayerWindow, APointerDragOnTheSliderSeeks)
{
    ASSERT_TRUE(pumpUntil([&] { return !screen_->playerBackImgV; }, 60));
    ASSERT_EQ(PlayerServices::playData().fVideoTotalTime, 120);
    ui::Point from = thumbAt(screen_->playerControlBarVC->controlSlider->value());
    // Slider values are seconds here: 90 of 120 is three quarters along the track.
    ui::Point to = thumbAt(90);
    const std::string &w = input_->xid();
    ASSERT_EQ(input_->run({"mousemove", "--window", w, at(from.x), at(from.y), "mousedown", "1"}),
              0);
    // Only x is interpolated. From 100 to 500 the steps are 150, 200 and so on, and the eighth
    // lands exactly on the target.
    for (int i = 1; i <= 8; i++) {
        double x = from.x + (to.x - from.x) * i / 8;
        ASSERT_EQ(input_->run({"mousemove", "--window", w, at(x), at(to.y)}), 0);
    }
    ASSERT_EQ(input_->run({"mouseup", "1"}), 0);
    // The position is read only after the seek has been answered. The range of 85 to 95 leaves
    // room for whole-pixel rounding, keyframes and playback going on meanwhile.
    ASSERT_TRUE(pumpUntil([&] { return seeks_ >= 1; }, 60));
    EXPECT_GE(position(), 85);
    EXPECT_LE(position(), 95);
}

TEST_F(PlayerWindow, TheMoviePlaysOnOnceTheGuideIsClickedAway)
{
    ASSERT_TRUE(pumpUntil([&] { return !screen_->playerBackImgV; }, 60));
    // Playing must be seen first, or the later check for a pause could pass on a movie that had
    // not started.
    ASSERT_TRUE(pumpUntil([&] { return playerState() == ZEB_STATE_PLAYING; }, 30));
    struct Case {
        const char *opening;
        bool drag;
    } cases[] = {{"the first drag", true}, {"the first click", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.opening);
        // Arms the guide again for each case, since SetUp and the case before have used it up.
        PlayerServices::appData().setBPlayerFirstStart(true);
        if (c.drag)
            ASSERT_TRUE(input_->drag(300, 400, 600, 400, 8));
        else
            ASSERT_TRUE(input_->click(512, 400));
        ASSERT_TRUE(pumpUntil([&] { return guide() != nullptr; }, 30));
        // A strong reference, so the view can still be asked for its superview after it has left
        // the tree, when guide() no longer finds it.
        std::shared_ptr<PlayerGuideView> shown = guide();
        EXPECT_TRUE(pumpUntil([&] { return playerState() == ZEB_STATE_PAUSED; }, 30))
            << "the guide pauses";

        // Its two steps, each clicked away.
        ASSERT_TRUE(input_->click(512, 600));
        // The second click waits for the second step, otherwise both could fall on the first.
        ASSERT_TRUE(pumpUntil([&] { return shown->showsVolumeStep(); }, 30));
        ASSERT_TRUE(input_->click(512, 600));
        ASSERT_TRUE(pumpUntil([&] { return !shown->superview(); }, 30));
        EXPECT_TRUE(screen_->panGesture->isEnabled());
        EXPECT_TRUE(screen_->playerControlBarVC->playBtn->isHidden()) << "shown as playing";
        ASSERT_TRUE(pumpUntil([&] { return playerState() == ZEB_STATE_PLAYING; }, 30))
            << "the player plays";
        const int64_t from = position();
        // A playing state alone does not prove movement: from 5 s, the position has to reach 7 s.
        EXPECT_TRUE(pumpUntil([&] { return position() >= from + 2; }, 30))
            << "the movie runs on from " << from << " s, at " << position() << " s";
    }
}

} // namespace
