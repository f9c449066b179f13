// The player's sound output on OpenAL Soft: one source fed from a fixed
// pool of 100 buffers with the presentation timestamp of each, answering
// the player library's questions about the audio clock, the buffers still
// queued and whether the source plays. The device and context are
// process-wide, opened with the first service and closed when it goes.
//
// The context is made current only on the calling thread, for the length
// of each call (ALC_EXT_thread_local_context): the kit's own sounds keep
// their process-wide context, and neither side can close the other's.
//
// Threads: every service call for a playing movie comes from the player
// library's audio render thread, one at a time; the service has no lock of
// its own. The device state is under a process-wide lock.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdint>

class audio_service_impl;

struct AUDIO_SERVICE {
    int32_t frequency;
    int32_t channels;
    int32_t bits;
    audio_service_impl *output; // null when its creation failed
};

class audio_service_impl
{
  public:
    static constexpr int kTotalBuffers = 100;

    // Null when OpenAL refuses the buffers or the source.
    static audio_service_impl *create(int frequency, int channels, int bits);
    ~audio_service_impl();
    audio_service_impl(const audio_service_impl &) = delete;
    audio_service_impl &operator=(const audio_service_impl &) = delete;

    int play_audio_buffer(const void *data, uint32_t length, int64_t ts);
    int empty_buffer_queue();
    int replay();
    int pause();
    bool is_playing();
    int set_volume(int volume);
    int get_volume() const { return m_volume; }
    int get_frequency() const { return m_frequency; }
    int get_channels() const { return m_channels; }
    int get_bits() const { return m_bits; }
    int get_format() const { return m_format; }
    void set_format();
    void set_frequency(int frequency);
    void set_channels(int channels);
    void set_bits(int bits);
    int64_t get_ts();
    int get_frame_count();
    int get_play_state();

  private:
    audio_service_impl() = default;
    // Unqueues the `count` oldest buffers, which have sounded, and moves
    // the clock on to the last of them.
    void unqueue_heard(ALint count);
    void release_processed_buffers();
    // Plays a source that is not playing. A streaming source that ran dry
    // has stopped, and play would start it again from the first buffer it
    // still holds: all but the `fresh` newest (queued since it stopped)
    // have sounded and are unqueued first, or they would be heard twice.
    void start(ALint fresh);
    // Applies the application volume as the context's output gain when it
    // changed since the last call.
    void apply_output_gain();

    ALuint m_buffers[kTotalBuffers] = {};
    int64_t m_ts[kTotalBuffers] = {};
    ALuint m_source = 0;
    uint32_t m_head = 0; // next pool slot to fill
    uint32_t m_tail = 0; // pool slot of the oldest buffer still queued
    int m_render_flag = 0;
    int m_frequency = 0;
    int m_channels = 0;
    int m_bits = 0;
    int m_volume = 100;
    int m_format = AL_FORMAT_MONO16;
    float m_output_gain = -1; // the gain last applied
};

// Opens the device the audio system plays on and sets *context_attributes
// to what its context needs (null: none). The default opens OpenAL Soft's
// default output; tests open a loopback device and render it themselves.
using audio_device_opener = ALCdevice *(*)(const ALCint **context_attributes);
// Null restores the default.
void set_audio_device_opener(audio_device_opener opener);

int init_audio_service();
int uninit_audio_service();
int is_init_audio_service();
AUDIO_SERVICE *create_audio_service(int frequency, int channels, int bits, int *created);
int destroy_audio_service(AUDIO_SERVICE **service);
int play_audio_buffer(AUDIO_SERVICE *service, const void *data, uint32_t length, int64_t ts);
int empty_audio_buffer(AUDIO_SERVICE *service);
int replay_audio_service(AUDIO_SERVICE *service);
int pause_audio_service(AUDIO_SERVICE *service);
// The timestamp now sounding; -1 when it is not known (also on an OpenAL
// failure: the library then keeps its previous clock).
int64_t get_audio_service_ts(AUDIO_SERVICE *service);
int get_audio_service_frame_count(AUDIO_SERVICE *service);
int get_audio_service_play_state(AUDIO_SERVICE *service);
int set_audio_service_samplerate(AUDIO_SERVICE *service, int frequency);
int set_audio_service_channels(AUDIO_SERVICE *service, int channels);
// Accepted and ignored: the player's volume is the application volume.
int set_audio_service_volume(AUDIO_SERVICE *service, int volume);
// The application volume (0.0 to 1.0), which every service applies as its
// output gain.
int set_audio_volume(AUDIO_SERVICE *service, float volume);
float get_audio_volume();
