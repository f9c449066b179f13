// The browser's address and tool bar: the URL field with its loading
// progress line, back, forward, home, refresh, stop, star and close
// buttons, the count of newly saved quick links and, while the field is
// edited, the history panel with its clear button. Typed text is opened as
// an address or searched on the first web search site. Also the search
// engine menu that the start page opens. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "RootViewController.h"
#include "fnd_run_loop.h"
#include "ui_button.h"
#include "ui_control.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_table_view.h"
#include "ui_text_field.h"
#include "ui_view_controller.h"
#include "ui_web_view.h"

class DetectViewController;

enum NBInputBoxState : int32_t {
    NBInputBoxURLEditing = 0,
    NBInputBoxSearchEditing = 1,
    NBInputBoxRegular = 2,
    NBInputBoxInitial = 3,
};

class DetectInputBoxViewController : public ui::ViewController,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate,
                                     public ui::TextFieldDelegate
{
  public:
    static std::shared_ptr<DetectInputBoxViewController>
    create(std::weak_ptr<DetectViewController> browser);
    const char *className() const override { return "DetectInputBoxViewController"; }
    void viewDidLoad() override;

    // ---- driven by the browser -----------------------------------------------------
    void setInputBoxState(int32_t state, bool existWebview);
    void inputBox_webViewDidStartLoadURL(const std::string &url);
    void inputBox_webViewDidFinishLoadURL(const std::string &url);
    void inputBox_webViewDidFailLoadWithError(const ui::WebLoadError &error);
    void setWebviewLoadingState(bool loading, int32_t state);

    // ---- user actions ----------------------------------------------------------------
    void goAction();
    void backAction();
    void fowardAction();
    void homeAction();
    void refreshAction();
    void stopLoadAction();
    void closeAction();
    void favorAction();
    void clearHistoryAction();
    void tapGesture();
    // Two suggestion texts for what was typed (none for an unknown engine).
    std::vector<std::string> searchWordsWithString(const std::string &text) const;

    // ---- table and field ----------------------------------------------------------
    int numberOfRowsInSection(ui::TableView &table, int section) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &table,
                                               const ui::IndexPath &path) override;
    void didSelectRowAtIndexPath(ui::TableView &table, const ui::IndexPath &path) override;
    void textFieldDidBeginEditing(ui::TextField &field) override;
    bool textFieldShouldEndEditing(ui::TextField &field) override;
    bool textFieldShouldReturn(ui::TextField &field) override;

    // The progress line's step: a whole number from 0 to 70 (tests seed it).
    std::function<uint32_t()> randomStep;

    int32_t inputBoxState = NBInputBoxInitial;
    bool bExistWebview = false;
    bool bWebviewLoading = false;
    std::string strLoadingURL;
    std::shared_ptr<fnd::Timer> progressTimer;
    uint32_t progress = 0;
    int32_t inputBoxSearchEngine = 0;

    // Outlets, set by the layout "DetectInputBoxViewController".
    ui::ViewPtr inputBoxContent;
    std::shared_ptr<ui::TextField> urlTF;
    ui::ButtonPtr refreshBtn, stopLoadBtn, backBtn, fowardBtn, homeBtn, saveBtn, closeBtn;
    ui::LabelPtr quicklinkaddCountLabel;
    ui::ViewPtr historyView;
    std::shared_ptr<ui::TableView> historyTableView;
    ui::ImageViewPtr urlImgView, historyImgView;
    ui::ButtonPtr clearHistoryBtn;
    ui::ViewPtr refreshView;
    ui::ViewPtr progressView;
    ui::ImageViewPtr naviBg;

    static constexpr double kBarHeight = 47;
    static constexpr double kExpandedHeight = RootViewController::kHeight;
    static constexpr double kFieldWidth = 600;
    static constexpr double kEditingFieldWidth = 637;
    static constexpr double kTick = 0.3;
    static constexpr uint32_t kHaltAt = 660;
    static constexpr uint32_t kFinished = 666;
    static constexpr double kFinishedClear = 0.5;

  private:
    explicit DetectInputBoxViewController(std::weak_ptr<DetectViewController> browser);
    void arrange(double height);
    void drawProgress(uint32_t width);
    void stopTimer();
    void tick();

    std::weak_ptr<DetectViewController> browser_;
    std::shared_ptr<fnd::Timer> clearTimer_;
};

class SearchEnginesMenu;

class SearchEnginesMenuDelegate
{
  public:
    virtual ~SearchEnginesMenuDelegate() = default;
    virtual void searchEnginesMenuDidSeletectSearchEngine(SearchEnginesMenu &, int32_t) {}
    virtual void searchEnginesMenuDidCancel(SearchEnginesMenu &) {}
};

// The drop-down of the three search engines: a touch on a button chooses
// that engine, a touch anywhere else cancels.
class SearchEnginesMenu : public ui::Control
{
  public:
    // A menu from its layout.
    static std::shared_ptr<SearchEnginesMenu> load();
    explicit SearchEnginesMenu(const ui::Rect &frame) : ui::Control(frame) {}
    const char *className() const override { return "SearchEnginesMenu"; }

    void setSearchEngine(int32_t engine);
    int32_t searchEngine() const { return search_engine_; }
    void optionButtonAction(ui::Button &button);
    void cancelAction();
    void updateSelection();
    void showInView(const ui::ViewPtr &view);
    void dismiss();

    std::weak_ptr<SearchEnginesMenuDelegate> delegate;
    ui::ImageViewPtr backgroundImageView;
    ui::ButtonPtr weiboButton, baiduButton, googleButton;
    ui::ImageViewPtr currentSearchEngineIcon;
    ui::ViewPtr selectionIndicator;
    ui::ViewPtr containerView;

    static constexpr double kListHeight = 222;
    static constexpr double kMarkBelowTop = 17;

  private:
    int32_t search_engine_ = 0;
};

void registerDetectInputBoxLayouts();
