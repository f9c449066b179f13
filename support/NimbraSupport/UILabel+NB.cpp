/*
 * Compares the widths strictly, so a text exactly filling its frame returns false.
 */
#include "UILabel+NB.h"

#include "ui_font.h"
#include "ui_label.h"

bool nb_shrink(const ui::Label &label)
{
    if (label.text().empty())
        return false;
    return ui::TextLayout(label.text(), label.font()).size().width > label.frame().width();
}
