// The player screen presented over the main screen, driven on the headless
// tree (taps, pans, slider drags) on the virtual clock while the real
// player logic plays ffmpeg-made files: local files, and streams served by
// nginx through the engine's play tasks. Pictures go to the video view,
// sound to OpenAL Soft's wave back end.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "NBModularManager.h"
#include "NBReachability.h"
#include "PlayerServices.h"
#include "PlayerViewController.h"
#include "QZActivityIndicatorView.h"
#include "app_ui_fixture.h"
#include "gqm_api.h"
#include "media_fixture.h"
#include "nginx_server.h"
#include "openal_wave.h"
#include "ov_net.h"
#include "test_process.h"
#include "ui_test_support.h"
#include "ui_dump.h"
#include "ui_navigation_controller.h"
#include "ui_remote_image.h"
#include "video_view.h"

namespace
{

using appuitest::AppUiTest;

// A red movie (blue for the high definition) with sound.
std::string movie(const std::string &name, int seconds, const char *colour = "red",
                  const char *size = "160x120")
{
    return make_media(name, std::string("-f lavfi -i color=c=") + colour + ":size=" + size +
                                ":rate=10 -f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
                                std::to_string(seconds) +
                                " -c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p -c:a aac");
}

// A network watch whose answer the test sets.
class SettableReachability : public NBReachability
{
  public:
    int32_t currentStatus() override { return status; }
    // The callback is dropped, so changing status announces nothing by itself. A test sets status
    // and then calls handleNetworkChange() on the assist layer, which is the moment the app hears
    // of it.
    void start(std::function<void()>) override {}
    // The tests below use 1 for Wi-Fi and 2 for cellular, and pass through 0 between two cellular
    // changes so that the second one is a change again.
    int32_t status = 1;
};

// A loopback listener that takes connections and never answers.
class SilentListener
{
  public:
    // Binds port 0, so the kernel picks a free port, and reads the number back with getsockname.
    // No accept() is needed: the kernel finishes the handshakes of waiting connections itself, so
    // a client connects, sends its request and then hears nothing.
    SilentListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 16);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        // The port comes back in network byte order; url() needs it as a plain number.
        port_ = ntohs(a.sin_port);
    }
    ~SilentListener() { close(fd_); }
    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

bool isRed(const ui::Color &c)
{
    // The bounds are loose because the colour has been through lossy yuv420p video and back, so a
    // pure red does not return as exactly 1, 0, 0.
    return c.red > 0.8 && c.green < 0.25 && c.blue < 0.25;
}
bool isBlue(const ui::Color &c)
{
    return c.blue > 0.8 && c.red < 0.25 && c.green < 0.25;
}

class PlayerScreen : public AppUiTest
{
  protected:
    // Runs once after the last test of a suite, also for the suites derived from this fixture. By
    // then the TearDown of each test has waited for its player to go.
    static void TearDownTestSuite() { NBModularPlayer::init()->zebUnInit(); }

    void SetUp() override
    {
        openal_wave_file();
        AppUiTest::SetUp();
        // The fixture keeps its own pointer to the watch it hands to the assist layer, so a test
        // can change the answer while the app is using it.
        reach = std::make_shared<SettableReachability>();
        NBSupportCore::shareSupportCore()->assistLayer = NBAssistLayer::create(reach);
        NBSupportCore::shareSupportCore()->modularManager = std::make_shared<NBModularManager>();
        // The guide's once-per-lifetime answer is used up unless a test wants it.
        PlayerServices::appData().bPlayerFirstStart();
        // Logs the player's replies by name in order of arrival; count() reads the log. The
        // handlers hold this, so TearDown has to remove them before the fixture goes.
        auto &centre = fnd::NotificationCenter::defaultCenter();
        for (const char *name : {"rspPlayerLoad:", "rspPlayerClose:", "rspPlayerSeek:",
                                 "rspPlayerPlay", "rspPlayerPause:"})
            centre.addObserver(this, name,
                               [this](const fnd::Notification &n) { heard.push_back(n.name); });
        for (const char *key : {"FirstShowRootView", "FirstShowVaveriView", "FirstShowDetectView"})
            defaults().setObject(key, fnd::Value(false));
        layer->switchToRootViewController();
        ui::Application::shared().becomeActive();
        wait(1);
    }
    // The order matters. The observers go first, so the close below no longer writes to heard. The
    // player is closed and waited for while the modular manager still exists, because bridge()
    // looks it up there. The manager itself is dropped last.
    void TearDown() override
    {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        if (bridge()) {
            PlayerServices::playerLogic().close();
            // The close finishes on the run loop, so the loop is turned until the player module is
            // gone; otherwise the next test could meet the old one.
            until([&] { return !bridge(); });
        }
        PlayerServices::hideBarsTimer().close();
        // Many tests end with the screen already dismissed, so it is dismissed here only when
        // something still presents it.
        if (player && player->presentingViewController())
            player->dismissViewController(false);
        player.reset();
        wait(1);
        AppUiTest::TearDown();
        NBSupportCore::shareSupportCore()->modularManager.reset();
    }

    NBPlayData &play() { return PlayerServices::playData(); }
    static std::shared_ptr<NBModularPlayer> bridge()
    {
        // Null when there is no manager or the manager has no player module. The tests take a null
        // answer as "the player has closed".
        const auto &m = NBSupportCore::shareSupportCore()->modularManager;
        return m ? m->playerModular() : nullptr;
    }
    // Turns the loop on real time until done (the player's threads work in
    // real time; the application clock stands still).
    static bool until(const std::function<bool()> &done, double seconds = 60)
    {
        // Answers false when the real seconds run out first, so callers wrap it in ASSERT_TRUE
        // where the rest of the test depends on it.
        return fnd::RunLoop::main().runUntil(done, seconds);
    }
    size_t count(const std::string &name) const
    {
        // Compares the whole name, colon included, and counts since heard was last cleared, not
        // since the last present().
        return size_t(std::count(heard.begin(), heard.end(), name));
    }
    // Lets the application clock run in steps while the movie plays on.
    bool playUntil(const std::function<bool()> &done, double seconds = 60)
    {
        // One step moves the application clock by 0.1 s and then spends 0.1 s of real time, so
        // timers and movie advance at about the same pace. A limit of 30 s makes 300 steps. The
        // condition is looked at once a step, so it must be one that lasts, not a brief flash.
        for (int i = 0; i < int(seconds * 10); i++) {
            if (done())
                return true;
            wait(0.1);
            // The condition is never true, so this turns the run loop for its full 0.1 s, which is
            // when the player's threads get their replies through.
            until([] { return false; }, 0.1);
        }
        // Looks once more, for a condition that came true during the last step.
        return done();
    }
    // The middle of the screen as the window shows it.
    static ui::Color centre() { return ui::Window::renderScreen()->pixelAt(512, 384); }

