/*
 * Keeps a table from sound id to decoded buffer, running voices and completion. Each play adds a
 * voice to its id's entry; when the voice ends, a task posted to the main run loop removes it and
 * runs the completion. That task looks the id up again, so a sound disposed in the meantime is
 * simply passed over.
 */
#include "media_system_sound.h"

#include <list>
#include <map>
#include <memory>

#include "fnd_run_loop.h"
#include "media_audio_output.h"

namespace media
{

namespace
{

struct Sound {
    std::shared_ptr<AudioBuffer> buffer;
    std::list<std::unique_ptr<AudioVoice>> voices; // one per play still sounding
    std::function<void()> completion;
};

// Main thread only.
std::map<SystemSoundID, Sound> g_sounds;
// Starts at 1 because create returns 0 for failure.
SystemSoundID g_next_id = 1;

// On the main run loop once a play has ended: its voice goes, the
// completion runs.
void playEnded(SystemSoundID id, AudioVoice *voice)
{
    auto it = g_sounds.find(id);
    if (it == g_sounds.end())
        return;
    it->second.voices.remove_if([voice](const auto &v) { return v.get() == voice; });
    // A copy is called, so a completion may dispose of its own id or replace itself without
    // destroying the function that is running.
    if (auto completion = it->second.completion)
        completion();
}

} // namespace

SystemSoundID SystemSounds::create(const std::string &path, std::string *error)
{
    Pcm pcm;
    if (!decodeAudioFile(path, kMaxSeconds, &pcm, error))
        return 0;
    auto output = AudioOutput::shared(error);
    if (!output)
        return 0;
    auto buffer = std::make_shared<AudioBuffer>(output, pcm);
    if (!buffer->valid()) {
        if (error)
            *error = "the sound device refuses the sound of " + path;
        return 0;
    }
    SystemSoundID id = g_next_id++;
    g_sounds[id].buffer = std::move(buffer);
    return id;
}

bool SystemSounds::play(SystemSoundID id)
{
    auto it = g_sounds.find(id);
    if (it == g_sounds.end())
        return false;
    auto voice = std::make_unique<AudioVoice>(it->second.buffer);
    AudioVoice *raw = voice.get();
    it->second.voices.push_back(std::move(voice));
    // The end is posted and not handled in the callback, since playEnded destroys the very voice
    // that is calling. The raw pointer serves only for comparison there.
    bool started = raw->start(
        1, 0, [id, raw] { fnd::RunLoop::main().post([id, raw] { playEnded(id, raw); }); });
    if (!started)
        it->second.voices.pop_back();
    return started;
}

void SystemSounds::dispose(SystemSoundID id)
{
    g_sounds.erase(id);
}

void SystemSounds::setCompletion(SystemSoundID id, std::function<void()> completion)
{
    auto it = g_sounds.find(id);
    if (it != g_sounds.end())
        it->second.completion = std::move(completion);
}

} // namespace media
