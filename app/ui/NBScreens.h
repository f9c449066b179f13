// The screen controllers the UI layer and the main screen open, made by the
// layout name of their screen ("LoginViewController", "VaveriViewController",
// ...). A feature's screens register their makers when the feature is built
// in; a screen without a maker stays absent (null), and the places that
// would show it show nothing. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "ui_view_controller.h"

namespace NBScreens
{

using Maker = std::function<ui::ViewControllerPtr()>;

// A later registration under the same name replaces the earlier one; an
// empty maker removes it.
void registerScreen(const std::string &layoutName, Maker maker);
bool hasScreen(const std::string &layoutName);
// A new controller, or null when no maker is registered.
ui::ViewControllerPtr make(const std::string &layoutName);

// Sends a screen one of its own operations by selector (the login screen's
// "loginViewAutomaticLogin", ...): nothing when there is no screen or it has
// no such operation.
void send(const ui::ViewControllerPtr &screen, const std::string &selector,
          const fnd::Value &argument = fnd::Value());

} // namespace NBScreens
