/*
 * Feeds sound to one OpenAL source per service through a ring of buffers, and derives the audio
 * clock from the buffers that source has finished. The plain functions are the entry points: those
 * that reach OpenAL make the process-wide context current for the call, then forward to the
 * service's audio_service_impl. Queueing moves the head of the ring, unqueueing moves the tail,
 * and the timestamp just behind the tail is the clock. The context must exist before a service's
 * buffers are generated, so creating a service initialises it on demand.
 */
#include "audio_service.h"

#include <AL/alext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "media_application_volume.h"

namespace
{

std::mutex g_audio_mutex;
bool g_audio_init = false;              // under g_audio_mutex
ALCdevice *g_device = nullptr;          // under g_audio_mutex
ALCcontext *g_context = nullptr;        // under g_audio_mutex
audio_device_opener g_opener = nullptr; // under g_audio_mutex

ALCdevice *open_default_device(const ALCint **context_attributes)
{
    *context_attributes = nullptr;
    return alcOpenDevice(nullptr);
}

// Null when the library lacks the entry point. The static keeps the result, so the lookup runs
// once.
PFNALCSETTHREADCONTEXTPROC set_thread_context()
{
    static auto fn = reinterpret_cast<PFNALCSETTHREADCONTEXTPROC>(
        alcGetProcAddress(nullptr, "alcSetThreadContext"));
    return fn;
}

PFNALCGETTHREADCONTEXTPROC get_thread_context()
{
    static auto fn = reinterpret_cast<PFNALCGETTHREADCONTEXTPROC>(
        alcGetProcAddress(nullptr, "alcGetThreadContext"));
    return fn;
}

// The audio system's context, current on this thread for one call; the
// thread's previous context comes back after it.
class ContextScope
{
  public:
    ContextScope()
    {
        ALCcontext *context;
        {
            std::lock_guard<std::mutex> lock(g_audio_mutex);
            context = g_context;
        }
        // Both entry points are needed: without the getter the thread's own context could not be
        // put back.
        if (set_thread_context() && get_thread_context()) {
            previous_ = get_thread_context()();
            set_thread_context()(context);
        }
    }
    ~ContextScope()
    {
        if (set_thread_context())
            set_thread_context()(previous_);
    }
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;

  private:
    ALCcontext *previous_ = nullptr;
};

// True means no error. alGetError also clears the flag, so a check judges everything since the
// last one and a failure is reported once.
bool check_error()
{
    return alGetError() == AL_NO_ERROR;
}

} // namespace

audio_service_impl *audio_service_impl::create(int frequency, int channels, int bits)
{
    auto *impl = new (std::nothrow) audio_service_impl();
    if (!impl)
        return nullptr;
    impl->m_frequency = frequency == 0 ? 44100 : frequency;
    impl->m_channels = channels == 1 || channels == 2 ? channels : 1;
    impl->m_bits = bits == 8 ? 8 : 16;
    impl->set_format();
    // Drops an error left by earlier calls, which the check below would otherwise blame on the new
    // buffers.
    alGetError();
    alGenBuffers(kTotalBuffers, impl->m_buffers);
    if (!check_error()) {
        // The destructor deletes names that are not zero, so names that were never generated are
        // zeroed before it runs.
        std::fill(std::begin(impl->m_buffers), std::end(impl->m_buffers), 0);
        delete impl;
        return nullptr;
    }
    alGenSources(1, &impl->m_source);
    if (!check_error()) {
        impl->m_source = 0;
        delete impl;
        return nullptr;
    }
    return impl;
}

audio_service_impl::~audio_service_impl()
{
    // Source first: OpenAL refuses to delete a buffer that is still queued on a source.
    if (m_source) {
        empty_buffer_queue();
        alDeleteSources(1, &m_source);
    }
    if (m_buffers[0])
        alDeleteBuffers(kTotalBuffers, m_buffers);
}

