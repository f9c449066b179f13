/*
 * Decodes sound files into 16-bit samples with FFmpeg and plays them through OpenAL sources.
 * Samples go from decodeAudioFile into a Pcm and on into an AudioBuffer, which an AudioVoice
 * queues on its source once for each play. Voices register with the AudioOutput, whose watcher
 * calls service on them to refill queues and collect finished callbacks. The output's mutex guards
 * the voices' playing state and is released before callbacks run. A voice holds its buffer and a
 * buffer holds the output, so the device outlasts what was made on it.
 */
#include "media_audio_output.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace media
{

namespace
{

// Plays of a buffer queued on a source ahead of the one sounding.
constexpr int kQueueDepth = 3;
// How often the watcher looks at the playing voices.
constexpr std::chrono::milliseconds kWatchStep{10};

// The pointer is weak so that this global does not keep the device open once the last holder is
// gone.
std::mutex g_shared_mutex;
std::weak_ptr<AudioOutput> g_shared; // guarded by g_shared_mutex

void setError(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
}

// Decoding state, released in one place whatever the way out.
struct Decoder {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *swr = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    // Each of these calls accepts a pointer that is still null, so decodeAudioFile can return at
    // any stage and leave the release to this destructor.
    ~Decoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// Converts one decoded frame (or, with null, what the resampler holds)
// onto the end of out.
bool appendFrame(Decoder &d, const AVFrame *frame, Pcm *out)
{
    int in = frame ? frame->nb_samples : 0;
    // This is an upper bound per channel, so the vector is grown to it first and cut back to what
    // was really written. With two channels, room 1100 and 1024 converted, it grows by 2200
    // samples and ends 2048 longer.
    int room = swr_get_out_samples(d.swr, in);
    if (room <= 0)
        return room == 0;
    size_t at = out->samples.size();
    out->samples.resize(at + static_cast<size_t>(room) * out->channels);
    uint8_t *dst = reinterpret_cast<uint8_t *>(out->samples.data() + at);
    int got = swr_convert(d.swr, &dst, room,
                          frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr, in);
    if (got < 0)
        return false;
    out->samples.resize(at + static_cast<size_t>(got) * out->channels);
    return true;
}

} // namespace

// Runs the decoder as a loop: take frames until it asks for input, feed it one packet, repeat,
// then drain the decoder and the resampler. On failure out may already hold part of the sound, so
// callers must go by the result.
bool decodeAudioFile(const std::string &path, double maxSeconds, Pcm *out, std::string *error)
{
    *out = Pcm{};
    Decoder d;
    if (avformat_open_input(&d.format, path.c_str(), nullptr, nullptr) < 0) {
        setError(error, "cannot open " + path);
        return false;
    }
    if (avformat_find_stream_info(d.format, nullptr) < 0) {
        setError(error, "cannot read the streams of " + path);
        return false;
    }
    const AVCodec *codec = nullptr;
    int stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) {
        setError(error, "no sound in " + path);
        return false;
    }
    d.codec = avcodec_alloc_context3(codec);
    if (!d.codec ||
        avcodec_parameters_to_context(d.codec, d.format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(d.codec, codec, nullptr) < 0 || d.codec->sample_rate <= 0 ||
        d.codec->ch_layout.nb_channels <= 0) {
        setError(error, "cannot decode the sound of " + path);
        return false;
    }
    out->sampleRate = d.codec->sample_rate;
    // Mono stays mono and anything else becomes stereo, so six channels give 2. The rate is the
    // same on both sides of the resampler, which therefore changes only sample format and channel
    // layout.
    out->channels = d.codec->ch_layout.nb_channels == 1 ? 1 : 2;
    AVChannelLayout layout;
    av_channel_layout_default(&layout, out->channels);
    if (swr_alloc_set_opts2(&d.swr, &layout, AV_SAMPLE_FMT_S16, out->sampleRate,
                            &d.codec->ch_layout, d.codec->sample_fmt, d.codec->sample_rate, 0,
                            nullptr) < 0 ||
        swr_init(d.swr) < 0) {
        setError(error, "cannot convert the sound of " + path);
        return false;
    }
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame) {
        setError(error, "out of memory");
        return false;
    }
    // The limit counts samples over all channels, as the vector does: 600 seconds at 44100 Hz in
    // stereo allow 600 * 44100 * 2 = 52920000.
    const size_t maxSamples =
        static_cast<size_t>(maxSeconds * out->sampleRate) * static_cast<size_t>(out->channels);
    bool draining = false;
    while (true) {
        int rc = avcodec_receive_frame(d.codec, d.frame);
        if (rc == 0) {
            bool ok = appendFrame(d, d.frame, out);
            av_frame_unref(d.frame);
            if (!ok) {
                setError(error, "cannot convert the sound of " + path);
                return false;
            }
            // Checking after each frame stops an overlong file early instead of holding all of it
            // in memory first.
            if (out->samples.size() > maxSamples) {
                setError(error, path + " lasts too long");
                return false;
            }
            continue;
        }
        if (rc == AVERROR_EOF)
            break;
        // EAGAIN means the decoder wants another packet. Once draining there is none to give, so
        // the same answer then counts as an error and cannot make the loop spin.
        if (rc != AVERROR(EAGAIN) || draining) {
            setError(error, "cannot decode the sound of " + path);
            return false;
        }
        // Damaged packets are skipped, as a player would.
        while ((rc = av_read_frame(d.format, d.packet)) == 0 && d.packet->stream_index != stream)
            av_packet_unref(d.packet);
        // The end of the file and a read error both end the input here. The null packet makes the
        // decoder hand out the frames it still holds and then answer AVERROR_EOF, which leaves the
        // loop.
        if (rc < 0) {
            draining = true;
            avcodec_send_packet(d.codec, nullptr);
        } else {
            avcodec_send_packet(d.codec, d.packet);
            av_packet_unref(d.packet);
        }
    }
    // The resampler may still hold samples after the last frame. They are added here, which is why
    // the length is checked once more below.
    if (!appendFrame(d, nullptr, out) || out->samples.empty()) {
        setError(error, "no sound in " + path);
        return false;
    }
    if (out->samples.size() > maxSamples) {
        setError(error, path + " lasts too long");
        return false;
    }
    return true;
}

AudioBuffer::AudioBuffer(std::shared_ptr<AudioOutput> output, const Pcm &pcm)
    : output_(std::move(output)), seconds_(pcm.seconds()), frames_(pcm.frames()),
      rate_(pcm.sampleRate)
{
    if (pcm.samples.empty())
        return;
    ALuint id = 0;
    // Clears an error left by an earlier call, so that the check below speaks for alGenBuffers
    // alone.
    alGetError();
    alGenBuffers(1, &id);
    if (alGetError() != AL_NO_ERROR)
        return;
    alBufferData(id, pcm.channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, pcm.samples.data(),
                 static_cast<ALsizei>(pcm.samples.size() * sizeof(int16_t)), pcm.sampleRate);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &id);
        return;
    }
    // Set only once the data is in place, so any failure above leaves id_ at 0 and valid() false.
    id_ = id;
}

