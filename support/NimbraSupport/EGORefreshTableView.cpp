/*
 * Shows the pull-to-refresh strip above a table (header) or the pull-to-load strip below it
 * (footer). Scroll and end-of-drag callbacks move the strip between Normal, Pulling and Loading,
 * and setState turns each state into text and arrow. The base class holds that cycle, while
 * thresholds, insets and delegate calls come from the two subclasses. A release past the threshold
 * starts Loading and tells the delegate; scrolling does not end that state, so the data source has
 * to report the end through egoRefreshScrollViewDataSourceDidFinishedLoading.
 */
#include "EGORefreshTableView.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "QZFramework.h"
#include "UIImage+QZUI.h"
#include "fnd_user_defaults.h"
#include "ui_animation.h"
#include "ui_application.h"
#include "ui_graphics.h"

namespace
{

constexpr double kLabelHeight = 20;

ui::LabelPtr makeLine(double y, double width, const ui::Font &font, const ui::Color &color)
{
    auto label = std::make_shared<ui::Label>(ui::Rect(0, y, width, kLabelHeight));
    label->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    label->setBackgroundColor(ui::Color::clear());
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setFont(font);
    label->setTextColor(color);
    return label;
}

ui::ImagePtr skinArrow(const std::optional<std::string> &name)
{
    return name ? qz_imageNamed(*name) : nullptr;
}

} // namespace

