// The pull-to-refresh views of the list screens: a header above the first
// row that asks for a refresh when the list is pulled down past its trigger
// height and let go, and a footer below the last row that asks for the next
// page the same way upwards. They do not watch the table: the owner forwards
// its scroll and end-of-drag events and reports the end of loading. Each
// shows a status line, an optional last-updated line and an arrow that
// flips while a release would trigger. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fnd_value.h"
#include "ui_label.h"
#include "ui_layer.h"
#include "ui_scroll_view.h"
#include "ui_view.h"

class EGORefreshTableHeaderView;
class EGORefreshTableFooterView;

class EGORefreshTableHeaderDelegate
{
  public:
    virtual ~EGORefreshTableHeaderDelegate() = default;
    virtual void egoRefreshTableHeaderDidTriggerRefresh(EGORefreshTableHeaderView &) = 0;
    virtual bool egoRefreshTableHeaderDataSourceIsLoading(EGORefreshTableHeaderView &) = 0;
    // Nothing: the delegate does not answer (the line is emptied).
    virtual std::optional<fnd::Date>
    egoRefreshTableHeaderDataSourceLastUpdated(EGORefreshTableHeaderView &)
    {
        return std::nullopt;
    }
};

class EGORefreshTableFooterDelegate
{
  public:
    virtual ~EGORefreshTableFooterDelegate() = default;
    virtual void egoRefreshTableFooterDidTriggerRefresh(EGORefreshTableFooterView &) = 0;
    virtual bool egoRefreshTableFooterDataSourceIsLoading(EGORefreshTableFooterView &) = 0;
    virtual std::optional<fnd::Date>
    egoRefreshTableFooterDataSourceLastUpdated(EGORefreshTableFooterView &)
    {
        return std::nullopt;
    }
};

// The states the views go through.
enum EGOPullRefreshState : int {
    EGOOPullRefreshPulling = 0, // a release now triggers
    EGOOPullRefreshNormal = 1,
    EGOOPullRefreshLoading = 2,
};

// The user-defaults key holding the last-updated line shown last.
inline constexpr const char *kEGOLastRefreshKey = "EGORefreshTableView_LastRefresh";

// "yyyy-MM-dd a hh:mm" in the device's time zone, "上午" before noon and
// "下午" from noon on.
std::string egoFormatLastUpdated(const fnd::Date &date);

// What the header and the footer share: labels, arrow, tips, states and
// the loading inset; the edge they sit on is the subclass's.
class EGORefreshTableView : public ui::View
{
  public:
    int state() const { return state_; }
    virtual void setState(int state);

    void egoRefreshScrollViewDidScroll(ui::ScrollView &scrollView);
    void egoRefreshScrollViewDidEndDragging(ui::ScrollView &scrollView);
    // The inset back to zero in 0.3 s, then idle.
    void egoRefreshScrollViewDataSourceDidFinishedLoading(ui::ScrollView &scrollView);
    void refreshLastUpdatedDate();
    // A load from code, without a drag.
    virtual void customTriggerLoading(ui::ScrollView &scrollView) = 0;

    bool dateEnabled() const { return date_enabled_; }
    void setDateEnabled(bool enabled);
    ui::Color textColor() const { return text_color_; }
    void setTextColor(const ui::Color &color);
    const ui::ImagePtr &imgArrow() const { return img_arrow_; }
    void setImgArrow(ui::ImagePtr image);
    const std::string &strTipBeforeRefresh() const { return tip_before_; }
    void setStrTipBeforeRefresh(const std::string &tip);
    const std::string &strTipCanRefresh() const { return tip_can_; }
    void setStrTipCanRefresh(const std::string &tip) { tip_can_ = tip; }
    const std::string &strTipRefreshing() const { return tip_refreshing_; }
    void setStrTipRefreshing(const std::string &tip) { tip_refreshing_ = tip; }
    const std::string &strTipUpdateHead() const { return tip_update_head_; }
    void setStrTipUpdateHead(const std::string &tip) { tip_update_head_ = tip; }
    double fTriggerHeight() const { return trigger_height_; }
    void setFTriggerHeight(double height) { trigger_height_ = height; }

    const ui::LabelPtr &lastUpdatedLabel() const { return last_updated_label_; }
    const ui::LabelPtr &statusLabel() const { return status_label_; }
    const ui::LayerPtr &arrowLayer() const { return arrow_; }

    // An image of that size, a vertical gradient between grey (192/255)
    // and white: grey on top for the header, white on top for the footer.
    ui::ImagePtr createBackgroundImage(ui::Size size) const;

    static constexpr double kDefaultTriggerHeight = 65;
    static constexpr double kFlipDuration = 0.18;
    static constexpr double kInsetDuration = 0.3;
    static constexpr double kTriggerInsetDuration = 0.2;

  protected:
    // isHeader: the tips and arrow defaults of the header, else the
    // footer's; the subclass lays the parts out afterwards.
    EGORefreshTableView(const ui::Rect &frame, bool isHeader);