AudioBuffer::~AudioBuffer()
{
    if (id_) {
        ALuint id = id_;
        alDeleteBuffers(1, &id);
    }
}

AudioVoice::AudioVoice(std::shared_ptr<AudioBuffer> buffer) : buffer_(std::move(buffer))
{
    ALuint source = 0;
    alGetError();
    alGenSources(1, &source);
    if (alGetError() == AL_NO_ERROR)
        source_ = source;
    // The voice registers even if it got no source; start then refuses, running_ stays false and
    // service passes over it.
    buffer_->output()->add(this);
}

AudioVoice::~AudioVoice()
{
    // Leaving the list comes first: remove waits for the lock, so the watcher cannot be inside
    // service for this voice while its source is deleted. The buffer is released after this body,
    // when no source uses it any more.
    buffer_->output()->remove(this);
    if (source_) {
        ALuint source = source_;
        alSourceStop(source);
        alDeleteSources(1, &source);
    }
}

bool AudioVoice::start(int plays, size_t startFrame, std::function<void()> finished)
{
    AudioOutput &output = *buffer_->output();
    std::lock_guard<std::mutex> lock(output.mutex_);
    if (!source_ || !buffer_->valid() || plays == 0)
        return false;
    // Stopping and detaching empties the old queue, so a voice that is still playing can be
    // started afresh. Its earlier finished callback is replaced below without being called.
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
    plays_left_ = plays;
    queued_ = 0;
    ALuint id = buffer_->id();
    // Only the first few plays are queued here and service adds the rest. With plays 5, three are
    // queued and plays_left_ is 2; with -1 the count is never lowered, so the loop ends on the
    // depth alone.
    while (queued_ < kQueueDepth && plays_left_ != 0) {
        alSourceQueueBuffers(source_, 1, &id);
        queued_++;
        if (plays_left_ > 0)
            plays_left_--;
    }
    // The offset applies to the queue as it stands, so only the first play is shortened. A
    // startFrame at or past the end is ignored and the sound starts at frame 0.
    if (startFrame < buffer_->frames())
        alSourcei(source_, AL_SAMPLE_OFFSET, static_cast<ALint>(startFrame));
    alSourcePlay(source_);
    finished_ = std::move(finished);
    running_ = true;
    paused_ = false;
    output.wake_.notify_one();
    return true;
}

