/*
 * Plays one decoded file through a voice that is created on first use and then kept. The flags
 * playing_ and paused_ decide whether play resumes the voice or starts it from the beginning. The
 * voice's end arrives on the output's thread and is posted to the main run loop, where finished
 * checks it and tells the delegate.
 */
#include "media_audio_player.h"

#include <algorithm>

#include "fnd_run_loop.h"

namespace media
{

std::shared_ptr<AudioPlayer> AudioPlayer::create(const std::string &path, std::string *error)
{
    auto player = std::shared_ptr<AudioPlayer>(new AudioPlayer());
    if (!decodeAudioFile(path, kMaxSeconds, &player->pcm_, error))
        return nullptr;
    return player;
}

bool AudioPlayer::prepareToPlay()
{
    if (voice_)
        return true;
    auto output = AudioOutput::shared();
    if (!output)
        return false;
    auto buffer = std::make_shared<AudioBuffer>(output, pcm_);
    if (!buffer->valid())
        return false;
    voice_ = std::make_unique<AudioVoice>(buffer);
    // A volume set before the voice existed was only stored, so it is applied here.
    voice_->setGain(volume_);
    return true;
}

bool AudioPlayer::play()
{
    if (playing_)
        return true;
    if (!prepareToPlay())
        return false;
    if (paused_) {
        voice_->resume();
    } else {
        // The callback holds a weak pointer because the player owns the voice and the voice owns
        // the callback; a strong one would keep all of them alive.
        std::weak_ptr<AudioPlayer> self = shared_from_this();
        // Loops count the repeats after the first play: 0 gives 1 play, 2 gives 3.
        int plays = loops_ < 0 ? -1 : loops_ + 1;
        if (!voice_->start(plays, 0, [self] {
                fnd::RunLoop::main().post([self] {
                    if (auto me = self.lock())
                        me->finished();
                });
            }))
            return false;
    }
    playing_ = true;
    paused_ = false;
    return true;
}

void AudioPlayer::pause()
{
    if (!playing_)
        return;
    voice_->pause();
    playing_ = false;
    paused_ = true;
}

void AudioPlayer::stop()
{
    if (voice_)
        voice_->stop();
    playing_ = false;
    paused_ = false;
}

double AudioPlayer::currentTime() const
{
    if (!voice_ || pcm_.sampleRate <= 0)
        return 0;
    return static_cast<double>(voice_->positionFrames()) / pcm_.sampleRate;
}

void AudioPlayer::setVolume(float volume)
{
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (voice_)
        voice_->setGain(volume_);
}

void AudioPlayer::finished()
{
    // A stop or a new play since the voice ended makes this news stale.
    if (!playing_ || voice_->isRunning())
        return;
    // Cleared before the delegate is called, so the delegate can start the player again from
    // there.
    playing_ = false;
    if (auto delegate = delegate_.lock())
        delegate->audioPlayerDidFinishPlaying(*this, true);
}

} // namespace media