    // The delegate's answers; a missing delegate is not loading.
    virtual bool delegateIsLoading() = 0;
    virtual void delegateDidTrigger() = 0;
    virtual std::optional<fnd::Date> delegateLastUpdated() = 0;
    // Scroll rules of the edge.
    virtual void scrollWhileLoading(ui::ScrollView &scrollView, double y) = 0;
    virtual bool leavesPulling(ui::ScrollView &scrollView, double y) = 0;
    virtual bool entersPulling(ui::ScrollView &scrollView, double y) = 0;
    virtual bool insetShown(const ui::EdgeInsets &inset) const = 0;
    virtual bool triggers(ui::ScrollView &scrollView, double y) = 0;
    virtual ui::EdgeInsets loadingInset() const = 0;
    // The status line's place for the date line on or off.
    virtual double statusTop(bool dateOn) const = 0;

    void flipArrow(bool pointBack);

    bool header_;
    int state_ = EGOOPullRefreshNormal;
    ui::LabelPtr last_updated_label_;
    ui::LabelPtr status_label_;
    ui::LayerPtr arrow_;
    bool date_enabled_ = true;
    ui::ImagePtr img_arrow_;
    std::string tip_before_;
    std::string tip_can_;
    std::string tip_refreshing_;
    std::string tip_update_head_;
    ui::Color text_color_ = ui::Color::white(1.0 / 3);
    double trigger_height_ = kDefaultTriggerHeight;
};

class EGORefreshTableHeaderView : public EGORefreshTableView
{
  public:
    explicit EGORefreshTableHeaderView(const ui::Rect &frame);
    const char *className() const override { return "EGORefreshTableHeaderView"; }

    void setDelegate(std::weak_ptr<EGORefreshTableHeaderDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<EGORefreshTableHeaderDelegate> delegate() const { return delegate_.lock(); }

    void setState(int state) override;
    void customTriggerLoading(ui::ScrollView &scrollView) override;

    // Hidden when made: a screen that wants the cloud-space line unhides it.
    const ui::LabelPtr &spaceSizeLabel() const { return space_size_label_; }
    const std::string &strCurrentSpaceSize() const { return space_size_; }
    void setStrCurrentSpaceSize(const std::string &text) { space_size_ = text; }

    // A header over the controller's table, the controller its delegate,
    // with its last-updated line filled in.
    template <typename Controller>
    static std::shared_ptr<EGORefreshTableHeaderView>
    createForTableViewCtrl(const std::shared_ptr<Controller> &controller)
    {
        auto table = controller->tableView();
        auto header = std::make_shared<EGORefreshTableHeaderView>(ui::Rect(
            0, -table->bounds().height(), table->frame().width(), table->bounds().height()));
        header->setDelegate(controller);
        table->addSubview(header);
        header->refreshLastUpdatedDate();
        return header;
    }

  protected:
    bool delegateIsLoading() override;
    void delegateDidTrigger() override;
    std::optional<fnd::Date> delegateLastUpdated() override;
    void scrollWhileLoading(ui::ScrollView &scrollView, double y) override;
    bool leavesPulling(ui::ScrollView &scrollView, double y) override;
    bool entersPulling(ui::ScrollView &scrollView, double y) override;
    bool insetShown(const ui::EdgeInsets &inset) const override { return inset.top != 0; }
    bool triggers(ui::ScrollView &scrollView, double y) override;
    ui::EdgeInsets loadingInset() const override;
    double statusTop(bool dateOn) const override;

  private:
    std::weak_ptr<EGORefreshTableHeaderDelegate> delegate_;
    ui::LabelPtr space_size_label_;
    std::string space_size_ = "没有取到空间大小";
};

class EGORefreshTableFooterView : public EGORefreshTableView
{
  public:
    explicit EGORefreshTableFooterView(const ui::Rect &frame);
    const char *className() const override { return "EGORefreshTableFooterView"; }

    void setDelegate(std::weak_ptr<EGORefreshTableFooterDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<EGORefreshTableFooterDelegate> delegate() const { return delegate_.lock(); }

    void customTriggerLoading(ui::ScrollView &scrollView) override;

    // The content offset past which a release triggers, measured from
    // where the footer sits: the larger of the content and the bounds
    // height, so that a list shorter than its table still needs a full
    // pull (a plain content-based offset goes negative there, and any drag
    // would arm the footer).
    double pullingOffset(const ui::ScrollView &scrollView) const;

  protected:
    bool delegateIsLoading() override;
    void delegateDidTrigger() override;
    std::optional<fnd::Date> delegateLastUpdated() override;
    void scrollWhileLoading(ui::ScrollView &scrollView, double y) override;
    bool leavesPulling(ui::ScrollView &scrollView, double y) override;
    bool entersPulling(ui::ScrollView &scrollView, double y) override;
    bool insetShown(const ui::EdgeInsets &inset) const override { return inset.bottom != 0; }
    bool triggers(ui::ScrollView &scrollView, double y) override;
    ui::EdgeInsets loadingInset() const override;
    double statusTop(bool dateOn) const override;

  private:
    std::weak_ptr<EGORefreshTableFooterDelegate> delegate_;
};
