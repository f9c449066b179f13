// What text fields and text views share: text ranges counted in UTF-16
// units (as delegates are asked), editing with a caret and a selection, the
// on-screen keyboard's notifications, and the kinds of return key and
// keyboard.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "ui_color.h"
#include "ui_font.h"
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

// Where a caret goes.
enum class TextMovement {
    Left,
    Right,
    WordLeft,
    WordRight,
    LineStart,
    LineEnd,
    Up,
    Down,
    Start,
    End
};

class GraphicsContext;

// What receives typed text and edits it: the first responder, when it is
// one. Its text has a selection, a caret when empty, in UTF-16 units. Every
// change goes through replaceEditedText with the range it replaces, so
// that the input's delegate is asked about typing, deleting and pasting
// alike.
class TextInput
{
  public:
    virtual ~TextInput() = default;

    // Typed or pasted text replaces the selection (a single-line input
    // takes line breaks as spaces).
    void insertText(const std::string &text);
    // The selection, else the character before or after the caret.
    void deleteBackward();
    void deleteForward();
    // The selection, else up to the word start before or the word end
    // after the caret.
    void deleteWordBackward();
    void deleteWordForward();
    // The return key.
    virtual void insertReturn() = 0;

    // Moves the caret; with extend, the selection's moving end.
    void moveCaret(TextMovement movement, bool extend);
    void selectAll();
    TextRange selectedRange() const;
    void setSelectedRange(TextRange range);
    // What copy and cut take: the selected text; empty when the text is
    // hidden (secure entry).
    std::string copyableText() const;

  protected:
    // The text being edited, and whether edits are taken now.
    virtual const std::string &editedText() const = 0;
    virtual bool acceptsEdits() const = 0;
    // Replaces range with text once the delegate allows it; false when it
    // refused.
    virtual bool replaceEditedText(TextRange range, const std::string &text) = 0;
    // The text as drawn (hidden text as one dot per UTF-16 unit) laid out
    // as drawn, and its top-left corner in the view's bounds.
    virtual std::unique_ptr<TextLayout> editedTextLayout() const = 0;
    virtual Point editedTextOrigin() const = 0;
    virtual bool isMultiline() const = 0;
    virtual bool hidesText() const { return false; }
    // After the selection or the text changed.
    virtual void selectionDidChange() {}

    // Touches in the view's bounds: a press places the caret (a second
    // press selects the word there, a third everything), a drag extends
    // the selection.
    void editingTouchBegan(Point point, int tapCount);
    void editingTouchMoved(Point point);
    // The text was set from outside: the caret goes to its end.
    void editedTextWasSet();
    // The caret in the layout's coordinates.
    Rect caretRect(const TextLayout &layout) const;
    // The selection's background, drawn under the text at origin; the
    // caret, drawn over it while the selection is empty.
    void drawSelection(GraphicsContext &context, const TextLayout &layout, Point origin) const;
    void drawCaret(GraphicsContext &context, const TextLayout &layout, Point origin,
                   Color color) const;

  private:
    size_t length() const;
    // The selection's ends, kept inside the text.
    size_t anchor() const;
    size_t caret() const;
    void select(size_t anchor, size_t caret);
    // Replaces range with text and puts the caret after it.
    void replace(TextRange range, const std::string &text);
    // The caret index the movement leads to.
    size_t moved(TextMovement movement) const;
    size_t indexAtPoint(Point point) const;

    size_t anchor_ = 0;
    size_t caret_ = 0;
};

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
