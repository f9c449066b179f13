/*
 * Records what the application asks of its audio session and passes property changes to listeners.
 * The setters store a value and log the call under one mutex, whether or not initialize was called
 * before. Listeners are copied under that lock and posted to the main run loop, so they run
 * without it and may call the session themselves.
 */
#include "media_audio_session.h"

#include <sstream>

#include "fnd_run_loop.h"

namespace media
{

namespace
{

// Turns a property code back into its four characters, highest byte first: 0x636d6978 gives
// "cmix".
std::string propertyName(uint32_t property)
{
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8)
        name += static_cast<char>((property >> shift) & 0xff);
    return name;
}

} // namespace

AudioSession &AudioSession::shared()
{
    static AudioSession session;
    return session;
}

// Expects the mutex to be held, except in the constructor, where no other thread can know the
// object yet. Notices already posted still run after a reset.
void AudioSession::resetLocked()
{
    initialized_ = false;
    active_ = false;
    category_ = kAudioSessionCategorySoloAmbient;
    properties_ = {{kAudioSessionPropertyCurrentHardwareOutputVolume, 1.0}};
    listeners_.clear();
    calls_.clear();
}

void AudioSession::initialize()
{
    std::lock_guard<std::mutex> lock(mutex_);
    initialized_ = true;
    calls_.push_back("initialize");
}

bool AudioSession::isInitialized() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return initialized_;
}

void AudioSession::setCategory(const std::string &category)
{
    std::lock_guard<std::mutex> lock(mutex_);
    category_ = category;
    calls_.push_back("setCategory " + category);
}

std::string AudioSession::category() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return category_;
}

void AudioSession::setActive(bool active)
{
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = active;
    calls_.push_back(active ? "setActive 1" : "setActive 0");
}

bool AudioSession::isActive() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

void AudioSession::setProperty(uint32_t property, double value)
{
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        properties_[property] = value;
        std::ostringstream call;
        call << "setProperty " << propertyName(property) << " " << value;
        calls_.push_back(call.str());
        // Listeners are told on each set, even if the value is the same, and in the order they
        // were added.
        auto range = listeners_.equal_range(property);
        for (auto it = range.first; it != range.second; ++it)
            listeners.push_back(it->second);
    }
    for (Listener &listener : listeners)
        fnd::RunLoop::main().post(
            [listener = std::move(listener), property, value] { listener(property, value); });
}

double AudioSession::property(uint32_t property) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = properties_.find(property);
    return it == properties_.end() ? 0 : it->second;
}

void AudioSession::addPropertyListener(uint32_t property, Listener listener)
{
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.emplace(property, std::move(listener));
}

void AudioSession::removePropertyListeners(uint32_t property)
{
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(property);
}

std::vector<std::string> AudioSession::calls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void AudioSession::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    resetLocked();
}

} // namespace media
