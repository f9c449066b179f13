/*
 * Stores the application's volume in an atomic and tells observers of changes through the main run
 * loop. The mutex guards just the observer map and its token counter, so reading the volume takes
 * no lock.
 */
#include "media_application_volume.h"

#include <cmath>
#include <vector>

#include "fnd_run_loop.h"

namespace media
{

ApplicationVolume &ApplicationVolume::shared()
{
    static ApplicationVolume store;
    return store;
}

void ApplicationVolume::setVolume(float volume)
{
    float clamped = std::isnan(volume) ? 0.0f : std::fmin(1.0f, std::fmax(0.0f, volume));
    // The exchange stores and compares in one step, so two threads setting the same new value post
    // one notice between them.
    if (volume_.exchange(clamped, std::memory_order_relaxed) == clamped)
        return;
    // Observers are looked up when the change is told, so one removed in
    // between is not called.
    fnd::RunLoop::main().post([this, clamped] {
        // Observers are called from a copy, without the lock, so they may add or remove observers
        // themselves.
        std::vector<Observer> told;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto &[token, observer] : observers_)
                told.push_back(observer);
        }
        for (const Observer &observer : told)
            observer(clamped);
    });
}

uint64_t ApplicationVolume::addObserver(Observer observer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    observers_[next_token_] = std::move(observer);
    return next_token_++;
}

void ApplicationVolume::removeObserver(uint64_t token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.erase(token);
}

void ApplicationVolume::reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.clear();
    volume_.store(1.0f, std::memory_order_relaxed);
}

} // namespace media
