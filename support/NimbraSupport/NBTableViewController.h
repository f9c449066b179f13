// The base of the list screens: a plain view controller driving a table the
// subclass supplies. It is the table's data source and delegate, puts the
// pull-down refresh header above the content and, when asked, the load-more
// footer below it (kept at the end of the content by watching the table's
// content size), forwards the table's scrolling to both, and can show a
// row's whole text in a bubble while the row is pressed. Subclasses choose
// through the use... hooks and hear the triggers through refreshTriggered
// and refreshFooterTriggered. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "EGORefreshTableView.h"
#include "fnd_run_loop.h"
#include "ui_gesture.h"
#include "ui_pop_tip_view.h"
#include "ui_table_view.h"
#include "ui_view_controller.h"

class NBTableViewController : public ui::ViewController,
                              public ui::TableViewDataSource,
                              public ui::TableViewDelegate,
                              public EGORefreshTableHeaderDelegate,
                              public EGORefreshTableFooterDelegate
{
  public:
    explicit NBTableViewController(std::string builderName = "");
    ~NBTableViewController() override;
    const char *className() const override { return "NBTableViewController"; }

    // Hooks, read once when the view loads.
    virtual bool useRefreshHeader() { return true; }
    virtual bool useRefreshFooter() { return false; }
    virtual bool useLongPressToShowFullName() { return false; }
    virtual void refreshTriggered() {}
    virtual void refreshFooterTriggered() {}

    // The table must be set before the view loads.
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    // A header refresh from code, as if the user had pulled just past the
    // trigger height.
    void forceRefresh();
    // The header (footer) back to idle 0.1 s later.
    void refreshCompleted();
    void refreshFooterCompleted();
    void reloadTableViewData();
    void setBRrefreshFooterEnable(bool enable);
    bool bRrefreshFooterEnable() const { return footer_enable_; }
    // The footer's top edge at the larger of content and bounds height.
    void resetFrameForFooterView();
    // Closes the full-name bubble and its cover.
    void dismissGesture();

    const std::shared_ptr<EGORefreshTableHeaderView> &refreshHeaderView() const { return header_; }
    const std::shared_ptr<EGORefreshTableFooterView> &refreshFooterView() const { return footer_; }
    std::shared_ptr<ui::TableView> tableView() const { return table_.lock(); }
    void setTableView(const std::shared_ptr<ui::TableView> &table) { table_ = table; }
    const std::shared_ptr<ui::PopTipView> &popTipView() const { return pop_; }
    const ui::ViewPtr &gestureView() const { return gesture_view_; }

    ui::Color popViewBackColor() const { return pop_back_color_; }
    void setPopViewBackColor(const ui::Color &color) { pop_back_color_ = color; }
    ui::Color popViewTextColor() const { return pop_text_color_; }
    void setPopViewTextColor(const ui::Color &color) { pop_text_color_ = color; }
    uint32_t uPopViewMaxlength() const { return pop_max_length_; }
    void setUPopViewMaxlength(uint32_t width) { pop_max_length_ = width; }

    // Table.
    int numberOfRowsInSection(ui::TableView &, int) override { return 0; }
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override
    {
        return nullptr;
    }
    void scrollViewDidScroll(ui::ScrollView &scrollView) override;
    void scrollViewDidEndDragging(ui::ScrollView &scrollView, bool willDecelerate) override;

    // Refresh views: the loading question is always no and the last update
    // is now.
    void egoRefreshTableHeaderDidTriggerRefresh(EGORefreshTableHeaderView &) override;
    bool egoRefreshTableHeaderDataSourceIsLoading(EGORefreshTableHeaderView &) override;
    std::optional<fnd::Date>
    egoRefreshTableHeaderDataSourceLastUpdated(EGORefreshTableHeaderView &) override;
    void egoRefreshTableFooterDidTriggerRefresh(EGORefreshTableFooterView &) override;
    bool egoRefreshTableFooterDataSourceIsLoading(EGORefreshTableFooterView &) override;
    std::optional<fnd::Date>
    egoRefreshTableFooterDataSourceLastUpdated(EGORefreshTableFooterView &) override;

    static constexpr double kCompletionDelay = 0.1;

  protected:
    // The long-press recogniser's action.
    void showFullName(ui::GestureRecognizer &press);

  private:
    std::shared_ptr<NBTableViewController> self();
    void addFooter(const ui::Rect &frame);
    void removeFooter();
    void deselectVisibleCells(ui::TableView &table);
    void installCover();

    std::shared_ptr<EGORefreshTableHeaderView> header_;
    std::shared_ptr<EGORefreshTableFooterView> footer_;
    std::weak_ptr<ui::TableView> table_;
    std::shared_ptr<ui::PopTipView> pop_;
    ui::ViewPtr gesture_view_;
    ui::TableViewCellPtr last_cell_;
    bool footer_enable_ = false;
    ui::Color pop_back_color_;
    ui::Color pop_text_color_;
    uint32_t pop_max_length_ = 0;
    // The table's content-size observation while a footer exists.
    std::optional<uint64_t> content_size_token_;
    std::shared_ptr<fnd::Timer> pending_header_done_;
    std::shared_ptr<fnd::Timer> pending_footer_done_;
};
