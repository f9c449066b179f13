// The application's media volume: one value from 0.0 to 1.0 that the
// player's volume control sets and reads, and that sound outputs apply as
// their output gain. Linux has no per-application system volume, so this
// store is it. Any thread may read or set it; observers hear of each change
// on the main run loop, in order (one removed before then is not called).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace media
{

class ApplicationVolume
{
  public:
    using Observer = std::function<void(float volume)>;

    static ApplicationVolume &shared();

    float volume() const { return volume_.load(std::memory_order_relaxed); }
    // Clamped to 0.0..1.0 (not a number counts as 0); observers are told
    // only when the stored value changes.
    void setVolume(float volume);

    // Answers a token for removeObserver.
    uint64_t addObserver(Observer observer);
    void removeObserver(uint64_t token);

    // Back to full volume without observers (tests).
    void reset();

  private:
    ApplicationVolume() = default;

    std::atomic<float> volume_{1.0f};
    std::mutex mutex_;
    std::map<uint64_t, Observer> observers_; // under mutex_
    uint64_t next_token_ = 1;                // under mutex_
};

} // namespace media
