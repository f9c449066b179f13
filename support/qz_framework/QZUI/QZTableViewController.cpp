/*
 * Holds titled sections of text items in memory and answers the table's questions from them. The
 * editing methods change only arSections_, so a caller makes its changes first and then has
 * refreshView reload the table. Section and item indexes are checked before use, and a bad one
 * gives -1, false or null, with nothing changed. Colours come from the skin when it sets them,
 * while row and header heights are read from the configuration each time the table asks.
 */
#include "QZTableViewController.h"

#include "QZFramework.h"
#include "ui_image_view.h"

namespace
{

// The sign is tested before the cast because size_t has no negative values. With a count of 3,
// indexes 0 to 2 pass while -1 and 3 fail; with a count of 0 nothing passes.
bool inRange(int index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}

} // namespace

// The pointer leads into the vector's own storage, so adding, inserting or erasing sections can
// leave it dangling. Use it at once and do not keep it.
QZTableViewSectionInfo *QZTableViewController::section(int index)
{
    return inRange(index, arSections_.size()) ? &arSections_[index] : nullptr;
}

int QZTableViewController::addSection(const std::string &title)
{
    arSections_.push_back({title, {}});
    return static_cast<int>(arSections_.size()) - 1;
}

int QZTableViewController::inserSection(const std::string &title, int index)
{
    // An index equal to the count is allowed and appends: with two sections, 2 is accepted and 3
    // is refused.
    if (index < 0 || static_cast<size_t>(index) > arSections_.size())
        return -1; // the caller's error: nothing to insert at
    arSections_.insert(arSections_.begin() + index, {title, {}});
    return index;
}

bool QZTableViewController::deleteSection(int index)
{
    if (!section(index))
        return false;
    // Later sections move down by one, so indexes a caller got earlier for them no longer fit.
    arSections_.erase(arSections_.begin() + index);
    return true;
}

void QZTableViewController::clearAllSections()
{
    while (!arSections_.empty())
        arSections_.pop_back();
}

int QZTableViewController::addItemOnSec(int index, const std::string &text, bool hasArrow)
{
    QZTableViewSectionInfo *sec = section(index);
    if (!sec)
        return -1;
    sec->arSectionCells.push_back({text, hasArrow});
    return static_cast<int>(sec->arSectionCells.size()) - 1;
}

int QZTableViewController::insertItemOnSec(int index, int item, const std::string &text,
                                           bool hasArrow)
{
    QZTableViewSectionInfo *sec = section(index);
    if (!sec || item < 0 || static_cast<size_t>(item) > sec->arSectionCells.size())
        return -1;
    sec->arSectionCells.insert(sec->arSectionCells.begin() + item, {text, hasArrow});
    return item;
}

bool QZTableViewController::deleteItemOnSec(int index, int item)
{
    QZTableViewSectionInfo *sec = section(index);
    if (!sec || !inRange(item, sec->arSectionCells.size()))
        return false;
    sec->arSectionCells.erase(sec->arSectionCells.begin() + item);
    return true;
}

// The section and its title stay. True means the section exists, even if it had no items to clear.
bool QZTableViewController::clearItemsOnSec(int index)
{
    QZTableViewSectionInfo *sec = section(index);
    if (sec)
        sec->arSectionCells.clear();
    return sec != nullptr;
}

const QZTableViewSectionInfo *QZTableViewController::getSectionInfoAtIndex(int index) const
{
    return inRange(index, arSections_.size()) ? &arSections_[index] : nullptr;
}

const QZTableViewCellInfo *QZTableViewController::getCellInfoAtSection(int index, int item) const
{
    const QZTableViewSectionInfo *sec = getSectionInfoAtIndex(index);
    return sec && inRange(item, sec->arSectionCells.size()) ? &sec->arSectionCells[item] : nullptr;
}

void QZTableViewController::refreshView()
{
    // Before the view is loaded there is no table to reload; the changes just wait in arSections_.
    if (isViewLoaded())
        tableView()->reloadData();
}

void QZTableViewController::viewDidLoad()
{
    ui::TableViewController::viewDidLoad();
    const QZFrameworkConfig &skin = QZFramework::getConfig();
    const auto &table = tableView();
    // A colour the skin leaves unset keeps the table's own.
    if (skin.clrQZTableBK)
        table->setBackgroundColor(*skin.clrQZTableBK);
    if (skin.clrQZTableSep)
        table->setSeparatorColor(*skin.clrQZTableSep);
}

