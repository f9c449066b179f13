// The audio session keeps what was asked of it, in order, and tells a
// property's listeners on the main run loop, whichever thread set it.
#include <gtest/gtest.h>

#include <thread>

#include "fnd_run_loop.h"
#include "media_audio_session.h"

using namespace media;

TEST(AudioSession, RecordsTheCallsAndTellsListenersOnTheMainLoop)
{
    fnd::RunLoop::main().bindToCurrentThread();
    fnd::RunLoop::main().reset();
    AudioSession &session = AudioSession::shared();
    session.reset();
    EXPECT_EQ(session.category(), kAudioSessionCategorySoloAmbient);
    EXPECT_EQ(session.property(kAudioSessionPropertyCurrentHardwareOutputVolume), 1);

    std::vector<double> heard;
    session.addPropertyListener(kAudioSessionPropertyMixWithOthers,
                                [&](uint32_t, double value) { heard.push_back(value); });
    // The keep-alive's steps, from another thread as the player's would be.
    std::thread([&] {
        session.initialize();
        session.setCategory(kAudioSessionCategoryPlayback);
        session.setProperty(kAudioSessionPropertyMixWithOthers, 1);
        session.setActive(true);
    }).join();
    EXPECT_TRUE(heard.empty()) << "listeners run on the main loop";
    fnd::RunLoop::main().runPending();
    EXPECT_EQ(heard, std::vector<double>{1});
    EXPECT_TRUE(session.isInitialized());
    EXPECT_TRUE(session.isActive());
    EXPECT_EQ(session.category(), kAudioSessionCategoryPlayback);
    EXPECT_EQ(session.property(kAudioSessionPropertyMixWithOthers), 1);
    EXPECT_EQ(session.calls(),
              (std::vector<std::string>{"initialize", "setCategory AVAudioSessionCategoryPlayback",
                                        "setProperty cmix 1", "setActive 1"}));

    session.removePropertyListeners(kAudioSessionPropertyMixWithOthers);
    session.setProperty(kAudioSessionPropertyMixWithOthers, 0);
    fnd::RunLoop::main().runPending();
    EXPECT_EQ(heard.size(), 1u);
    session.reset();
    EXPECT_TRUE(session.calls().empty());
    fnd::RunLoop::main().reset();
}
