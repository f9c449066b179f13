// A horizontally scrolling list of equally wide cells that places only the
// cells in sight and offers the cells that left it back to the data source
// for reuse; a pager on it (one page per own width, optionally circular,
// optionally turning by itself on the application clock); and a row of page
// dots. Main thread only.
#pragma once

#include <climits>
#include <memory>
#include <vector>

#include "fnd_run_loop.h"
#include "ui_scroll_view.h"

class QZHorizTableView;

// Integers in lists: the horizontal table keeps its visible indexes so.
namespace QZIntList
{
inline constexpr int kNotFound = INT_MAX;
// The position of the first equal number, or kNotFound.
int indexOfInt(const std::vector<int> &list, int value);
inline bool containsInt(const std::vector<int> &list, int value)
{
    return indexOfInt(list, value) != kNotFound;
}
// Removes every equal number.
void removeInt(std::vector<int> &list, int value);
} // namespace QZIntList

class QZHorizTableViewDataSource
{
  public:
    virtual ~QZHorizTableViewDataSource() = default;
    virtual int numberOfCellsInTableView(QZHorizTableView &table) = 0;
    virtual float cellWidthInTableView(QZHorizTableView &table) = 0;
    // The cell view for index; reused is a view that left sight, or null.
    virtual ui::ViewPtr tableViewCellForIndex(QZHorizTableView &table, int index,
                                              const ui::ViewPtr &reused) = 0;
};

// Every call optional.
class QZHorizTableViewDelegate
{
  public:
    virtual ~QZHorizTableViewDelegate() = default;
    virtual void tableViewDidScroll(QZHorizTableView &) {}
    virtual void tableViewDidEndDecelerating(QZHorizTableView &) {}
    virtual void tableViewDidEndDragging(QZHorizTableView &, bool /*willDecelerate*/) {}
    virtual void tableViewDidSelectCellAtIndex(QZHorizTableView &, int /*index*/) {}
};

class QZHorizTableView : public ui::ScrollView
{
  public:
    explicit QZHorizTableView(const ui::Rect &frame = {});
    ~QZHorizTableView() override;
    const char *className() const override { return "QZHorizTableView"; }

    std::weak_ptr<QZHorizTableViewDataSource> dataSource;
    std::weak_ptr<QZHorizTableViewDelegate> tableDelegate;

    // Forgets every placed cell, sizes the content and places the cells in
    // sight.
    virtual void reloadData();
    // Asks again for a placed cell (offering its view).
    void reloadCellAtIndex(int index);
    ui::ViewPtr visibleCellForIndex(int index) const;
    const std::vector<ui::ViewPtr> &visibleCells() const { return visibleCells_; }
    const std::vector<int> &indexsForVisibleCells() const { return visibleIndexs_; }

    // The indexes of the cells in sight at offset x, ascending; none while
    // the cell width is 0 or less.
    std::vector<int> visibleIndexsForOffset(double x);
    // Places the cells now in sight, reusing those that left it.
    void updateCells();

    void touchesEnded(const ui::Touches &touches, const ui::Event &event) override;

  protected:
    // The data source's answers; a pager answers them itself.
    virtual int numberOfCells();
    virtual double cellWidth();
    virtual ui::ViewPtr cellForIndex(int index, const ui::ViewPtr &reused);
    // Every change of the offset.
    virtual void didScroll();

  private:
    class ScrollHooks;

    std::shared_ptr<ScrollHooks> hooks_;
    std::vector<int> visibleIndexs_;
    std::vector<ui::ViewPtr> visibleCells_;
};

class QZPageView;

class QZPageViewDelegate
{
  public:
    virtual ~QZPageViewDelegate() = default;
    virtual ui::ViewPtr pageViewPageForIndex(QZPageView &pageView, int index,
                                             const ui::ViewPtr &reused) = 0;
    virtual void pageViewPageDidChanged(QZPageView &, int /*index*/) {}
};

class QZPageView : public QZHorizTableView
{
  public:
    explicit QZPageView(const ui::Rect &frame = {});
    ~QZPageView() override;
    const char *className() const override { return "QZPageView"; }

    int pageNumber = 0;
    bool pageCircled = false;
    std::weak_ptr<QZPageViewDelegate> pageDelegate;

    int pageIndex() const { return pageIndex_; }
    void setPageIndex(int page, bool animated = false);
    // 0 or less stops the automatic turning.
    void setAutoScrollInterval(double seconds);
    double autoScrollInterval() const { return autoScrollInterval_; }
    // The current page's view while it is placed.
    ui::ViewPtr page() const;
    void reloadData() override;
    void reloadPageAtIndex(int page);
    // One timer tick: a pager at rest on a page moves on by one.
    void autoScroll();

    void touchesBegan(const ui::Touches &touches, const ui::Event &event) override;
    void touchesEnded(const ui::Touches &touches, const ui::Event &event) override;
    void touchesCancelled(const ui::Touches &touches, const ui::Event &event) override;

  protected:
    int numberOfCells() override;
    double cellWidth() override { return bounds().width(); }
    ui::ViewPtr cellForIndex(int index, const ui::ViewPtr &reused) override;
    void didScroll() override;

  private:
    int cellOfPage(int page) const { return pageCircled ? page + 1 : page; }
    void startTimer();
    void stopTimer();

    int pageIndex_ = 0;
    double autoScrollInterval_ = 0;
    std::shared_ptr<fnd::Timer> scrollTimer_;
};

// A row of page dots filling the view's width.
class QZPageIndicator : public ui::View
{
  public:
    explicit QZPageIndicator(const ui::Rect &frame = {});
    const char *className() const override { return "QZPageIndicator"; }

    int pageNumber = 0; // shown from the next redraw
    double gap = 0;
    ui::Color color = ui::Color::gray();
    ui::Color selectedColor = ui::Color::whiteColor();
    ui::ImagePtr image;
    ui::ImagePtr selectedImage;

    int pageIndex() const { return pageIndex_; }
    void setPageIndex(int index);
    void draw(ui::GraphicsContext &context, const ui::Rect &rect) override;

  private:
    int pageIndex_ = 0;
};
