/*
 * Holds a caret and a selection as two UTF-16 indices over UTF-8 text that the derived input owns.
 * Typing and deleting end in replace, which asks replaceEditedText before anything moves;
 * movements and touches end in select, which puts both ends on character boundaries and then calls
 * selectionDidChange. Word, line and touch positions come from a layout of the shown text, and
 * byte offsets in it are turned into UTF-16 indices before they are used on the edited text. The
 * keyboard part keeps one flag for the whole program and posts notifications when it flips.
 */
#include "ui_text_input.h"

#include <algorithm>

#include "fnd_device.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "ui_graphics.h"
#include "ui_responder.h"

namespace ui
{

namespace
{

// The length of the UTF-8 sequence that starts with byte b (1 for a stray
// byte, which counts as one unit).
size_t sequenceLength(unsigned char b)
{
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
}

} // namespace

size_t utf16Length(const std::string &s)
{
    // Code points that take four UTF-8 bytes need a surrogate pair in UTF-16, hence two units;
    // shorter sequences give one. A one-byte, a two-byte and a four-byte character make 7 bytes
    // and 4 units.
    size_t units = 0;
    for (size_t i = 0; i < s.size();) {
        size_t n = sequenceLength(static_cast<unsigned char>(s[i]));
        units += n == 4 ? 2 : 1;
        i += n;
    }
    return units;
}

size_t utf8OffsetOfUtf16(const std::string &s, size_t index)
{
    size_t units = 0, i = 0;
    while (i < s.size() && units < index) {
        size_t n = sequenceLength(static_cast<unsigned char>(s[i]));
        units += n == 4 ? 2 : 1;
        i += n;
    }
    // A sequence cut off at the end of the string can carry i past it, and callers pass the result
    // to substr, which throws beyond the size.
    return std::min(i, s.size());
}

std::string replaceUtf16Range(const std::string &text, TextRange range,
                              const std::string &replacement)
{
    size_t total = utf16Length(text);
    // Subtracting after the location test keeps a huge length from wrapping round, as location +
    // length could.
    if (range.location > total || range.length > total - range.location)
        return text;
    size_t begin = utf8OffsetOfUtf16(text, range.location);
    size_t end = utf8OffsetOfUtf16(text, range.location + range.length);
    return text.substr(0, begin) + replacement + text.substr(end);
}

TextRange lastCharacterRange(const std::string &text)
{
    if (text.empty())
        return {};
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. For a letter and a four-byte
    // character, i goes from 4 to 1 and the result is {1, 2}.
    size_t i = text.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
        i--;
    size_t units = sequenceLength(static_cast<unsigned char>(text[i])) == 4 ? 2 : 1;
    return {utf16Length(text) - units, units};
}

// --- editing ---

namespace
{

// The UTF-16 index of a byte offset of text.
size_t utf16IndexOf(const std::string &text, size_t offset)
{
    return utf16Length(text.substr(0, std::min(offset, text.size())));
}

// What a single-line input makes of pasted text: one line.
std::string oneLine(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // Dropping the first half of a CR LF pair leaves one space for the line break, not two.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
    }
    return out;
}

// The selection's background, light enough for any text colour over it.
constexpr Color kSelectionColor{0.21, 0.52, 0.89, 0.35};

} // namespace

size_t TextInput::length() const
{
    return utf16Length(editedText());
}

size_t TextInput::anchor() const
{
    // Clamped at each read, because the text may have become shorter since select stored the
    // index.
    return std::min(anchor_, length());
}

size_t TextInput::caret() const
{
    return std::min(caret_, length());
}

TextRange TextInput::selectedRange() const
{
    // The anchor may lie after the caret when a selection was extended to the left. The indices
    // are unsigned, so the smaller is taken from the larger.
    size_t a = anchor(), c = caret();
    return {std::min(a, c), a > c ? a - c : c - a};
}

void TextInput::select(size_t anchor, size_t caret)
{
    // An index inside a surrogate pair counts as after it.
    const std::string &text = editedText();
    anchor_ = utf16IndexOf(text, utf8OffsetOfUtf16(text, anchor));
    caret_ = utf16IndexOf(text, utf8OffsetOfUtf16(text, caret));
    // Called even when neither end moved, so an edit that leaves the caret at the same index is
    // still reported.
    selectionDidChange();
}

void TextInput::setSelectedRange(TextRange range)
{
    // The start is clamped first, then the length to what remains: {3, 10} in a text of 5 units
    // selects 3 to 5.
    size_t start = std::min(range.location, length());
    select(start, start + std::min(range.length, length() - start));
}

void TextInput::selectAll()
{
    if (acceptsEdits())
        select(0, length());
}

