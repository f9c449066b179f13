// The application's outside addresses: keys of ours in its user defaults,
// empty by default (every request to an unset address fails as an
// unreachable host would). The service simulator writes them.
#pragma once

#include <string>

// The base URL of the configuration host ("http://host:port").
inline constexpr const char *kNBConfigHostKey = "NBServiceConfigHost";

// The host name of the service's membership site, named where the user
// is offered a membership (empty: the offer names no site).
inline constexpr const char *kNBMembershipSiteKey = "NBServiceMembershipSite";

// The stored address of key, "" when none.
std::string NBServiceAddress(const char *key);
