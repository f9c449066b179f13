// Shared pieces of the shared widgets' tests: the framework's widget
// fixture with user defaults in a scratch file, plain pictures under the
// names the widgets load, and a table of rows to drive.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fnd_user_defaults.h"
#include "qzui_test_support.h"
#include "ui_table_view.h"

namespace nbuitest
{

class SharedWidgetTest : public qzuitest::WidgetTest
{
  protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        fnd::UserDefaults::setStandardPath(settings.file("defaults.json"));
    }
    // A picture of one colour in the main bundle under name.
    void putPicture(const std::string &name, const ui::Color &color, ui::Size size)
    {
        putPng(name, ui::Image::withColor(color, size));
    }

    TempDir settings;
};

// Rows titled by a list, 44 points high.
class Rows : public ui::TableViewDataSource
{
  public:
    explicit Rows(std::vector<std::string> titles) : titles(std::move(titles)) {}
    int numberOfRowsInSection(ui::TableView &, int) override { return int(titles.size()); }
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &table,
                                               const ui::IndexPath &path) override
    {
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        if (!cell)
            cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "row");
        cell->textLabel()->setText(titles[size_t(path.row)]);
        return cell;
    }
    std::vector<std::string> titles;
};

} // namespace nbuitest
