// System sounds and the audio player against OpenAL Soft's wave back end:
// sounds made by ffmpeg play into a WAV file that OpenAL Soft writes while
// the device is open, and ffprobe and a decode by ffmpeg measure what was
// heard (how long, how loud, which pitch). No sound card is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "media_audio_player.h"
#include "media_fixture.h"
#include "media_system_sound.h"
#include "openal_wave.h"
#include "temp_dir.h"

using namespace media;

namespace
{

constexpr int kRate = 48000;

// The name carries pitch and length, as in tone440-0.40.wav for tone(0.4). It has two decimals, so
// lengths that differ only beyond them would share a name.
std::string tone(double seconds, int frequency = 440)
{
    char name[64], args[160];
    snprintf(name, sizeof name, "tone%d-%.2f.wav", frequency, seconds);
    snprintf(args, sizeof args,
             "-f lavfi -i sine=frequency=%d:sample_rate=44100:duration=%.2f -ac 1", frequency,
             seconds);
    return make_media(name, args);
}

// What the wave file holds: how long it sounded (from the first loud
// sample to the last), how loud (RMS over the 10 ms blocks that sound) and
// at which pitch (rising zero crossings over that span).
struct Heard {
    double seconds = 0;
    double rms = 0;
    double hertz = 0;
};

// Works on the whole recording: finds the sounding span first, takes length and pitch from it,
// then measures loudness block by block.
Heard measure(const std::string &wave)
{
    EXPECT_EQ(probe(wave, "-show_entries stream=codec_name,sample_rate,channels"),
              "pcm_s16le," + std::to_string(kRate) + ",2");
    std::string pcm = decode_s16le(wave, 1);
    std::vector<int16_t> samples(pcm.size() / 2);
    memcpy(samples.data(), pcm.data(), samples.size() * 2);
    Heard heard;
    // Widened to int before abs, and a threshold of 300 keeps faint noise from stretching the
    // span.
    auto loud = [](int16_t x) { return std::abs(static_cast<int>(x)) > 300; };
    auto first = std::find_if(samples.begin(), samples.end(), loud);
    auto last = std::find_if(samples.rbegin(), samples.rend(), loud);
    // A silent recording returns all zeros here, which also keeps the pitch from being divided by
    // a length of zero.
    if (first == samples.end())
        return heard;
    size_t begin = static_cast<size_t>(first - samples.begin());
    // The reverse search gives the number of quiet samples at the tail; taking it from the total
    // makes end one past the last loud sample.
    size_t end = samples.size() - static_cast<size_t>(last - samples.rbegin());
    heard.seconds = static_cast<double>(end - begin) / kRate;
    size_t crossings = 0;
    // A sine crosses zero upwards once per period, so 0.4 s at 440 Hz gives about 176 crossings,
    // and 176 / 0.4 = 440.
    for (size_t i = begin + 1; i < end; i++)
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    heard.hertz = static_cast<double>(crossings) / heard.seconds;
    // 48000 / 100 = 480 samples, which is 10 ms. A shorter remainder at the end of the file is
    // left out.
    const size_t block = kRate / 100;
    double sum = 0;
    size_t sounding = 0;
    for (size_t start = 0; start + block <= samples.size(); start += block) {
        double energy = 0;
        for (size_t i = start; i < start + block; i++)
            energy += static_cast<double>(samples[i]) * samples[i];
        // Quiet blocks are skipped so that silence around the tone does not pull the RMS down; the
        // mean is then taken over the sounding blocks alone.
        if (std::sqrt(energy / block) < 100)
            continue;
        sounding++;
        sum += energy;
    }
    heard.rms = sounding ? std::sqrt(sum / static_cast<double>(sounding * block)) : 0;
    return heard;
}

// Counts the calls as well as keeping the last result, so a test can tell one notice from several.
class Listener : public AudioPlayerDelegate
{
  public:
    void audioPlayerDidFinishPlaying(AudioPlayer &, bool ok) override
    {
        finished++;
        successfully = ok;
    }
    int finished = 0;
    bool successfully = false;
};

class SoundTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        wave = openal_wave_file(kRate);
        fnd::RunLoop::main().bindToCurrentThread();
        // Reset before and after each test, so that a task left over from one cannot run in the
        // next.
        fnd::RunLoop::main().reset();
    }
    void TearDown() override { fnd::RunLoop::main().reset(); }
    std::string wave;
};

// Plays a tone through a player with these settings until it has ended,
// closing the device afterwards.
Heard playTone(double seconds, int loops, float volume, Listener *listener)
{
    std::string error;
    auto player = AudioPlayer::create(tone(seconds), &error);
    EXPECT_TRUE(player) << error;
    if (!player)
        return {};
    // The deleter does nothing because the listener lives on the test's stack; the shared_ptr only
    // gives the player the type it takes.
    auto shared = std::shared_ptr<Listener>(listener, [](Listener *) {});
    player->setDelegate(shared);
    player->setNumberOfLoops(loops);
    player->setVolume(volume);
    EXPECT_NEAR(player->duration(), seconds, 0.001);
    EXPECT_TRUE(player->play());
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return listener->finished > 0; }, 30));
    EXPECT_FALSE(player->isPlaying());
    // The player has to go before the measuring, since the wave file is still being written while
    // the device is open.
    player.reset();
    return measure(openal_wave_file());
}

} // namespace