std::string egoFormatLastUpdated(const fnd::Date &date)
{
    time_t t = static_cast<time_t>(std::floor(date.seconds));
    struct tm local {
    };
    if (!localtime_r(&t, &local))
        return "";
    char day[32], clock[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    // Twelve-hour clock, with the half of the day put in front by hand: 14:05 reads 下午 02:05 and
    // 00:30 reads 上午 12:30.
    std::strftime(clock, sizeof clock, "%I:%M", &local);
    return std::string(day) + (local.tm_hour < 12 ? " 上午 " : " 下午 ") + clock;
}

// Builds the parts but sets no state: setState ends up in virtual hooks that are not the
// subclass's yet at this point, so each subclass constructor calls it last.
EGORefreshTableView::EGORefreshTableView(const ui::Rect &frame, bool isHeader)
    : ui::View(frame), header_(isHeader)
{
    setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    const auto &skin = QZFramework::getConfig();
    img_arrow_ =
        skinArrow(isHeader ? skin.imgEGOHeaderDefaultArrow : skin.imgEGOFooterDefaultArrow);
    tip_before_ = isHeader ? "下拉可以刷新..." : "上拉可以加载...";
    tip_can_ = isHeader ? "松开即可刷新..." : "松开即可加载...";
    tip_refreshing_ = isHeader ? "正在刷新..." : "正在加载...";
    tip_update_head_ = isHeader ? "上次刷新: " : "上次加载: ";

    const double W = frame.width(), H = frame.height();
    // The header is laid out from its bottom edge, the part a pull uncovers first, and the footer
    // from its top. At a height of 400 the header's date line starts at 370 and its status line at
    // 352.
    last_updated_label_ =
        makeLine(isHeader ? H - 30 : 10, W, ui::Font::systemFont(12), text_color_);
    addSubview(last_updated_label_);
    status_label_ = makeLine(isHeader ? H - 48 : 28, W, ui::Font::boldSystemFont(13), text_color_);
    addSubview(status_label_);

    arrow_ = std::make_shared<ui::Layer>();
    arrow_->setFrame(isHeader ? ui::Rect(25, H - trigger_height_ + 9, 25, 45)
                              : ui::Rect(25, 5, 25, 45));
    arrow_->setContentsGravity(ui::ContentsGravity::ResizeAspect);
    arrow_->setContents(img_arrow_);
    layer()->addSublayer(arrow_);
}

void EGORefreshTableView::setDateEnabled(bool enabled)
{
    date_enabled_ = enabled;
    last_updated_label_->setHidden(!enabled);
    ui::Rect f = status_label_->frame();
    // Without the date line the status line moves five points towards the space it leaves: down in
    // the header, from 48 to 43 above the bottom, and up in the footer, from 28 to 23.
    f.origin.y = statusTop(enabled);
    status_label_->setFrame(f);
}

void EGORefreshTableView::setTextColor(const ui::Color &color)
{
    text_color_ = color;
    status_label_->setTextColor(color);
    last_updated_label_->setTextColor(color);
}

void EGORefreshTableView::setImgArrow(ui::ImagePtr image)
{
    img_arrow_ = std::move(image);
    arrow_->setContents(img_arrow_);
}

void EGORefreshTableView::setStrTipBeforeRefresh(const std::string &tip)
{
    tip_before_ = tip;
    if (state_ == EGOOPullRefreshNormal)
        status_label_->setText(tip);
}

void EGORefreshTableView::flipArrow(bool pointBack)
{
    ui::Transaction::begin();
    ui::Transaction::setAnimationDuration(kFlipDuration);
    auto turn = std::make_shared<ui::PropertyAnimation>("transform");
    turn->duration = kFlipDuration;
    arrow_->setTransform(pointBack ? ui::AffineTransform::identity()
                                   : ui::AffineTransform::rotation(M_PI));
    arrow_->addAnimation(turn, "transform");
    ui::Transaction::commit();
}

void EGORefreshTableView::setState(int state)
{
    switch (state) {
    case EGOOPullRefreshPulling:
        status_label_->setText(tip_can_);
        flipArrow(false);
        break;
    case EGOOPullRefreshNormal:
        // state_ still holds the previous state here, as it is stored only after the switch. Only
        // a pull that was let back turns the arrow with an animation; after Loading the arrow was
        // hidden and simply reappears unturned.
        if (state_ == EGOOPullRefreshPulling)
            flipArrow(true);
        status_label_->setText(tip_before_);
        ui::Transaction::begin();
        ui::Transaction::setDisableActions(true);
        arrow_->setHidden(false);
        arrow_->setTransform(ui::AffineTransform::identity());
        ui::Transaction::commit();
        refreshLastUpdatedDate();
        break;
    case EGOOPullRefreshLoading:
        status_label_->setText(tip_refreshing_);
        ui::Transaction::begin();
        ui::Transaction::setDisableActions(true);
        arrow_->setHidden(true);
        ui::Transaction::commit();
        break;
    default:
        break;
    }
    state_ = state;
}

void EGORefreshTableView::refreshLastUpdatedDate()
{
    std::optional<fnd::Date> date = delegateLastUpdated();
    if (!date) {
        last_updated_label_->setText("");
        return;
    }
    std::string line = tip_update_head_ + egoFormatLastUpdated(*date);
    last_updated_label_->setText(line);
    auto &defaults = fnd::UserDefaults::standard();
    // What is stored is the finished display line, not the date. Header and footer share this key,
    // so it holds the line of whichever last refreshed it with a date.
    defaults.setObject(kEGOLastRefreshKey, fnd::Value(line));
    defaults.synchronize();
}

void EGORefreshTableView::egoRefreshScrollViewDidScroll(ui::ScrollView &scrollView)
{
    const double y = scrollView.contentOffset().y;
    // Checked before the drag test: while loading, the inset is kept up to date whether or not a
    // finger is on the list.
    if (state_ == EGOOPullRefreshLoading) {
        scrollWhileLoading(scrollView, y);
        return;
    }
    if (!scrollView.isDragging())
        return;
    const bool loading = delegateIsLoading();
    if (state_ == EGOOPullRefreshPulling && leavesPulling(scrollView, y) && !loading)
        setState(EGOOPullRefreshNormal);
    else if (state_ == EGOOPullRefreshNormal && entersPulling(scrollView, y) && !loading)
        setState(EGOOPullRefreshPulling);
    if (insetShown(scrollView.contentInset()))
        scrollView.setContentInset({});
}

void EGORefreshTableView::egoRefreshScrollViewDidEndDragging(ui::ScrollView &scrollView)
{
    // Decided from the offset at release, not from state_; while the delegate says it is loading,
    // no second load starts.
    if (!triggers(scrollView, scrollView.contentOffset().y) || delegateIsLoading())
        return;
    // The state changes before the inset does, so a scroll callback caused by the new inset takes
    // the loading branch. The block below holds its own reference to the scroll view for as long
    // as it is kept.
    setState(EGOOPullRefreshLoading);
    auto scroll = std::static_pointer_cast<ui::ScrollView>(scrollView.shared());
    const ui::EdgeInsets inset = loadingInset();
    animate(kTriggerInsetDuration, [scroll, inset] { scroll->setContentInset(inset); });
    delegateDidTrigger();
}

void EGORefreshTableView::egoRefreshScrollViewDataSourceDidFinishedLoading(
    ui::ScrollView &scrollView)
{
    auto scroll = std::static_pointer_cast<ui::ScrollView>(scrollView.shared());
    // The kit's scroll view keeps its offset when the inset shrinks: the
    // list scrolls back over the header itself.
    const bool header = header_;
    animate(kInsetDuration, [scroll, header] {
        scroll->setContentInset({});
        // A list the user has already scrolled into, with y at 0 or more, is left where it is.
        if (header && scroll->contentOffset().y < 0)
            scroll->setContentOffset({scroll->contentOffset().x, 0});
    });
    // Going to Normal asks the delegate for its date again, so the new time has to be in place
    // before the data source reports the end.
    setState(EGOOPullRefreshNormal);
}

ui::ImagePtr EGORefreshTableView::createBackgroundImage(ui::Size size) const
{
    ui::ImageContext canvas(size);
    const ui::Color grey = ui::Color::white(192.0 / 255);
    // The white end faces the list in both cases: the header's bottom and the footer's top.
    const ui::Color top = header_ ? grey : ui::Color::whiteColor();
    const ui::Color bottom = header_ ? ui::Color::whiteColor() : grey;
    canvas.context().drawLinearGradient({{0, top}, {1, bottom}}, {0, 0}, {0, size.height});
    return canvas.image();
}

// Header.

EGORefreshTableHeaderView::EGORefreshTableHeaderView(const ui::Rect &frame)
    : EGORefreshTableView(frame, true)
{
    const double H = frame.height();
    space_size_label_ = makeLine(H - 95, frame.width(), ui::Font::systemFont(20),
                                 ui::Color::rgba(6 / 255.0, 124 / 255.0, 203 / 255.0));
    space_size_label_->setHidden(true);
    addSubview(space_size_label_);
    // Last, since the override of setState reads space_size_label_.
    setState(EGOOPullRefreshNormal);
}

void EGORefreshTableHeaderView::setState(int state)
{
    if (state == EGOOPullRefreshPulling && !space_size_label_->isHidden())
        space_size_label_->setText(space_size_);
    EGORefreshTableView::setState(state);
}

bool EGORefreshTableHeaderView::delegateIsLoading()
{
    auto d = delegate_.lock();
    // No delegate counts as not loading, so a pull still runs its course.
    return d && d->egoRefreshTableHeaderDataSourceIsLoading(*this);
}

void EGORefreshTableHeaderView::delegateDidTrigger()
{
    if (auto d = delegate_.lock())
        d->egoRefreshTableHeaderDidTriggerRefresh(*this);
}

std::optional<fnd::Date> EGORefreshTableHeaderView::delegateLastUpdated()
{
    auto d = delegate_.lock();
    return d ? d->egoRefreshTableHeaderDataSourceLastUpdated(*this) : std::nullopt;
}

void EGORefreshTableHeaderView::scrollWhileLoading(ui::ScrollView &scrollView, double y)
{
    // The inset follows the pull between 0 and five short of the trigger height. With a trigger
    // height of 65, y = -30 gives 30, -100 gives 60 and 20 gives 0.
    double top = std::min(std::max(-y, 0.0), trigger_height_ - 5);
    scrollView.setContentInset({top, 0, 0, 0});
}

bool EGORefreshTableHeaderView::leavesPulling(ui::ScrollView &, double y)
{
    // With a trigger height of 65 again: -66 enters Pulling, -64 leaves it, and -65 does neither,
    // yet a release there triggers.
    return y > -trigger_height_ && y < 0;
}

bool EGORefreshTableHeaderView::entersPulling(ui::ScrollView &, double y)
{
    return y < -trigger_height_;
}

bool EGORefreshTableHeaderView::triggers(ui::ScrollView &, double y)
{
    return y <= -trigger_height_;
}

ui::EdgeInsets EGORefreshTableHeaderView::loadingInset() const
{
    return {trigger_height_ - 5, 0, 0, 0};
}

double EGORefreshTableHeaderView::statusTop(bool dateOn) const
{
    return frame().height() - (dateOn ? 48 : 43);
}

void EGORefreshTableHeaderView::customTriggerLoading(ui::ScrollView &scrollView)
{
    if (delegateIsLoading())
        return;
    delegateDidTrigger();
    setState(EGOOPullRefreshLoading);
    auto scroll = std::static_pointer_cast<ui::ScrollView>(scrollView.shared());
    // The full trigger height, five more than a drag leaves; the next scroll callback while
    // loading brings it down to the clamped value.
    const double top = trigger_height_;
    animate(kInsetDuration, [scroll, top] { scroll->setContentInset({top, 0, 0, 0}); });
}

// Footer.

EGORefreshTableFooterView::EGORefreshTableFooterView(const ui::Rect &frame)
    : EGORefreshTableView(frame, false)
{
    setState(EGOOPullRefreshNormal);
}

double EGORefreshTableFooterView::pullingOffset(const ui::ScrollView &scrollView) const
{
    const double H = scrollView.bounds().height();
    // A list shorter than the view counts as filling it. With a view of 700 and a trigger height
    // of 65, content of 1000 gives 1000 - 700 + 65 = 365, and content of 300 gives 65.
    return std::max(scrollView.contentSize().height, H) - H + trigger_height_;
}

bool EGORefreshTableFooterView::delegateIsLoading()
{
    auto d = delegate_.lock();
    return d && d->egoRefreshTableFooterDataSourceIsLoading(*this);
}

void EGORefreshTableFooterView::delegateDidTrigger()
{
    if (auto d = delegate_.lock())
        d->egoRefreshTableFooterDidTriggerRefresh(*this);
}

std::optional<fnd::Date> EGORefreshTableFooterView::delegateLastUpdated()
{
    auto d = delegate_.lock();
    return d ? d->egoRefreshTableFooterDataSourceLastUpdated(*this) : std::nullopt;
}

void EGORefreshTableFooterView::scrollWhileLoading(ui::ScrollView &scrollView, double)
{
    scrollView.setContentInset({0, 0, trigger_height_ - 5, 0});
}

bool EGORefreshTableFooterView::leavesPulling(ui::ScrollView &scrollView, double y)
{
    return y > 0 && y < pullingOffset(scrollView);
}

bool EGORefreshTableFooterView::entersPulling(ui::ScrollView &scrollView, double y)
{
    return y > pullingOffset(scrollView);
}

bool EGORefreshTableFooterView::triggers(ui::ScrollView &scrollView, double y)
{
    return y >= pullingOffset(scrollView);
}

ui::EdgeInsets EGORefreshTableFooterView::loadingInset() const
{
    return {0, 0, trigger_height_ - 5, 0};
}

double EGORefreshTableFooterView::statusTop(bool dateOn) const
{
    // Measured from the footer's own top, so its height plays no part.
    return dateOn ? 28 : 23;
}

void EGORefreshTableFooterView::customTriggerLoading(ui::ScrollView &scrollView)
{
    if (delegateIsLoading())
        return;
    delegateDidTrigger();
    setState(EGOOPullRefreshLoading);
    scrollView.setContentOffset({0, 5 - trigger_height_}, true);
}
