/*
 * Changes the cells' shared appearance, not a cell or table.
 */
#include "JQUIAdaptation.h"

#include "ui_table_view_cell.h"

void JQUIAdaptation::uiAdaptationForiOS7()
{
    ui::TableViewCell::setAppearanceBackgroundColor(ui::Color::clear());
}