void AudioVoice::pause()
{
    std::lock_guard<std::mutex> lock(buffer_->output()->mutex_);
    if (!running_ || paused_)
        return;
    alSourcePause(source_);
    // running_ stays true during a pause, so the position can still be read and isRunning still
    // answers true.
    paused_ = true;
}

void AudioVoice::resume()
{
    AudioOutput &output = *buffer_->output();
    std::lock_guard<std::mutex> lock(output.mutex_);
    if (!running_ || !paused_)
        return;
    alSourcePlay(source_);
    paused_ = false;
    output.wake_.notify_one();
}

void AudioVoice::stop()
{
    std::lock_guard<std::mutex> lock(buffer_->output()->mutex_);
    if (!source_)
        return;
    alSourceStop(source_);
    alSourcei(source_, AL_BUFFER, 0);
    running_ = false;
    paused_ = false;
    queued_ = 0;
    // Dropping the callback keeps a stopped voice from reporting an end.
    finished_ = nullptr;
}

void AudioVoice::setGain(float gain)
{
    std::lock_guard<std::mutex> lock(buffer_->output()->mutex_);
    if (source_)
        alSourcef(source_, AL_GAIN, gain);
}

bool AudioVoice::isRunning() const
{
    std::lock_guard<std::mutex> lock(buffer_->output()->mutex_);
    return running_;
}

// With a buffer of 1000 frames and an offset of 2300, two whole plays lie behind and the answer is
// 300.
size_t AudioVoice::positionFrames() const
{
    std::lock_guard<std::mutex> lock(buffer_->output()->mutex_);
    if (!running_ || buffer_->frames() == 0)
        return 0;
    ALint offset = 0;
    alGetSourcei(source_, AL_SAMPLE_OFFSET, &offset);
    // The offset counts from the first buffer still queued, and every
    // queued buffer is the same sound.
    return static_cast<size_t>(offset) % buffer_->frames();
}

