// What text fields and text views share: text ranges counted in UTF-16
// units (as delegates are asked), the on-screen keyboard's notifications,
// and the kinds of return key and keyboard.
#pragma once

#include <cstddef>
#include <string>

#include "ui_geometry.h"

namespace ui
{

// A range of text in UTF-16 code units.
struct TextRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const TextRange &) const = default;
};

size_t utf16Length(const std::string &utf8);
// The UTF-8 byte offset of a UTF-16 index (the end when beyond it; a
// position inside a surrogate pair counts as after the pair).
size_t utf8OffsetOfUtf16(const std::string &utf8, size_t utf16Index);
// text with range replaced by replacement; text unchanged when the range is
// not inside it.
std::string replaceUtf16Range(const std::string &text, TextRange range,
                              const std::string &replacement);
// The range of the last character (code point); empty at 0 for "".
TextRange lastCharacterRange(const std::string &text);

enum class ReturnKeyType { Default, Go, Google, Join, Next, Route, Search, Send, Yahoo, Done };
enum class KeyboardType {
    Default,
    AsciiCapable,
    NumbersAndPunctuation,
    Url,
    NumberPad,
    PhonePad,
    EmailAddress
};

// The on-screen keyboard: shown while a text input is the first responder.
// Its notifications go to the default centre; their user information holds
// "UIKeyboardFrameBeginUserInfoKey" and "UIKeyboardFrameEndUserInfoKey"
// (arrays x, y, width, height in screen points) and
// "UIKeyboardAnimationDurationUserInfoKey". The will-notification comes at
// once, the did-notification after the animation on the application clock.
namespace keyboard
{

inline constexpr const char *kWillShow = "UIKeyboardWillShowNotification";
inline constexpr const char *kDidShow = "UIKeyboardDidShowNotification";
inline constexpr const char *kWillHide = "UIKeyboardWillHideNotification";
inline constexpr const char *kDidHide = "UIKeyboardDidHideNotification";
inline constexpr double kAnimationDuration = 0.25;
inline constexpr double kHeight = 352; // landscape

bool isVisible();
// The keyboard's frame when shown, from the configured screen size.
Rect shownFrame();
// Called by text inputs when they become or stop being the first
// responder; hiding waits for the next turn, so that moving from one field
// to another keeps the keyboard up.
void inputBegan();
void inputEnded();

} // namespace keyboard

} // namespace ui
