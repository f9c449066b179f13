/*
 * Implements a one-line text entry control: its text, side views, clear button, drawing and
 * editing events. The ...RectForBounds methods divide up the bounds, and layout, drawing and touch
 * handling all take their places from them, so what is drawn and what is hit agree. editing_ is
 * set on gaining and cleared on losing first responder status, and decides which side views show
 * and whether the text may scroll. scrollToCaret recomputes scroll_ from the text, font and
 * rectangle, so it runs after a change to any of these. User edits ask the delegate first, then go
 * through setText, and then send the control event and the notification.
 */
#include "ui_text_field.h"

#include <algorithm>

#include "fnd_notification.h"
#include "ui_graphics.h"

namespace ui
{

TextField::TextField(const Rect &frame) : Control(frame)
{
    setContentVerticalAlignment(VerticalAlignment::Center);
}

// Sends no event of its own; replaceEditedText and clear do so after calling it. The layout asked
// for here also runs scrollToCaret, which fits the scroll offset to the new text.
void TextField::setText(const std::string &text)
{
    text_ = text;
    setNeedsDisplay();
    setNeedsLayout();
    editedTextWasSet();
}

void TextField::setPlaceholder(const std::string &placeholder)
{
    placeholder_ = placeholder;
    setNeedsDisplay();
}

// A new font changes the text's width, so the offset is worked out again; scrollToCaret asks for
// the redraw.
void TextField::setFont(const Font &font)
{
    font_ = font;
    scrollToCaret();
}

void TextField::setTextColor(const Color &color)
{
    text_color_ = color;
    setNeedsDisplay();
}

void TextField::setTextAlignment(TextAlignment alignment)
{
    alignment_ = alignment;
    setNeedsDisplay();
}

void TextField::setBorderStyle(TextBorderStyle style)
{
    border_ = style;
    setNeedsDisplay();
}

void TextField::setSecureTextEntry(bool secure)
{
    secure_ = secure;
    setNeedsDisplay();
}

void TextField::setClearButtonMode(TextFieldViewMode mode)
{
    clear_mode_ = mode;
    setNeedsDisplay();
}

// A null view just removes the old one. Whether the new view shows is decided in layoutSubviews,
// from its mode and editing_.
void TextField::setLeftView(ViewPtr view)
{
    if (left_view_)
        left_view_->removeFromSuperview();
    left_view_ = std::move(view);
    if (left_view_)
        addSubview(left_view_);
    setNeedsLayout();
}

void TextField::setLeftViewMode(TextFieldViewMode mode)
{
    left_mode_ = mode;
    setNeedsLayout();
}

void TextField::setRightView(ViewPtr view)
{
    if (right_view_)
        right_view_->removeFromSuperview();
    right_view_ = std::move(view);
    if (right_view_)
        addSubview(right_view_);
    setNeedsLayout();
}

void TextField::setRightViewMode(TextFieldViewMode mode)
{
    right_mode_ = mode;
    setNeedsLayout();
}

// Two of the modes depend on editing_, which is why beginning and ending editing both ask for a
// new layout.
bool TextField::showsInMode(TextFieldViewMode mode) const
{
    switch (mode) {
    case TextFieldViewMode::Never:
        return false;
    case TextFieldViewMode::WhileEditing:
        return editing_;
    case TextFieldViewMode::UnlessEditing:
        return !editing_;
    case TextFieldViewMode::Always:
        return true;
    }
    return false;
}

bool TextField::showsSideView(const ViewPtr &view, TextFieldViewMode mode) const
{
    return view && showsInMode(mode);
}

// An empty field has nothing to clear, so the button stays away even in the Always mode.
bool TextField::showsClearButton() const
{
    return !text_.empty() && showsInMode(clear_mode_);
}

// --- geometry ---

namespace
{

// The room kept free between the border and the text at either side.
double borderPadding(TextBorderStyle style)
{
    return style == TextBorderStyle::RoundedRect ? 7 : style == TextBorderStyle::None ? 0 : 3;
}

} // namespace

// The view keeps its own size and is centred vertically. Without a view the result has no width
// and lies on the left edge.
Rect TextField::leftViewRectForBounds(const Rect &bounds) const
{
    if (!left_view_)
        return {bounds.minX(), bounds.midY(), 0, 0};
    Size s = left_view_->frame().size;
    return {bounds.minX(), bounds.midY() - s.height / 2, s.width, s.height};
}

Rect TextField::rightViewRectForBounds(const Rect &bounds) const
{
    if (!right_view_)
        return {bounds.maxX(), bounds.midY(), 0, 0};
    Size s = right_view_->frame().size;
    return {bounds.maxX() - s.width, bounds.midY() - s.height / 2, s.width, s.height};
}

// Stands to the left of a right view that shows, else the border's padding in from the edge: in a
// rounded field 200 wide its right side is at 193.
Rect TextField::clearButtonRectForBounds(const Rect &bounds) const
{
    double right = bounds.maxX() - borderPadding(border_);
    if (showsSideView(right_view_, right_mode_))
        right = rightViewRectForBounds(bounds).minX();
    return {right - kClearButtonSize, bounds.midY() - kClearButtonSize / 2, kClearButtonSize,
            kClearButtonSize};
}

// Each thing that shows narrows the text's room from its side. In a rounded field 200 wide the
// text runs from 7 to 193; a left view 30 wide moves the start to 30 and leaves 163. The width
// never falls below 0 in a field too small for its parts.
Rect TextField::textRectForBounds(const Rect &bounds) const
{
    double pad = borderPadding(border_);
    double left = bounds.minX() + pad, right = bounds.maxX() - pad;
    if (showsSideView(left_view_, left_mode_))
        left = std::max(left, leftViewRectForBounds(bounds).maxX());
    if (showsSideView(right_view_, right_mode_))
        right = std::min(right, rightViewRectForBounds(bounds).minX());
    if (showsClearButton())
        right = std::min(right, clearButtonRectForBounds(bounds).minX());
    return {left, bounds.minY(), std::max(0.0, right - left), bounds.height()};
}

Rect TextField::placeholderRectForBounds(const Rect &bounds) const
{
    return textRectForBounds(bounds);
}

Rect TextField::editingRectForBounds(const Rect &bounds) const
{
    return textRectForBounds(bounds);
}

void TextField::layoutSubviews()
{
    // The rectangle for the text may have changed with the bounds, so the scroll offset is
    // corrected before anything else.
    scrollToCaret();
    Rect b = bounds();
    if (left_view_) {
        left_view_->setFrame(leftViewRectForBounds(b));
        // Hidden rather than removed, so that the view can come back when editing begins or ends.
        left_view_->setHidden(!showsSideView(left_view_, left_mode_));
    }
    if (right_view_) {
        right_view_->setFrame(rightViewRectForBounds(b));
        right_view_->setHidden(!showsSideView(right_view_, right_mode_));
    }
}

// --- drawing ---

std::string TextField::shownText() const
{
    if (!secure_)
        return text_;
    // One dot for each UTF-16 unit, not for each character, so that a position in the dots is the
    // same position in text_. A character outside the basic plane therefore shows as two dots.
    std::string dots;
    for (size_t i = 0, n = utf16Length(text_); i < n; i++)
        dots += "\u25CF";
    return dots;
}

std::unique_ptr<TextLayout> TextField::editedTextLayout() const
{
    return std::make_unique<TextLayout>(shownText(), font_);
}

// Text that fits follows the alignment and ignores scroll_: 60 wide in a room of 100, it starts 20
// in when centred and 40 in when right-aligned. Longer text ignores the alignment and starts
// scroll_ to the left of the rectangle.
Point TextField::textOrigin(const Rect &rect, const TextLayout &layout) const
{
    Size size = layout.size();
    // A layout without height, as empty text may give, borrows a space's height so that the caret
    // still stands centred.
    double h = size.height > 0 ? size.height : measureText(" ", font_).height;
    double x = rect.minX() - scroll_;
    if (size.width <= rect.width()) {
        double room = rect.width() - size.width;
        x = rect.minX() + (alignment_ == TextAlignment::Center  ? room / 2
                           : alignment_ == TextAlignment::Right ? room
                                                                : 0);
    }
    return {x, rect.midY() - h / 2};
}

Rect TextField::currentTextRect() const
{
    return editing_ ? editingRectForBounds(bounds()) : textRectForBounds(bounds());
}

Point TextField::editedTextOrigin() const
{
    return textOrigin(currentTextRect(), *editedTextLayout());
}

// Called after each change that can move the caret or alter the room for the text; it also asks
// for a redraw. Outside editing, or when the text fits, it goes back to the start.
void TextField::scrollToCaret()
{
    setNeedsDisplay();
    Rect rect = currentTextRect();
    auto layout = editedTextLayout();
    double width = layout->size().width;
    if (!editing_ || width <= rect.width()) {
        scroll_ = 0;
        return;
    }
    // The caret stays inside the rectangle, and no room is left after
    // the text's end.
    double caret = caretRect(*layout).minX();
    // Moves the offset no further than needed. With room for 100, text 250 wide and the caret at
    // 180, an offset of 0 becomes 81, which puts the caret at 99. The extra 1 leaves room for the
    // caret itself, so the largest offset is 151, with the caret at the end.
    scroll_ = std::clamp(scroll_, caret + 1 - rect.width(), caret);
    scroll_ = std::clamp(scroll_, 0.0, width + 1 - rect.width());
}

void TextField::selectionDidChange()
{
    scrollToCaret();
}

void TextField::drawTextInRect(GraphicsContext &context, const Rect &rect)
{
    TextLayout layout(shownText(), font_);
    Point origin = textOrigin(rect, layout);
    context.save();
    // Scrolled text is wider than its rectangle and would otherwise run over the side views and
    // the border.
    context.clipToRect(rect);
    if (editing_)
        drawSelection(context, layout, origin);
    context.setFillColor(text_color_);
    context.drawTextLayout(layout, origin);
    context.restore();
}

void TextField::drawPlaceholderInRect(GraphicsContext &context, const Rect &rect)
{
    // Measured so that the one line can be centred vertically, as the text is; a placeholder too
    // long for the field is truncated instead of scrolled.
    double h = measureText(placeholder_, font_).height;
    context.setFillColor(Color::white(0.7));
    context.drawText(placeholder_, Rect(rect.minX(), rect.midY() - h / 2, rect.width(), h), font_,
                     LineBreakMode::TruncateTail, alignment_, 1);
}

// Paints from back to front: border, text or placeholder, caret, clear button. The placeholder
// stays during editing until there is text.
void TextField::draw(GraphicsContext &context, const Rect &rect)
{
    switch (border_) {
    case TextBorderStyle::RoundedRect:
        context.setFillColor(Color::whiteColor());
        context.setStrokeColor(Color::white(0.75));
        context.beginPath();
        // Half a point in, a stroke one point wide lies wholly inside the field instead of being
        // cut at its edge.
        context.addRoundedRect(rect.insetBy(0.5, 0.5), 6);
        context.fillPath();
        context.beginPath();
        context.addRoundedRect(rect.insetBy(0.5, 0.5), 6);
        context.strokePath();
        break;
    case TextBorderStyle::Line:
    case TextBorderStyle::Bezel:
        context.setStrokeColor(border_ == TextBorderStyle::Line ? Color::black() : Color::gray());
        context.strokeRect(rect.insetBy(0.5, 0.5));
        break;
    case TextBorderStyle::None:
        break;
    }
    Rect textRect = editing_ ? editingRectForBounds(rect) : textRectForBounds(rect);
    if (text_.empty() && !placeholder_.empty())
        drawPlaceholderInRect(context, placeholderRectForBounds(rect));
    else
        drawTextInRect(context, textRect);
    if (editing_) {
        TextLayout layout(shownText(), font_);
        context.save();
        // One point wider on either side than the text's own clip, so that a caret at the very
        // edge is not cut. The caret is drawn apart from the text, so it also shows over a
        // placeholder.
        context.clipToRect(textRect.insetBy(-1, 0));
        drawCaret(context, layout, textOrigin(textRect, layout), text_color_);
        context.restore();
    }
    if (showsClearButton()) {
        Rect c = clearButtonRectForBounds(rect);
        context.setFillColor(Color::white(0.7));
        context.fillEllipse(c);
        context.setStrokeColor(Color::whiteColor());
        context.setLineWidth(2);
        // The cross is two diagonals of a square set 6 points inside the disc.
        Rect x = c.insetBy(6, 6);
        context.beginPath();
        context.moveTo(x.origin);
        context.lineTo({x.maxX(), x.maxY()});
        context.moveTo({x.maxX(), x.minY()});
        context.lineTo({x.minX(), x.maxY()});
        context.strokePath();
    }
}

std::string TextField::displayedText() const
{
    return text_.empty() ? placeholder_ : shownText();
}

// --- editing ---

bool TextField::becomeFirstResponder()
{
    // A field that already has the focus does not ask the delegate again.
    if (isFirstResponder())
        return true;
    if (auto d = delegate(); d && !d->textFieldShouldBeginEditing(*this))
        return false;
    return Control::becomeFirstResponder();
}

bool TextField::canResignFirstResponder() const
{
    auto d = delegate();
    // The delegate takes a field it may change, while this query is const, hence the cast.
    return !d || d->textFieldShouldEndEditing(const_cast<TextField &>(*this));
}

void TextField::didBecomeFirstResponder()
{
    // Set before the calls below, since the scroll offset and the side views depend on it. The
    // delegate, the control event and the notification come last, when the field is already in its
    // editing state.
    editing_ = true;
    // Emptying the text here sends neither the EditingChanged event nor kTextDidChange.
    if (clears_on_begin_)
        text_.clear();
    scrollToCaret();
    setNeedsLayout();
    setNeedsDisplay();
    keyboard::inputBegan();
    if (auto d = delegate())
        d->textFieldDidBeginEditing(*this);
    sendActionsForControlEvents(ControlEventEditingDidBegin);
    fnd::NotificationCenter::defaultCenter().postNotification(kTextDidBeginEditing, {}, this);
}

void TextField::didResignFirstResponder()
{
    // With editing_ off, scrollToCaret sets the offset to 0, so long text shows its start again.
    editing_ = false;
    scrollToCaret();
    setNeedsLayout();
    setNeedsDisplay();
    keyboard::inputEnded();
    if (auto d = delegate())
        d->textFieldDidEndEditing(*this);
    sendActionsForControlEvents(ControlEventEditingDidEnd);
    fnd::NotificationCenter::defaultCenter().postNotification(kTextDidEndEditing, {}, this);
}

// The range counts UTF-16 units. False means that the delegate refused; an edit that leaves the
// text as it was returns true but sends no event.
bool TextField::replaceEditedText(TextRange range, const std::string &replacement)
{
    if (auto d = delegate(); d && !d->textFieldShouldChangeCharacters(*this, range, replacement))
        return false;
    std::string changed = replaceUtf16Range(text_, range, replacement);
    if (changed == text_)
        return true;
    setText(changed);
    sendActionsForControlEvents(ControlEventEditingChanged);
    fnd::NotificationCenter::defaultCenter().postNotification(kTextDidChange, {}, this);
    return true;
}

// Puts no line break into the text. It only asks the delegate and sends EditingDidEndOnExit;
// ending the editing is not done here.
void TextField::insertReturn()
{
    if (!editing_)
        return;
    if (auto d = delegate(); d && !d->textFieldShouldReturn(*this))
        return;
    sendActionsForControlEvents(ControlEventEditingDidEndOnExit);
}

void TextField::clear()
{
    // The delegate is asked even when the field is empty; the events follow only if there was text
    // to remove.
    if (auto d = delegate(); d && !d->textFieldShouldClear(*this))
        return;
    if (text_.empty())
        return;
    setText("");
    sendActionsForControlEvents(ControlEventEditingChanged);
    fnd::NotificationCenter::defaultCenter().postNotification(kTextDidChange, {}, this);
}

void TextField::touchesBegan(const Touches &touches, const Event &event)
{
    Control::touchesBegan(touches, event);
    editingTouchBegan(touches.front()->locationInView(this), touches.front()->tapCount());
}

void TextField::touchesMoved(const Touches &touches, const Event &event)
{
    Control::touchesMoved(touches, event);
    editingTouchMoved(touches.front()->locationInView(this));
}

void TextField::touchesEnded(const Touches &touches, const Event &event)
{
    // Both are taken before Control handles the touch, so that an action it sets off cannot change
    // them by moving the field.
    bool inside = bounds().contains(touches.front()->locationInView(this));
    Point p = touches.front()->locationInView(this);
    Control::touchesEnded(touches, event);
    if (!inside)
        return;
    // The target is 4 points larger than the button on each side. It is tested first, so a tap on
    // it clears the text without beginning to edit.
    if (showsClearButton() && clearButtonRectForBounds(bounds()).insetBy(-4, -4).contains(p)) {
        clear();
    } else if (!editing_ && becomeFirstResponder()) {
        // The tap that begins editing places the caret too.
        editingTouchBegan(p, 1);
    }
}

} // namespace ui
