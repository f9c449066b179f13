// The offline task list screen: the user's server-side download tasks, one
// row per task, narrowed by the all and video filters and a name search;
// the pull-down refresh with the offline space in its header; the empty,
// load-failed and no-rights notices; the row menus (delete, renew,
// re-download, re-create, download to the device) and the opening of a
// task by a tap (a BT task's file list, a video through cloud play, a small
// file through the file-open controller). The task data belong to the
// offline logic; every request carries the record's index in the logic's
// whole list, found by identity from the row shown. Lives for the process.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "NBTextField.h"
#include "VaveriTaskScreen.h"
#include "ui_text_field.h"

class VaveriViewController : public VaveriTaskScreen,
                             public LoadFailedViewDelegate,
                             public ui::TextFieldDelegate
{
  public:
    static std::shared_ptr<VaveriViewController> create();
    const char *className() const override { return "VaveriViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override;
    bool useRefreshHeader() override { return true; }
    bool useRefreshFooter() override { return false; }
    void refreshTriggered() override;
    void scrollViewDidScroll(ui::ScrollView &scrollView) override;

    // Table.
    int numberOfRowsInSection(ui::TableView &, int) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;
    bool canEditRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override { return false; }
    void didSelectRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;
    void modifyCell(VaveriTableViewCell &cell, size_t row);

    // The visible list and its filters.
    void generateVisibleList();
    void updateNoFileState();
    void allAction();
    void videoAction();
    void searchAction();
    void searchingEditChangedAction();
    void hideKeyBord();
    void cancelAction();
    void clearAllFilters();
    bool textFieldShouldReturn(ui::TextField &) override { return true; }
    // The whole-list index of the task in a visible row (the list's count
    // when the row shows nothing).
    uint32_t uiArrayIndex2LogicArrayIndex(uint32_t row) const;

    // The load-failed view.
    void showLoadFailedView();
    void removeLoadFailedView();
    void reloadAction() override;

    // Row actions.
    void deleteAcion(ui::View *sender);
    void renewalAction(ui::View *sender);
    void recreateAction(uint32_t row);
    void redownloadAction(uint32_t row);

    // Opening.
    void openFileWithData(const std::shared_ptr<NBVaveriCellData> &record, const ui::IndexPath &path);
    void openFileAtIndex(const ui::IndexPath &path);

    // State.
    NBList<std::shared_ptr<NBVaveriCellData>> arCurrentList;
    NBText strCurrentKeyWord;
    ui::IndexPath renewalIndexPath;
    std::string strRedownloadTaskName, strRedownloadTaskUrl;
    std::weak_ptr<LoadFailedView> failedView;
    std::shared_ptr<ui::TapGestureRecognizer> hideKeyBordGesture;

    // Outlets.
    ui::ButtonPtr allButton;
    ui::ButtonPtr videoActionButton; // the video filter button ("videoAction")
    ui::ViewPtr searchingView;
    std::shared_ptr<ui::TextField> searchingTextField;
    ui::ImageViewPtr searchTextBackGroundImage;
    ui::ButtonPtr searchCancelButton;
    std::weak_ptr<ui::View> userInvalidView;
    ui::ViewPtr allView;
    ui::ViewPtr backView;

    static constexpr double kSearchSlide = 0.5;

  protected:
    size_t rowCount() const override;
    std::shared_ptr<NBVaveriCellData> recordAtRow(size_t row) const override;
    uint32_t logicIndex(uint32_t row) const override { return uiArrayIndex2LogicArrayIndex(row); }
    bool inBt() const override { return false; }
    bool locksContent() const override { return true; }
    std::vector<MenuItem> menuForRecord(const NBVaveriCellData &record, ui::View *sender) override;
    void confirmed(int tag) override;
    void didOpenFile(const NBVaveriCellData &record) override;

  public:
    // Reply handlers.
    void rspRefreshVaveri(const fnd::Value &parameter);
    void showUserInvalidNotice();
    void rspLogin(const fnd::Value &parameter);
    void rspReFreshOneTask(const fnd::Value &parameter);
    void rspDeleteVaveriTask(const fnd::Value &parameter);
    void rspDelayVaveriTask(const fnd::Value &parameter);
    void rspReCreateVaveritask(const fnd::Value &parameter);
    void rspCreatVaveriTask(const fnd::Value &parameter);
    void rspOpenBt(const fnd::Value &parameter);

  private:
    VaveriViewController();
    void startObserving();
    bool videoFilterOn() const { return allButton && !allButton->isSelected(); }
    bool mayCreate(const char *failureTitle);
    void reloadRow(int row);
    void clearRedownload();
    // A task (re)created: the refresh it starts is reported with promoter 3.
    void refreshAfterCreate();
};

// Registers the list screen's layout "VaveriViewController".
void registerVaveriListLayout();
