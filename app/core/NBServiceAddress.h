// The application's outside addresses: keys of ours in its user defaults,
// empty by default (every request to an unset address fails as an
// unreachable host would). The service simulator writes them.
#pragma once

#include <string>

// The base URL of the configuration host ("http://host:port").
inline constexpr const char *kNBConfigHostKey = "NBServiceConfigHost";

// The stored address of key, "" when none.
std::string NBServiceAddress(const char *key);