void TextInput::editedTextWasSet()
{
    // The new text must already be in place, since length() reads it through editedText.
    select(length(), length());
}

std::string TextInput::copyableText() const
{
    if (hidesText())
        return "";
    TextRange r = selectedRange();
    const std::string &text = editedText();
    size_t begin = utf8OffsetOfUtf16(text, r.location);
    return text.substr(begin, utf8OffsetOfUtf16(text, r.location + r.length) - begin);
}

void TextInput::replace(TextRange range, const std::string &text)
{
    // The text changes before the caret, because select clamps against the current text. On
    // refusal both ends stay, clamped again in case the text changed meanwhile.
    if (replaceEditedText(range, text)) {
        size_t after = range.location + utf16Length(text);
        select(after, after);
    } else {
        select(anchor(), caret());
    }
}

void TextInput::insertText(const std::string &text)
{
    // An empty insertion leaves a selection as it is; it doesn't delete it.
    if (!acceptsEdits() || text.empty())
        return;
    replace(selectedRange(), isMultiline() ? text : oneLine(text));
}

void TextInput::deleteBackward()
{
    if (!acceptsEdits())
        return;
    TextRange r = selectedRange();
    if (r.length == 0) {
        // Going through moved takes a whole code point: with the caret at 3 after a surrogate
        // pair, from is 1 and both units go. At the start the range stays empty and nothing is
        // asked.
        size_t from = moved(TextMovement::Left);
        r = {from, caret() - from};
    }
    if (r.length > 0)
        replace(r, "");
}

void TextInput::deleteForward()
{
    if (!acceptsEdits())
        return;
    TextRange r = selectedRange();
    if (r.length == 0)
        r = {caret(), moved(TextMovement::Right) - caret()};
    if (r.length > 0)
        replace(r, "");
}

void TextInput::deleteWordBackward()
{
    // The word is first selected, then deleted like any selection. If the edit is refused, it
    // stays selected.
    if (acceptsEdits() && selectedRange().length == 0)
        moveCaret(TextMovement::WordLeft, true);
    deleteBackward();
}

void TextInput::deleteWordForward()
{
    if (acceptsEdits() && selectedRange().length == 0)
        moveCaret(TextMovement::WordRight, true);
    deleteForward();
}

void TextInput::moveCaret(TextMovement movement, bool extend)
{
    if (!acceptsEdits())
        return;
    TextRange r = selectedRange();
    if (!extend && r.length > 0 &&
        (movement == TextMovement::Left || movement == TextMovement::Right)) {
        // An arrow ends a selection at its side.
        size_t to = movement == TextMovement::Left ? r.location : r.location + r.length;
        select(to, to);
        return;
    }
    size_t to = moved(movement);
    // With extend the anchor stays put: anchor 2 and caret 5 moved one to the left select 2 to 4.
    select(extend ? anchor() : to, to);
}

