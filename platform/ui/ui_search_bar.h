// A search bar: a background, a text field that is a direct subview (of
// class "UISearchBarTextField", which code looks up among the subviews),
// and an optional cancel button. The bar's delegate hears of editing,
// changes, the search key and the cancel button.
#pragma once

#include <memory>
#include <string>

#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_text_field.h"

namespace ui
{

class SearchBar;

// Every question optional: the defaults allow.
class SearchBarDelegate
{
  public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar &) { return true; }
    virtual void searchBarTextDidBeginEditing(SearchBar &) {}
    virtual bool searchBarShouldEndEditing(SearchBar &) { return true; }
    virtual void searchBarTextDidEndEditing(SearchBar &) {}
    virtual bool searchBarShouldChangeText(SearchBar &, TextRange, const std::string &)
    {
        return true;
    }
    virtual void searchBarTextDidChange(SearchBar &, const std::string &) {}
    virtual void searchBarSearchButtonClicked(SearchBar &) {}
    virtual void searchBarCancelButtonClicked(SearchBar &) {}
};

class SearchBarTextField : public TextField
{
  public:
    using TextField::TextField;
    const char *className() const override { return "UISearchBarTextField"; }
};

class SearchBar : public View
{
  public:
    static constexpr double kHeight = 44;
    explicit SearchBar(const Rect &frame = {});
    const char *className() const override { return "UISearchBar"; }

    std::string text() const;
    void setText(const std::string &text);
    std::string placeholder() const;
    void setPlaceholder(const std::string &placeholder);
    bool showsCancelButton() const { return shows_cancel_; }
    void setShowsCancelButton(bool shows, bool animated = false);
    void setBackgroundImage(ImagePtr image);
    Color tintColor() const { return tint_; }
    void setTintColor(const Color &color);
    void setDelegate(std::weak_ptr<SearchBarDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<SearchBarDelegate> delegate() const { return delegate_.lock(); }

    // Made on first use, as direct subviews.
    std::shared_ptr<SearchBarTextField> textField();
    ButtonPtr cancelButton();

    bool becomeFirstResponder() override { return textField()->becomeFirstResponder(); }
    bool resignFirstResponder() override { return textField()->resignFirstResponder(); }
    void layoutSubviews() override;
    void draw(GraphicsContext &context, const Rect &rect) override;

  private:
    class FieldDelegate;

    std::shared_ptr<SearchBarTextField> field_;
    std::shared_ptr<FieldDelegate> field_delegate_;
    ButtonPtr cancel_;
    ImagePtr background_;
    Color tint_ = Color::rgba(0.69, 0.74, 0.8);
    bool shows_cancel_ = false;
    std::weak_ptr<SearchBarDelegate> delegate_;
};

} // namespace ui
