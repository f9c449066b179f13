// A tab bar controller whose tabs the framework draws: a picture per tab
// (unselected and selected, named by the caller) covering the tab's whole
// slot, and optionally a title styled after one of two sample labels.
// Switching tabs swaps pictures and styles and fades the touched pictures.
// QZTabBar is the themed bar under it. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_tab_bar_controller.h"

class QZTabBarController;

class QZTabBar : public ui::TabBar
{
  public:
    // The skin's imgTabBarBK, stretchable with fTabBarBKLeftCap and
    // fTabBarBKTopCap.
    explicit QZTabBar(const ui::Rect &frame = {});
    const char *className() const override { return "QZTabBar"; }
    const ui::ImagePtr &imgBK() const { return imgBK_; }
    // The skin's fTabBarDefHeight whatever is asked.
    ui::Size sizeThatFits(ui::Size size) const override;
    void draw(ui::GraphicsContext &context, const ui::Rect &rect) override;

    // The tab bar controller of the layout builder "QZTabBar": a
    // QZTabBarController whose bar is a QZTabBar.
    static std::shared_ptr<QZTabBarController> createControllerForMe();

  private:
    ui::ImagePtr imgBK_;
};

class QZTabBarController : public ui::TabBarController
{
  public:
    QZTabBarController();
    const char *className() const override { return "QZTabBarController"; }

    // Appends screen with its picture names (or renames a screen that is
    // already a tab); answers its index.
    int addViewController(const ui::ViewControllerPtr &screen, const std::string &imgUnselected,
                          const std::string &imgSelected);
    void removeViewController(const ui::ViewControllerPtr &screen);
    void setViewController(const ui::ViewControllerPtr &screen, const std::string &imgUnselected,
                           const std::string &imgSelected);
    // Gives the screens to the bar and lays a picture view (and, with a
    // sample label, a title) over each tab button.
    void refreshView();

    // Only for a tab's screen once the pictures exist.
    void setSelectedViewController(const ui::ViewControllerPtr &screen);
    void setSelectedIndex(size_t index) override;
    void applyStyleOnLabel(ui::Label &label, bool selected) const;
    // Null outside the tabs.
    std::shared_ptr<ui::ImageView> getItemView(int index) const;
    const std::vector<std::shared_ptr<ui::Label>> &labels() const { return marLabels_; }

    // Title styles (frame, text colour, font): unselected and selected.
    std::shared_ptr<ui::Label> sampleLabel;
    std::shared_ptr<ui::Label> sampleLabelSelected;

    void viewWillAppear(bool animated) override;

    // The last selected tab, shared by every tab bar controller.
    static int lastSelectedIndex();

  protected:
    void tabBarDidSelectItem(size_t index) override;

  private:
    int indexOf(const ui::ViewController *screen) const;
    void showTab(int index, bool selected);

    std::vector<ui::ViewControllerPtr> marCtrls_;
    std::vector<std::string> marUnselImages_;
    std::vector<std::string> marSelImages_;
    std::vector<std::shared_ptr<ui::ImageView>> marCustomViews_;
    std::vector<std::shared_ptr<ui::Label>> marLabels_;
};
