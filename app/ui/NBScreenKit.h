// What every feature's screens share of the window: the UI layer it shows.
// The launch sets it (through the window delegate, which holds this same
// slot); screen tests set their own. Main thread only.
#pragma once

#include <memory>
#include <string>

class NBUILayer;

// The UI layer of the running window; null before the launch and after the
// termination released it.
std::shared_ptr<NBUILayer> &NBCurrentUILayer();

// Opens url with the system's handler of its kind. Where nothing takes it (a
// desktop with no program for the link's kind, or no link configured), a
// message box says so instead of nothing happening; false then.
bool NBOpenURLOrTell(const std::string &url);
