/*
 * Builds a row of buttons inside a scroll view and keeps selection, arrows and sliding picture in
 * step with it. The calls have an order: setNumberOfSegments makes the buttons, setImage fills
 * them, and requestLayout measures them, gives them frames and puts them on screen. Taps come in
 * through onSegmentClick and end in setSelectedSegmentIndex, which sends the events. Scrolling
 * reaches checkIfShowMoreArrow through the delegate, which only switches arrows that the last
 * layout put up.
 */
#include "QZSegmentedControl.h"

#include <algorithm>

#include "UIImage+QZUI.h"

void qz_adjustBGImageToFitSize(ui::Button &button)
{
    const ui::Size size = button.frame().size;
    for (unsigned state :
         {ui::ControlStateNormal, ui::ControlStateHighlighted, ui::ControlStateSelected}) {
        ui::ImagePtr image = button.backgroundImageForState(state);
        // Only the width decides: a button 60 wide asks for 120, so a picture 100 wide is
        // stretched and one 120 wide is left alone.
        if (image && 2 * size.width > image->size().width)
            button.setBackgroundImage(
                qz_stretchToImageWithCapInsets(*image, {15, 15, 15, 15},
                                               {2 * size.width, 2 * size.height}),
                state);
    }
}

// The scroll view's calls, which keep the more-arrows in step.
class QZSegmentedControl::ScrollHooks : public ui::ScrollViewDelegate
{
  public:
    // Keeps a plain reference to the control, which owns this object through hooks_; it must not
    // be called once the control is gone.
    explicit ScrollHooks(QZSegmentedControl &owner) : owner_(owner) {}
    void scrollViewDidScroll(ui::ScrollView &) override { owner_.checkIfShowMoreArrow(); }

  private:
    QZSegmentedControl &owner_;
};

namespace
{

std::shared_ptr<ui::ImageView> halfSizeImageView(const ui::ImagePtr &image)
{
    auto view = std::make_shared<ui::ImageView>(image);
    ui::Size size = image ? image->size() : ui::Size{};
    view->setFrame({0, 0, size.width / 2, size.height / 2});
    return view;
}

} // namespace

QZSegmentedControl::QZSegmentedControl(const ui::Rect &frame)
    : ui::Control(frame), scrollView_(std::make_shared<ui::ScrollView>(bounds())),
      hooks_(std::make_shared<ScrollHooks>(*this))
{
    scrollView_->setBackgroundColor(ui::Color::clear());
    scrollView_->setShowsHorizontalScrollIndicator(false);
    scrollView_->setShowsVerticalScrollIndicator(false);
    scrollView_->setAlwaysBounceVertical(false);
    scrollView_->setDelegate(hooks_);
    addSubview(scrollView_);
    segmentClass = [] { return std::make_shared<SegmentedButton>(); };
}

QZSegmentedControl::~QZSegmentedControl() = default;

const std::shared_ptr<ui::ImageView> &QZSegmentedControl::leftArrowView()
{
    // Made on demand, so a null leftArrow_ means that no arrow was ever asked for. The code that
    // removes or hides arrows tests for that instead of calling this method, which would create
    // one.
    if (!leftArrow_)
        leftArrow_ = std::make_shared<ui::ImageView>();
    return leftArrow_;
}

const std::shared_ptr<ui::ImageView> &QZSegmentedControl::rightArrowView()
{
    if (!rightArrow_)
        rightArrow_ = std::make_shared<ui::ImageView>();
    return rightArrow_;
}

const std::shared_ptr<ui::ImageView> &QZSegmentedControl::slidedImageView()
{
    if (!slided_) {
        slided_ = std::make_shared<ui::ImageView>();
        slided_->setBackgroundColor(ui::Color::clear());
    }
    return slided_;
}

void QZSegmentedControl::setSlidedImage(ui::ImagePtr image)
{
    slidedImageView()->setImage(std::move(image));
}

void QZSegmentedControl::setLeftArrow(const ui::ImagePtr &image)
{
    const auto &view = leftArrowView();
    view->setImage(image);
    ui::Size size = image ? image->size() : ui::Size{};
    // The frame goes back to the origin, so a picture set after a layout needs another
    // requestLayout to be centred at its end of the control.
    view->setFrame({0, 0, size.width / 2, size.height / 2});
}

void QZSegmentedControl::setRightArrow(const ui::ImagePtr &image)
{
    const auto &view = rightArrowView();
    view->setImage(image);
    ui::Size size = image ? image->size() : ui::Size{};
    view->setFrame({0, 0, size.width / 2, size.height / 2});
}

