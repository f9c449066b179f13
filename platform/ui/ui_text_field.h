// A one-line text field. Typing goes to it while it is the first
// responder; every change asks the delegate first, with the range in UTF-16
// units. While editing it shows a caret or a selection and scrolls its text
// sideways to keep the caret in view. It may show a placeholder (drawn by
// an overridable hook), hide its text (secure entry), a clear button and
// views on its sides.
#pragma once

#include <memory>
#include <string>

#include "ui_control.h"
#include "ui_font.h"
#include "ui_text_input.h"

namespace ui
{

class TextField;

// Every question optional: the defaults allow.
class TextFieldDelegate
{
  public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField &) { return true; }
    virtual void textFieldDidBeginEditing(TextField &) {}
    virtual bool textFieldShouldEndEditing(TextField &) { return true; }
    virtual void textFieldDidEndEditing(TextField &) {}
    virtual bool textFieldShouldChangeCharacters(TextField &, TextRange, const std::string &)
    {
        return true;
    }
    virtual bool textFieldShouldClear(TextField &) { return true; }
    virtual bool textFieldShouldReturn(TextField &) { return true; }
};

enum class TextBorderStyle { None, Line, Bezel, RoundedRect };
enum class TextFieldViewMode { Never, WhileEditing, UnlessEditing, Always };

class TextField : public Control, public TextInput
{
  public:
    static constexpr const char *kTextDidChange = "UITextFieldTextDidChangeNotification";
    static constexpr const char *kTextDidBeginEditing =
        "UITextFieldTextDidBeginEditingNotification";
    static constexpr const char *kTextDidEndEditing = "UITextFieldTextDidEndEditingNotification";
    static constexpr double kClearButtonSize = 19;

    explicit TextField(const Rect &frame = {});
    const char *className() const override { return "UITextField"; }

    const std::string &text() const { return text_; }
    // Sets the text without asking the delegate.
    void setText(const std::string &text);
    const std::string &placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string &placeholder);
    const Font &font() const { return font_; }
    void setFont(const Font &font);
    Color textColor() const { return text_color_; }
    void setTextColor(const Color &color);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    TextBorderStyle borderStyle() const { return border_; }
    void setBorderStyle(TextBorderStyle style);
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool secure);
    bool clearsOnBeginEditing() const { return clears_on_begin_; }
    void setClearsOnBeginEditing(bool clears) { clears_on_begin_ = clears; }
    TextFieldViewMode clearButtonMode() const { return clear_mode_; }
    void setClearButtonMode(TextFieldViewMode mode);
    const ViewPtr &leftView() const { return left_view_; }
    void setLeftView(ViewPtr view);
    TextFieldViewMode leftViewMode() const { return left_mode_; }
    void setLeftViewMode(TextFieldViewMode mode);
    const ViewPtr &rightView() const { return right_view_; }
    void setRightView(ViewPtr view);
    TextFieldViewMode rightViewMode() const { return right_mode_; }
    void setRightViewMode(TextFieldViewMode mode);
    ReturnKeyType returnKeyType() const { return return_key_; }
    void setReturnKeyType(ReturnKeyType type) { return_key_ = type; }
    KeyboardType keyboardType() const { return keyboard_; }
    void setKeyboardType(KeyboardType type) { keyboard_ = type; }
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }
    bool isEditing() const { return editing_; }

    // Layout hooks, in bounds coordinates.
    virtual Rect textRectForBounds(const Rect &bounds) const;
    virtual Rect placeholderRectForBounds(const Rect &bounds) const;
    virtual Rect editingRectForBounds(const Rect &bounds) const;
    virtual Rect clearButtonRectForBounds(const Rect &bounds) const;
    virtual Rect leftViewRectForBounds(const Rect &bounds) const;
    virtual Rect rightViewRectForBounds(const Rect &bounds) const;
    // Drawing hooks.
    virtual void drawTextInRect(GraphicsContext &context, const Rect &rect);
    virtual void drawPlaceholderInRect(GraphicsContext &context, const Rect &rect);

    // The clear button's work (asks the delegate).
    void clear();
    // Whether the clear button / a side view shows now.
    bool showsClearButton() const;

    void insertReturn() override;
    // How far the text is scrolled to the left to show the caret.
    double textScroll() const { return scroll_; }

    bool canBecomeFirstResponder() const override { return isEnabled(); }
    bool becomeFirstResponder() override;
    bool canResignFirstResponder() const override;

    void touchesBegan(const Touches &touches, const Event &event) override;
    void touchesMoved(const Touches &touches, const Event &event) override;
    void touchesEnded(const Touches &touches, const Event &event) override;
    void layoutSubviews() override;
    void draw(GraphicsContext &context, const Rect &rect) override;
    std::string displayedText() const override;

  protected:
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;

    const std::string &editedText() const override { return text_; }
    bool acceptsEdits() const override { return editing_; }
    bool replaceEditedText(TextRange range, const std::string &text) override;
    std::unique_ptr<TextLayout> editedTextLayout() const override;
    Point editedTextOrigin() const override;
    bool isMultiline() const override { return false; }
    bool hidesText() const override { return secure_; }
    void selectionDidChange() override;

  private:
    bool showsSideView(const ViewPtr &view, TextFieldViewMode mode) const;
    bool showsInMode(TextFieldViewMode mode) const;
    std::string shownText() const;
    // Where the laid-out text starts in rect: aligned when it fits, else
    // scrolled.
    Point textOrigin(const Rect &rect, const TextLayout &layout) const;
    Rect currentTextRect() const;
    void scrollToCaret();

    std::string text_;
    std::string placeholder_;
    Font font_ = Font::systemFont(17);
    Color text_color_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    TextBorderStyle border_ = TextBorderStyle::None;
    bool secure_ = false;
    bool clears_on_begin_ = false;
    TextFieldViewMode clear_mode_ = TextFieldViewMode::Never;
    ViewPtr left_view_;
    ViewPtr right_view_;
    TextFieldViewMode left_mode_ = TextFieldViewMode::Never;
    TextFieldViewMode right_mode_ = TextFieldViewMode::Never;
    ReturnKeyType return_key_ = ReturnKeyType::Default;
    KeyboardType keyboard_ = KeyboardType::Default;
    std::weak_ptr<TextFieldDelegate> delegate_;
    bool editing_ = false;
    double scroll_ = 0;
};

using TextFieldPtr = std::shared_ptr<TextField>;

} // namespace ui
