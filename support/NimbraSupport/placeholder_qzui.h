// PLACEHOLDER of the framework's message boxes (QZCommonKits(MessageBox)),
// which the UI framework's widgets bring. Until they land these calls show
// nothing: there is no message box on screen to close and none is opened.
// The widgets work deletes this file and its source, and NimbraSupport then
// includes the widgets' own header.
#pragma once

#include <optional>
#include <string>

namespace QZCommonKits
{

// Dismisses the message box on screen without calling its delegate.
void killCurrentMessageBox();
// A message box with the title, the optional message and the button "确定".
void MessageBox(const std::optional<std::string> &message, const std::string &title);

} // namespace QZCommonKits
