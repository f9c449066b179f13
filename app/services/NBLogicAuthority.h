// The user's rights to the offline-download features, computed at each
// question from the user record (membership) and the offline record (space
// figures); and, after each login, the offline acceleration switch restored
// from the user's own choice ("vaverispeedup": user id "%llu" to a
// boolean). No state of its own. Main thread.
#pragma once

#include <cstdint>

#include "fnd_object.h"

inline constexpr const char *kNBVaveriSpeedUpKey = "vaverispeedup";

class NBLogicAuthority : public fnd::Object
{
  public:
    // A member, or anyone with offline space.
    bool vaveriAuthority();
    // A member, or anyone who used less than 8 GiB of offline space.
    bool vaveriRenewalAndCreatLimit();
    // Offline acceleration is refused to nobody.
    bool vaveriSpeedUpLimit();
    // Sets the application record's switch from the user's stored choice
    // (on when there is none) and sends usage event 37.
    void setLoginResponseVaveriSpeedUpAuthority();
};