int QZTableViewController::numberOfSectionsInTableView(ui::TableView &)
{
    return static_cast<int>(arSections_.size());
}

int QZTableViewController::numberOfRowsInSection(ui::TableView &, int index)
{
    const QZTableViewSectionInfo *sec = getSectionInfoAtIndex(index);
    return sec ? static_cast<int>(sec->arSectionCells.size()) : 0;
}

std::string QZTableViewController::titleForHeaderInSection(ui::TableView &, int index)
{
    const QZTableViewSectionInfo *sec = getSectionInfoAtIndex(index);
    return sec ? sec->strTitle : "";
}

double QZTableViewController::heightForRowAtIndexPath(ui::TableView &, const ui::IndexPath &)
{
    return QZFramework::getConfig().QZVC().fQZTableCellDefHeight;
}

double QZTableViewController::heightForHeaderInSection(ui::TableView &, int index)
{
    const QZTableViewSectionInfo *sec = getSectionInfoAtIndex(index);
    // The condition groups as (sec && empty title), so only an existing section without a title
    // collapses to 0; an index outside the sections gets the default height.
    return sec && sec->strTitle.empty() ? 0
                                        : QZFramework::getConfig().QZVC().fQZTableHeaderDefHeight;
}

ui::ViewPtr QZTableViewController::viewForHeaderInSection(ui::TableView &, int index)
{
    const double width = view()->bounds().width();
    const double height = QZFramework::getConfig().QZVC().fQZTableHeaderDefHeight;
    auto header = std::make_shared<ui::View>(ui::Rect(0, 0, width, height));
    // The label starts 10 in from the left and runs to the right edge, with 4 free above and
    // below. A header 24 high gives a label 16 high and, below, a font of size (24 + 4) / 2 = 14.
    auto label = std::make_shared<ui::Label>(ui::Rect(10, 4, width - 10, height - 8));
    label->setBackgroundColor(ui::Color::clear());
    if (const auto &colour = QZFramework::getConfig().clrQZTableSecText)
        label->setTextColor(*colour);
    label->setFont(ui::Font::boldSystemFont((height + 4) / 2));
    const QZTableViewSectionInfo *sec = getSectionInfoAtIndex(index);
    label->setText(sec ? sec->strTitle : "");
    header->addSubview(label);
    return header;
}

ui::TableViewCellPtr QZTableViewController::cellForRowAtIndexPath(ui::TableView &table,
                                                                  const ui::IndexPath &path)
{
    const QZTableViewCellInfo *info = getCellInfoAtSection(path.section, path.row);
    if (!info)
        return nullptr;
    // A dequeued cell still carries what its former row set, so the text and the accessory are set
    // again for every row, with or without an arrow.
    ui::TableViewCellPtr cell = table.dequeueReusableCellWithIdentifier("Cell");
    if (!cell)
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "Cell");
    const QZFrameworkConfig &skin = QZFramework::getConfig();
    cell->textLabel()->setText(info->strText);
    if (skin.clrQZTableText)
        cell->textLabel()->setTextColor(*skin.clrQZTableText);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Gray);
    if (!info->bHasArrow) {
        // Both are cleared, since a reused cell may bring the indicator type and the arrow view
        // from a row that had them.
        cell->setAccessoryType(ui::TableViewCellAccessory::None);
        cell->setAccessoryView(nullptr);
        return cell;
    }
    cell->setAccessoryType(ui::TableViewCellAccessory::DisclosureIndicator);
    // The tag marks an arrow view made below, so a reused cell that has one keeps it and no second
    // view is built.
    if (cell->accessoryView() && cell->accessoryView()->tag() == kArrowTag)
        return cell;
    ui::ImagePtr arrow =
        skin.imgTableAccessArrow ? ui::Image::named(*skin.imgTableAccessArrow) : nullptr;
    auto arrowView = std::make_shared<ui::ImageView>(arrow);
    const ui::Size size = arrow ? arrow->size() : ui::Size{};
    // The frame is half the picture's size: 20 by 30 is shown as 10 by 15. Without a picture the
    // frame is 0 by 0.
    arrowView->setFrame({0, 0, size.width / 2, size.height / 2});
    arrowView->setTag(kArrowTag);
    cell->setAccessoryView(arrowView);
    return cell;
}
