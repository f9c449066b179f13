// The files of one BT offline task, shown in the main screen's middle
// panel: a row per sub-file of the offline record's BT file list, opened
// online by a tap when finished (a video through cloud play, another file
// of at most 20 MiB through the file-open controller) and downloaded to the
// device from its more button. Requests carry the row (the index in the BT
// file list) with the BT flag. Closes when the login state changes. Main
// thread only.
#pragma once

#include <memory>

#include "VaveriTaskScreen.h"

class VaveriBTViewController : public VaveriTaskScreen
{
  public:
    static std::shared_ptr<VaveriBTViewController> create();
    const char *className() const override { return "VaveriBTViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool useRefreshHeader() override { return false; }

    int numberOfRowsInSection(ui::TableView &, int) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;
    void didSelectRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;
    void openFileWithData(const std::shared_ptr<NBVaveriCellData> &record, const ui::IndexPath &path);
    void reloadTableView();
    void cancelAction();

    // The BT task's index in the offline list.
    int32_t uBtFolderIndex = 0;
    uint32_t uNumberOfRows = 0;
    ui::LabelPtr btFileName;
    ui::ViewPtr backView;

  protected:
    size_t rowCount() const override;
    std::shared_ptr<NBVaveriCellData> recordAtRow(size_t row) const override;
    uint32_t logicIndex(uint32_t row) const override { return row; }
    bool inBt() const override { return true; }
    int32_t btFolderIndex() const override { return uBtFolderIndex; }
    bool locksContent() const override { return false; }
    std::vector<MenuItem> menuForRecord(const NBVaveriCellData &record, ui::View *sender) override;

  private:
    VaveriBTViewController() : VaveriTaskScreen("VaveriBTViewController") {}
};

// Registers the layout "VaveriBTViewController".
void registerVaveriBTLayout();
