// Scroll views with pull-to-refresh built in, for screens that bring their
// own header and footer views: a grid and a table. The owner switches each
// part on, hears of every state change (0 idle, 1 ready to release, 2
// refreshing), does the loading itself and ends it by switching the
// refreshing flag off. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QZGridView.h"
#include "QZRefreshParts.h"

// Declared ahead because the delegate interfaces take references to the views, while the views in
// turn hold or look up those delegates.
class QZRefreshGridView;
class QZRefreshTableView;

// A grid delegate that also hears of the refresh states.
class QZRefreshGridViewDelegate : public QZGridViewDelegate
{
  public:
    // Both methods are pure, so a grid owner that wants one must implement the other too, unlike a
    // table owner. The grid has no separate setter for this interface; it finds it by casting its
    // grid delegate.
    virtual void gridViewRefreshStateDidChangedOnHeader(QZRefreshGridView &, int state) = 0;
    virtual void gridViewRefreshStateDidChangedOnFooter(QZRefreshGridView &, int state) = 0;
};

// All refresh settings and states live in parts_, and the accessors pass straight through to it. A
// subclass that overrides reloadData, layoutSubviews or the scroll callbacks has to call these
// versions, or the parts are no longer placed or no longer follow the finger.
class QZRefreshGridView : public QZGridView
{
  public:
    explicit QZRefreshGridView(const ui::Rect &frame = {});
    const char *className() const override { return "QZRefreshGridView"; }

    // Placed at the next reload or layout.
    const ui::ViewPtr &refreshHeader() const { return parts_.header(); }
    // Hands the view over without a relayout, unlike the table's setter. Call relayoutRefreshParts
    // to have it placed before the next reload or layout.
    void setRefreshHeader(ui::ViewPtr view) { parts_.setHeader(std::move(view)); }
    const ui::ViewPtr &refreshFooter() const { return parts_.footer(); }
    void setRefreshFooter(ui::ViewPtr view) { parts_.setFooter(std::move(view)); }
    bool refreshHeaderEnabled() const { return parts_.headerEnabled; }
    // Writes the flag and nothing more: no relayout and no state callback come from this call.
    void setRefreshHeaderEnabled(bool on) { parts_.headerEnabled = on; }
    bool refreshFooterEnabled() const { return parts_.footerEnabled; }
    void setRefreshFooterEnabled(bool on) { parts_.footerEnabled = on; }
    bool frozenWhenRefreshing() const { return parts_.frozenWhenRefreshing; }
    void setFrozenWhenRefreshing(bool on) { parts_.frozenWhenRefreshing = on; }
    bool refreshOnHeader() const { return parts_.refreshOnHeader(); }
    // The owner passes false once its loading is done. Unlike the enabled flags, this is a call
    // into parts_ and not a plain field write.
    void setRefreshOnHeader(bool on) { parts_.setRefreshOnHeader(on); }
    bool refreshOnFooter() const { return parts_.refreshOnFooter(); }
    void setRefreshOnFooter(bool on) { parts_.setRefreshOnFooter(on); }
    // The same numbers the delegate callbacks deliver, for owners that would rather ask than keep
    // track.
    int headerState() const { return parts_.headerState(); }
    int footerState() const { return parts_.footerState(); }

    // For changes that bring neither a reload nor a layout pass.
    void relayoutRefreshParts() { parts_.relayout(); }
    void reloadData() override;
    // Frame changes come through layout.
    void layoutSubviews() override;
    void scrollViewDidScroll(ui::ScrollView &scrollView) override;
    void scrollViewDidEndDragging(ui::ScrollView &scrollView, bool willDecelerate) override;

  private:
    // Constructed with a reference to this view and a callback that captures it, so it belongs to
    // this one object. As a member it is built after the grid base and destroyed before it.
    QZRefreshParts parts_;
};

// Every method optional; the table callbacks are forwarded with the view
// as the table, and the defaults below are what the table gets otherwise.
class QZRefreshTableViewDelegate
{
  public:
    virtual ~QZRefreshTableViewDelegate() = default;
    virtual void tableViewRefreshStateDidChangedOnHeader(QZRefreshTableView &, int) {}
    virtual void tableViewRefreshStateDidChangedOnFooter(QZRefreshTableView &, int) {}
    virtual void scrollViewDidScroll(QZRefreshTableView &) {}
    virtual void scrollViewDidEndDragging(QZRefreshTableView &, bool) {}
    virtual void scrollViewDidEndDecelerating(QZRefreshTableView &) {}
    // The default returns the path it was asked about, which lets the selection go ahead. An owner
    // returns an empty optional to refuse it, or another path to redirect it.
    virtual std::optional<ui::IndexPath> willSelectRowAtIndexPath(QZRefreshTableView &,
                                                                  const ui::IndexPath &path)
    {
        return path;
    }
    virtual std::optional<ui::IndexPath> willDeselectRowAtIndexPath(QZRefreshTableView &,
                                                                    const ui::IndexPath &path)
    {
        return path;
    }
    virtual void didSelectRowAtIndexPath(QZRefreshTableView &, const ui::IndexPath &) {}
    virtual void didDeselectRowAtIndexPath(QZRefreshTableView &, const ui::IndexPath &) {}
    // Used for every row unless overridden, so an owner with rows of another height must answer
    // this.
    virtual double heightForRowAtIndexPath(QZRefreshTableView &, const ui::IndexPath &)
    {
        return 44;
    }
    // Goes together with heightForHeaderInSection: an owner that supplies a header view must also
    // override the height, because the default of 0 leaves the view no room.
    virtual ui::ViewPtr viewForHeaderInSection(QZRefreshTableView &, int) { return nullptr; }
    virtual double heightForHeaderInSection(QZRefreshTableView &, int) { return 0; }
    // Rows offer no editing by default. An owner that allows deletion overrides this and normally
    // the button title below as well.
    virtual ui::TableViewCellEditingStyle editingStyleForRowAtIndexPath(QZRefreshTableView &,
                                                                        const ui::IndexPath &)
    {
        return ui::TableViewCellEditingStyle::None;
    }
    virtual std::string titleForDeleteConfirmationButtonForRowAtIndexPath(QZRefreshTableView &,
                                                                          const ui::IndexPath &)
    {
        return "";
    }
};

