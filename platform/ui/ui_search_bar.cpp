/*
 * Builds a search bar from a text field and a cancel button, and reports what happens in them to
 * the bar's own delegate. Questions and editing events of the field arrive through FieldDelegate,
 * while text changes and cancel taps arrive through control handlers. Both parts are made on first
 * request and kept. Layout divides the width between them, and drawing fills the background behind
 * them.
 */
#include "ui_search_bar.h"

#include "ui_graphics.h"

namespace ui
{

// Turns the field's questions into the bar's.
class SearchBar::FieldDelegate : public TextFieldDelegate
{
  public:
    explicit FieldDelegate(SearchBar &bar) : bar_(bar) {}
    bool textFieldShouldBeginEditing(TextField &) override
    {
        // Without a delegate the answer is yes, here and in the other two questions that the bar's
        // delegate can refuse.
        auto d = bar_.delegate();
        return !d || d->searchBarShouldBeginEditing(bar_);
    }
    void textFieldDidBeginEditing(TextField &) override
    {
        if (auto d = bar_.delegate())
            d->searchBarTextDidBeginEditing(bar_);
    }
    bool textFieldShouldEndEditing(TextField &) override
    {
        auto d = bar_.delegate();
        return !d || d->searchBarShouldEndEditing(bar_);
    }
    void textFieldDidEndEditing(TextField &) override
    {
        if (auto d = bar_.delegate())
            d->searchBarTextDidEndEditing(bar_);
    }
    bool textFieldShouldChangeCharacters(TextField &, TextRange range,
                                         const std::string &text) override
    {
        auto d = bar_.delegate();
        return !d || d->searchBarShouldChangeText(bar_, range, text);
    }
    bool textFieldShouldReturn(TextField &) override
    {
        if (auto d = bar_.delegate())
            d->searchBarSearchButtonClicked(bar_);
        // The delegate is told of the search but has no say in this answer.
        return true;
    }

  private:
    SearchBar &bar_; // the bar owns this object
};

// The height of the given frame is ignored: a bar is kHeight tall however it is created.
SearchBar::SearchBar(const Rect &frame) : View(Rect(frame.origin, {frame.width(), kHeight}))
{
    // Has to exist before textField() runs, because that call hands it to the new field.
    field_delegate_ = std::make_shared<FieldDelegate>(*this);
    textField(); // there from the start: code looks it up among the subviews
}

std::shared_ptr<SearchBarTextField> SearchBar::textField()
{
    if (!field_) {
        field_ = std::make_shared<SearchBarTextField>();
        field_->setBorderStyle(TextBorderStyle::RoundedRect);
        field_->setFont(Font::systemFont(14));
        field_->setClearButtonMode(TextFieldViewMode::WhileEditing);
        field_->setReturnKeyType(ReturnKeyType::Search);
        field_->setDelegate(field_delegate_);
        field_->addHandler(
            [this](Control &) {
                // The delegate is looked up at each change, so one set or replaced after the field
                // was made is still the one told.
                if (auto d = delegate())
                    d->searchBarTextDidChange(*this, field_->text());
            },
            ControlEventEditingChanged);
        addSubview(field_);
    }
    return field_;
}

ButtonPtr SearchBar::cancelButton()
{
    if (!cancel_) {
        cancel_ = std::make_shared<Button>(ButtonType::RoundedRect);
        cancel_->setTitle("Cancel");
        cancel_->addHandler(
            [this](Control &) {
                if (auto d = delegate())
                    d->searchBarCancelButtonClicked(*this);
            },
            ControlEventTouchUpInside);
        addSubview(cancel_);
        // A button first asked for while the bar does not show it starts hidden; otherwise it
        // would appear with no place in the layout.
        cancel_->setHidden(!shows_cancel_);
    }
    return cancel_;
}

std::string SearchBar::text() const
{
    return field_ ? field_->text() : "";
}

void SearchBar::setText(const std::string &text)
{
    textField()->setText(text);
}

std::string SearchBar::placeholder() const
{
    return field_ ? field_->placeholder() : "";
}

void SearchBar::setPlaceholder(const std::string &placeholder)
{
    textField()->setPlaceholder(placeholder);
}

void SearchBar::setShowsCancelButton(bool shows, bool)
{
    // Set before cancelButton() is called, as a button created there takes its visibility from
    // this flag. The second argument is unused, so the change is immediate. The new layout is
    // needed because the field's width depends on the button.
    shows_cancel_ = shows;
    cancelButton()->setHidden(!shows);
    setNeedsLayout();
}

void SearchBar::setBackgroundImage(ImagePtr image)
{
    background_ = std::move(image);
    setNeedsDisplay();
}

void SearchBar::setTintColor(const Color &color)
{
    tint_ = color;
    setNeedsDisplay();
}

void SearchBar::layoutSubviews()
{
    Rect b = bounds();
    // In a bar 320 wide starting at 0, the field alone runs from 8 to 312. With a button whose
    // fitting width is 50, w is 66, the button starts at 248 and the field ends at 242.
    double right = b.maxX() - 8;
    if (shows_cancel_) {
        Size s = cancelButton()->sizeThatFits({});
        double w = std::max(60.0, s.width + 16);
        cancel_->setFrame(Rect(b.maxX() - 6 - w, b.midY() - 15, w, 30));
        right = cancel_->frame().minX() - 6;
    }
    // The width stops at zero when a narrow bar leaves the field no room beside the button.
    textField()->setFrame(
        Rect(b.minX() + 8, b.midY() - 15, std::max(0.0, right - b.minX() - 8), 30));
}

void SearchBar::draw(GraphicsContext &context, const Rect &rect)
{
    // An image replaces the gradient altogether, so the tint has no effect while one is set.
    if (background_) {
        context.drawImage(*background_, rect);
        return;
    }
    // Runs from the opaque tint at the top to 85 percent of each colour component at the bottom; a
    // red of 0.8 ends at 0.68.
    context.drawLinearGradient(
        {{0, tint_.withAlpha(1)},
         {1, Color::rgba(tint_.red * 0.85, tint_.green * 0.85, tint_.blue * 0.85)}},
        {0, rect.minY()}, {0, rect.maxY()});
}

} // namespace ui
