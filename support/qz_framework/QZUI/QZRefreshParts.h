// The pull-to-refresh machinery the framework's refresh grid and refresh
// table share: the owner's header and footer views (tags 777 and 778) laid
// out above and below the content, their states (0 idle, 1 ready to
// release, 2 refreshing) driven by scrolling and the end of drags, the
// refreshing flags with their inset animations and the optional freeze. The
// views themselves draw nothing of this; the owner hears of every state
// change. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "ui_scroll_view.h"

enum QZRefreshState : int {
    QZRefreshStateIdle = 0,
    QZRefreshStateReady = 1,
    QZRefreshStateRefreshing = 2,
};

class QZRefreshParts
{
  public:
    struct Options {
        // Re-adds the header under its tag at every relayout (else only when
        // the tagged view is not the header already).
        bool readdAlways = true;
        // Reports a new state before the inset animation starts (else after).
        bool reportBeforeAnimation = true;
        // Switching a footer refresh off animates the inset (else at once).
        bool animateFooterOff = false;
        // Raises a short content to the view's height.
        bool raiseContentHeight = false;
    };
    using Report = std::function<void(bool onHeader, int state)>;

    QZRefreshParts(ui::ScrollView &owner, const Options &options, Report report)
        : owner_(owner), options_(options), report_(std::move(report))
    {
    }

    const ui::ViewPtr &header() const { return header_; }
    void setHeader(ui::ViewPtr view) { header_ = std::move(view); }
    const ui::ViewPtr &footer() const { return footer_; }
    void setFooter(ui::ViewPtr view) { footer_ = std::move(view); }
    int headerState() const { return header_state_; }
    int footerState() const { return footer_state_; }
    bool headerEnabled = false;
    bool footerEnabled = false;
    bool frozenWhenRefreshing = false;
    bool refreshOnHeader() const { return on_header_; }
    bool refreshOnFooter() const { return on_footer_; }
    void setRefreshOnHeader(bool on);
    void setRefreshOnFooter(bool on);

    void relayout();
    void didScroll();
    void didEndDragging();

    static constexpr int kHeaderTag = 777;
    static constexpr int kFooterTag = 778;
    static constexpr double kInsetDuration = 0.3;

  private:
    void place(const ui::ViewPtr &view, int tag, double y);
    // max(content height − H, 0) + footer height.
    double footerThreshold() const;
    void setRefreshing(bool onHeader, bool on);

    ui::ScrollView &owner_;
    Options options_;
    Report report_;
    ui::ViewPtr header_;
    ui::ViewPtr footer_;
    int header_state_ = QZRefreshStateIdle;
    int footer_state_ = QZRefreshStateIdle;
    bool on_header_ = false;
    bool on_footer_ = false;
};
