// Every feature's screens, registered with the UI layer's screen registry
// by their layout names before the launch; and what a host that reports
// the screen asks of the running application. Main thread only.
#pragma once

#include <vector>

#include "ui_view_controller.h"
#include "ui_window.h"

void NBRegisterAppScreens();

// The UI layer's on-demand screens (the main screen's panels and what opens
// over them) that exist, when the main screen is the window's root; else
// none.
std::vector<ui::ViewControllerPtr> NBAppPanelScreens(const ui::WindowPtr &window);
// Whether the browser screen exists; whether a video is loaded.
bool NBAppBrowserOpen();
bool NBAppVideoLoaded();
