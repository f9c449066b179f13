// The volume control over the application's volume store, and the
// bar-hiding timer on the virtual clock.
#include <gtest/gtest.h>

#include "NBLogicPlayerHideBarsTimer.h"
#include "NBLogicVolumeControl.h"
#include "NBSubtitleDownload.h"
#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "media_application_volume.h"

namespace
{

// Keeps each reported value in arrival order, so a test can check both how many changes were
// delivered and what they were.
class Listener : public PlayerVolumeListenerDelegate
{
  public:
    void playerVolumeChangeTo(float volume) override { heard.push_back(volume); }
    std::vector<float> heard;
};

class Bars : public PlayerTimerFiredToHideDelegate
{
  public:
    void timerFiredToHide() override { fired++; }
    int fired = 0;
};

class PlayerControls : public ::testing::Test
{
  protected:
    // The main run loop, the clock mode and the volume store are shared by the whole process, so
    // each is put into a known state here and put back in TearDown. Otherwise a timer or volume
    // left by one test would reach the next.
    void SetUp() override
    {
        fnd::RunLoop::main().bindToCurrentThread();
        fnd::RunLoop::main().reset();
        fnd::clockUseVirtual(true);
        media::ApplicationVolume::shared().reset();
    }
    void TearDown() override
    {
        media::ApplicationVolume::shared().reset();
        fnd::clockUseVirtual(false);
        fnd::RunLoop::main().reset();
    }
    static void turn() { fnd::RunLoop::main().runPending(); }
};

TEST_F(PlayerControls, VolumeStepsStayWithinTheScale)
{
    auto control = std::make_shared<NBLogicVolumeControl>();
    struct Case {
        // The control works on a scale of 0 to 100 and the sum is clamped to it: 90 + 30 gives
        // 100, not 120, and 10 - 30 gives 0.
        float from, step, to;
    } cases[] = {{90, 30, 100}, {10, -30, 0}, {50, 5, 55}, {0, -1, 0}, {100, 0, 100}};
    for (const Case &c : cases) {
        control->setVolumeValue(c.from);
        control->changeVolume(c.step);
        EXPECT_NEAR(control->getVolumeValue(), c.to, 1e-3) << c.from << " + " << c.step;
        // The store holds a fraction from 0 to 1, so a control value of 55 must appear there as
        // 0.55.
        EXPECT_NEAR(media::ApplicationVolume::shared().volume(), c.to / 100, 1e-5);
    }
}

TEST_F(PlayerControls, AChangeOfTheStoreReachesTheListenerWhileListening)
{
    auto control = std::make_shared<NBLogicVolumeControl>();
    auto listener = std::make_shared<Listener>();
    control->volumeListenerDelegate = listener;
    control->startListenVolumeChange();
    // Another part of the application moves the store.
    media::ApplicationVolume::shared().setVolume(0.25f);
    // The loop is run after each change so that the two are heard one by one. The store's 0.25
    // reaches the listener as 25, already on the control's scale.
    turn();
    control->setVolumeValue(80);
    turn();
    ASSERT_EQ(listener->heard.size(), 2u);
    EXPECT_NEAR(listener->heard[0], 25, 1e-3);
    EXPECT_NEAR(listener->heard[1], 80, 1e-3);

    // Without a listener the change goes nowhere; after stopping, nothing.
    control->volumeListenerDelegate.reset();
    media::ApplicationVolume::shared().setVolume(0.5f);
    // This turn has to come before the delegate is put back, so that the 0.5 is handled while
    // there is nobody to tell.
    turn();
    control->volumeListenerDelegate = listener;
    // The delegate is set again first, so only the stop can keep the 75 from being heard.
    control->stopListerVolumeChange();
    media::ApplicationVolume::shared().setVolume(0.75f);
    turn();
    EXPECT_EQ(listener->heard.size(), 2u);
}

TEST_F(PlayerControls, TheBarsTimerFiresEveryTenSecondsUntilPausedOrClosed)
{
    NBLogicPlayerHideBarsTimer timer;
    auto bars = std::make_shared<Bars>();
    timer.delegate = bars;
    // Without a timer, pause and re-clock do nothing.
    timer.pause();
    timer.reclock();
    EXPECT_FALSE(timer.hasTimer());

    timer.start();
    timer.start(); // one timer
    // Stopping at 9999 ms and then adding 1 pins the period to exactly 10000 ms. A second timer
    // from the repeated start would make the count 2.
    fnd::RunLoop::main().advance(9999);
    EXPECT_EQ(bars->fired, 0);
    fnd::RunLoop::main().advance(1);
    EXPECT_EQ(bars->fired, 1);
    fnd::RunLoop::main().advance(10000); // told again while ignored
    EXPECT_EQ(bars->fired, 2);

    // Halfway through a period, the re-clock discards the 5000 ms already run. The old deadline
    // would fall within the next 9999 ms, so an unchanged count proves it moved.
    fnd::RunLoop::main().advance(5000);
    timer.reclock(); // a touch: ten seconds from now
    fnd::RunLoop::main().advance(9999);
    EXPECT_EQ(bars->fired, 2);
    fnd::RunLoop::main().advance(1);
    EXPECT_EQ(bars->fired, 3);

    timer.pause();
    fnd::RunLoop::main().advance(60000);
    EXPECT_EQ(bars->fired, 3);
    // After a pause, the re-clock also resumes the timer, with a full period ahead of it.
    timer.reclock();
    fnd::RunLoop::main().advance(10000);
    EXPECT_EQ(bars->fired, 4);

    timer.close();
    EXPECT_FALSE(timer.hasTimer());
    fnd::RunLoop::main().advance(60000);
    EXPECT_EQ(bars->fired, 4);
    timer.start(); // a new timer after close
    fnd::RunLoop::main().advance(10000);
    EXPECT_EQ(bars->fired, 5);
    timer.close();
}

TEST(SubtitleFileName, StaysAPlainNameInsideTheFolder)
{
    // The last path component of the name is used. If that is empty, "." or "..", the id is
    // treated the same way, and "subtitle" is the last resort. "../../etc/" ends in a slash, so
    // its last component is empty and S1 is taken.
    struct Case {
        NBText name, scid;
        const char *file;
    } cases[] = {
        {"film.srt", "S1", "film.srt"},
        {"../x.srt", "S1", "x.srt"},
        {"../../etc/", "S1", "S1"},
        {"..", "S1", "S1"},
        {".", "a/b/S2", "S2"},
        {std::nullopt, "S3", "S3"},
        {"", "..", "subtitle"},
        {std::nullopt, std::nullopt, "subtitle"},
        {"dir/sub dir/名字.ass", "S4", "名字.ass"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NBSubtitleFileName(c.name, c.scid), c.file)
            << c.name.value_or("(none)") << " / " << c.scid.value_or("(none)");
}

} // namespace
