// The framework's tab bar controller: pictures over whole tab slots,
// sample-label titles, switching, the platform tab items' setters off; and
// the whole themed look on one screen as a PNG.
#include <gtest/gtest.h>

#include "QZNavigationBar.h"
#include "QZSegmentedControl.h"
#include "QZTabBarController.h"
#include "qzui_test_support.h"
#include "ui_driver.h"
#include "ui_window.h"

namespace
{

using qzuitest::SkinnedTest;

// Gives each test three pairs of pictures named after their tab, and a maker of tab bar
// controllers that use them.
class TabBarTest : public SkinnedTest
{
  protected:
    void SetUp() override
    {
        SkinnedTest::SetUp();
        for (int i = 0; i < 3; i++) {
            // Every picture has its own colour, so a sampled pixel tells which tab and which state
            // was drawn; the last test looks for the third tab's selected colour.
            putSolid("tab" + std::to_string(i), ui::Color::white(0.2 + 0.1 * i), {10, 10});
            putSolid("tab" + std::to_string(i) + "_sel", ui::Color::rgba(0.9, 0.8, 0.1 * i),
                     {10, 10});
        }
    }
    // Screens are kept in the order they are added, so screens[i] belongs to tab i. Pictures exist
    // for three tabs, so n should not exceed 3.
    std::shared_ptr<QZTabBarController> makeTabs(int n)
    {
        auto tabs = QZTabBar::createControllerForMe();
        for (int i = 0; i < n; i++) {
            screens.push_back(std::make_shared<ui::ViewController>());
            screens.back()->setTitle("页" + std::to_string(i));
            tabs->addViewController(screens.back(), "tab" + std::to_string(i),
                                    "tab" + std::to_string(i) + "_sel");
        }
        return tabs;
    }
    std::vector<ui::ViewControllerPtr> screens;
};

TEST_F(TabBarTest, PicturesCoverEachWholeSlot)
{
    auto tabs = makeTabs(3);
    // A controller that is already a tab is not added again; the index it has is returned, and the
    // three buttons counted below confirm it.
    EXPECT_EQ(tabs->addViewController(screens[1], "tab1", "tab1_sel"), 1) << "no second tab";
    // A width of 768 gives three slots of exactly 256, so the frames can be compared without
    // rounding.
    tabs->view()->setFrame({0, 0, 768, 1004});
    const auto &bar = tabs->tabBar();
    EXPECT_TRUE(dynamic_cast<QZTabBar *>(bar.get()));
    EXPECT_EQ(bar->frame().height(), 44) << "the skin's tab bar height";
    tabs->refreshView();
    ASSERT_EQ(bar->buttons().size(), 3u);
    for (int i = 0; i < 3; i++) {
        auto picture = tabs->getItemView(i);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->superview(), bar->buttons()[i]);
        EXPECT_EQ(picture->frame(), ui::Rect(0, 0, 256, 44)) << "tab " << i;
        // The name of the picture tells its state: the first tab has the _sel one although nothing
        // was tapped or set.
        EXPECT_EQ(picture->image()->name(), i == 0 ? "tab0_sel" : "tab" + std::to_string(i))
            << "before any choice the first tab shows selected";
    }
    // An index past the last tab gives null.
    EXPECT_FALSE(tabs->getItemView(3));
}

TEST_F(TabBarTest, SwitchingSwapsPicturesAndLabelStyles)
{
    auto tabs = makeTabs(3);
    auto titled = std::make_shared<ui::ViewController>();
    titled->setTitle("第一屏");
    auto inner = std::make_shared<ui::NavigationController>(titled);
    tabs->addViewController(inner, "tab0", "tab0_sel");
    // A controller already present would only get its old index back, so it has to be removed
    // before it can return with empty picture names, as the fourth tab.
    tabs->removeViewController(inner);
    tabs->addViewController(inner, "", "");
    // The samples lend their frame and colour to every tab's label. Their tops differ, 30 against
    // 28, so a label's frame alone shows which sample it follows.
    tabs->sampleLabel = std::make_shared<ui::Label>(ui::Rect(0, 30, 100, 14));
    tabs->sampleLabel->setTextColor(ui::Color::gray());
    tabs->sampleLabelSelected = std::make_shared<ui::Label>(ui::Rect(0, 28, 100, 16));
    tabs->sampleLabelSelected->setTextColor(ui::Color::whiteColor());
    window->setRootViewController(tabs);
    // The samples are plain members set after the tabs were added, so the refresh is what brings
    // them into the labels.
    tabs->refreshView();
    wait(0.1);
    ASSERT_EQ(tabs->labels().size(), 4u);
    EXPECT_EQ(tabs->labels()[3]->text(), "第一屏") << "a navigation controller's first screen";
    EXPECT_EQ(tabs->labels()[0]->frame(), ui::Rect(0, 28, 100, 16));
    EXPECT_EQ(tabs->labels()[1]->textColor(), ui::Color::gray());

    ui::Driver driver(window);
    driver.tap(*tabs->tabBar()->buttons()[2]);
    wait(0.1);
    EXPECT_EQ(tabs->selectedViewController(), screens[2]);
    // The last index is kept for the class and not for one controller; it follows a tap here and
    // setSelectedIndex at the end.
    EXPECT_EQ(QZTabBarController::lastSelectedIndex(), 2);
    EXPECT_EQ(tabs->getItemView(2)->image()->name(), "tab2_sel");
    EXPECT_EQ(tabs->getItemView(0)->image()->name(), "tab0");
    EXPECT_EQ(tabs->labels()[2]->textColor(), ui::Color::whiteColor());
    EXPECT_EQ(tabs->labels()[0]->textColor(), ui::Color::gray());
    // Both pictures that change, the one chosen and the one left, must carry the fade.
    EXPECT_TRUE(tabs->getItemView(2)->layer()->animationForKey("FadeAnimation"));
    EXPECT_TRUE(tabs->getItemView(0)->layer()->animationForKey("FadeAnimation"));
    EXPECT_FALSE(tabs->getItemView(3)->image()) << "no picture named";

    // Titles are drawn by the controller's own labels, so the platform item has to stay empty even
    // when a screen sets its title.
    screens[1]->tabBarItem().setTitle("标题");
    EXPECT_EQ(screens[1]->tabBarItem().title(), "") << "tab items' setters do nothing";
    tabs->setSelectedIndex(0);
    EXPECT_EQ(QZTabBarController::lastSelectedIndex(), 0);
}