    void local(const std::string &path)
    {
        // The reset comes first so that nothing of an earlier film stays behind. Anything a test
        // adds, such as sheets or sizes, therefore has to be set after this call.
        play().resetProperties();
        play().iPlayType = PlayTypeLocal;
        play().movieType = MovieKindLocal;
        play().strLocalUrl = path;
        play().strVideoName = "fixture.mp4";
        // The length starts at 0 and is filled in by the load: the 70-second film below reads 70
        // only once loaded() has returned.
        play().fVideoTotalTime = 0;
        play().iVideoStartTime = 0;
    }
    void stream(int32_t type, const std::string &normal, const std::string &high = "")
    {
        play().resetProperties();
        play().iPlayType = type;
        play().movieType = MovieKindOnline;
        play().strNormalUrl = normal;
        // Without a second address strHighUrl stays as the reset left it, instead of being set to
        // an empty string.
        if (!high.empty())
            play().strHighUrl = high;
        play().strVideoName = "stream.mkv";
        play().fVideoTotalTime = 0;
        play().iVideoStartTime = 0;
    }
    // Presents the screen over the main screen, as the file-open
    // controller does.
    void present()
    {
        player = PlayerViewController::create(layer);
        layer->rootVC->presentViewController(player, false);
        // This half second counts towards the screen's own timers: the time-out test waits 29.4 s
        // more to stand at 29.9 s.
        wait(0.5);
    }
    bool loaded()
    {
        // Succeeds when a load reply has been heard and the backdrop has been taken away. An old
        // reply would satisfy it at once, so a test that presents the screen twice clears heard in
        // between.
        return until([&] { return count("rspPlayerLoad:") >= 1; }) && !player->playerBackImgV;
    }
    void snapshot(const std::string &name)
    {
        // Written under the working directory for a person to look at; no test compares the files.
        std::filesystem::create_directories("player_screens");
        auto png = ui::Window::renderScreen()->pngData();
        std::ofstream("player_screens/" + name + ".png", std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
    }
    // A stroke by one finger that the pan recognizer sees as `moved` after
    // it began (the first ten points only start it).
    void pan(ui::Point from, ui::Point moved)
    {
        ui::TouchInput &input = driver().input();
        // The stroke must have a length, since moved is divided by it. For from {500, 400} and
        // moved {0, -20} the length is 20 and the finger goes down at {500, 410}. The first move,
        // to {500, 400}, covers the ten starting points, and ten moves of 2 points then end at
        // {500, 380}.
        double len = std::hypot(moved.x, moved.y);
        ui::Point start{from.x - moved.x / len * 10, from.y - moved.y / len * 10};
        input.touchDown(0, start);
        wait(0.02);
        input.touchMove(0, from);
        for (int i = 1; i <= 10; i++) {
            wait(0.02);
            input.touchMove(0, {from.x + moved.x * i / 10, from.y + moved.y * i / 10});
        }
        input.touchUp(0, {from.x + moved.x, from.y + moved.y});
        wait(0.1);
    }
    ui::Driver &driver()
    {
        // Made on first use and kept for the whole test, so that separate touches of one test go
        // through the same touch input.
        if (!driver_)
            driver_ = std::make_unique<ui::Driver>(window);
        return *driver_;
    }
    // A value of 768, the height of the screen, means that the bar lies wholly below the visible
    // part; the title bar hides the other way, at a negative top.
    double barTop() { return player->controlBarView.lock()->frame().minY(); }
    double titleTop() { return player->titleView->frame().minY(); }

    std::shared_ptr<SettableReachability> reach;
    // Held here as well as by the presenting screen, so a test can still ask the controller for
    // its state after it has been dismissed.
    std::shared_ptr<PlayerViewController> player;
    std::vector<std::string> heard;
    std::unique_ptr<ui::Driver> driver_;
};

// One long session whose steps build on each other: the volume set before the lock is the base of
// the later volume pan, and the bars must be showing before the lock button or the pop-ups can be
// used. A new step has to leave the bars and the playback as the next one expects them.
TEST_F(PlayerScreen, ALocalFilePlaysAndTheGesturesDriveIt)
{
    // The film has to be long enough for the 120-second seek further down: the position at that
    // time plus 120 must stay below 180.
    local(movie("screen_red_180s.mp4", 180));
    present();
    EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
    EXPECT_FALSE(player->panGesture->isEnabled()) << "no controls before the load";
    ASSERT_TRUE(loaded());
    EXPECT_TRUE(player->panGesture->isEnabled());
    EXPECT_TRUE(player->playerControlBarVC->view()->isUserInteractionEnabled());
    EXPECT_TRUE(player->bufferPercentView->isHidden());
    EXPECT_TRUE(player->playerControlBarVC->definitionBtn->isHidden());
    EXPECT_EQ(player->titleLabel->text(), "fixture.mp4");
    ASSERT_TRUE(playUntil([] { return isRed(centre()); }, 30)) << "the video view shows the movie";
    snapshot("01-bars-shown");

    // A tap hides the bars in 0.3 s; another shows them.
    driver().tap({512, 384});
    wait(0.3);
    EXPECT_TRUE(player->bBarsHidden);
    EXPECT_EQ(barTop(), 768);
    EXPECT_EQ(titleTop(), -20 - 64);
    EXPECT_EQ(player->screenLockBtn.lock()->alpha(), 0);
    EXPECT_TRUE(ui::Application::shared().isStatusBarHidden());
    snapshot("02-bars-hidden");
    driver().wait(1); // past the double tap
    driver().tap({512, 384});
    wait(0.3);
    EXPECT_FALSE(player->bBarsHidden);
    EXPECT_EQ(barTop(), 768 - PlayerControlBarViewController::kHeight);
    EXPECT_EQ(titleTop(), 0);
    // The bar-hiding timer hides them 10 s after they showed.
    wait(9.5);
    EXPECT_FALSE(player->bBarsHidden);
    // Counted from the tap, 0.3 + 9.5 = 9.8 s have passed, and counted from the end of the
    // animation 9.5 s, both under 10. With 0.6 s more they are 10.4 s and 10.1 s, both past it, so
    // the check does not depend on which moment arms the timer.
    wait(0.6);
    EXPECT_TRUE(player->bBarsHidden);
    // Waits so that the next tap is not joined to an earlier one, then brings the bars back,
    // because the lock button is hidden with them.
    driver().wait(1);
    driver().tap({512, 384});
    wait(0.3);

    // The lock swallows pans and taps; a touch shows its button for 2 s.
    PlayerServices::volumeControl().setVolumeValue(50);
    driver().tap(*player->screenLockBtn.lock());
    wait(0.3);
    ASSERT_TRUE(player->screenLockBackgroundControl);
    EXPECT_TRUE(player->bBarsHidden);
    snapshot("03-locked");
    pan({500, 400}, {0, -20});
    pan({300, 400}, {120, 0});
    // Unlocked, the first of these strokes raises the volume by 10 and a stroke to the right
    // seeks, as the steps below show. Here the volume stays at 50 and no seek is heard.
    EXPECT_FLOAT_EQ(PlayerServices::volumeControl().getVolumeValue(), 50);
    EXPECT_EQ(count("rspPlayerSeek:"), 0u);
    EXPECT_TRUE(player->seekTimeView->isHidden());
    driver().tap({512, 384});
    wait(0.3);
    EXPECT_EQ(player->screenLockBtn.lock()->alpha(), 1);
    // 0.3 + 2.3 = 2.6 s after the touch, which covers the two seconds and leaves room for a fade,
    // since the alpha is compared with exactly 0.
    wait(2.3);
    EXPECT_EQ(player->screenLockBtn.lock()->alpha(), 0);
    // The button has just gone again, so unlocking takes two touches: one to bring it back and one
    // on the button itself.
    driver().tap({512, 384});
    wait(0.3);
    driver().tap(*player->screenLockBtn.lock());
    wait(0.3);
    EXPECT_FALSE(player->screenLockBackgroundControl);
    EXPECT_FALSE(player->bBarsHidden);

    // 20 points up raise the volume by 10.
    pan({500, 400}, {0, -20});
    // Twenty points make ten steps of volume, half a step a point: 50 + 20 / 2 = 60. The base of
    // 50 was set before the lock and found unchanged under it.
    EXPECT_NEAR(PlayerServices::volumeControl().getVolumeValue(), 60, 0.01);
    EXPECT_EQ(count("rspPlayerSeek:"), 0u) << "a volume pan does not seek";

    // 120 points right seek 120 s on.
    auto &input = driver().input();
    // Done by hand instead of with pan(), which lifts the finger at the end: the time labels have
    // to be read while the finger is still down, and they are hidden as soon as it lifts.
    input.touchDown(0, {300, 400});
    for (int x = 310; x <= 420; x += 10) {
        wait(0.02);
        input.touchMove(0, {double(x), 400});
    }
    float before = play().fVideoCurrentTime; // what the last move read
    EXPECT_FALSE(player->seekTimeView->isHidden());
    EXPECT_EQ(player->offsetTimeLabel->text(), "[+00:02:00]");
    // The text cuts fractions. With a position of 3.7 the target is 123.7, shown as "00:02:03".
    EXPECT_EQ(player->seekTimeLabel->text(), playerTimeText(before + 120));
    input.touchUp(0, {420, 400});
    EXPECT_TRUE(player->seekTimeView->isHidden());
    ASSERT_TRUE(until([&] { return count("rspPlayerSeek:") >= 1; }));
    // Starts at -1 so that a call which fills in nothing fails the range check below.
    int64_t position = -1;
    bridge()->getCurrentPos(&position);
    // The range allows a landing up to a second early and some playing on before the position is
    // read. From 3.7 s, cut to 3, the accepted positions are 122 to 125.
    EXPECT_GE(position, int64_t(before) + 119);
    EXPECT_LE(position, int64_t(before) + 122);

    // The volume pop-up, and the subtitle popover that pauses playback.
    // Opening a pop-up re-arms the bars' timer: each opens about 9.5 s
    // after the last re-arm and is still there 9.5 s later, for the user
    // to choose.
    wait(9);
    player->soundAction(player->playerControlBarVC->volumeBtn.get());
    ASSERT_TRUE(player->volumeView);
    const auto &volumeBtn = *player->playerControlBarVC->volumeBtn;
    // The pop-up's frame is in the coordinates of the screen's view and the button sits deeper in
    // the bar, so the button is converted before the two are compared.
    ui::Rect button = volumeBtn.convertRectToView(volumeBtn.bounds(), player->view().get());
    EXPECT_DOUBLE_EQ(player->volumeView->frame().maxY(), button.minY() - 10);
    EXPECT_DOUBLE_EQ(player->volumeView->frame().midX(), button.midX());
    snapshot("04-volume");
    wait(9.5);
    ASSERT_TRUE(player->volumeView);
    // The definition button is hidden for this local film, as checked after the load, so its
    // action is called directly instead of through a tap.
    player->definitionAction(player->playerControlBarVC->definitionBtn.get());
    EXPECT_FALSE(player->volumeView) << "one pop-up at a time";
    ASSERT_TRUE(player->definitionView);
    wait(9.5);
    ASSERT_TRUE(player->definitionView);
    driver().tap(*player->playerControlBarVC->subtitleBtn);
    wait(0.5);
    ASSERT_TRUE(player->subtitlePopover);
    EXPECT_TRUE(player->subtitlePopover->isPopoverVisible());
    EXPECT_EQ(player->subtitlePopover->popoverContentSize(), (ui::Size{426, 210}));
    {
        // The box and its arrow inside the window, the box whole.
        const ui::View &box = *player->subtitlePopover->popoverView();
        const ui::Rect inWindow = box.convertRectToView(box.bounds(), nullptr);
        const ui::Rect window = player->view()->rootView()->bounds();
        // Cutting the box to the window changes it when any part sticks out, so equality means
        // that the whole box is inside.
        EXPECT_EQ(window.intersection(inWindow), inWindow)
            << inWindow.minX() << " " << inWindow.maxX();
    }
    EXPECT_FALSE(player->definitionView);
    // The play and pause buttons take turns: a visible play button means paused, a visible pause
    // button means playing. The tests read the playback state from them throughout.
    EXPECT_FALSE(player->playerControlBarVC->playBtn->isHidden()) << "paused";
    EXPECT_FALSE(player->panGesture->isEnabled());
    snapshot("05-subtitles");

    // Done: the close reply takes the screen away.
    player->subtitlePopover->dismissPopover(false);
    player->closeAction(nullptr);
    ASSERT_TRUE(until([&] { return count("rspPlayerClose:") >= 1; }));
    wait(1);
    EXPECT_FALSE(player->presentingViewController());
    EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
}

TEST_F(PlayerScreen, PlaybackToTheEndShowsTheClosingCaptionForTwoSeconds)
{
    local(movie("screen_red_2s.mp4", 2));
    present();
    ASSERT_TRUE(loaded());
    // Nobody calls close here: the reply comes from the film reaching its end. playUntil() is
    // needed because the film runs in real time.
    ASSERT_TRUE(playUntil([&] { return count("rspPlayerClose:") >= 1; }, 30));
    // Compared exactly: at the end the time shown must stand on the total and not a fraction below
    // it.
    EXPECT_EQ(play().fVideoCurrentTime, play().fVideoTotalTime);
    ASSERT_TRUE(ui::Driver(window).findByText("播放完毕，正在退出…"));
    // The caption's two seconds run on the application clock, so the test can stop just short of
    // them, find the screen still there, and then go past.
    wait(1.9);
    EXPECT_TRUE(player->presentingViewController());
    // The dismissal starts at 2 s and takes its transition.
    wait(0.1 + ui::ViewController::kTransitionDuration + 0.1);
    EXPECT_FALSE(player->presentingViewController());
}

TEST_F(PlayerScreen, ResignPausesAndActivePlaysUnlessPausedOrBehindThePasscode)
{
    local(movie("screen_red_60s.mp4", 60));
    present();
    ASSERT_TRUE(loaded());
    auto &bar = *player->playerControlBarVC;
    auto &app = ui::Application::shared();
    // The first case plays and must resume, the second was paused by the user and must stay
    // paused, and the third must wait for the passcode before it resumes.
    struct Case {
        bool pausedBefore, passcode;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    screen("PrivPasswordViewController");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.pausedBefore) + std::to_string(c.passcode));
        if (c.pausedBefore)
            bar.pauseAction(nullptr);
        app.resignActive();
        EXPECT_TRUE(bar.pauseBtn->isHidden()) << "paused in the background";
        // The passcode window goes up between resigning and becoming active, so that the
        // activation already finds it there.
        if (c.passcode)
            layer->displayPrivatePasswordWindow();
        app.becomeActive();
        wait(0.5);
        if (c.passcode) {
            EXPECT_TRUE(bar.pauseBtn->isHidden()) << "the passcode comes first";
            post(kNBPrivatePasswordInputRight);
            wait(0.5);
        }
        // One check serves all three cases: the pause button is hidden afterwards exactly when the
        // film was paused before.
        EXPECT_EQ(bar.pauseBtn->isHidden(), c.pausedBefore);
        // Puts the film back to playing for the next case; the second case would otherwise hand on
        // a paused one.
        bar.playAction(nullptr);
    }
}

