// The UI kit's costs: measuring 10,000 rows of mixed Chinese and Latin text
// (a long list's row heights), and rendering a full 1024 x 768 screen tree
// of cards, labels, buttons, shadows and rounded corners into a picture.
#include <benchmark/benchmark.h>

#include <string>

#include "ui_button.h"
#include "ui_font.h"
#include "ui_label.h"
#include "ui_renderer.h"

namespace
{

// The text depends only on i, so each run measures the same strings. The episode cycles through 0
// to 96 and the percentage through 0 to 99: i = 100 gives Episode 3 and 0%.
std::string rowText(int i)
{
    return "第 " + std::to_string(i) + " 个任务：纪录片 美丽中国 Episode " +
           std::to_string(i % 97) + ".mkv 已完成 " + std::to_string(i % 100) + "%";
}

// The strings are built inside the timed loop, so the figure covers making each row's text as well
// as measuring it.
void BM_MeasureRows(benchmark::State &state)
{
    const ui::Font font = ui::Font::systemFont(16);
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < 10000; i++)
            total += ui::measureText(rowText(i), font, 600).height;
        // Keeps the sum of heights observable, so the compiler cannot drop the measuring as unused
        // work.
        benchmark::DoNotOptimize(total);
    }
    // One iteration handles 10,000 rows, so the reported item rate is rows per second.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_MeasureRows)->Unit(benchmark::kMillisecond);

ui::ViewPtr fullScreen()
{
    auto screen = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
    screen->setBackgroundColor(ui::Color::white(0.94));
    for (int i = 0; i < 8; i++) {
        // Cards 80 high at a step of 92 leave gaps of 12. The last one (i = 7) starts at 24 + 644
        // = 668 and ends at 748, inside the 768 high screen.
        auto card = std::make_shared<ui::View>(ui::Rect(24, 24 + i * 92, 976, 80));
        card->setBackgroundColor(ui::Color::whiteColor());
        card->layer()->setCornerRadius(8);
        card->layer()->setShadowOpacity(0.2);
        card->layer()->setShadowOffset({0, 2});
        auto title = std::make_shared<ui::Label>(ui::Rect(16, 10, 700, 28));
        title->setText(rowText(i));
        title->setFont(ui::Font::systemFont(20));
        card->addSubview(title);
        auto detail = std::make_shared<ui::Label>(ui::Rect(16, 44, 700, 24));
        detail->setText("大小 1.2 GB · 速度 512 KB/s");
        detail->setTextColor(ui::Color::gray());
        card->addSubview(detail);
        auto button =
            std::make_shared<ui::Button>(ui::ButtonType::RoundedRect, ui::Rect(850, 22, 100, 36));
        button->setTitle("暂停");
        card->addSubview(button);
        screen->addSubview(card);
    }
    return screen;
}

void BM_RenderFullScreen(benchmark::State &state)
{
    // Built once before the loop, so only rendering is timed, and each iteration draws the same
    // tree.
    ui::ViewPtr screen = fullScreen();
    for (auto _ : state)
        benchmark::DoNotOptimize(ui::renderView(*screen));
}
BENCHMARK(BM_RenderFullScreen)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
