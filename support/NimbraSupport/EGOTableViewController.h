// A small table view controller hosting both refresh views: each is
// switched on and off on its own, triggers set the refreshing flag (which
// is also the loading answer) and notifyRefreshFinished clears it. While
// refreshing, the table's scrolling is not passed to the views. Main thread
// only.
#pragma once

#include <memory>

#include "EGORefreshTableView.h"
#include "ui_table_view_controller.h"

class EGOTableViewController : public ui::TableViewController,
                               public EGORefreshTableHeaderDelegate,
                               public EGORefreshTableFooterDelegate
{
  public:
    explicit EGOTableViewController(ui::TableViewStyle style = ui::TableViewStyle::Plain,
                                    std::string builderName = "")
        : ui::TableViewController(style, std::move(builderName))
    {
    }
    ~EGOTableViewController() override;
    const char *className() const override { return "EGOTableViewController"; }

    void setRefreshHeaderEnabled(bool enabled);
    void setRefreshFooterEnabled(bool enabled);
    bool refreshHeaderEnabled() const { return header_ != nullptr; }
    bool refreshFooterEnabled() const { return footer_ != nullptr; }
    bool isRefreshing() const { return refreshing_; }
    void notifyRefreshFinished();
    // Reloads the table and moves an enabled footer to the content's end.
    void reloadTableView();

    const std::shared_ptr<EGORefreshTableHeaderView> &updateHeaderView() const { return header_; }
    const std::shared_ptr<EGORefreshTableFooterView> &updateFooterView() const { return footer_; }

    void scrollViewDidScroll(ui::ScrollView &scrollView) override;
    void scrollViewDidEndDragging(ui::ScrollView &scrollView, bool willDecelerate) override;

    void egoRefreshTableHeaderDidTriggerRefresh(EGORefreshTableHeaderView &) override;
    bool egoRefreshTableHeaderDataSourceIsLoading(EGORefreshTableHeaderView &) override;
    std::optional<fnd::Date>
    egoRefreshTableHeaderDataSourceLastUpdated(EGORefreshTableHeaderView &) override;
    void egoRefreshTableFooterDidTriggerRefresh(EGORefreshTableFooterView &) override;
    bool egoRefreshTableFooterDataSourceIsLoading(EGORefreshTableFooterView &) override;
    std::optional<fnd::Date>
    egoRefreshTableFooterDataSourceLastUpdated(EGORefreshTableFooterView &) override;

  private:
    std::shared_ptr<EGOTableViewController> self();

    bool refreshing_ = false;
    std::shared_ptr<EGORefreshTableHeaderView> header_;
    std::shared_ptr<EGORefreshTableFooterView> footer_;
};