TEST_F(PlayerScreen, AnExternalScreenTakesTheVideoAndGivesItBack)
{
    local(movie("screen_red_60s.mp4", 60));
    present();
    ASSERT_TRUE(loaded());
    auto external = ui::Screen::attachExternalScreen({1280, 720});
    wait(0.1);
    EXPECT_FALSE(player->airPlayView->isHidden());
    // While the video is on the other screen it must not be resized along with the views of this
    // one.
    EXPECT_EQ(player->playerVideoView->autoresizingMask(), ui::AutoresizingNone);
    ui::Screen::detachExternalScreen(external);
    wait(0.1);
    EXPECT_TRUE(player->airPlayView->isHidden());
    // The view starts 20 points above the top and is 788 high, so it ends at -20 + 788 = 768, the
    // bottom of the screen.
    EXPECT_EQ(player->playerVideoView->frame(), ui::Rect(0, -20, 1024, 788));
    // The first subview is the one drawn furthest back. Coming back in any other place, the video
    // would cover the controls.
    EXPECT_EQ(player->view()->subviews().front(), player->playerVideoView);
}

TEST_F(PlayerScreen, ReturningToTheForegroundShowsTheStatusBarForASecond)
{
    local(movie("screen_red_60s.mp4", 60));
    present();
    ASSERT_TRUE(loaded());
    player->hideControlBar();
    wait(0.3);
    auto &app = ui::Application::shared();
    ASSERT_TRUE(app.isStatusBarHidden());
    app.enterBackground();
    app.enterForeground();
    EXPECT_FALSE(app.isStatusBarHidden());
    wait(0.9);
    EXPECT_FALSE(app.isStatusBarHidden());
    // 0.9 s is still inside the second and 0.9 + 0.2 = 1.1 s is past it.
    wait(0.2);
    EXPECT_TRUE(app.isStatusBarHidden()) << "the bars are still hidden";
}

