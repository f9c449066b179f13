// The reader of the partner-login callback URL: the session id, the user id
// and the user name that the account site puts into its query. Parameters
// are matched by their exact names (the first of each name counts), values
// are kept undecoded and cut to kNBSessionUrlValueRoom bytes; a user id
// that is not a 64-bit decimal number counts as missing (0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr size_t kNBSessionUrlValueRoom = 1023;

struct NBSessionUrl {
    std::string sessionId;
    uint64_t userId = 0;
    std::string userName;
};

NBSessionUrl NBReadSessionUrl(std::string_view url);
