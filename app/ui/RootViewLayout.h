// The main screen's layout, registered under the screen's layout name: the
// menu bar with its controls, the content area and the four panels (each a
// screen-sized background with a black dim layer and a container), wired to
// the RootViewController that owns it.
#pragma once

inline constexpr const char *kRootViewLayout = "RootViewController";

// Registers the layout unless one is registered already.
void registerRootViewLayout();