TEST_F(PlayerScreen, TheGuideOpensOnTheFirstPanOfTheLifetimeOnly)
{
    local(movie("screen_red_60s.mp4", 60));
    present();
    ASSERT_TRUE(loaded());
    // SetUp has already used up the answer, so it is given back here, after the load and just
    // before the pan that asks for it.
    PlayerServices::appData().setBPlayerFirstStart(true);
    pan({500, 400}, {0, -20});
    auto guide =
        std::dynamic_pointer_cast<PlayerGuideView>(driver().findByClass("PlayerGuideView"));
    ASSERT_TRUE(guide);
    EXPECT_FALSE(player->panGesture->isEnabled()) << "a pan's guide disables the controls";
    EXPECT_FALSE(player->playerControlBarVC->playBtn->isHidden()) << "paused";
    // The guide has two steps, so the first tap moves it on and the second closes it. The second
    // between them keeps the two from counting as a double tap.
    driver().tap({512, 600});
    driver().wait(1);
    driver().tap({512, 600});
    // The test still holds the guide, so it checks that the guide has left the view tree, not that
    // it is gone.
    EXPECT_FALSE(guide->superview());
    EXPECT_TRUE(player->panGesture->isEnabled());
    EXPECT_TRUE(player->playerControlBarVC->playBtn->isHidden()) << "playing again";
    driver().wait(1);
    driver().tap({512, 384});
    EXPECT_FALSE(driver().findByClass("PlayerGuideView")) << "once in a lifetime";
}

