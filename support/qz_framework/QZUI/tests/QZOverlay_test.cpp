// The overlay's masks around a hole, the search bar's icon and extended
// clear button, and the label group and label bar.
#include <gtest/gtest.h>

#include "QZLabelBar.h"
#include "QZOverlayViewController.h"
#include "QZSearchBar.h"
#include "qzui_test_support.h"
#include "ui_driver.h"

namespace
{

using qzuitest::WidgetTest;

// Counts the taps that the masks report; touches in the hole must leave the count alone.
class Listener : public QZOverlayViewControllerDelegate
{
  public:
    void onOverlayViewTapped(QZOverlayViewController &) override { taps++; }
    int taps = 0;
};

TEST_F(WidgetTest, OverlayMasksSurroundTheHole)
{
    auto overlay = QZOverlayViewController::createObjForMe();
    auto listener = std::make_shared<Listener>();
    overlay->delegate = listener;
    overlay->showInWindowRect({0, 0, 1024, 768}, {100, 50, 200, 40}, true);
    // The hole ends at 100 + 200 = 300 and 50 + 40 = 90, so the right mask is 1024 - 300 = 724
    // wide. The bottom one keeps the full height of 768 and reaches 90 below the window.
    const std::pair<ui::ViewPtr, ui::Rect> masks[] = {
        {overlay->topView, {0, 0, 1024, 50}},
        {overlay->leftView, {0, 50, 100, 40}},
        {overlay->rightView, {300, 50, 724, 40}},
        {overlay->bottomView, {0, 90, 1024, 768}},
    };
    for (const auto &[mask, frame] : masks) {
        ASSERT_TRUE(mask);
        EXPECT_EQ(mask->frame(), frame);
        EXPECT_EQ(mask->superview(), window) << "on the framework's window";
        EXPECT_DOUBLE_EQ(mask->alpha(), 0.5);
    }
    EXPECT_EQ(window->subviews().back(), overlay->bottomView) << "left, top, right, bottom";

    ui::Driver driver(window);
    // This point is inside the hole, 100 to 300 across and 50 to 90 down; the next one, at 20, is
    // on the left mask.
    driver.tap({150, 70});
    EXPECT_EQ(listener->taps, 0) << "the hole lets touches through";
    driver.tap({20, 70});
    EXPECT_EQ(listener->taps, 1);
    EXPECT_EQ(overlay->leftView->superview(), window) << "without a responder it stays";

    auto field = std::make_shared<ui::TextField>(ui::Rect(100, 50, 200, 40));
    window->addSubview(field);
    field->becomeFirstResponder();
    // With a responder set, one tap on a mask does three things: it is reported, takes the focus
    // from the field and hides the overlay. The point 500, 400 is on the bottom mask.
    overlay->responder = field;
    driver.tap({500, 400});
    EXPECT_EQ(listener->taps, 2);
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(overlay->bottomView->superview()) << "a responder's overlay hides";

    // The hole is relative to the first rectangle, so its top is 20 - 5 = 15. The top mask would
    // be -5 high and the left one -10 wide; both are held at 0.
    overlay->showInWindowRect({0, 20, 1024, 748}, {-10, -5, 200, 40}, false);
    EXPECT_EQ(overlay->topView->frame(), ui::Rect(0, 20, 1024, 0)) << "moved by R, never negative";
    EXPECT_EQ(overlay->leftView->frame(), ui::Rect(0, 15, 0, 40));
    // The fade ends with the masks off the window and their alpha put back to 0.5; left at the
    // faded value, they would be invisible when shown again.
    overlay->hide(true);
    wait(0.4);
    EXPECT_FALSE(overlay->topView->superview());
    EXPECT_DOUBLE_EQ(overlay->topView->alpha(), 0.5) << "ready for the next showing";
}

TEST_F(WidgetTest, SearchBarIconAndExtendedClearButton)
{
    putPng("search_icon", ui::Image::withColor(ui::Color::black(), {30, 26}));
    // The configuration is shared by the whole process, so a full copy is kept and written back at
    // the end for the tests that follow.
    QZFrameworkConfig saved = QZFramework::getConfig();
    QZFramework::getConfig().imgSearchIcon = "search_icon";
    auto bar = std::make_shared<QZSearchBar>(ui::Rect(0, 0, 300, 44));
    window->addSubview(bar);
    ASSERT_TRUE(bar->InitQZSearchBar());
    // The icon is shown at half the picture's size: 30 by 26 becomes 15 by 13.
    EXPECT_EQ(bar->myTF()->leftView()->frame().size, ui::Size(15, 13));
    EXPECT_FALSE(bar->extendedClearButton());

    ui::Driver driver(window);
    // The extended button does not exist until editing starts, and the tap on the field starts it.
    driver.tap(*bar->myTF());
    ASSERT_TRUE(bar->extendedClearButton());
    // The button is a square as high as the field, at its right end: in a field 280 by 30 it would
    // start at 250.
    const ui::Rect field = bar->myTF()->frame();
    EXPECT_EQ(bar->extendedClearButton()->frame(),
              ui::Rect(field.width() - field.height(), 0, field.height(), field.height()));
    driver.type("电影");
    EXPECT_EQ(bar->text(), "电影");
    // Giving up the focus but keeping the text sets up the first of two meanings of the same
    // button: idle, it starts editing; while editing, it clears.
    bar->myTF()->resignFirstResponder();
    driver.tap(*bar->extendedClearButton());
    EXPECT_TRUE(bar->myTF()->isEditing()) << "not editing: editing starts";
    EXPECT_EQ(bar->text(), "电影") << "and nothing is cleared";
    driver.tap(*bar->extendedClearButton());
    EXPECT_EQ(bar->text(), "") << "while editing: the text goes";
    QZFramework::getConfig() = saved;
}

TEST_F(WidgetTest, LabelGroupAndLabelBarLineUp)
{
    // The group starts with no width and grows with each label, while its height of 20 is given to
    // the labels.
    auto group = std::make_shared<QZLabelGroup>(ui::Rect(0, 0, 0, 20));
    auto first = group->addText("片名", ui::Font::systemFont(14), ui::Color::black());
    auto second = std::make_shared<ui::Label>();
    second->setText("一个很长很长的副标题");
    group->addLabel(second, 60);
    const double w1 = ui::measureText("片名", ui::Font::systemFont(14)).width;
    EXPECT_EQ(first->frame(), ui::Rect(0, 0, w1, 20));
    // The width is read back and not predicted, because this label has no font set here and may be
    // cut at 60; the checks need only the limit and the flush placing.
    const double w2 = second->frame().width();
    EXPECT_LE(w2, 60) << "no wider than its limit";
    EXPECT_EQ(second->frame(), ui::Rect(w1, 0, w2, 20));
    EXPECT_EQ(group->frame().width(), w1 + w2);

    QZFrameworkConfig saved = QZFramework::getConfig();
    putPng("tag_bk", ui::Image::withColor(ui::Color::gray(), {20, 20}));
    QZFramework::getConfig().imgLabelBtnBK = "tag_bk";
    // A changed copy is set as a whole, so the saved configuration keeps its old values for the
    // restore.
    _tagSQZValueConfig vc = saved.QZVC();
    vc.fLabelBtnHeight = 22;
    vc.sLabelBtnInsets = {4, 12, 4, 12};
    QZFramework::getConfig().setQZVC(vc);
    auto bar = std::make_shared<QZLabelBar>(ui::Rect(0, 0, 300, 22));
    // The expected width adds 12 once to the text measured at 12 points: a text of 24 gives a tag
    // of 36.
    const double w0 = ui::measureText("动作", ui::Font::systemFont(12)).width + 12;
    bar->addLabel("动作");
    EXPECT_EQ(bar->labelArray()[0]->frame(), ui::Rect(0, 0, w0, 22));
    EXPECT_FALSE(bar->labelArray()[0]->isEnabled()) << "tags take no touches";
    EXPECT_EQ(bar->labelArray()[0]->currentBackgroundImage()->size(), ui::Size(w0, 22));
    bar->addLabel("喜剧");
    // Frames set by hand show that a new tag is placed by the present frames of the others: 40 + 4
    // + 60 + 4 = 108.
    bar->labelArray()[0]->setFrame({0, 0, 40, 22});
    bar->labelArray()[1]->setFrame({44, 0, 60, 22});
    bar->addLabel("科幻");
    ASSERT_EQ(bar->labelArray().size(), 3u);
    EXPECT_EQ(bar->labelArray()[2]->frame().origin.x, 108) << "after tags 40 and 60 wide";
    const ui::Rect last = bar->labelArray()[2]->frame();
    EXPECT_EQ(bar->contentSize(), ui::Size(last.maxX(), 22));
    // The tags must leave both the array and the view, or old ones would stay visible under new
    // ones.
    bar->clearLabels();
    EXPECT_TRUE(bar->labelArray().empty());
    EXPECT_TRUE(bar->subviews().empty());
    QZFramework::getConfig() = saved;
}

} // namespace