void audio_service_impl::set_format()
{
    if (m_channels == 1)
        m_format = m_bits == 8 ? AL_FORMAT_MONO8 : AL_FORMAT_MONO16;
    else if (m_channels == 2)
        m_format = m_bits == 8 ? AL_FORMAT_STEREO8 : AL_FORMAT_STEREO16;
}

// Zero stands for 44100. The new rate reaches OpenAL with the next alBufferData; buffers already
// queued keep theirs.
void audio_service_impl::set_frequency(int frequency)
{
    if (m_frequency == 0 || m_frequency != frequency)
        m_frequency = frequency == 0 ? 44100 : frequency;
}

// A count other than 1 or 2 becomes mono, so 6 gives 1. set_format must follow, as m_format is not
// derived here.
void audio_service_impl::set_channels(int channels)
{
    if (m_channels == 0 || m_channels != channels)
        m_channels = channels == 1 || channels == 2 ? channels : 1;
}

void audio_service_impl::set_bits(int bits)
{
    if (m_bits == 0 || m_bits != bits)
        m_bits = bits == 8 ? 8 : 16;
}

void audio_service_impl::apply_output_gain()
{
    float gain = media::ApplicationVolume::shared().volume();
    // m_output_gain starts at -1, below the volume range, so the first call gets through to
    // OpenAL.
    if (gain == m_output_gain)
        return;
    alListenerf(AL_GAIN, gain);
    // Remembered only on success, so a failed change is tried again with the next buffer.
    if (check_error())
        m_output_gain = gain;
}

void audio_service_impl::unqueue_heard(ALint count)
{
    ALuint names[kTotalBuffers];
    // names holds kTotalBuffers entries; the clamp keeps OpenAL from writing past its end.
    count = std::min<ALint>(count, kTotalBuffers);
    alSourceUnqueueBuffers(m_source, count, names);
    if (!check_error())
        return;
    // Buffers leave in the order they were queued, so the tail moves by the same count: from 98,
    // five buffers lead to (98 + 5) % 100 = 3.
    m_tail = (m_tail + static_cast<uint32_t>(count)) % kTotalBuffers;
    m_render_flag = 1;
}

void audio_service_impl::release_processed_buffers()
{
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    if (check_error() && processed > 0)
        unqueue_heard(processed);
}

void audio_service_impl::start(ALint fresh)
{
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    if (!check_error() || state == AL_PLAYING)
        return;
    // With 4 buffers queued and fresh at 1, the 3 older ones go. Replay passes 0, which empties
    // the queue. A paused source skips this step and resumes where it halted.
    if (state == AL_STOPPED) {
        ALint queued = 0;
        alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
        if (check_error() && queued > fresh)
            unqueue_heard(queued - fresh);
    }
    alSourcePlay(m_source);
}

int audio_service_impl::play_audio_buffer(const void *data, uint32_t length, int64_t ts)
{
    apply_output_gain();
    release_processed_buffers();
    // A full pool would overwrite the oldest buffer still queued: refuse.
    ALint queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    if (!check_error() || queued >= kTotalBuffers)
        return 1;
    // The slot at the head is free because fewer than 100 buffers are queued; OpenAL would refuse
    // to refill one still in the queue.
    ALuint buffer = m_buffers[m_head];
    alBufferData(buffer, m_format, data, static_cast<ALsizei>(length), m_frequency);
    if (!check_error())
        return 1;
    alSourceQueueBuffers(m_source, 1, &buffer);
    if (!check_error())
        return 1;
    // Stored and advanced only once the buffer is queued, so a refused buffer leaves its slot to
    // the next call.
    m_ts[m_head] = ts;
    m_head = (m_head + 1) % kTotalBuffers;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    if (!check_error())
        return 1;
    // This call queued one buffer, so one is fresh. It covers the first start as well as a restart
    // after the source ran dry.
    start(1);
    return 0;
}

bool audio_service_impl::is_playing()
{
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    return check_error() && state == AL_PLAYING;
}

int audio_service_impl::replay()
{
    start(0);
    return 0;
}