size_t TextInput::moved(TextMovement movement) const
{
    const std::string &text = editedText();
    size_t at = caret();
    size_t offset = utf8OffsetOfUtf16(text, at);
    // These movements need only the bytes of the text, so they return before a layout is built.
    switch (movement) {
    case TextMovement::Left:
        if (offset == 0)
            return 0;
        do
            offset--;
        while (offset > 0 && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80);
        return utf16IndexOf(text, offset);
    case TextMovement::Right:
        if (offset < text.size())
            do
                offset++;
            while (offset < text.size() &&
                   (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80);
        return utf16IndexOf(text, offset);
    case TextMovement::Start:
        return 0;
    case TextMovement::End:
        return length();
    default:
        break;
    }
    auto layout = editedTextLayout();
    std::string shown = layout->text();
    // Hidden text is drawn with other characters, so its byte offsets differ from those of the
    // edited text. The UTF-16 index is what both share, and offsets for the layout must be
    // computed from its own text.
    size_t shownOffset = utf8OffsetOfUtf16(shown, at);
    Rect caretAt = layout->caretRect(shownOffset);
    auto index = [&](size_t o) { return utf16IndexOf(shown, o); };
    switch (movement) {
    case TextMovement::WordLeft:
        return index(layout->previousWordStart(shownOffset));
    case TextMovement::WordRight:
        return index(layout->nextWordEnd(shownOffset));
    case TextMovement::LineStart:
    case TextMovement::LineEnd:
        if (!isMultiline())
            return movement == TextMovement::LineStart ? 0 : length();
        // The x lies beyond the left or right side of the text, and the caret's middle height
        // picks its line.
        return index(layout->offsetAtPoint(
            {movement == TextMovement::LineStart ? -1.0 : 1e6, caretAt.midY()}));
    case TextMovement::Up:
        if (!isMultiline())
            return at;
        // From the first line Up goes to the start of the text, as Down goes to the end from the
        // last.
        if (caretAt.minY() <= 0)
            return 0;
        // Probes just above the caret at its present x; no column is remembered from earlier
        // moves.
        return index(layout->offsetAtPoint({caretAt.minX(), caretAt.minY() - 1}));
    case TextMovement::Down:
        if (!isMultiline())
            return at;
        if (caretAt.maxY() >= layout->size().height)
            return length();
        return index(layout->offsetAtPoint({caretAt.minX(), caretAt.maxY() + 1}));
    default:
        return at;
    }
}

size_t TextInput::indexAtPoint(Point point) const
{
    auto layout = editedTextLayout();
    Point origin = editedTextOrigin();
    size_t offset = layout->offsetAtPoint({point.x - origin.x, point.y - origin.y});
    return utf16IndexOf(layout->text(), offset);
}

void TextInput::editingTouchBegan(Point point, int tapCount)
{
    if (!acceptsEdits())
        return;
    size_t at = indexAtPoint(point);
    if (tapCount >= 3) {
        select(0, length());
    } else if (tapCount == 2) {
        auto layout = editedTextLayout();
        std::string shown = layout->text();
        auto [start, end] = layout->wordAt(utf8OffsetOfUtf16(shown, at));
        // The word's start becomes the anchor, so a drag that follows extends from there.
        select(utf16IndexOf(shown, start), utf16IndexOf(shown, end));
    } else {
        select(at, at);
    }
}

void TextInput::editingTouchMoved(Point point)
{
    // The anchor from the press stays: pressing at 4 and dragging to 1 selects {1, 3}.
    if (acceptsEdits())
        select(anchor(), indexAtPoint(point));
}

Rect TextInput::caretRect(const TextLayout &layout) const
{
    return layout.caretRect(utf8OffsetOfUtf16(layout.text(), caret()));
}

void TextInput::drawSelection(GraphicsContext &context, const TextLayout &layout,
                              Point origin) const
{
    TextRange r = selectedRange();
    if (r.length == 0)
        return;
    std::string shown = layout.text();
    context.setFillColor(kSelectionColor);
    for (const Rect &part : layout.rangeRects(utf8OffsetOfUtf16(shown, r.location),
                                              utf8OffsetOfUtf16(shown, r.location + r.length)))
        context.fillRect(part.offsetBy(origin.x, origin.y));
}

void TextInput::drawCaret(GraphicsContext &context, const TextLayout &layout, Point origin,
                          Color color) const
{
    if (selectedRange().length > 0)
        return;
    Rect at = caretRect(layout);
    context.setFillColor(color);
    // Only the position and height come from the layout; the width is fixed at 1.
    context.fillRect({origin.x + at.minX(), origin.y + at.minY(), 1, at.height()});
}

namespace keyboard
{

namespace
{

bool visible = false;

fnd::Value frameValue(const Rect &r)
{
    return fnd::Array{r.minX(), r.minY(), r.width(), r.height()};
}

void post(const char *name, bool showing)
{
    Rect shown = shownFrame();
    // Hidden means moved down by its own height, just below the screen: on a screen 768 high, y
    // goes from 416 to 768.
    Rect hidden = shown.offsetBy(0, shown.height());
    fnd::Dictionary info{
        {"UIKeyboardFrameBeginUserInfoKey", frameValue(showing ? hidden : shown)},
        {"UIKeyboardFrameEndUserInfoKey", frameValue(showing ? shown : hidden)},
        {"UIKeyboardAnimationDurationUserInfoKey", kAnimationDuration},
    };
    fnd::NotificationCenter::defaultCenter().postNotification(name, info);
}

void setVisible(bool show)
{
    if (visible == show)
        return;
    // Set before posting, so that observers of the will-notification already find the new state in
    // isVisible.
    visible = show;
    post(show ? kWillShow : kWillHide, show);
    fnd::RunLoop::main().performAfter(kAnimationDuration, [show] {
        // If the keyboard was turned the other way during the animation, this did-notification is
        // dropped.
        if (visible == show)
            post(show ? kDidShow : kDidHide, show);
    });
}

} // namespace

bool isVisible()
{
    return visible;
}

Rect shownFrame()
{
    fnd::DeviceInfo d = fnd::deviceInfo();
    return {0, d.screenHeight - kHeight, double(d.screenWidth), kHeight};
}

void inputBegan()
{
    setVisible(true);
}

void inputEnded()
{
    fnd::RunLoop::main().post([] {
        // With no first responder the cast gives null, which hides the keyboard too.
        if (!dynamic_cast<TextInput *>(Responder::firstResponder().get()))
            setVisible(false);
    });
}

} // namespace keyboard

} // namespace ui
