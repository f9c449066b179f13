// Sound output on OpenAL Soft: the process's one device and context,
// opened on first use and closed with the last holder, decoded sounds kept
// as OpenAL buffers, and voices that play a buffer a number of times. The
// device is OpenAL Soft's choice (the desktop's in a window session; tests
// pick the null or wave back end through ALSOFT_DRIVERS and ALSOFT_CONF).
//
// A thread of the output watches the playing voices: it queues the next
// plays of a buffer as earlier ones end and reports a voice's end. Every
// voice field sits under the output's lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace media
{

// Interleaved signed 16-bit samples.
struct Pcm {
    int sampleRate = 0;
    int channels = 0; // 1 or 2
    std::vector<int16_t> samples;
    size_t frames() const { return channels ? samples.size() / static_cast<size_t>(channels) : 0; }
    double seconds() const { return sampleRate ? static_cast<double>(frames()) / sampleRate : 0; }
};

// The first audio stream of a file decoded with FFmpeg, at its own rate,
// mono or stereo (more channels are mixed down to two). False with a
// reason when the file has no decodable sound or lasts over maxSeconds.
bool decodeAudioFile(const std::string &path, double maxSeconds, Pcm *out, std::string *error);

class AudioOutput;

// A decoded sound held by the output.
class AudioBuffer
{
  public:
    AudioBuffer(std::shared_ptr<AudioOutput> output, const Pcm &pcm);
    ~AudioBuffer();
    AudioBuffer(const AudioBuffer &) = delete;
    AudioBuffer &operator=(const AudioBuffer &) = delete;
    bool valid() const { return id_ != 0; }
    uint32_t id() const { return id_; }
    double seconds() const { return seconds_; }
    size_t frames() const { return frames_; }
    int sampleRate() const { return rate_; }
    const std::shared_ptr<AudioOutput> &output() const { return output_; }

  private:
    std::shared_ptr<AudioOutput> output_;
    uint32_t id_ = 0;
    double seconds_ = 0;
    size_t frames_ = 0;
    int rate_ = 0;
};

// One OpenAL source playing one buffer.
class AudioVoice
{
  public:
    explicit AudioVoice(std::shared_ptr<AudioBuffer> buffer);
    ~AudioVoice();
    AudioVoice(const AudioVoice &) = delete;
    AudioVoice &operator=(const AudioVoice &) = delete;

    // Plays the buffer `plays` times (-1: until stopped) from `startFrame`
    // of the first play. finished runs on the output's thread, without
    // its lock, when the last play has ended (never after stop); it should
    // only hand the news on.
    bool start(int plays, size_t startFrame, std::function<void()> finished);
    void pause();
    void resume();
    // Silences the voice at once; it may be started again.
    void stop();
    void setGain(float gain);
    bool isRunning() const;
    // The frame of the current play that is sounding.
    size_t positionFrames() const;

  private:
    friend class AudioOutput;
    // Output thread, under the output's lock: queues further plays, and
    // answers the finished callback when the voice has ended.
    std::function<void()> service();

    std::shared_ptr<AudioBuffer> buffer_;
    uint32_t source_ = 0;
    int plays_left_ = 0; // not yet queued; negative: endless
    int queued_ = 0;     // plays queued on the source
    bool running_ = false;
    bool paused_ = false;
    std::function<void()> finished_;
};

class AudioOutput : public std::enable_shared_from_this<AudioOutput>
{
  public:
    // The process's output: the one already open, else a new one; null with
    // a reason when no device opens.
    static std::shared_ptr<AudioOutput> shared(std::string *error = nullptr);
    ~AudioOutput();
    AudioOutput(const AudioOutput &) = delete;
    AudioOutput &operator=(const AudioOutput &) = delete;

  private:
    friend class AudioBuffer;
    friend class AudioVoice;
    AudioOutput() = default;
    bool open(std::string *error);
    void add(AudioVoice *voice);
    void remove(AudioVoice *voice);
    void watch();

    void *device_ = nullptr;  // ALCdevice
    void *context_ = nullptr; // ALCcontext
    // Guards the voice list and every voice's fields.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<AudioVoice *> voices_;
    bool quit_ = false;
    std::thread watcher_;
};

} // namespace media