int audio_service_impl::pause()
{
    if (is_playing())
        alSourcePause(m_source);
    return 0;
}

int audio_service_impl::empty_buffer_queue()
{
    // OpenAL Soft stops at once; the bound only keeps a stuck device from
    // holding the audio thread for ever.
    for (int round = 0; round < 100; ++round) {
        alSourceStop(m_source);
        if (!is_playing())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stopping marks all queued buffers as processed, which is what lets them be unqueued
    // together.
    ALint queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    if (!check_error())
        return 1;
    if (queued > 0) {
        ALuint names[kTotalBuffers];
        alSourceUnqueueBuffers(m_source, std::min<ALint>(queued, kTotalBuffers), names);
        if (!check_error())
            return 1;
    }
    // With m_render_flag cleared, get_ts reads slot 0, so it answers -1 until the next buffer
    // stores its timestamp there.
    std::fill(std::begin(m_ts), std::end(m_ts), -1);
    m_head = m_tail = 0;
    m_render_flag = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    if (!check_error())
        return 1;
    std::fprintf(stderr, "empty_buffer_queue m_head = %d,m_tail = %d,queued_buffers = %d \n",
                 m_head, m_tail, queued);
    return 0;
}

int audio_service_impl::set_volume(int volume)
{
    // 0 to 100 maps to a gain of 0.0 to 1.0: 50 gives 0.5, and 130 is held at 100.
    int clamped = std::clamp(volume, 0, 100);
    // Not reached through a plain function: the context comes here.
    ContextScope scope;
    alSourcef(m_source, AL_GAIN, static_cast<float>(clamped) / 100.0f);
    if (!check_error())
        return 1;
    m_volume = clamped;
    return 0;
}

int64_t audio_service_impl::get_ts()
{
    release_processed_buffers();
    // Once a buffer has been heard, the clock is the slot just behind the tail, wrapping from 0 to
    // 99. Before that it is slot 0, where the first buffer after a reset goes.
    int64_t ts = m_render_flag ? m_ts[m_tail == 0 ? kTotalBuffers - 1 : m_tail - 1] : m_ts[0];
    ALint queued = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    return check_error() ? ts : -1;
}

int audio_service_impl::get_frame_count()
{
    ALint queued = 0, processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_QUEUED, &queued);
    if (!check_error()) {
        std::fprintf(stderr, "[AL] SHIIIIIITTTTT ( 1 ) !!!!!\n");
        return 1;
    }
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    if (!check_error()) {
        std::fprintf(stderr, "[AL] SHIIIIIITTTTT ( 2 ) !!!!!\n");
        return 1;
    }
    // Processed buffers stay in the queue until they are unqueued, so they are subtracted: 12
    // queued with 3 processed leaves 9 still to be heard.
    return queued - processed;
}

int audio_service_impl::get_play_state()
{
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING ? 1 : 0;
}

void set_audio_device_opener(audio_device_opener opener)
{
    std::lock_guard<std::mutex> lock(g_audio_mutex);
    g_opener = opener;
}

int init_audio_service()
{
    std::lock_guard<std::mutex> lock(g_audio_mutex);
    // Records that initialisation was requested, whatever the outcome below.
    g_audio_init = true;
    // A repeated call keeps the open device, also when two threads both found the flag clear
    // before calling.
    if (g_context)
        return 0;
    const ALCint *attributes = nullptr;
    ALCdevice *device = (g_opener ? g_opener : open_default_device)(&attributes);
    if (!device)
        return 1;
    ALCcontext *context = alcCreateContext(device, attributes);
    // Without the extension the context could not be limited to one thread, so the device is given
    // up. The context is destroyed before its device is closed.
    if (!context || !alcIsExtensionPresent(device, "ALC_EXT_thread_local_context")) {
        if (context)
            alcDestroyContext(context);
        alcCloseDevice(device);
        return 1;
    }
    g_device = device;
    g_context = context;
    return 0;
}

