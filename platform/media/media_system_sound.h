// Short notice sounds, played and forgotten: a sound file is decoded once
// into a sound id, each play sounds on a voice of its own (plays may
// overlap), and a completion set for the id runs on the main run loop
// after each play. Like the tablet's, a system sound lasts at most 30
// seconds. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace media
{

using SystemSoundID = uint32_t;

class SystemSounds
{
  public:
    // A new id, or 0 with a reason when the file cannot be decoded, lasts
    // too long or no sound device opens.
    static SystemSoundID create(const std::string &path, std::string *error = nullptr);
    // False for an unknown id.
    static bool play(SystemSoundID id);
    // Silences the id's plays and forgets it.
    static void dispose(SystemSoundID id);
    static void setCompletion(SystemSoundID id, std::function<void()> completion);

    static constexpr double kMaxSeconds = 30;
};

} // namespace media
