// A text view: several lines of text, wrapped within its width, editable
// with a caret and a selection while it is the first responder (the return
// key inserts a line feed).
// It becomes a scroll view when scrolling lands in the kit.
#pragma once

#include <memory>
#include <string>

#include "ui_font.h"
#include "ui_text_input.h"
#include "ui_view.h"

namespace ui
{

// Declared ahead because the delegate's methods take a TextView before the class itself is
// defined.
class TextView;

// Every question optional: the defaults allow.
class TextViewDelegate
{
  public:
    virtual ~TextViewDelegate() = default;
    virtual bool textViewShouldBeginEditing(TextView &) { return true; }
    virtual void textViewDidBeginEditing(TextView &) {}
    virtual bool textViewShouldEndEditing(TextView &) { return true; }
    virtual void textViewDidEndEditing(TextView &) {}
    // Asked before the edit is applied, with the range still referring to the old text. Returning
    // false leaves the text as it was.
    virtual bool textViewShouldChangeText(TextView &, TextRange, const std::string &)
    {
        return true;
    }
    // Sent only after an edit that really altered the text; a plain setText does not cause it.
    virtual void textViewDidChange(TextView &) {}
};

class TextView : public View, public TextInput
{
  public:
    static constexpr const char *kTextDidChange = "UITextViewTextDidChangeNotification";
    // Used for the text origin and, twice, for the wrap width. Both must use the same value, or
    // the text would no longer sit evenly between the left and right edges.
    static constexpr double kInset = 8;

    explicit TextView(const Rect &frame = {});
    const char *className() const override { return "UITextView"; }

    const std::string &text() const { return text_; }
    void setText(const std::string &text);
    const Font &font() const { return font_; }
    void setFont(const Font &font);
    Color textColor() const { return text_color_; }
    void setTextColor(const Color &color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    ReturnKeyType returnKeyType() const { return return_key_; }
    // Needs no redraw, unlike the other setters, because draw does not read it.
    void setReturnKeyType(ReturnKeyType type) { return_key_ = type; }
    void setDelegate(std::weak_ptr<TextViewDelegate> delegate) { delegate_ = std::move(delegate); }
    // The view does not keep its delegate alive. Callers get a strong pointer that holds it for
    // the length of a call, or null once it is gone, so each use tests it first.
    std::shared_ptr<TextViewDelegate> delegate() const { return delegate_.lock(); }

    void insertReturn() override { insertText("\n"); }

    // A view that is not editable can still show text but does not offer itself for keyboard
    // focus.
    bool canBecomeFirstResponder() const override { return editable_; }
    bool becomeFirstResponder() override;
    bool canResignFirstResponder() const override;
    void touchesBegan(const Touches &touches, const Event &event) override;
    void touchesMoved(const Touches &touches, const Event &event) override;
    void touchesEnded(const Touches &touches, const Event &event) override;
    void draw(GraphicsContext &context, const Rect &rect) override;
    std::string displayedText() const override { return text_; }

  protected:
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

    const std::string &editedText() const override { return text_; }
    // Edits are tied to focus rather than to editable_, so setEditable(false) also gives up first
    // responder status to stop them.
    bool acceptsEdits() const override { return isFirstResponder(); }
    bool replaceEditedText(TextRange range, const std::string &text) override;
    std::unique_ptr<TextLayout> editedTextLayout() const override;
    Point editedTextOrigin() const override { return {kInset, kInset}; }
    bool isMultiline() const override { return true; }
    // The selection and caret are painted by draw, so moving them calls for a redraw even though
    // the text is the same.
    void selectionDidChange() override { setNeedsDisplay(); }

  private:
    std::string text_;
    Font font_ = Font::systemFont(17);
    Color text_color_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    bool editable_ = true;
    ReturnKeyType return_key_ = ReturnKeyType::Default;
    std::weak_ptr<TextViewDelegate> delegate_;
};

} // namespace ui
