#include "ui_text_view.h"

#include "fnd_notification.h"
#include "ui_graphics.h"

namespace ui
{

TextView::TextView(const Rect &frame) : View(frame)
{
    setBackgroundColor(Color::whiteColor());
    setClipsToBounds(true);
}

void TextView::setText(const std::string &text)
{
    text_ = text;
    setNeedsDisplay();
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
    keyboard::inputBegan();
    if (auto d = delegate())
        d->textViewDidBeginEditing(*this);
}

void TextView::didResignFirstResponder()
{
    keyboard::inputEnded();
    if (auto d = delegate())
        d->textViewDidEndEditing(*this);
}

void TextView::replace(TextRange range, const std::string &replacement)
{
    if (!isFirstResponder())
        return;
    if (auto d = delegate(); d && !d->textViewShouldChangeText(*this, range, replacement))
        return;
    std::string changed = replaceUtf16Range(text_, range, replacement);
    if (changed == text_)
        return;
    setText(changed);
    if (auto d = delegate())
        d->textViewDidChange(*this);
    fnd::NotificationCenter::defaultCenter().postNotification(kTextDidChange, {}, this);
}

void TextView::insertText(const std::string &text)
{
    if (!text.empty())
        replace({utf16Length(text_), 0}, text);
}

void TextView::deleteBackward()
{
    if (!text_.empty())
        replace(lastCharacterRange(text_), "");
}

void TextView::touchesEnded(const Touches &touches, const Event &event)
{
    if (editable_ && bounds().contains(touches.front()->locationInView(this)))
        becomeFirstResponder();
    else
        View::touchesEnded(touches, event);
}

void TextView::draw(GraphicsContext &context, const Rect &rect)
{
    context.setFillColor(text_color_);
    context.drawText(text_, rect.insetBy(kInset, kInset), font_, LineBreakMode::WordWrap,
                     alignment_);
}

} // namespace ui
