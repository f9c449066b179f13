// The table view over 10,000 rows: a reload (every row's height measured,
// the cells in sight asked for) and a sweep from top to bottom a screen at
// a time, with the cells the data source had to make as a counter (reuse
// keeps it at one screenful).
#include <benchmark/benchmark.h>

#include <string>

#include "ui_table_view.h"

namespace
{

class Rows : public ui::TableViewDataSource
{
  public:
    int made = 0;
    int numberOfRowsInSection(ui::TableView &, int) override { return 10000; }
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &table,
                                               const ui::IndexPath &path) override
    {
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        if (!cell) {
            cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, "row");
            made++;
        }
        cell->textLabel()->setText("Row " + std::to_string(path.row));
        return cell;
    }
};

void BM_Reload(benchmark::State &state)
{
    auto rows = std::make_shared<Rows>();
    auto table = std::make_shared<ui::TableView>(ui::Rect(0, 0, 1024, 704));
    table->setDataSource(rows);
    for (auto _ : state)
        table->reloadData();
    state.counters["cells_made"] = rows->made;
}
BENCHMARK(BM_Reload)->Unit(benchmark::kMicrosecond);

void BM_Sweep(benchmark::State &state)
{
    auto rows = std::make_shared<Rows>();
    auto table = std::make_shared<ui::TableView>(ui::Rect(0, 0, 1024, 704));
    table->setDataSource(rows);
    table->reloadData();
    for (auto _ : state) {
        for (double y = 0; y <= table->maximumOffset().y; y += 704)
            table->setContentOffset({0, y});
        table->setContentOffset({0, 0});
    }
    state.counters["cells_made"] = rows->made;
}
BENCHMARK(BM_Sweep)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
