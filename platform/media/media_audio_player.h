// A player of one sound file: decoded whole at creation (at most
// kMaxSeconds), played with a volume and a number of loops (-1: until
// stopped), paused and resumed where it was. Stop silences it and the next
// play starts over. The delegate hears of the natural end on the main run
// loop. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "media_audio_output.h"

namespace media
{

class AudioPlayer;

class AudioPlayerDelegate
{
  public:
    virtual ~AudioPlayerDelegate() = default;
    virtual void audioPlayerDidFinishPlaying(AudioPlayer &, bool /*successfully*/) {}
};

class AudioPlayer : public std::enable_shared_from_this<AudioPlayer>
{
  public:
    // Null with a reason when the file has no sound that can be decoded.
    static std::shared_ptr<AudioPlayer> create(const std::string &path,
                                               std::string *error = nullptr);

    // Takes the sound device; false when none opens.
    bool prepareToPlay();
    bool play();
    void pause();
    void stop();
    bool isPlaying() const { return playing_; }

    double duration() const { return pcm_.seconds(); }
    // Seconds into the current loop.
    double currentTime() const;
    float volume() const { return volume_; }
    // Clamped to 0..1.
    void setVolume(float volume);
    int numberOfLoops() const { return loops_; }
    // Takes effect at the next play.
    void setNumberOfLoops(int loops) { loops_ = loops < 0 ? -1 : loops; }
    void setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    static constexpr double kMaxSeconds = 600;

  private:
    AudioPlayer() = default;
    void finished();

    Pcm pcm_;
    std::unique_ptr<AudioVoice> voice_;
    std::weak_ptr<AudioPlayerDelegate> delegate_;
    float volume_ = 1;
    int loops_ = 0;
    bool playing_ = false;
    bool paused_ = false;
};

} // namespace media
