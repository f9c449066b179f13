// A whole list screen drawn headless: a pulled list showing its loading
// header, a selection menu over it and a full-name bubble, written as
// "nb_list_screen.png" in the test's working folder and checked by pixels
// one can name.
#include <gtest/gtest.h>

#include "NBFullNameLabel.h"
#include "NBSelectionMenu.h"
#include "NBTableViewController.h"
#include "nbui_test_support.h"
#include "ui_driver.h"
#include "ui_graphics.h"
#include "ui_renderer.h"

namespace
{

const ui::Color kPanel = ui::Color::rgba(0.93, 0.96, 1.0);
const ui::Color kTitleBar = ui::Color::rgba(0.16, 0.45, 0.85);

class Downloads : public NBTableViewController
{
  public:
    void loadView() override
    {
        setView(std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768)));
        view()->setBackgroundColor(ui::Color::whiteColor());
        bar = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 64));
        bar->setBackgroundColor(kTitleBar);
        view()->addSubview(bar);
        // The playing task's name in a bottom bar.
        auto bottom = std::make_shared<ui::View>(ui::Rect(0, 704, 1024, 64));
        bottom->setBackgroundColor(ui::Color::white(0.25));
        view()->addSubview(bottom);
        title = std::make_shared<NBFullNameLabel>(ui::Rect(560, 20, 300, 24));
        title->setTextColor(ui::Color::whiteColor());
        title->setBackgroundColor(ui::Color::clear());
        bottom->addSubview(title);
        table = std::make_shared<ui::TableView>(ui::Rect(0, 64, 1024, 640));
        table->setBackgroundColor(ui::Color::white(0.95));
        view()->addSubview(table);
        setTableView(table);
    }
    int numberOfRowsInSection(ui::TableView &t, int s) override
    {
        return rows.numberOfRowsInSection(t, s);
    }
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &t, const ui::IndexPath &p) override
    {
        return rows.cellForRowAtIndexPath(t, p);
    }
    void refreshTriggered() override { refreshes++; }

    nbuitest::Rows rows{{"变形金刚 第一集 1080P.mkv", "纪录片 蓝色星球 第二季 全集.mp4",
                         "演唱会 现场版 高清.flv", "公开课 线性代数 第十讲.avi",
                         "电影原声 精选.mp3", "旅行 相册 备份.zip"}};
    std::shared_ptr<ui::View> bar;
    std::shared_ptr<NBFullNameLabel> title;
    std::shared_ptr<ui::TableView> table;
    int refreshes = 0;
};

// A rounded panel of one colour with a grey border: the pop-up backgrounds.
ui::ImagePtr panelPicture(const ui::Color &fill)
{
    ui::ImageContext canvas({90, 60});
    auto &gc = canvas.context();
    gc.setFillColor(ui::Color::white(0.6));
    gc.beginPath();
    gc.addRoundedRect(ui::Rect(0, 0, 90, 60), 8);
    gc.fillPath();
    gc.setFillColor(fill);
    gc.beginPath();
    gc.addRoundedRect(ui::Rect(1, 1, 88, 58), 7);
    gc.fillPath();
    return canvas.image();
}

class ListScreenTest : public nbuitest::SharedWidgetTest
{
};

TEST_F(ListScreenTest, PulledListMenuAndBubbleAsPng)
{
    putPng("common_pop_back", panelPicture(kPanel));
    putPng("comon_pop_back_down", panelPicture(kPanel));
    putPicture("common_title_detailbtn", ui::Color::whiteColor(), {16, 16});
    ui::ImageContext arrow({25, 45});
    arrow.context().setFillColor(ui::Color::gray());
    arrow.context().fillRect(ui::Rect(10, 0, 5, 35));
    arrow.context().beginPath();
    arrow.context().moveTo({0, 30});
    arrow.context().lineTo({25, 30});
    arrow.context().lineTo({12.5, 45});
    arrow.context().fillPath();
    putPng("egoGrayArrow", arrow.image());
    QZFramework::getConfig().imgEGOHeaderDefaultArrow = "egoGrayArrow";

    auto list = std::make_shared<Downloads>();
    window->addSubview(list->view());
    list->table->reloadData();
    ui::Driver driver(window);

    // The user pulls the list; it rests on its loading header.
    driver.drag({500, 200}, {500, 500});
    driver.wait(1);
    EXPECT_EQ(list->refreshes, 1);
    EXPECT_EQ(list->table->contentOffset().y, -60);

    // A name too long for the title shows its button; the bubble opens.
    list->title->setFullNameSuperView(list->view());
    list->title->setText("纪录片 蓝色星球 第二季 全集 超清版 中英双字 含幕后花絮与导演访谈.mp4");
    ASSERT_TRUE(list->title->detailButton());
    driver.tap(*list->title->detailButton());
    driver.wait(0.4);
    ASSERT_TRUE(list->title->fullNameView());

    // A selection menu at the right.
    auto menu = NBSelectionMenu::showSelectionMenuAtView(
        list->view(), 300, {"复制下载链接", "重新下载", "删除任务"}, {}, {});
    ASSERT_TRUE(menu);
    driver.wait(0.4);

    auto screen = ui::Window::renderScreen();
    ASSERT_TRUE(screen);
    const std::string path = "nb_list_screen.png";
    ASSERT_TRUE(ui::writeViewPng(*window, path));
    auto back = ui::Image::fromFile(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), (ui::Size{1024, 768}));

    // The header's status line shows above the first row, the title bar
    // to the left of the bubble, the menu's panel and the bubble's body.
    EXPECT_TRUE(driver.findByText("正在刷新..."));
    EXPECT_TRUE(uitest::PixelIs(*back, 100, 20, kTitleBar));
    const ui::Rect panel =
        menu->sectiontionView()->convertRectToView(menu->sectiontionView()->bounds(), nullptr);
    EXPECT_TRUE(uitest::PixelIs(*back, int(panel.origin.x + 100), int(panel.origin.y + 5), kPanel));
    const ui::Rect bubble = list->title->fullNameView()->frame();
    // Near the screen's bottom the bubble opens above its button.
    const auto &button = *list->title->detailButton();
    EXPECT_LT(bubble.origin.y, button.convertPointToView({0, 0}, nullptr).y);
    EXPECT_TRUE(
        uitest::PixelIs(*back, int(bubble.origin.x + 5), int(bubble.origin.y + 30), kPanel));
    const double firstRowTop = 64 + 60; // the table's top plus the loading inset
    EXPECT_FALSE(uitest::PixelIs(*back, 20, int(firstRowTop) - 30, kTitleBar))
        << "the header's strip, not the bar";
}

} // namespace