int uninit_audio_service()
{
    std::lock_guard<std::mutex> lock(g_audio_mutex);
    g_audio_init = false;
    if (g_context) {
        // A context must not be current when it is destroyed; this detaches it from the calling
        // thread only.
        if (get_thread_context() && get_thread_context()() == g_context)
            set_thread_context()(nullptr);
        alcDestroyContext(g_context);
        g_context = nullptr;
    }
    if (g_device) {
        alcCloseDevice(g_device);
        g_device = nullptr;
    }
    return 0;
}

int is_init_audio_service()
{
    std::lock_guard<std::mutex> lock(g_audio_mutex);
    return g_audio_init ? 1 : 0;
}

AUDIO_SERVICE *create_audio_service(int frequency, int channels, int bits, int *created)
{
    if (!is_init_audio_service())
        init_audio_service();
    auto *service = new (std::nothrow) AUDIO_SERVICE{frequency, channels, bits, nullptr};
    if (!service)
        return nullptr;
    {
        ContextScope scope;
        service->output = audio_service_impl::create(frequency, channels, bits);
    }
    // A service without output is still returned and still has to be destroyed; *created tells the
    // two cases apart.
    if (created)
        *created = service->output ? 1 : 0;
    return service;
}

int destroy_audio_service(AUDIO_SERVICE **service)
{
    if (!service || !*service)
        return 0;
    {
        // Deleting the output calls OpenAL, so the context has to be current while the destructor
        // runs.
        ContextScope scope;
        delete (*service)->output;
    }
    delete *service;
    *service = nullptr;
    return 0;
}

int play_audio_buffer(AUDIO_SERVICE *service, const void *data, uint32_t length, int64_t ts)
{
    // Without an output this call answers 1, while the control calls below answer 0 and the
    // queries -1.
    if (!service || !service->output)
        return 1;
    ContextScope scope;
    return service->output->play_audio_buffer(data, length, ts);
}

int empty_audio_buffer(AUDIO_SERVICE *service)
{
    if (!service || !service->output)
        return 0;
    ContextScope scope;
    return service->output->empty_buffer_queue();
}

int replay_audio_service(AUDIO_SERVICE *service)
{
    if (!service || !service->output)
        return 0;
    ContextScope scope;
    return service->output->replay();
}

int pause_audio_service(AUDIO_SERVICE *service)
{
    if (!service || !service->output)
        return 0;
    ContextScope scope;
    return service->output->pause();
}

int64_t get_audio_service_ts(AUDIO_SERVICE *service)
{
    if (!service || !service->output)
        return -1;
    ContextScope scope;
    return service->output->get_ts();
}

int get_audio_service_frame_count(AUDIO_SERVICE *service)
{
    if (!service || !service->output)
        return -1;
    ContextScope scope;
    return service->output->get_frame_count();
}

int get_audio_service_play_state(AUDIO_SERVICE *service)
{
    if (!service || !service->output)
        return -1;
    ContextScope scope;
    return service->output->get_play_state();
}

int set_audio_service_samplerate(AUDIO_SERVICE *service, int frequency)
{
    if (!service || !service->output)
        return 0;
    // Only fields change, so no context is needed. The value is read back so that the struct shows
    // what was taken: 0 becomes 44100.
    service->output->set_frequency(frequency);
    service->output->set_format();
    service->frequency = service->output->get_frequency();
    return 0;
}

int set_audio_service_channels(AUDIO_SERVICE *service, int channels)
{
    if (!service || !service->output)
        return 0;
    service->output->set_channels(channels);
    service->output->set_format();
    service->channels = service->output->get_channels();
    return 0;
}

int set_audio_service_volume(AUDIO_SERVICE *, int)
{
    return 0;
}

int set_audio_volume(AUDIO_SERVICE *, float volume)
{
    // Process-wide, whichever service is passed. A service picks it up at its next
    // play_audio_buffer.
    media::ApplicationVolume::shared().setVolume(volume);
    return 0;
}

float get_audio_volume()
{
    return media::ApplicationVolume::shared().volume();
}
