/*
 * Shows the sub-files of a BT task as a table and reacts to taps on them. buildBT creates the
 * views in code and links them to the screen, and viewDidLoad adds the button image. The table
 * gets its rows through rowCount and recordAtRow, which read the shared sub-file list anew on each
 * call, so no copy has to be kept in step. A tap passes through openFileWithData, which opens the
 * file, shows a message or does nothing, depending on the record.
 */
#include "VaveriBTViewController.h"

#include "NBMessageDescription.h"
#include "UIImage+QZUI.h"
#include "VaveriScreenKit.h"
#include "ui_builder.h"

using namespace VaveriScreenKit;

namespace
{

constexpr double kWidth = 600;
constexpr double kHeight = 768;
constexpr double kBarHeight = 64;

ui::LayoutBuilders::Objects buildBT(const std::shared_ptr<fnd::Object> &owner)
{
    // The cast gives null for an owner of another type; the views are still built, but the links
    // below are skipped.
    auto screen = std::dynamic_pointer_cast<VaveriBTViewController>(owner);
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
    view->setBackgroundColor(ui::Color::whiteColor());
    auto content = std::make_shared<ui::View>(view->bounds());
    auto bar = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kBarHeight));
    bar->setBackgroundColor(ui::Color::rgba(247 / 255.0, 248 / 255.0, 250 / 255.0));
    auto name = std::make_shared<ui::Label>(ui::Rect(20, 16, kWidth - 140, 32));
    name->setFont(ui::Font::boldSystemFont(18));
    name->setTextColor(ui::Color::rgba(0.20, 0.22, 0.25));
    name->setBackgroundColor(ui::Color::clear());
    auto cancel = std::make_shared<ui::Button>(ui::ButtonType::Custom,
                                               ui::Rect(kWidth - 100, 15, 80, 34));
    cancel->setTitle("关闭");
    cancel->setTitleColor(ui::Color::rgba(0.20, 0.22, 0.25));
    // The screen holds the button and the button holds its handler, so a strong capture would keep
    // the screen alive for good.
    std::weak_ptr<VaveriBTViewController> weak = screen;
    cancel->addHandler(
        [weak](ui::Control &) {
            if (auto s = weak.lock())
                s->cancelAction();
        },
        ui::ControlEventTouchUpInside);
    bar->addSubview(name);
    bar->addSubview(cancel);
    auto table = std::make_shared<ui::TableView>(
        ui::Rect(0, kBarHeight, kWidth, kHeight - kBarHeight));
    table->setRowHeight(kVaveriCellHeight);
    auto loading = std::make_shared<ui::View>(view->bounds());
    // This view covers the whole panel from above and would otherwise take the touches meant for
    // the table and the close button.
    loading->setUserInteractionEnabled(false);
    content->addSubview(table);
    content->addSubview(bar);
    view->addSubview(content);
    view->addSubview(loading);
    if (screen) {
        screen->contentView = content;
        screen->backView = bar;
        screen->btFileName = name;
        screen->cancelButton = cancel;
        screen->vaveriTableView = table;
        screen->loadingSuperView = loading;
        screen->setTableView(table);
    }
    return {view};
}

} // namespace

std::shared_ptr<VaveriBTViewController> VaveriBTViewController::create()
{
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<VaveriBTViewController> screen(new VaveriBTViewController());
    screen->observe("notificationLogoutSuccess", [](const fnd::Value &) {});
    screen->observe("NBloginStateChange:", [](const fnd::Value &) {
        if (auto root = rootVC())
            root->hideMiddleLayerRightView();
    });
    return screen;
}

void VaveriBTViewController::viewDidLoad()
{
    NBTableViewController::viewDidLoad();
    if (cancelButton)
        if (auto image = stretched(qz_imageNamed("common_btn.png"), 10))
            cancelButton->setBackgroundImage(image);
}

void VaveriBTViewController::viewWillAppear(bool animated)
{
    VaveriTaskScreen::viewWillAppear(animated);
    // The shared list can change while the panel is out of sight, so the rows are read again at
    // each appearance.
    reloadTableView();
}

