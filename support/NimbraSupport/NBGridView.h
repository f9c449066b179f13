// The application's grid (quick links, sharing computers on the local
// network): the framework grid with its two protocols, whose new table
// cells are clear, so that the grid's background shows between the cell
// views, and do not stretch their cell views when they resize. Main thread
// only.
#pragma once

#include "QZGridView.h"

class NBGridView : public QZGridView
{
  public:
    explicit NBGridView(const ui::Rect &frame = {})
        : QZGridView(frame, GridOptions{.clearNewCells = true})
    {
    }
    const char *className() const override { return "NBGridView"; }
};
