// The saved password of automatic login, kept in the desktop's secret
// store (the Secret Service over D-Bus, through libsecret) under the user
// name, never in the user defaults. The start-up lookup never unlocks: a
// locked collection or no secret service reads as nothing saved, so the
// launch never waits on a prompt. Saves and removals run on a worker thread
// and answer on the main thread: nil, or an error in "NBLogicErrorDomain"
// whose text says why (above all, that no secret service runs).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "fnd_value.h"

namespace NBCredentialStore
{

// The password saved for user, if an unlocked collection holds one.
std::optional<std::string> lookupPassword(const std::string &user);

// done runs on the main thread with whether a secret service answers, that
// is whether a saved password can be kept at all.
void canKeepPasswords(std::function<void(bool)> done);

// done runs on the main thread with nil or the error.
void savePassword(const std::string &user, const std::string &password,
                  std::function<void(const fnd::Value &)> done);
void removePassword(const std::string &user, std::function<void(const fnd::Value &)> done);

} // namespace NBCredentialStore