void QZSegmentedControl::setNumberOfSegments(int n)
{
    // The scroll view holds the old buttons too, so they have to leave it before the lists are
    // emptied. The new ones stay off screen until requestLayout adds them.
    for (const auto &v : segments_)
        v->removeFromSuperview();
    for (const auto &v : divisions_)
        v->removeFromSuperview();
    segments_.clear();
    divisions_.clear();
    for (int i = 0; i < n; i++) {
        ui::ButtonPtr segment = segmentClass();
        segment->setTitleColor(titleColor, ui::ControlStateNormal);
        segment->setTitleColor(selectedTitleColor, ui::ControlStateHighlighted);
        segment->setTitleColor(selectedTitleColor, ui::ControlStateSelected);
        segment->addHandler([this](ui::Control &sender) { onSegmentClick(sender); },
                            ui::ControlEventTouchUpInside);
        segments_.push_back(std::move(segment));
    }
    if (divisionImage)
        for (int i = 0; i + 1 < n; i++)
            divisions_.push_back(halfSizeImageView(divisionImage));
}

void QZSegmentedControl::setImage(const ui::ImagePtr &image, const ui::ImagePtr &selectedImage,
                                  const std::string &title, int index)
{
    ui::ButtonPtr segment = segmentAtIndex(index);
    if (!segment)
        return;
    segment->setBackgroundImage(image, ui::ControlStateNormal);
    segment->setBackgroundImage(selectedImage, ui::ControlStateHighlighted);
    segment->setBackgroundImage(selectedImage, ui::ControlStateSelected);
    segment->setTitle(title, ui::ControlStateNormal);
    // fontSize is read here and not at layout. The font also decides the measured width of a
    // segment, so this call belongs before requestLayout.
    segment->titleLabel()->setFont(ui::Font::systemFont(fontSize));
}

ui::ButtonPtr QZSegmentedControl::segmentAtIndex(int index) const
{
    // Null for any index out of range, including the -1 that stands for no selection; callers rely
    // on this instead of checking the range themselves.
    return index >= 0 && index < numberOfSegments() ? segments_[index] : nullptr;
}

int QZSegmentedControl::indexOfSegmentForTitle(const std::string &title) const
{
    // With equal titles the first segment wins.
    for (size_t i = 0; i < segments_.size(); i++)
        if (segments_[i]->titleForState(ui::ControlStateNormal) == title)
            return static_cast<int>(i);
    return -1;
}

void QZSegmentedControl::requestLayout()
{
    while (!scrollView_->subviews().empty())
        scrollView_->subviews().back()->removeFromSuperview();
    for (const auto &v : {leftArrow_, rightArrow_, slided_})
        if (v)
            v->removeFromSuperview();

    const double H = bounds().height();
    const int n = numberOfSegments();
    const int M = maxVisibleSegmnetNumber;
    // x runs along the whole row, while V adds up the part that M segments take. With 5 segments
    // of 60, a margin of 10 and M = 3, x ends at 5 * 60 + 4 * 10 = 340 and V at 3 * 60 + 2 * 10 =
    // 200.
    double x = 0, V = 0;
    for (int i = 0; i < n; i++) {
        ui::Button &segment = *segments_[i];
        double w = segmentWidth;
        // segmentWidth is then the least width, and a longer title with its padding on both sides
        // widens the segment.
        if (!segmentSizeIsEqual)
            w = std::max(
                w, ui::measureText(segment.currentTitle(), segment.titleLabel()->font()).width +
                       2 * titlePadding);
        segment.setFrame({x, 0, w, H});
        if (!segmentSizeIsEqual)
            qz_adjustBGImageToFitSize(segment);
        scrollView_->addSubview(segments_[i]);
        x += w;
        if (static_cast<size_t>(i) < divisions_.size()) {
            // x is already the segment's right edge, so this is the middle of the gap before the
            // next one.
            divisions_[i]->setCenter({x + segmentMargin / 2, H / 2});
            scrollView_->addSubview(divisions_[i]);
        }
        if (i < n - 1)
            x += segmentMargin;
        if (i < M)
            V += w;
        if (i < M - 1)
            V += segmentMargin;
    }
    scrollView_->setContentSize({x, H});

    auto setWidth = [this](double width) {
        ui::Rect f = frame();
        setFrame({f.origin.x, f.origin.y, width, f.height()});
    };
    bool arrows = false;
    // The first setting that applies decides: fitting the whole row, then forced arrows, then the
    // limit M. In the example above with an arrowGap of 20, M < n makes the control 200 + 2 * 20 =
    // 240 wide, which leaves exactly V for the scroll view between the arrows.
    if (sizeToFitSegments) {
        setWidth(x);
    } else if (showMoreArrow) {
        if (M > 0)
            setWidth(V + 2 * arrowGap);
        arrows = true;
    } else if (M > 0) {
        arrows = M < n;
        setWidth(arrows ? V + 2 * arrowGap : V);
    }
    // Has to follow setWidth, because showArrows places everything by the control's new bounds.
    showArrows(arrows);

    if (animatedSlided && n > 0) {
        const auto &slide = slidedImageView();
        ui::ButtonPtr chosen = segmentAtIndex(selected_);
        // Without a selection the picture waits hidden on the first segment. Index 0 below keeps
        // it behind the buttons.
        slide->setFrame((chosen ? chosen : segments_[0])->frame());
        slide->setHidden(!chosen);
        scrollView_->insertSubview(slide, 0);
    }
    checkIfShowMoreArrow();
}