// Is a table and that table's delegate at once: kit callbacks arrive here, scrolling first reaches
// parts_, and then the owner is asked or told. Owners therefore register with setRefreshDelegate;
// a delegate set through the table's own setter lasts only until the next reload or layout.
class QZRefreshTableView : public ui::TableView, public ui::TableViewDelegate
{
  public:
    // Create it under a shared pointer, since wireSelf later needs one to make the view its own
    // delegate.
    explicit QZRefreshTableView(const ui::Rect &frame = {},
                                ui::TableViewStyle style = ui::TableViewStyle::Plain);
    const char *className() const override { return "QZRefreshTableView"; }

    // The owner's delegate; the table's own delegate stays the view.
    std::shared_ptr<QZRefreshTableViewDelegate> refreshDelegate() const { return delegate_.lock(); }
    // The new owner is used from the next callback on. Nothing is reloaded here, so call
    // reloadData if it gives other row heights or headers.
    void setRefreshDelegate(std::weak_ptr<QZRefreshTableViewDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }

    // Placed at once.
    const ui::ViewPtr &refreshHeader() const { return parts_.header(); }
    void setRefreshHeader(ui::ViewPtr view);
    const ui::ViewPtr &refreshFooter() const { return parts_.footer(); }
    void setRefreshFooter(ui::ViewPtr view);
    bool refreshHeaderEnabled() const { return parts_.headerEnabled; }
    // Only the flag changes; the relayout that setRefreshHeader performs does not happen here.
    void setRefreshHeaderEnabled(bool on) { parts_.headerEnabled = on; }
    bool refreshFooterEnabled() const { return parts_.footerEnabled; }
    void setRefreshFooterEnabled(bool on) { parts_.footerEnabled = on; }
    bool frozenWhenRefreshing() const { return parts_.frozenWhenRefreshing; }
    void setFrozenWhenRefreshing(bool on) { parts_.frozenWhenRefreshing = on; }
    bool refreshOnHeader() const { return parts_.refreshOnHeader(); }
    // As in the grid, the owner passes false to end a refresh it was told about.
    void setRefreshOnHeader(bool on) { parts_.setRefreshOnHeader(on); }
    bool refreshOnFooter() const { return parts_.refreshOnFooter(); }
    void setRefreshOnFooter(bool on) { parts_.setRefreshOnFooter(on); }
    int headerState() const { return parts_.headerState(); }
    int footerState() const { return parts_.footerState(); }

    void relayoutRefreshParts() { parts_.relayout(); }
    // The view becomes the table's delegate again, then the base reload.
    void reloadData() override;
    // Also restores the delegate wiring, so a table laid out before its first reload already
    // forwards to its owner.
    void layoutSubviews() override;

    // The argument is ignored because the sender is this view. The refresh parts are served before
    // the owner.
    void scrollViewDidScroll(ui::ScrollView &) override;
    void scrollViewDidEndDragging(ui::ScrollView &, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView &) override;
    std::optional<ui::IndexPath> willSelectRowAtIndexPath(ui::TableView &,
                                                          const ui::IndexPath &path) override;
    std::optional<ui::IndexPath> willDeselectRowAtIndexPath(ui::TableView &,
                                                            const ui::IndexPath &path) override;
    void didSelectRowAtIndexPath(ui::TableView &, const ui::IndexPath &path) override;
    void didDeselectRowAtIndexPath(ui::TableView &, const ui::IndexPath &path) override;
    double heightForRowAtIndexPath(ui::TableView &, const ui::IndexPath &path) override;
    ui::ViewPtr viewForHeaderInSection(ui::TableView &, int section) override;
    double heightForHeaderInSection(ui::TableView &, int section) override;
    ui::TableViewCellEditingStyle editingStyleForRowAtIndexPath(ui::TableView &,
                                                                const ui::IndexPath &path) override;
    std::string titleForDeleteConfirmationButtonForRowAtIndexPath(ui::TableView &,
                                                                  const ui::IndexPath &) override;

  private:
    // Makes the view its own table delegate if it is not already; repeated calls change nothing.
    void wireSelf();
    // The owner's delegate, or the defaults.
    QZRefreshTableViewDelegate &owner();

    QZRefreshParts parts_;
    // Weak because an owner usually holds the table, and a strong pointer back would keep both
    // alive. Once the owner is gone, the callbacks get the default answers.
    std::weak_ptr<QZRefreshTableViewDelegate> delegate_;
};