// The done-when picture: a themed navigation bar with a back button and a
// text button, a segmented control on the screen and the themed tab bar.
TEST_F(TabBarTest, ThemedScreenAsPng)
{
    auto tabs = makeTabs(2);
    auto nav = QZNavigationBar::createControllerForMe();
    auto home = std::make_shared<ui::ViewController>();
    home->setTitle("云播");
    nav->setViewControllers({home}, false);
    // Added after two plain tabs, the navigation controller is the third, which is why index 2 is
    // selected below and the pictures of tab2 are used.
    tabs->addViewController(nav, "tab2", "tab2_sel");
    // The width of 341 is a third of the 1024 wide window, one tab slot, rounded down.
    tabs->sampleLabel = std::make_shared<ui::Label>(ui::Rect(0, 24, 341, 16));
    tabs->sampleLabel->setTextColor(ui::Color::white(0.8));
    tabs->sampleLabel->setFont(ui::Font::systemFont(12));
    window->setRootViewController(tabs);
    tabs->refreshView();
    tabs->setSelectedIndex(2);

    auto list = std::make_shared<ui::ViewController>();
    list->setTitle("离线列表");
    list->view()->setBackgroundColor(ui::Color::whiteColor());
    list->navigationItem().rightBarButtonItem =
        QZNavigationBar::createBarButtonForMe("编辑", std::nullopt, std::nullopt, std::nullopt, {});
    // The right item is set before the push and the left one comes from it, titled after the
    // screen below.
    nav->pushViewController(list, false);
    auto segments = std::make_shared<QZSegmentedControl>(ui::Rect(100, 40, 300, 36));
    segments->segmentWidth = 90;
    segments->segmentMargin = 6;
    // Fitted, the control shrinks from 300 to 3 * 90 + 2 * 6 = 282.
    segments->sizeToFitSegments = true;
    segments->setNumberOfSegments(3);
    auto normal = ui::Image::withColor(ui::Color::white(0.85), {20, 20});
    auto chosen = ui::Image::withColor(ui::Color::rgba(0.8, 0.1, 0.1), {20, 20});
    const char *titles[] = {"全部", "下载中", "已完成"};
    for (int i = 0; i < 3; i++)
        segments->setImage(normal, chosen, titles[i], i);
    segments->requestLayout();
    segments->setSelectedSegmentIndex(1);
    list->view()->addSubview(segments);
    // Lets the fades and layouts started above finish, so the pixels read below have their final
    // colours.
    wait(0.5);

    ui::ImagePtr shot = ui::Window::renderScreen();
    ASSERT_TRUE(shot);
    std::string path = ::testing::TempDir() + "qzui_themed_navigation.png";
    ASSERT_TRUE(write_whole_file(path, qzuitest::asText(shot->pngData())));

    const auto &bar = nav->navigationBar();
    // Converting to a null view gives window coordinates, the ones in which the rendered screen is
    // sampled.
    auto inWindow = [](const ui::ViewPtr &view) {
        return view->convertRectToView(view->bounds(), nullptr);
    };
    ui::Rect back = inWindow(list->navigationItem().leftBarButtonItem->customView);
    ui::Rect edit = inWindow(list->navigationItem().rightBarButtonItem->customView);
    ui::Rect barRect = inWindow(bar);
    // The point is 20 right of the back button and 3 below the bar's top, away from the title, so
    // it hits bare background.
    EXPECT_TRUE(
        qzuitest::SameColor(shot->pixelAt(int(back.maxX() + 20), int(barRect.minY() + 3)), kNaviBK))
        << "the bar's skin background";
    // Two pixels inside the button's edge the picture shows without the title text; the edit
    // button is sampled the same way from its right.
    EXPECT_TRUE(
        qzuitest::SameColor(shot->pixelAt(int(back.minX() + 2), int(back.midY())), kNaviBackBtn));
    EXPECT_TRUE(
        qzuitest::SameColor(shot->pixelAt(int(edit.maxX() - 2), int(edit.midY())), kNaviBtn));
    ui::Rect seg = segments->convertRectToView(segments->segmentAtIndex(1)->frame(), nullptr);
    EXPECT_TRUE(qzuitest::SameColor(shot->pixelAt(int(seg.minX() + 3), int(seg.minY() + 3)),
                                    ui::Color::rgba(0.8, 0.1, 0.1)));
    ui::Rect tabBar = inWindow(tabs->tabBar());
    EXPECT_EQ(tabBar.height(), 44);
    // The third slot starts at 1024 / 3 * 2, about 682.7, so the point is 20 inside it. At 6 below
    // the top it is above the label, which starts at 24.
    EXPECT_TRUE(
        qzuitest::SameColor(shot->pixelAt(int(tabBar.width() / 3 * 2 + 20), int(tabBar.minY() + 6)),
                            ui::Color::rgba(0.9, 0.8, 0.2)))
        << "the chosen tab's picture over its slot";
    EXPECT_EQ(bar->frame().height(), 44);
}

} // namespace
