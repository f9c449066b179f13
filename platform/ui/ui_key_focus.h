// The keyboard's way through a form: Tab moves the focus to the next text
// input a finger could reach (shown, taking touches, inside its window), in
// reading order (top to bottom, then left to right), which is the order
// forms lead through with their return key; Shift+Tab to the one before.
// Past the last it goes round to the first. Keys that no text input takes
// press the control whose key equivalent they are (a keypad's buttons
// answer the keyboard's digits).
#pragma once

#include <memory>
#include <string>

namespace ui
{

class Control;

// Moves the first responder on (back when backward) among the topmost
// window's text inputs; with none focused, to the first (or the last).
// False when there is no text input to go to.
bool focusNextTextInput(bool backward);

// Makes key (the text it types, "\b" for backspace) press control while
// the control lives.
void setKeyEquivalent(const std::shared_ptr<Control> &control, const std::string &key);
// Presses (touch up inside) the reachable enabled control of the key window
// whose key equivalent is key; false when none has it.
bool pressKeyEquivalent(const std::string &key);

} // namespace ui