void VaveriBTViewController::reloadTableView()
{
    reloadTableViewData();
}

void VaveriBTViewController::cancelAction()
{
    if (auto root = rootVC())
        root->hideMiddleLayerRightView();
}

size_t VaveriBTViewController::rowCount() const
{
    // The sub-file list may be null, which counts as no rows.
    const auto &files = data().vaveriData->marSubFileList;
    return files ? files->size() : 0;
}

std::shared_ptr<NBVaveriCellData> VaveriBTViewController::recordAtRow(size_t row) const
{
    // The bound is checked before indexing. A row of -1 cast to size_t becomes a huge number, so
    // it fails the check and gives null.
    return row < rowCount() ? (*data().vaveriData->marSubFileList)[row] : nullptr;
}

int VaveriBTViewController::numberOfRowsInSection(ui::TableView &, int)
{
    // Keeps the count the table was last told, which can differ from rowCount() once the list
    // changes.
    uNumberOfRows = static_cast<uint32_t>(rowCount());
    return static_cast<int>(uNumberOfRows);
}

ui::TableViewCellPtr VaveriBTViewController::cellForRowAtIndexPath(ui::TableView &table,
                                                                   const ui::IndexPath &path)
{
    auto cell = dequeueCell(table, kVaveriCellIdentifier, "VaveriTableViewCell");
    auto record = recordAtRow(static_cast<size_t>(path.row));
    if (!cell || !record)
        return cell;
    cell->fileTypeImage->setImage(
        qz_imageNamed(VaveriCellText::imageNameForFileType(record->iFileType)));
    fillCell(*cell, *record);
    // Cells are reused, so the flag is set both ways on each fill; a cell that last showed an
    // unfinished file would otherwise keep its button hidden.
    cell->moreActionBotton->setHidden(record->uTaskState != VaveriTaskStateFinished);
    return cell;
}

void VaveriBTViewController::didSelectRowAtIndexPath(ui::TableView &table, const ui::IndexPath &path)
{
    if (checkNetworkEnable() && path.row >= 0 && static_cast<size_t>(path.row) < rowCount()) {
        uSelectedIndex = static_cast<uint32_t>(path.row);
        openFileWithData(recordAtRow(uSelectedIndex), path);
    }
    // The row is redrawn even when nothing was opened. The bound is the table's own count rather
    // than rowCount(), because the table can only reload rows it knows.
    if (path.row >= 0 && path.row < table.numberOfRowsInSection(0))
        table.reloadRowsAtIndexPaths({path});
}

void VaveriBTViewController::openFileWithData(const std::shared_ptr<NBVaveriCellData> &record,
                                              const ui::IndexPath &path)
{
    // A record of the BT task type is a folder rather than a file to open, so it is ignored here.
    if (!record || record->uTaskType == kVaveriBtTaskType)
        return;
    // A finished file opens, a failed one gives no response, and any other state shows message
    // 713.
    if (record->uTaskState == VaveriTaskStateFinished)
        openFinishedRecord(*record, path, static_cast<uint32_t>(path.row));
    else if (record->uTaskState != VaveriTaskStateFailed)
        NBMessageDescription::showDescriptionByCode(713);
}

std::vector<VaveriTaskScreen::MenuItem>
VaveriBTViewController::menuForRecord(const NBVaveriCellData &, ui::View *sender)
{
    // The menu can outlive the screen or the cell's button, so both are held weakly and the
    // download starts only if both still exist. sender must not be null.
    std::weak_ptr<VaveriTaskScreen> weak = self();
    std::weak_ptr<ui::View> button = sender->shared();
    return {{"下载到本地", [weak, button] {
                 auto s = weak.lock();
                 auto b = button.lock();
                 if (s && b)
                     s->downloadAction(b.get());
             }}};
}

void registerVaveriBTLayout()
{
    ui::LayoutBuilders::registerBuilder("VaveriBTViewController", buildBT);
}
