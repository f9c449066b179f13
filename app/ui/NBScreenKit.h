// What every feature's screens share of the window: the UI layer it shows.
// The launch sets it (through the window delegate, which holds this same
// slot); screen tests set their own. Main thread only.
#pragma once

#include <memory>

class NBUILayer;

// The UI layer of the running window; null before the launch and after the
// termination released it.
std::shared_ptr<NBUILayer> &NBCurrentUILayer();