// The engine's play tasks read the streams.
class PlayerScreenEngine : public PlayerScreen
{
  protected:
    // The screen comes up first, then the engine, then its network. The folders are set after the
    // connection is reported. A failed ASSERT in a set-up skips the test body, but TearDown still
    // runs.
    void SetUp() override
    {
        PlayerScreen::SetUp();
        ASSERT_EQ(gqm_init(sys_.path().c_str(), uint32_t(sys_.path().size())), 0);
        ASSERT_EQ(gqm_init_network(0), 0);
        ASSERT_TRUE(until([] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
        const std::string &d = download_.path();
        // The call itself is the condition: it is repeated on the run loop until the engine
        // accepts the folder with 0. The cache folder below is set in the same way.
        ASSERT_TRUE(until([&] { return gqm_set_download_path(d.c_str(), d.size()) == 0; }));
        const std::string &c = cache_.path();
        ASSERT_TRUE(until([&] { return gqm_set_vod_cache_path(c.c_str(), c.size()) == 0; }));
    }
    // The reverse of the set-up: the player closes its play task while the engine still runs, then
    // the engine goes, and its network last.
    void TearDown() override
    {
        PlayerScreen::TearDown();
        gqm_uninit();
        ov_uninit_network();
    }

    TempDir sys_, download_, cache_;
};

// Two definitions of a stream of `seconds`, served by nginx.
class PlayerScreenStream : public PlayerScreenEngine
{
  protected:
    // The default argument lets the test framework build the fixture without arguments, while a
    // derived fixture can pass another length.
    explicit PlayerScreenStream(int seconds = 40) : seconds_(seconds) {}

    void SetUp() override
    {
        // nginx sends each response at no more than 2 MB a second. The server and its files are
        // ready before the engine starts.
        ASSERT_TRUE(nginx_.start("limit_rate 2m;"));
        std::string length = std::to_string(seconds_);
        // The colour tells which definition is on screen: red for the normal one, blue for the
        // high one. The checks of the centre pixel rely on this.
        for (const auto &[name, colour] : {std::pair{"normal.mkv", "red"}, {"high.mkv", "blue"}}) {
            // The length is part of the fixture's name, so the 40-second and the 6-second films do
            // not share a file.
            std::string made =
                make_media("screen_" + length + "s_" + name,
                           std::string("-f lavfi -i color=c=") + colour +
                               ":size=160x120:rate=10 -f lavfi -i sine=frequency=440 "
                               "-t " +
                               length +
                               " -c:v libx264 -preset ultrafast -g 10 "
                               "-pix_fmt yuv420p -c:a aac");
            ASSERT_FALSE(made.empty());
            std::filesystem::copy_file(made, nginx_.root() + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        PlayerScreenEngine::SetUp();
    }
    void TearDown() override
    {
        // The server stops last, since the engine may read from it until it has been shut down.
        PlayerScreenEngine::TearDown();
        nginx_.stop();
    }
    uint64_t size(const char *name)
    {
        return std::filesystem::file_size(nginx_.root() + "/" + name);
    }

    // Opens the stream's two definitions on the screen and plays the
    // normal one until it shows.
    void presentStream()
    {
        stream(PlayTypeCloud, nginx_.url("/normal.mkv"), nginx_.url("/high.mkv"));
        // Set after stream(), which begins by resetting the play data.
        play().ullNormalSize = size("normal.mkv");
        play().ullHighSize = size("high.mkv");
        present();
        // A failed ASSERT in a helper leaves only the helper. Callers wrap it in
        // ASSERT_NO_FATAL_FAILURE so that the test stops as well.
        ASSERT_TRUE(loaded()) << nginx_.access_log();
        ASSERT_TRUE(playUntil([] { return isRed(centre()); }, 30));
    }
    void switchToHigh()
    {
        player->definitionAction(player->playerControlBarVC->definitionBtn.get());
        ASSERT_TRUE(player->definitionView);
        driver().tap(*player->definitionView->hignDefinitionBtn);
    }

    const int seconds_;
    TestNginx nginx_;
};

TEST_F(PlayerScreenStream, AStreamPlaysAndSwitchesDefinition)
{
    // Goes through the steps of presentStream() by hand, because the caption and the backdrop have
    // to be examined before the load reply takes them away.
    stream(PlayTypeCloud, nginx_.url("/normal.mkv"), nginx_.url("/high.mkv"));
    play().ullNormalSize = size("normal.mkv");
    play().ullHighSize = size("high.mkv");
    present();
    EXPECT_EQ(player->bufferPercentView->bufferPercentLabel->text(), "正在努力加载影片...");
    // The caption shows whole inside its box.
    const std::string box = ui::dumpViewTree(*player->bufferPercentView);
    EXPECT_EQ(box.find(" cut"), std::string::npos) << box;
    // On one line: once it wraps, the text kit may break inside "影片".
    const ui::Label &caption = *player->bufferPercentView->bufferPercentLabel;
    EXPECT_EQ(ui::TextLayout(caption.text(), caption.font(), caption.bounds().width()).lineCount(),
              1);
    // Beside the box, 200 points either way, nothing but the backdrop.
    const ui::Rect loading =
        player->bufferPercentView->convertRectToView(player->bufferPercentView->bounds(), nullptr);
    const ui::ImagePtr shown = ui::Window::renderScreen();
    // Read from the backdrop itself, which is there only until the load.
    const ui::Color plain = player->playerBackImgV->backgroundColor();
    int marked = 0;
    // Each row of the box is checked on both sides. For a box from x 412 to 612 the left columns
    // run from 411 down to 212 and the right ones from 612 to 811; pixel 612 is already outside,
    // which is why the right side has the -1.
    for (int y = int(loading.minY()); y < int(loading.maxY()); ++y)
        for (int dx = 1; dx <= 200; ++dx)
            for (int x :
                 {int(std::floor(loading.minX())) - dx, int(std::ceil(loading.maxX())) + dx - 1})
                marked += !uitest::SameColor(shown->pixelAt(x, y), plain);
    EXPECT_EQ(marked, 0);
    EXPECT_EQ(player->playerControlBarVC->definitionBtn->currentTitle(), "标清");
    ASSERT_TRUE(loaded()) << nginx_.access_log();
    ASSERT_TRUE(playUntil([] { return isRed(centre()); }, 30));

    // Switched while paused: the reload plays on, and the buttons say so.
    auto &bar = *player->playerControlBarVC;
    bar.pauseAction(nullptr);
    ASSERT_TRUE(bar.pauseBtn->isHidden());
    ASSERT_NO_FATAL_FAILURE(switchToHigh());
    EXPECT_FALSE(player->definitionView);
    ASSERT_TRUE(player->definitionChangingStateView);
    // The driver is built on the state view alone, so the caption must be found inside it and not
    // somewhere else on the screen.
    EXPECT_TRUE(ui::Driver(player->definitionChangingStateView).findByText("正在切换视频清晰度"));
    // The title changes with the choice and does not wait for the new stream to load.
    EXPECT_EQ(player->playerControlBarVC->definitionBtn->currentTitle(), "高清");
    EXPECT_FALSE(player->panGesture->isEnabled());
    // The first load reply is still in the log, so the reload shows as a second one.
    ASSERT_TRUE(until([&] { return count("rspPlayerLoad:") >= 2; }));
    EXPECT_FALSE(player->definitionChangingStateView);
    EXPECT_TRUE(player->panGesture->isEnabled());
    EXPECT_EQ(count("rspPlayerClose:"), 0u) << "a switch posts no close";
    EXPECT_TRUE(player->presentingViewController());
    ASSERT_TRUE(playUntil([] { return isBlue(centre()); }, 30));
    EXPECT_FALSE(bar.pauseBtn->isHidden());
    EXPECT_TRUE(bar.playBtn->isHidden());
}

class PlayerScreenShortStream : public PlayerScreenStream
{
  protected:
    // Six seconds leave five after a switch at 1 and two after a switch at 4, the early and the
    // late case of the test below.
    PlayerScreenShortStream() : PlayerScreenStream(6) {}
};

// Wherever the switch falls, early or in the last two seconds, the play
// ends at the stream's end with its caption, never stuck there. An early
// switch plays the other definition on to that end. A late one may lose to
// the end: the time shown lags the stream by up to a second, so the switch
// can come at its last moment, and on a busy machine the end is reached
// before the old definition has closed for the switch; the play then ends.
TEST_F(PlayerScreenShortStream, AfterADefinitionSwitchThePlayEndsWithItsCaption)
{
    for (float at : {1.0f, 4.0f}) {
        SCOPED_TRACE(at);
        // Without this the replies of the first round would satisfy loaded() and the close check
        // of the second at once.
        heard.clear();
        ASSERT_NO_FATAL_FAILURE(presentStream());
        ASSERT_TRUE(playUntil([&] { return play().fVideoCurrentTime >= at; }, 30));
        ASSERT_NO_FATAL_FAILURE(switchToHigh());
        ASSERT_TRUE(until([&] {
            // The close is accepted as an outcome only for the late switch. If an early one ended
            // in a close without a second load, the wait would run out and the test would fail.
            return count("rspPlayerLoad:") >= 2 || (at > 1 && count("rspPlayerClose:") >= 1);
        }));
        if (count("rspPlayerLoad:") >= 2) {
            ASSERT_TRUE(playUntil([] { return isBlue(centre()); }, 30))
                << "position " << play().fVideoCurrentTime << " of " << play().fVideoTotalTime;
            EXPECT_EQ(count("rspPlayerClose:"), 0u)
                << "the new definition is shown before the end";
        }
        ASSERT_TRUE(playUntil([&] { return count("rspPlayerClose:") >= 1; }, 30))
            << "position " << play().fVideoCurrentTime << " of " << play().fVideoTotalTime;
        EXPECT_EQ(play().fVideoCurrentTime, play().fVideoTotalTime);
        EXPECT_EQ(play().fVideoTotalTime, 6.0f);
        EXPECT_TRUE(ui::Driver(window).findByText("播放完毕，正在退出…"));
        // Waits for the caption's time and the dismissal, so that the next round does not present
        // a screen over the old one.
        ASSERT_TRUE(playUntil([&] { return !player->presentingViewController(); }, 10));
    }
}

class PlayerScreenSilent : public PlayerScreenEngine
{
  protected:
    // A member, so it listens before SetUp runs and closes its port only after TearDown has
    // finished with the player.
    SilentListener silent_;
};

TEST_F(PlayerScreenSilent, AStreamThatNeverAnswersTimesOutAfter30Seconds)
{
    stream(PlayTypeCloud, silent_.url("/never.mkv"));
    present(); // the view loaded 0.5 s ago
    // 0.5 + 29.4 = 29.9 s, just under the limit; the 0.2 s further down makes 30.1 s. It is the
    // application clock that runs, so the test does not wait on the stream in real time.
    wait(29.4);
    EXPECT_FALSE(currentBox());
    wait(0.2);
    auto box = currentBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->tag(), PlayerAlertLoadTimeOut);
    EXPECT_EQ(box->title(), "加载视频超时，请重试");
    // A late reply is not seen any more.
    post("rspPlayerLoad:");
    // A load that counts removes the backdrop, so its presence shows that the late reply was
    // ignored.
    EXPECT_TRUE(player->playerBackImgV);
    EXPECT_TRUE(player->presentingViewController());
    answer(box, 0);
    EXPECT_FALSE(player->presentingViewController());
}

TEST_F(PlayerScreenSilent, CellularPromptsForCloudPlayAndPausesLanShareSilently)
{
    struct Case {
        int32_t type;
        bool prompt;
    } cases[] = {{PlayTypeCloud, true}, {PlayTypeLanShare, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        stream(c.type, silent_.url("/never.mkv"));
        // The second round begins after the first has left the status on cellular or Wi-Fi, so
        // Wi-Fi is set and announced before the screen appears. The change to cellular then
        // happens while it is showing.
        reach->status = 1;
        NBSupportCore::shareSupportCore()->assistLayer->handleNetworkChange();
        present();
        auto &bar = *player->playerControlBarVC;
        reach->status = 2;
        NBSupportCore::shareSupportCore()->assistLayer->handleNetworkChange();
        wait(0.5);
        EXPECT_TRUE(bar.pauseBtn->isHidden());
        EXPECT_TRUE(player->bPauseForPlayerStateRecord);
        auto first = currentBox();
        EXPECT_EQ(bool(first), c.prompt);
        if (c.prompt) {
            EXPECT_EQ(first->tag(), PlayerAlertCellular);
            EXPECT_EQ(first->title(), "当前为3G网络，是否继续播放?");
            // A second change to cellular replaces the prompt.
            reach->status = 0;
            NBSupportCore::shareSupportCore()->assistLayer->handleNetworkChange();
            reach->status = 2;
            NBSupportCore::shareSupportCore()->assistLayer->handleNetworkChange();
            wait(0.5);
            auto second = currentBox();
            ASSERT_TRUE(second);
            // The first box is still held by the test, so a new box cannot have its address and
            // the comparison is sound.
            EXPECT_NE(second, first);
            // Wi-Fi takes it away and playback stays paused.
            reach->status = 1;
            NBSupportCore::shareSupportCore()->assistLayer->handleNetworkChange();
            wait(0.5);
            EXPECT_FALSE(currentBox());
            EXPECT_TRUE(bar.pauseBtn->isHidden());
        } else {
            EXPECT_EQ(player->playerCloseType, PlayerCloseLanShareCellular);
            // The same way out of and back to cellular as in the prompting case, this time with no
            // box expected.
            reach->status = 0;
            NBSupportCore::shareSupportCore()->assistLayer->handleNetworkChange();
            reach->status = 2;
            NBSupportCore::shareSupportCore()->assistLayer->handleNetworkChange();
            wait(0.5);
            EXPECT_FALSE(currentBox()) << "no later change prompts";
        }
        // The stream never loads, so no round ends by itself. Each is closed here, and the
        // controller and the log are emptied for the next.
        PlayerServices::playerLogic().close();
        ASSERT_TRUE(until([&] { return !bridge(); }));
        wait(1);
        EXPECT_FALSE(player->presentingViewController());
        player.reset();
        heard.clear();
    }
}

TEST_F(PlayerScreen, ALocalFilePlaysOnOverCellular)
{
    local(movie("screen_red_60s.mp4", 60));
    present();
    ASSERT_TRUE(loaded());
    reach->status = 2;
    NBSupportCore::shareSupportCore()->assistLayer->handleNetworkChange();
    wait(0.5);
    // The visible pause button says that the film is still playing: the change to cellular neither
    // pauses nor asks when nothing is read from the network.
    EXPECT_FALSE(player->playerControlBarVC->pauseBtn->isHidden());
    EXPECT_FALSE(currentBox());
}

} // namespace

namespace
{

// Screenshot sheets made by ffmpeg (10 x 10 cells of 160 x 90), served by
// nginx, beside a local FLV movie whose key frames fall every second.
class PlayerScreenSheets : public PlayerScreen
{
  protected:
    void SetUp() override
    {
        PlayerScreen::SetUp();
        ASSERT_TRUE(nginx_.start());
        // One frame a second for 100 seconds gives 100 test pictures, each scaled to 160 x 90 and
        // tiled ten by ten into one sheet of 1600 x 900, the grid that PlayerVideoMiniView
        // expects.
        std::string sheet =
            make_media("screen_sheet.png", "-f lavfi -i testsrc=size=320x180:rate=1 -t 100 "
                                           "-vf scale=160:90,tile=10x10 -frames:v 1");
        ASSERT_FALSE(sheet.empty());
        std::filesystem::copy_file(sheet, nginx_.root() + "/sheet0.png",
                                   std::filesystem::copy_options::overwrite_existing);
        // Read from the disk, apart from the download, as the reference for the pixels that the
        // preview shows.
        sheet_ = ui::Image::fromFile(sheet);
        ASSERT_TRUE(sheet_);
    }
    void TearDown() override
    {
        PlayerScreen::TearDown();
        // The image cache is shared by the whole process. It is emptied so that a later test loads
        // its sheet anew.
        ui::RemoteImageCache::shared().removeAll();
        nginx_.stop();
    }
    void withSheets()
    {
        // Has to follow local(), which resets the play data. One sheet covers the indexes 0 to 99,
        // enough for 70 seconds with a key frame every second.
        play().marBigScreenSnptUrl = nb_newList<std::string>(1);
        play().marBigScreenSnptUrl->push_back(nginx_.url("/sheet0.png"));
    }
    // The slider's thumb centre for a value, in the window.
    ui::Point thumbAt(float value)
    {
        // Asks the slider for its own track and thumb geometry, so a touch lands on the thumb
        // whatever the insets are. The result is in window coordinates, which the touch input
        // uses.
        auto &slider = *player->playerControlBarVC->controlSlider->playedSlider();
        ui::Rect b = slider.bounds();
        ui::Rect thumb = slider.thumbRectForBounds(b, slider.trackRectForBounds(b), value);
        return slider.convertPointToView({thumb.midX(), thumb.midY()}, nullptr);
    }

    TestNginx nginx_;
    ui::ImagePtr sheet_;
};

TEST_F(PlayerScreenSheets, TheSliderPreviewShowsTheCellOfItsKeyFrame)
{
    // Ten frames a second with a key frame at least every ten give one a second, and
    // add_keyframe_index writes their table into the FLV metadata.
    local(make_media("screen_keys_70s.flv",
                     "-f lavfi -i color=c=red:size=160x120:rate=10 -f lavfi -i sine=frequency=440 "
                     "-t 70 -c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p -c:a aac "
                     "-flvflags add_keyframe_index"));
    withSheets();
    present();
    ASSERT_TRUE(loaded());
    ASSERT_EQ(play().fVideoTotalTime, 70);
    auto &input = driver().input();
    // The film is already playing, so the thumb is looked up at its current value and not at 0.
    ui::Point from = thumbAt(player->playerControlBarVC->controlSlider->value());
    input.touchDown(0, from);
    ui::Point to = thumbAt(57.5f);
    input.touchMove(0, {(from.x + to.x) / 2, to.y});
    input.touchMove(0, to);
    // The preview shows the cell of the key frame the player logic names
    // (index % 100: row index / 10, column index % 10).
    float value = player->playerControlBarVC->controlSlider->value();
    // Starts from the value that the slider really holds, which need not be exactly 57.5 after the
    // touch has been turned into a position.
    uint32_t index = PlayerServices::playerLogic().getIScreenSnptIndexBySliberValue(value);
    // For index 57 this gives row 5 and column 7.
    const int row = int(index % 100 / 10), column = int(index % 10);
    ASSERT_TRUE(player->videoMiniView);
    EXPECT_TRUE(player->seekTimeView->isHidden());
    auto &preview = *player->videoMiniView;
    auto content = preview.videoContentImageView.lock();
    // The sheet arrives over HTTP in real time, so the run loop is turned until the view has its
    // image.
    ASSERT_TRUE(until([&] { return content->image() != nullptr; }, 30)) << nginx_.access_log();
    EXPECT_TRUE(preview.loadingActivityView.lock()->isHidden());
    // The whole sheet is moved behind the small window until the wanted cell lies in it. Row 5 and
    // column 7 put the sheet at x -1120 and y -450.
    EXPECT_EQ(content->frame(), ui::Rect(-column * 160, -row * 90, 1600, 900)) << index;
    EXPECT_EQ(preview.playedTimeLabel.lock()->text(), playerTimeText(value));
    // The window shows the sheet's cell (points inside its colour bars).
    auto frameView = preview.videoWindow.lock();
    ui::ImagePtr screenNow = ui::Window::renderScreen();
    for (ui::Point at : {ui::Point{24, 24}, ui::Point{136, 24}}) {
        ui::Point p = frameView->convertPointToView(at, nullptr);
        ui::Color shown = screenNow->pixelAt(int(p.x), int(p.y));
        // The same point in the reference sheet: for row 5 and column 7 the point {24, 24} is
        // pixel {1144, 474}.
        ui::Color cell = sheet_->pixelAt(column * 160 + int(at.x), row * 90 + int(at.y));
        EXPECT_NEAR(shown.red, cell.red, 0.05) << at.x;
        EXPECT_NEAR(shown.green, cell.green, 0.05) << at.x;
        EXPECT_NEAR(shown.blue, cell.blue, 0.05) << at.x;
    }
    // Compares with the controller's own formula; the two ends below are checked against plain
    // numbers.
    EXPECT_DOUBLE_EQ(preview.frame().minX(), PlayerViewController::previewLeft(
                                                 player->playerControlBarVC->controlSlider->value(),
                                                 70, 1024, preview.frame().width()));

    // The preview stays inside the bar at both ends.
    input.touchMove(0, thumbAt(70));
    EXPECT_DOUBLE_EQ(preview.frame().maxX(), 1024);
    input.touchMove(0, thumbAt(0));
    EXPECT_DOUBLE_EQ(preview.frame().minX(), 0);
    input.touchUp(0, thumbAt(0));
    EXPECT_FALSE(player->videoMiniView);
}

TEST_F(PlayerScreenSheets, AClipUnderASecondGivesThePreviewASoundFrame)
{
    // Half a second of video with no sound track.
    local(make_media("screen_half_second.mp4",
                     "-f lavfi -i color=c=red:size=160x120:rate=10 -t 0.5 -c:v libx264 "
                     "-preset ultrafast -pix_fmt yuv420p"));
    withSheets();
    present();
    ASSERT_TRUE(loaded());
    // The length rounds to whole seconds: 0 or 1 here.
    ASSERT_LE(play().fVideoTotalTime, 1);
    // Paused so that the very short film does not run to its end during the drag.
    player->playerControlBarVC->pauseAction(nullptr);
    auto &input = driver().input();
    input.touchDown(0, thumbAt(0));
    for (float v : {0.5f, 1.0f, 0.2f}) {
        input.touchMove(0, thumbAt(v));
        // The bar sends what the slider holds; a slider of no length sends
        // nothing, so the read-out is also asked for directly.
        player->sliderChangeActionWithValue(v);
        ASSERT_TRUE(player->videoMiniView);
        ui::Rect f = player->videoMiniView->frame();
        // With a length of 0, dividing the value by the length gives no finite number. The
        // preview's left edge must still be finite, and the preview must stay within the 1024
        // points of the bar.
        EXPECT_TRUE(std::isfinite(f.minX())) << v;
        EXPECT_GE(f.minX(), 0) << v;
        EXPECT_LE(f.maxX(), 1024) << v;
    }
    input.touchUp(0, thumbAt(0.2f));
    EXPECT_FALSE(player->videoMiniView);
}

} // namespace

namespace
{

// The service simulator's cloud-play host serves the subtitle files.
class PlayerScreenSubtitles : public PlayerScreen
{
  protected:
    void SetUp() override
    {
        PlayerScreen::SetUp();
        ASSERT_TRUE(sim_.start({"/usr/bin/python3", NIMBRA_SOURCE_DIR "/testing/service/run.py",
                                "--home", simHome_.path(), "--no-media"},
                               true));
        // The simulator prints a line for each of its hosts and then "ready". An empty line means
        // that it gave nothing in time, and ends the set-up instead of looping on.
        for (std::string line; (line = sim_.read_line(TestProcess::start_ms)) != "ready";) {
            ASSERT_FALSE(line.empty()) << "the simulator did not start";
            if (line.rfind("cloudplay ", 0) == 0)
                cloudplay_ = "http://127.0.0.1:" + line.substr(10);
        }
        // Keeps the buffer folder under the test's own home.
        PlayerServices::appData().strBufferPath = home.file("buffer");
    }
    void TearDown() override
    {
        PlayerScreen::TearDown();
        sim_.stop();
    }
    // Six records: the first from the simulator, the second from a port
    // where nobody listens.
    void records()
    {
        play().marSubTitles = nb_newList<std::shared_ptr<NBPlayDataSubTitle>>(6);
        for (int i = 0; i < 6; i++) {
            auto r = std::make_shared<NBPlayDataSubTitle>();
            r->strSubTitleName = "字幕" + std::to_string(i);
            r->strScid = "scid" + std::to_string(i);
            // Nothing listens on port 1, so the connection is refused at once and the failure does
            // not have to wait for a time-out.
            r->strUrl = i == 1 ? std::string("http://127.0.0.1:1/gone.srt")
                               : cloudplay_ + "/subtitle/film" + std::to_string(i) + ".srt";
            play().marSubTitles->push_back(r);
        }
    }
    std::shared_ptr<PlayerSubtitleCell> row(PlayerSubtitleViewController &list, int n)
    {
        // Looked up anew at each use, because the table may put another cell in the row when it
        // reloads. Null when the row has no cell of this class.
        return std::dynamic_pointer_cast<PlayerSubtitleCell>(
            list.subtitleTableView->cellForRowAtIndexPath({0, n}));
    }

    TempDir simHome_;
    TestProcess sim_;
    std::string cloudplay_;
};

TEST_F(PlayerScreenSubtitles, AChoiceDownloadsAndAFailureFallsBackToIdle)
{
    local(movie("screen_red_60s.mp4", 60));
    present();
    ASSERT_TRUE(loaded());
    // The cloud-play logic's own answer comes first; then, here, six
    // records.
    wait(1);
    records();
    post("rspVodGetSubTitle:");
    driver().tap(*player->playerControlBarVC->subtitleBtn);
    wait(0.5);
    ASSERT_TRUE(player->subtitlePopover);
    auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(
        player->subtitlePopover->contentViewController());
    auto list =
        std::dynamic_pointer_cast<PlayerSubtitleViewController>(navigation->topViewController());
    ASSERT_TRUE(list);
    // Six records were given, yet the list has four rows.
    EXPECT_EQ(list->subtitleTableView->numberOfRowsInSection(0), 4);

    driver().tap(*row(*list, 0));
    EXPECT_FALSE(row(*list, 0)->activityView->isHidden()) << "downloading";
    EXPECT_TRUE(row(*list, 2)->activityView->isHidden());
    // The download runs in real time and reports through the record's state; the short wait after
    // it lets the table show the new state before the row is read.
    ASSERT_TRUE(until([&] { return (*play().marSubTitles)[0]->uSubTitleState == SubtitleLoaded; }));
    wait(0.1);
    EXPECT_FALSE(row(*list, 0)->controlBtn->isHidden());
    EXPECT_EQ(row(*list, 0)->accessoryType(), ui::TableViewCellAccessory::Checkmark);
    ASSERT_TRUE(list->navigationItem().leftBarButtonItem);
    EXPECT_EQ(list->navigationItem().leftBarButtonItem->title, "关闭字幕");

    driver().tap(*row(*list, 1));
    // The refused connection puts the record back to not loaded, so the row can be chosen again.
    ASSERT_TRUE(
        until([&] { return (*play().marSubTitles)[1]->uSubTitleState == SubtitleNotLoaded; }));
    wait(0.1);
    EXPECT_TRUE(row(*list, 1)->activityView->isHidden()) << "a failed row is idle again";
    EXPECT_TRUE(row(*list, 1)->controlBtn->isHidden());
}

} // namespace