TEST_F(SoundTest, ASystemSoundIsHeardOnceAndItsCompletionRunsOnTheMainLoop)
{
    std::string error;
    SystemSoundID id = SystemSounds::create(tone(0.4), &error);
    ASSERT_NE(id, 0u) << error;
    int completions = 0;
    // The completion writes to a local of the test, so the id is disposed of before that local
    // goes out of scope.
    SystemSounds::setCompletion(id, [&] { completions++; });
    ASSERT_TRUE(SystemSounds::play(id));
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return completions == 1; }, 30));
    SystemSounds::dispose(id);
    EXPECT_FALSE(SystemSounds::play(id)) << "a disposed id plays nothing";

    Heard heard = measure(wave);
    EXPECT_NEAR(heard.seconds, 0.4, 0.03);
    EXPECT_NEAR(heard.hertz, 440, 8);
}

TEST_F(SoundTest, BadSoundsAreRefusedWithAReason)
{
    std::string error;
    // 31 seconds is just over the limit of kMaxSeconds, so a file that decodes well is refused for
    // its length alone.
    EXPECT_EQ(SystemSounds::create(
                  make_media("silence31.wav", "-f lavfi -i anullsrc=r=8000:cl=mono -t 31"), &error),
              0u);
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
    TempDir dir;
    for (const std::string &path :
         {dir.write("noise.wav", "RIFF but no sound at all"), dir.write("empty.aac", ""),
          dir.file("missing.wav"),
          make_media("picture.png", "-f lavfi -i color=red:s=8x8 -frames:v 1")}) {
        // Cleared for each path so that the reason of an earlier one cannot satisfy the check
        // below.
        error.clear();
        EXPECT_EQ(SystemSounds::create(path, &error), 0u) << path;
        EXPECT_FALSE(AudioPlayer::create(path, &error)) << path;
        EXPECT_FALSE(error.empty()) << path;
    }
}

TEST_F(SoundTest, APlayerPlaysItsLoopsAndTellsTheDelegateOnce)
{
    Listener listener;
    // The loop count is of repeats after the first play: 2 gives three plays, 3 * 0.3 = 0.9 s.
    Heard heard = playTone(0.3, 2, 1, &listener);
    EXPECT_EQ(listener.finished, 1);
    EXPECT_TRUE(listener.successfully);
    EXPECT_NEAR(heard.seconds, 0.9, 0.04) << "three plays of 0.3 s, without gaps";
    EXPECT_NEAR(heard.hertz, 440, 8);
}

TEST_F(SoundTest, TheVolumeScalesWhatIsHeard)
{
    Listener loud, soft;
    Heard full = playTone(0.3, 0, 1, &loud);
    Heard quarter = playTone(0.3, 0, 0.25f, &soft);
    ASSERT_GT(full.rms, 0);
    // The ratio of the two loudnesses cancels the tone's own level, so the expected value is the
    // volume itself.
    EXPECT_NEAR(quarter.rms / full.rms, 0.25, 0.02);
    EXPECT_NEAR(quarter.seconds, 0.3, 0.03);
}

TEST_F(SoundTest, AnEndlessPlayerLoopsPausesResumesAndStopsWithoutTellingTheDelegate)
{
    auto listener = std::make_shared<Listener>();
    auto player = AudioPlayer::create(tone(0.2));
    ASSERT_TRUE(player);
    player->setDelegate(listener);
    // A negative count means endless and reads back as -1, whatever the number given.
    player->setNumberOfLoops(-5);
    EXPECT_EQ(player->numberOfLoops(), -1);
    ASSERT_TRUE(player->play());
    // The position comes back round at least twice: the sound loops.
    int wraps = 0;
    double last = 0;
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(
        [&] {
            double now = player->currentTime();
            // A wrap is a clear step back: from 0.19 to 0.01, 0.06 < 0.19 counts. The margin of
            // 0.05 keeps a small backward jitter from counting.
            wraps += now + 0.05 < last;
            last = now;
            return wraps >= 2;
        },
        30));
    player->pause();
    EXPECT_FALSE(player->isPlaying());
    double paused = player->currentTime();
    ASSERT_TRUE(player->play());
    // Resumed where it was: a little further on, round the loop perhaps.
    double ahead = std::fmod(player->currentTime() - paused + 0.2, 0.2);
    // Adding one loop length before fmod keeps the difference positive across a wrap: paused at
    // 0.18 and now at 0.01 gives -0.17 + 0.2 = 0.03.
    EXPECT_LT(ahead, 0.1) << paused << " then " << player->currentTime();
    player->stop();
    EXPECT_FALSE(player->isPlaying());
    // Runs whatever is already posted, so a notice to the delegate still waiting in the loop would
    // be seen by the next check.
    fnd::RunLoop::main().runPending();
    EXPECT_EQ(listener->finished, 0);
    player.reset();
    // Two wraps of a 0.2 s tone mean that at least 0.4 s was played.
    EXPECT_GE(measure(wave).seconds, 0.4);
}