void QZSegmentedControl::showArrows(bool shown)
{
    const ui::Rect b = bounds();
    if (!shown) {
        for (const auto &v : {leftArrow_, rightArrow_})
            if (v)
                v->removeFromSuperview();
        scrollView_->setFrame(b);
        return;
    }
    scrollView_->setFrame({b.minX() + arrowGap, b.minY(), b.width() - 2 * arrowGap, b.height()});
    const auto &left = leftArrowView();
    const auto &right = rightArrowView();
    left->setCenter({left->frame().width() / 2, b.height() / 2});
    right->setCenter({b.width() - right->frame().width() / 2, b.height() / 2});
    addSubview(left);
    addSubview(right);
}

void QZSegmentedControl::checkIfShowMoreArrow()
{
    // The arrows are children of the control only while showArrows has them up, so the parent
    // tells whether there is anything to update.
    if (!leftArrow_ || leftArrow_->superview().get() != this)
        return;
    const double excess = scrollView_->contentSize().width - scrollView_->frame().width();
    const double offset = scrollView_->contentOffset().x;
    // A row of 340 in a scroll view of 200 has an excess of 140: at offset 0 only the right arrow
    // shows, at 50 both do, and at 140 only the left one.
    if (excess > 0) {
        leftArrow_->setHidden(offset <= 0);
        if (rightArrow_)
            rightArrow_->setHidden(offset >= excess);
    } else {
        leftArrow_->setHidden(true);
        if (rightArrow_)
            rightArrow_->setHidden(true);
    }
}

void QZSegmentedControl::setSelectedSegmentIndex(int index)
{
    if (index == selected_) {
        sendActionsForControlEvents(ui::ControlEventTouchUpInside);
        return;
    }
    const int previous = selected_;
    // Stored before any event goes out, so a ValueChanged handler already reads the new index. An
    // index out of range is stored as well and leaves no segment selected.
    selected_ = index;
    if (auto old = segmentAtIndex(previous))
        old->setSelected(false);
    ui::ButtonPtr chosen = segmentAtIndex(index);
    if (chosen)
        chosen->setSelected(true);
    if (animatedSlided) {
        const auto &slide = slidedImageView();
        if (!chosen) {
            // With no earlier selection there is no place to slide from, so the picture is put
            // straight onto the segment.
            slide->setHidden(true);
        } else if (previous == -1) {
            slide->setFrame(chosen->frame());
            slide->setHidden(false);
        } else {
            const ui::Rect to = chosen->frame();
            ui::View::animate(0.3, [&slide, to] {
                slide->setHidden(false);
                slide->setFrame(to);
            });
        }
    }
    sendActionsForControlEvents(ui::ControlEventValueChanged);
}

void QZSegmentedControl::onSegmentClick(const ui::Control &segment)
{
    for (size_t i = 0; i < segments_.size(); i++)
        if (segments_[i].get() == &segment) {
            setSelectedSegmentIndex(static_cast<int>(i));
            return;
        }
}

void QZSegmentedControl::scrollToSegmentIndex(int index, bool animated)
{
    // Uses the frame from the last requestLayout; an index out of range does nothing.
    if (ui::ButtonPtr segment = segmentAtIndex(index))
        scrollView_->scrollRectToVisible(segment->frame(), animated);
}

void QZSegmentedControl::clear()
{
    // Drops the selection without sending an event. The arrow and slide views are only taken off
    // screen, and the next layout uses them again.
    selected_ = -1;
    while (!scrollView_->subviews().empty())
        scrollView_->subviews().back()->removeFromSuperview();
    segments_.clear();
    divisions_.clear();
    for (const auto &v : {leftArrow_, rightArrow_, slided_})
        if (v)
            v->removeFromSuperview();
}
