// The browser's start page, shown under the address box while no page is
// open: a search field with a choice of three search engines, and the
// user's quick links with their site icons, which can be opened, deleted
// and added to (through the add-quick-link screen). Also the row that the
// address box's history shares, and the site-icon rule of both lists.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DetectInputBoxViewController.h"
#include "ui_button.h"
#include "ui_gesture.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_remote_image.h"
#include "ui_table_view.h"
#include "ui_table_view_cell.h"
#include "ui_text_field.h"
#include "ui_view_controller.h"

class DetectViewController;

// A row of the quick links and of the history: site icon, title, address.
class HistoryCell : public ui::TableViewCell
{
  public:
    // A row from its layout, or dequeued from table.
    static std::shared_ptr<HistoryCell> dequeue(ui::TableView &table);
    explicit HistoryCell(const ui::Rect &frame);
    const char *className() const override { return "HistoryCell"; }
    // Shows the icon of url's site (the favicon service, else the site's
    // own "/favicon.ico" 0.1 s after the service failed, stored in the
    // shared cache under the service's address).
    void loadFavicon(const std::string &url);

    ui::ImageViewPtr favicon;
    ui::LabelPtr titleLabel;
    ui::LabelPtr subtitleLabel;

    static constexpr double kFallbackDelay = 0.1;

  private:
    std::shared_ptr<ui::RemoteImageRequest> request_;
    std::shared_ptr<fnd::Timer> fallback_;
};

class DetectMainViewController : public ui::ViewController,
                                 public SearchEnginesMenuDelegate,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate,
                                 public ui::GestureRecognizerDelegate
{
  public:
    static std::shared_ptr<DetectMainViewController>
    create(std::weak_ptr<DetectViewController> browser);
    ~DetectMainViewController() override;
    const char *className() const override { return "DetectMainViewController"; }
    void viewDidLoad() override;

    void searchEngineAction();
    void searchEnginesMenuDidSeletectSearchEngine(SearchEnginesMenu &, int32_t engine) override;
    void searchEnginesMenuDidCancel(SearchEnginesMenu &) override;
    void updateSearchEngineIcon();
    void searchAction();
    void addAction();
    void editAction();
    void completeAction();

    int numberOfRowsInSection(ui::TableView &, int) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &table,
                                               const ui::IndexPath &path) override;
    void commitEditingStyle(ui::TableView &, ui::TableViewCellEditingStyle,
                            const ui::IndexPath &path) override;
    void didSelectRowAtIndexPath(ui::TableView &table, const ui::IndexPath &path) override;

    // While the keyboard is up a tap on the page dismisses it; a tap on a
    // button does the button's work.
    bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer &, const ui::Touch &) override;
    void dismissKeyboard();

    int32_t currentSearchEngine = 0;
    std::shared_ptr<ui::TapGestureRecognizer> tapGesture;
    std::shared_ptr<SearchEnginesMenu> searchEnginesMenu;

    // Outlets, set by the layout "DetectMainViewController".
    ui::ImageViewPtr searchBg;
    ui::ButtonPtr searchEngineButton, searchButton, addButton, editButton, completeButton;
    std::shared_ptr<ui::TextField> searchTF;
    std::shared_ptr<ui::TableView> tableView;
    ui::ViewPtr completeView;

  private:
    explicit DetectMainViewController(std::weak_ptr<DetectViewController> browser);
    void quicklinkCountChanged();
    void keyboardWillShow();
    void keyboardWillHide();

    std::weak_ptr<DetectViewController> browser_;
    uint64_t countObserver_ = 0;
};

void registerDetectMainLayouts();