std::function<void()> AudioVoice::service()
{
    // A paused source is not AL_PLAYING either, so without the paused_ test the code below would
    // take it for one that ran dry and start it again.
    if (!running_ || paused_)
        return nullptr;
    ALint processed = 0;
    alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
    // Finished plays must leave the queue before new ones are counted in, since queued_ is
    // measured against kQueueDepth.
    for (; processed > 0; processed--) {
        ALuint done = 0;
        alSourceUnqueueBuffers(source_, 1, &done);
        queued_--;
    }
    ALuint id = buffer_->id();
    while (queued_ < kQueueDepth && plays_left_ != 0) {
        alSourceQueueBuffers(source_, 1, &id);
        queued_++;
        if (plays_left_ > 0)
            plays_left_--;
    }
    // The state is read after the refill. A source that stopped with plays left has queued_ above
    // 0 by now and is started again, which can happen with very short sounds: three plays of 2 ms
    // end within one 10 ms step. With queued_ at 0 the last play is over.
    ALint state = 0;
    alGetSourcei(source_, AL_SOURCE_STATE, &state);
    if (state == AL_PLAYING)
        return nullptr;
    if (queued_ > 0) {
        // It ran dry between two looks: go on with what was queued since.
        alSourcePlay(source_);
        return nullptr;
    }
    running_ = false;
    auto finished = std::move(finished_);
    finished_ = nullptr;
    // A voice that ended with nobody to tell still counts as ended.
    return finished ? finished : [] {};
}

std::shared_ptr<AudioOutput> AudioOutput::shared(std::string *error)
{
    // Held during open as well, so two threads asking at once cannot open two devices. A failed
    // open stores nothing, and the next call tries again.
    std::lock_guard<std::mutex> lock(g_shared_mutex);
    if (auto output = g_shared.lock())
        return output;
    auto output = std::shared_ptr<AudioOutput>(new AudioOutput());
    if (!output->open(error))
        return nullptr;
    g_shared = output;
    return output;
}

bool AudioOutput::open(std::string *error)
{
    ALCdevice *device = alcOpenDevice(nullptr);
    if (!device) {
        setError(error, "no sound device can be opened");
        return false;
    }
    ALCcontext *context = alcCreateContext(device, nullptr);
    if (!context || !alcMakeContextCurrent(context)) {
        if (context)
            alcDestroyContext(context);
        alcCloseDevice(device);
        setError(error, "the sound device refuses a context");
        return false;
    }
    // The members are set only after everything succeeded; after a failure the destructor finds
    // them null and releases nothing twice. The thread starts last, when the context is current
    // for the whole process and its OpenAL calls can reach it.
    device_ = device;
    context_ = context;
    watcher_ = std::thread([this] { watch(); });
    return true;
}

AudioOutput::~AudioOutput()
{
    if (watcher_.joinable()) {
        {
            // Set under the lock so that the watcher cannot test quit_, miss the notice and then
            // wait for good.
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        if (watcher_.get_id() == std::this_thread::get_id())
            watcher_.detach();
        else
            watcher_.join();
    }
    if (context_) {
        // A context has to be no longer current before it is destroyed, and gone before its device
        // is closed.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(static_cast<ALCcontext *>(context_));
    }
    if (device_)
        alcCloseDevice(static_cast<ALCdevice *>(device_));
}

void AudioOutput::add(AudioVoice *voice)
{
    std::lock_guard<std::mutex> lock(mutex_);
    voices_.push_back(voice);
}

void AudioOutput::remove(AudioVoice *voice)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase(voices_, voice);
}

// Holds the lock except while waiting and while running callbacks, which may therefore call voice
// methods that take it.
void AudioOutput::watch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
        std::vector<std::function<void()>> ended;
        bool playing = false;
        for (AudioVoice *voice : voices_) {
            if (auto finished = voice->service())
                ended.push_back(std::move(finished));
            playing = playing || voice->running_;
        }
        if (!ended.empty()) {
            lock.unlock();
            for (auto &finished : ended)
                finished();
            lock.lock();
            // Looks again before waiting, because a start or a quit may have sent its notice while
            // the lock was released.
            continue;
        }
        // While a voice runs, paused ones included, the loop wakes every 10 ms. Otherwise it
        // sleeps until start, resume or the destructor notifies it.
        if (playing)
            wake_.wait_for(lock, kWatchStep);
        else
            wake_.wait(lock);
    }
}

} // namespace media
