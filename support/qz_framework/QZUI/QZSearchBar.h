// The platform search bar with the skin's search icon and an invisible
// extended clear button over the right end of its text field, which
// empties the text while editing and starts editing otherwise. Main
// thread only.
#pragma once

#include <memory>

#include "ui_search_bar.h"

class QZSearchBar : public ui::SearchBar
{
  public:
    using ui::SearchBar::SearchBar;
    const char *className() const override { return "QZSearchBar"; }

    // Once after creation; false when the bar has no text field.
    bool InitQZSearchBar();
    // The first direct subview that takes text input.
    std::shared_ptr<ui::TextField> fetchTextField() const;
    const std::shared_ptr<ui::TextField> &myTF() const { return myTF_; }
    const ui::ButtonPtr &extendedClearButton() const { return extendedClearBtn_; }

    void textFieldEditingDidBegin();
    void onExtendedClearBtnPressed();

  private:
    std::shared_ptr<ui::TextField> myTF_;
    ui::ButtonPtr extendedClearBtn_;
};
