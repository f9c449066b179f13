// The player's sound output on OpenAL Soft's loopback device: the test
// renders the mix itself, so buffers finish exactly when it says and no
// sound card or clock is involved.
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "audio_service.h"
#include "fnd_run_loop.h"
#include "media_application_volume.h"
#include "media_audio_output.h"

namespace
{

constexpr int kRate = 44100;
constexpr int kFrames = 441; // one 10 ms buffer

ALCdevice *g_loopback = nullptr;

ALCdevice *open_loopback(const ALCint **attributes)
{
    static const ALCint kAttributes[] = {ALC_FORMAT_CHANNELS_SOFT,
                                         ALC_STEREO_SOFT,
                                         ALC_FORMAT_TYPE_SOFT,
                                         ALC_SHORT_SOFT,
                                         ALC_FREQUENCY,
                                         kRate,
                                         0};
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(
        alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    *attributes = kAttributes;
    g_loopback = open ? open(nullptr) : nullptr;
    return g_loopback;
}

// Mixes `frames` stereo frames of the loopback device; answers them.
std::vector<int16_t> render(int frames)
{
    static auto fn = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(
        alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    fn(g_loopback, out.data(), frames);
    return out;
}

double rms(const std::vector<int16_t> &samples)
{
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

class AudioService : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // The kit's own output in the same process opens the null device.
        setenv("ALSOFT_DRIVERS", "null", 1);
    }
    void SetUp() override
    {
        fnd::RunLoop::main().bindToCurrentThread();
        media::ApplicationVolume::shared().reset();
        set_audio_device_opener(open_loopback);
        int created = -1;
        service_ = create_audio_service(0, 0, 16, &created);
        ASSERT_TRUE(service_);
        ASSERT_EQ(created, 1);
        pcm_.assign(kFrames, 12000);
    }
    void TearDown() override
    {
        destroy_audio_service(&service_);
        uninit_audio_service();
        set_audio_device_opener(nullptr);
        fnd::RunLoop::main().reset();
    }

    int queue(int64_t ts)
    {
        return play_audio_buffer(service_, pcm_.data(), uint32_t(pcm_.size() * 2), ts);
    }

    AUDIO_SERVICE *service_ = nullptr;
    std::vector<int16_t> pcm_;
};

TEST_F(AudioService, CreationTakesDefaultsAndFormatsFollowTheTable)
{
    audio_service_impl *out = service_->output;
    EXPECT_EQ(out->get_frequency(), 44100);
    EXPECT_EQ(out->get_channels(), 1);
    EXPECT_EQ(out->get_bits(), 16);
    EXPECT_EQ(out->get_format(), AL_FORMAT_MONO16);
    EXPECT_EQ(out->get_volume(), 100);
    EXPECT_EQ(is_init_audio_service(), 1);

    struct {
        int bits, channels, format;
    } table[] = {{16, 2, AL_FORMAT_STEREO16},
                 {8, 1, AL_FORMAT_MONO8},
                 {8, 2, AL_FORMAT_STEREO8},
                 {24, 6, AL_FORMAT_MONO16}};
    for (auto row : table) {
        out->set_bits(row.bits);
        set_audio_service_channels(service_, row.channels);
        EXPECT_EQ(out->get_format(), row.format) << row.bits << " bits " << row.channels;
    }
    EXPECT_EQ(out->get_bits(), 16);
    EXPECT_EQ(service_->channels, 1);
    set_audio_service_samplerate(service_, 0);
    EXPECT_EQ(service_->frequency, 44100);
    set_audio_service_samplerate(service_, 48000);
    EXPECT_EQ(out->get_frequency(), 48000);
}

TEST_F(AudioService, TheClockIsTheLatestFinishedBufferAcrossTheWrap)
{
    EXPECT_EQ(get_audio_service_ts(service_), 0); // nothing queued since creation
    EXPECT_EQ(empty_audio_buffer(service_), 0);
    EXPECT_EQ(get_audio_service_ts(service_), -1);
    EXPECT_EQ(get_audio_service_play_state(service_), 0);

    ASSERT_EQ(queue(1000), 0);
    EXPECT_EQ(get_audio_service_play_state(service_), 1);
    EXPECT_EQ(get_audio_service_ts(service_), 1000); // queued, not finished
    for (int i = 1; i < 90; ++i)
        ASSERT_EQ(queue(1000 + i * 10000), 0);
    render(kFrames * 80);
    EXPECT_EQ(get_audio_service_ts(service_), 1000 + 79 * 10000);
    EXPECT_EQ(get_audio_service_frame_count(service_), 10);

    // Slots 90..99 and then 0.. again.
    for (int i = 90; i < 150; ++i)
        ASSERT_EQ(queue(1000 + i * 10000), 0);
    render(kFrames * 20); // buffers 80..99 finish: the tail wraps to slot 0
    EXPECT_EQ(get_audio_service_ts(service_), 1000 + 99 * 10000);
    render(kFrames * 5);
    EXPECT_EQ(get_audio_service_ts(service_), 1000 + 104 * 10000);
    EXPECT_EQ(get_audio_service_frame_count(service_), 45);

    EXPECT_EQ(empty_audio_buffer(service_), 0);
    EXPECT_EQ(get_audio_service_ts(service_), -1);
    EXPECT_EQ(get_audio_service_frame_count(service_), 0);
    EXPECT_EQ(get_audio_service_play_state(service_), 0);
}

TEST_F(AudioService, AFullPoolRefusesAndOverwritesNothing)
{
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(queue(i), 0);
    EXPECT_EQ(queue(999), 1);
    EXPECT_EQ(get_audio_service_frame_count(service_), 100);
    render(kFrames);
    EXPECT_EQ(get_audio_service_ts(service_), 0); // the oldest is intact
    EXPECT_EQ(queue(100), 0);                     // room again
}

TEST_F(AudioService, QueuedCountIsQueuedLessProcessed)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(queue(i), 0);
    render(kFrames * 2);
    EXPECT_EQ(get_audio_service_frame_count(service_), 3);
    // Pause holds the source where it is; replay goes on.
    EXPECT_EQ(pause_audio_service(service_), 0);
    EXPECT_EQ(get_audio_service_play_state(service_), 0);
    render(kFrames * 2);
    EXPECT_EQ(get_audio_service_frame_count(service_), 3);
    EXPECT_EQ(replay_audio_service(service_), 0);
    EXPECT_EQ(get_audio_service_play_state(service_), 1);
}

// A source that ran dry stops; starting it again, by replay or by the next
// buffer, plays only what was not yet heard.
TEST_F(AudioService, ARestartAfterRunningDryRepeatsNothing)
{
    ASSERT_EQ(queue(1), 0);
    EXPECT_GT(rms(render(kFrames)), 1000);
    render(kFrames); // nothing more queued: the source stops
    EXPECT_EQ(get_audio_service_play_state(service_), 0);
    EXPECT_EQ(replay_audio_service(service_), 0);
    EXPECT_LT(rms(render(kFrames)), 100);

    ASSERT_EQ(queue(2), 0);
    render(kFrames * 2);
    EXPECT_EQ(get_audio_service_play_state(service_), 0);
    pcm_.assign(kFrames, 0);
    ASSERT_EQ(queue(3), 0);
    EXPECT_LT(rms(render(kFrames)), 100);
    EXPECT_EQ(get_audio_service_ts(service_), 3);
}

TEST_F(AudioService, SourceVolumeClamps)
{
    struct {
        int asked, stored;
    } table[] = {{150, 100}, {-5, 0}, {40, 40}};
    for (auto row : table) {
        EXPECT_EQ(service_->output->set_volume(row.asked), 0);
        EXPECT_EQ(service_->output->get_volume(), row.stored);
    }
}

TEST_F(AudioService, TheApplicationVolumeIsTheOutputGain)
{
    // Levels are read once a source has settled: OpenAL Soft fades a
    // start and a gain change in over a few samples.
    ASSERT_EQ(queue(0), 0);
    ASSERT_EQ(queue(1), 0);
    render(kFrames / 2);
    double full = rms(render(kFrames / 2));
    ASSERT_GT(full, 1000);

    int told = 0;
    float heard = -1;
    media::ApplicationVolume::shared().addObserver([&](float v) {
        told++;
        heard = v;
    });
    EXPECT_EQ(set_audio_volume(nullptr, 1.5f), 0); // clamps to 1: no change, nothing told
    EXPECT_EQ(set_audio_volume(nullptr, 0.25f), 0);
    fnd::RunLoop::main().runPending();
    EXPECT_EQ(told, 1);
    EXPECT_FLOAT_EQ(heard, 0.25f);
    EXPECT_FLOAT_EQ(get_audio_volume(), 0.25f);

    ASSERT_EQ(queue(2), 0); // the next buffer applies it
    ASSERT_EQ(queue(3), 0);
    render(kFrames);
    double quarter = rms(render(kFrames / 2));
    EXPECT_NEAR(quarter / full, 0.25, 0.02);
}

TEST_F(AudioService, NullHandlesAnswerWithoutOpenAL)
{
    EXPECT_EQ(play_audio_buffer(nullptr, pcm_.data(), 2, 0), 1);
    EXPECT_EQ(empty_audio_buffer(nullptr), 0);
    EXPECT_EQ(replay_audio_service(nullptr), 0);
    EXPECT_EQ(pause_audio_service(nullptr), 0);
    EXPECT_EQ(get_audio_service_ts(nullptr), -1);
    EXPECT_EQ(get_audio_service_frame_count(nullptr), -1);
    EXPECT_EQ(get_audio_service_play_state(nullptr), -1);
    EXPECT_EQ(set_audio_service_samplerate(nullptr, 8000), 0);
    EXPECT_EQ(set_audio_service_channels(nullptr, 2), 0);
    AUDIO_SERVICE *none = nullptr;
    EXPECT_EQ(destroy_audio_service(&none), 0);
    AUDIO_SERVICE no_output = {44100, 1, 16, nullptr};
    EXPECT_EQ(play_audio_buffer(&no_output, pcm_.data(), 2, 0), 1);
    EXPECT_EQ(get_audio_service_ts(&no_output), -1);
}

TEST_F(AudioService, TheKitsSoundsAndThisServiceKeepTheirOwnContexts)
{
    std::string error;
    auto kit = media::AudioOutput::shared(&error);
    ASSERT_TRUE(kit) << error;
    ALCcontext *kits = alcGetCurrentContext();
    ASSERT_TRUE(kits);
    // The service works on its own context without touching the kit's.
    ASSERT_EQ(queue(7), 0);
    EXPECT_EQ(alcGetCurrentContext(), kits);
    destroy_audio_service(&service_);
    uninit_audio_service();
    EXPECT_EQ(alcGetCurrentContext(), kits);
    // And the kit going leaves a new service able to play.
    kit.reset();
    int created = 0;
    service_ = create_audio_service(0, 0, 16, &created);
    ASSERT_EQ(created, 1);
    EXPECT_EQ(queue(8), 0);
}

} // namespace
