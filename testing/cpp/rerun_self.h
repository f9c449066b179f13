// Tests that need a surrounding the test program cannot make for itself
// once running (a network namespace, a private D-Bus session with a secret
// store) run one of its tests again in a child process started inside it.
#pragma once

#include <string>

// Runs this test program again with only filter's tests, its command line
// led by prefix (the environment, a wrapper and its arguments):
// `PREFIX PROGRAM --gtest_filter=FILTER`. True when it exited 0 having
// passed exactly one test; out holds what it printed.
bool rerun_self(const std::string &prefix, const std::string &filter, std::string *out);

// The same inside a private D-Bus session whose Secret Service
// (gnome-keyring-daemon) is unlocked, with HOME and the XDG folders in a
// scratch folder and marker set in the environment, so that the inner
// run knows where it is; bounded by limit_s seconds.
bool rerun_self_in_keyring_session(const char *marker, const std::string &filter, int limit_s,
                                   std::string *out);
