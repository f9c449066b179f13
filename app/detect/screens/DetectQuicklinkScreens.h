// The two screens of the user's quick links: the add screen (recommended
// sites, history and a manual form, each row adding or removing a quick
// link, a tap opening the site) and the grid (four tiles to a row, an add
// tile at the end, an edit mode with delete buttons). Both change the list
// only through the quick-link logic. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "NBGridView.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_table_view.h"
#include "ui_table_view_cell.h"
#include "ui_text_field.h"
#include "ui_view_controller.h"

class DetectViewController;

class AddQuicklinkCell : public ui::TableViewCell
{
  public:
    explicit AddQuicklinkCell(const ui::Rect &frame);
    const char *className() const override { return "AddQuicklinkCell"; }
    ui::LabelPtr titleLabel, subtitleLabel;
    ui::ButtonPtr deleteButton, addButton;
};

class DetectAddQuicklinkViewController : public ui::ViewController,
                                         public ui::TableViewDataSource,
                                         public ui::TableViewDelegate,
                                         public ui::TextFieldDelegate
{
  public:
    static std::shared_ptr<DetectAddQuicklinkViewController>
    create(std::weak_ptr<DetectViewController> browser);
    const char *className() const override { return "DetectAddQuicklinkViewController"; }
    void viewDidLoad() override;

    void subtabIndexChanged(int32_t tab);
    void cellAddAction(size_t row);
    void cellDeleteAction(size_t row);
    void saveManualInputAction();
    void closeAction();

    int numberOfRowsInSection(ui::TableView &, int) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &table,
                                               const ui::IndexPath &path) override;
    void didSelectRowAtIndexPath(ui::TableView &table, const ui::IndexPath &path) override;
    bool textFieldShouldReturn(ui::TextField &field) override;

    int32_t currentIndex = 1;

    // Outlets, set by the layout "DetectAddQuicklinkViewController".
    ui::ButtonPtr frequencyTabButton, historyTabButton, manualTabButton;
    std::shared_ptr<ui::TableView> tableView;
    ui::ImageViewPtr tableViewBorder;
    ui::ViewPtr manualView;
    ui::ImageViewPtr linkTitleBg, linkUrlBg;
    std::shared_ptr<ui::TextField> linkTitleTF, linkUrlTF;
    ui::ButtonPtr saveButton;
    ui::ImageViewPtr naviBg;
    ui::ButtonPtr closeBtn;

  private:
    explicit DetectAddQuicklinkViewController(std::weak_ptr<DetectViewController> browser);
    // The row's entry: name and URL; none past the list.
    bool entryAt(size_t row, std::string &name, std::string &url) const;

    std::weak_ptr<DetectViewController> browser_;
};

// A tile of the grid; its parts are found by tag (35 edit mark, 37 add
// button, 38 title, 39 delete button, 40 link view).
class RecommendCell : public ui::View
{
  public:
    explicit RecommendCell(const ui::Rect &frame) : ui::View(frame) {}
    const char *className() const override { return "RecommendCell"; }
    // The list position the tile shows now (-1 unfilled).
    int64_t position = -1;
};

class DetectQuicklinkViewController : public ui::ViewController,
                                      public QZGridViewDataSource,
                                      public QZGridViewDelegate
{
  public:
    static std::shared_ptr<DetectQuicklinkViewController>
    create(std::weak_ptr<DetectViewController> browser);
    ~DetectQuicklinkViewController() override;
    const char *className() const override { return "DetectQuicklinkViewController"; }
    void viewDidLoad() override;

    ui::ViewPtr gridViewCellForRow(QZGridView &grid, int row, int column,
                                   const ui::ViewPtr &reused) override;
    int numberColumnsOfRowInGridView(QZGridView &) override { return kColumns; }
    double gapBetweenRowsInGridView(QZGridView &) override { return kRowGap; }
    ui::Size cellSizeInGridView(QZGridView &) override { return {kTileWidth, kTileHeight}; }
    int numberCellsInGridView(QZGridView &) override;
    void gridViewDidSelectCellAtRow(QZGridView &, int row, int column) override;

    void addAction();
    void editAction();
    void deleteAction(ui::View &button);
    void quicklinkViewEditing(bool editing);
    // The tile's list position, or the largest signed 32-bit integer.
    int64_t indexForGridviewCell(const ui::View &tile);
    // Shows position's parts on a tile (a link, the add tile, or nothing
    // past them).
    void fillTile(RecommendCell &tile, int64_t position);

    bool _gridViewEditting = false;
    ui::ViewPtr contentView;
    std::shared_ptr<NBGridView> gridView;
    ui::ButtonPtr editBtn;

    enum TileTag : int { TagEditMark = 35, TagAdd = 37, TagTitle = 38, TagDelete = 39, TagLink = 40 };
    static constexpr int kColumns = 4;
    static constexpr double kTileWidth = 231;
    static constexpr double kTileHeight = 173;
    static constexpr double kRowGap = 18;

  private:
    explicit DetectQuicklinkViewController(std::weak_ptr<DetectViewController> browser);
    void countChanged();

    std::weak_ptr<DetectViewController> browser_;
    uint64_t countObserver_ = 0;
};

void registerDetectQuicklinkLayouts();
