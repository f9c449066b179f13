// The cloud-box platform's address and the application id: keys of ours in
// the user defaults. The host is empty by default (off: a request to an
// unset host fails as an unreachable host would); the service simulator
// writes it. The image servers are the thumbnail module's.
#pragma once

#include <string>

// The cloud-box platform ("http://host:port").
inline constexpr const char *kNBWalkboxHostKey = "NBServiceWalkboxHost";
// The application id sent with every platform request; the default below
// when unset.
inline constexpr const char *kNBWalkboxAppIdKey = "NBServiceWalkboxAppId";
inline constexpr const char *kNBWalkboxDefaultAppId = "3e71a0c6b2f85d94e0a7c1b36f2d8a50";

// The application id: the stored one when set, else the default.
std::string NBWalkboxAppId();
