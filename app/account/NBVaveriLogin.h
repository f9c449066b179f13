// The offline-download service login through the engine, in a unit of its
// own: the engine's offline records name their task states as the
// application's offline record does, so no application header meets them.
#pragma once

#include <cstdint>

#include "gqm_api.h"

// The three figures of the login's result that the application reads.
struct NBVaveriLoginResult {
    int32_t result = 0; // 0 = logged in
    uint64_t availableSpace = 0;
    uint64_t totalSpace = 0;
};

// Called on an engine thread, once, when the login started by NBVaveriLogin
// has its result.
using NBVaveriLoginDone = void (*)(const NBVaveriLoginResult &result);

// Starts the login with the member record's session: 0, or the engine's
// status when it did not start (done is then never called).
int NBVaveriLogin(const tagGQM_MEMBER_INFO &info, NBVaveriLoginDone done);
