/*
 * Implements a multi-line text view that edits in place. Text changes come in through
 * replaceEditedText, which asks the delegate, stores the result through setText and then reports
 * it; the edited... overrides supply the text, layout and origin that editing works on. Touches
 * reach caret and selection handling only while the view is first responder, and a touch ending
 * inside an editable view is what makes it so. Drawing uses the same layout and origin as editing
 * does.
 */
#include "ui_text_view.h"

#include <algorithm>

#include "fnd_notification.h"
#include "ui_graphics.h"

namespace ui
{

TextView::TextView(const Rect &frame) : View(frame)
{
    setBackgroundColor(Color::whiteColor());
    setClipsToBounds(true);
}

// Replaces the text without asking or telling the delegate and without a notification;
// replaceEditedText adds those around it.
void TextView::setText(const std::string &text)
{
    text_ = text;
    setNeedsDisplay();
    editedTextWasSet();
}

void TextView::setFont(const Font &font)
{
    font_ = font;
    setNeedsDisplay();
}

void TextView::setTextColor(const Color &color)
{
    text_color_ = color;
    setNeedsDisplay();
}

void TextView::setTextAlignment(TextAlignment alignment)
{
    alignment_ = alignment;
    setNeedsDisplay();
}

void TextView::setEditable(bool editable)
{
    editable_ = editable;
    if (!editable && isFirstResponder())
        resignFirstResponder();
}

bool TextView::becomeFirstResponder()
{
    if (isFirstResponder())
        return true;
    if (auto d = delegate(); d && editable_ && !d->textViewShouldBeginEditing(*this))
        return false;
    return View::becomeFirstResponder();
}

bool TextView::canResignFirstResponder() const
{
    auto d = delegate();
    return !d || d->textViewShouldEndEditing(const_cast<TextView &>(*this));
}

void TextView::didBecomeFirstResponder()
{
    setNeedsDisplay();
    keyboard::inputBegan();
    if (auto d = delegate())
        d->textViewDidBeginEditing(*this);
}

void TextView::didResignFirstResponder()
{
    setNeedsDisplay();
    keyboard::inputEnded();
    if (auto d = delegate())
        d->textViewDidEndEditing(*this);
}

bool TextView::replaceEditedText(TextRange range, const std::string &replacement)
{
    if (auto d = delegate(); d && !d->textViewShouldChangeText(*this, range, replacement))
        return false;
    std::string changed = replaceUtf16Range(text_, range, replacement);
    // An edit that changes nothing, such as replacing "a" with "a", counts as accepted, but
    // neither the delegate nor observers hear of it.
    if (changed == text_)
        return true;
    setText(changed);
    if (auto d = delegate())
        d->textViewDidChange(*this);
    fnd::NotificationCenter::defaultCenter().postNotification(kTextDidChange, {}, this);
    return true;
}

std::unique_ptr<TextLayout> TextView::editedTextLayout() const
{
    // The inset comes off both sides: a width of 200 leaves 184 for the text. A width of 10 would
    // give -6, so the wrap width is held at 1 or more.
    return std::make_unique<TextLayout>(text_, font_, std::max(1.0, bounds().width() - 2 * kInset),
                                        LineBreakMode::WordWrap, 0, alignment_);
}

void TextView::touchesBegan(const Touches &touches, const Event &event)
{
    if (isFirstResponder())
        editingTouchBegan(touches.front()->locationInView(this), touches.front()->tapCount());
    else
        View::touchesBegan(touches, event);
}

void TextView::touchesMoved(const Touches &touches, const Event &event)
{
    if (isFirstResponder())
        editingTouchMoved(touches.front()->locationInView(this));
    else
        View::touchesMoved(touches, event);
}

void TextView::touchesEnded(const Touches &touches, const Event &event)
{
    Point p = touches.front()->locationInView(this);
    // A touch ending inside an editable view that is already being edited matches neither branch,
    // since its caret was handled when the touch began.
    if (!editable_ || !bounds().contains(p))
        View::touchesEnded(touches, event);
    else if (!isFirstResponder() && becomeFirstResponder())
        editingTouchBegan(p, 1);
}

void TextView::draw(GraphicsContext &context, const Rect &)
{
    auto layout = editedTextLayout();
    Point origin = editedTextOrigin();
    bool editing = isFirstResponder();
    // The selection is painted before the text so that it lies behind the glyphs; the caret comes
    // last, on top.
    if (editing)
        drawSelection(context, *layout, origin);
    context.setFillColor(text_color_);
    context.drawTextLayout(*layout, origin);
    if (editing)
        drawCaret(context, *layout, origin, text_color_);
}

} // namespace ui
