// The audio session: how the application wants its sound mixed with the
// rest of the system. Linux has no such service; the session keeps what was
// asked (category, active, properties such as mixing with others or
// ducking) and a log of the calls, for tests. Property listeners run on the
// main run loop. Calls are safe from any thread; the UI layer makes them on
// the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace media
{

inline constexpr const char *kAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char *kAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";

constexpr uint32_t audioSessionProperty(const char (&code)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}
// Mix with other programs' sound; let other mixable sound duck; the
// output volume (0..1).
inline constexpr uint32_t kAudioSessionPropertyMixWithOthers = audioSessionProperty("cmix");
inline constexpr uint32_t kAudioSessionPropertyOtherMixableAudioShouldDuck =
    audioSessionProperty("duck");
inline constexpr uint32_t kAudioSessionPropertyCurrentHardwareOutputVolume =
    audioSessionProperty("chov");

class AudioSession
{
  public:
    using Listener = std::function<void(uint32_t property, double value)>;

    static AudioSession &shared();

    void initialize();
    bool isInitialized() const;
    void setCategory(const std::string &category);
    std::string category() const;
    void setActive(bool active);
    bool isActive() const;
    void setProperty(uint32_t property, double value);
    // 0 when never set (the output volume starts at 1).
    double property(uint32_t property) const;
    // Runs on the main run loop after each set of the property.
    void addPropertyListener(uint32_t property, Listener listener);
    void removePropertyListeners(uint32_t property);

    // Every call in order, as "setCategory AVAudioSessionCategoryPlayback",
    // "setActive 1", "setProperty cmix 1", "initialize".
    std::vector<std::string> calls() const;
    // Back to a fresh session (tests).
    void reset();

  private:
    AudioSession() { resetLocked(); }
    void resetLocked();

    mutable std::mutex mutex_;
    bool initialized_ = false;
    bool active_ = false;
    std::string category_;
    std::map<uint32_t, double> properties_;
    std::multimap<uint32_t, Listener> listeners_;
    std::vector<std::string> calls_;
};

} // namespace media
