/*
 * Builds an alert box from ordinary subviews, shows it in a window of its own at alert level and
 * takes it down again. show() remembers the key window, sizes and centres the box and makes the
 * new window key; a tap runs through buttonTapped to dismissWithClickedButtonIndex, which tells
 * the delegate, hands the key window back and removes the box after the transition. A shared list
 * of weak pointers to the shown boxes lets overlapping ones repair each other's way back. Text
 * that would make the box taller than the screen allows is moved into a scroll view during layout.
 */
#include "ui_alert_view.h"

#include <algorithm>

#include "ui_application.h"
#include "ui_scroll_view.h"
#include "ui_view_controller.h"

namespace ui
{

namespace
{

constexpr double kPadding = 12;
constexpr double kButtonHeight = 43;
// Room kept between a box and the screen's edges.
constexpr double kScreenMargin = 20;

// The boxes on screen, each with the window that was key when it showed.
std::vector<std::weak_ptr<AlertView>> &shownAlerts()
{
    // The pointers are weak, so being listed does not keep a box alive; expired entries are
    // dropped in show() and in handBackKeyWindow().
    static std::vector<std::weak_ptr<AlertView>> list;
    return list;
}

} // namespace

// The height of 120 is provisional, as show() sets the real frame. The background is added first
// so that it lies behind the labels and buttons.
AlertView::AlertView(std::string title, std::string message,
                     std::weak_ptr<AlertViewDelegate> delegate,
                     const std::string &cancelButtonTitle,
                     const std::vector<std::string> &otherButtonTitles)
    : View(Rect(0, 0, kWidth, 120)), title_(std::make_shared<Label>()),
      message_(std::make_shared<Label>()), background_(std::make_shared<ImageView>()),
      delegate_(std::move(delegate))
{
    setBackgroundColor(Color::rgba(0.05, 0.12, 0.33, 0.92));
    addSubview(background_);
    title_->setFont(Font::boldSystemFont(18));
    title_->setTextColor(Color::whiteColor());
    title_->setTextAlignment(TextAlignment::Center);
    title_->setNumberOfLines(0);
    title_->setText(title);
    message_->setFont(Font::systemFont(16));
    message_->setTextColor(Color::whiteColor());
    message_->setTextAlignment(TextAlignment::Center);
    message_->setNumberOfLines(0);
    message_->setText(message);
    addSubview(title_);
    addSubview(message_);
    // The cancel button goes in before the others, so its index is 0 when it exists; with an empty
    // title none is made and the index stays -1. firstOtherButtonIndex relies on this.
    if (!cancelButtonTitle.empty())
        cancel_index_ = addButtonWithTitle(cancelButtonTitle);
    for (const auto &other : otherButtonTitles)
        addButtonWithTitle(other);
}

void AlertView::setTitle(const std::string &title)
{
    title_->setText(title);
    // This lays the parts out anew inside the present frame; the box itself is not resized here.
    // If the text has outgrown the box, layoutSubviews makes the message scroll.
    setNeedsLayout();
}

void AlertView::setMessage(const std::string &message)
{
    message_->setText(message);
    setNeedsLayout();
}

int AlertView::addButtonWithTitle(const std::string &title)
{
    // The index is taken before the button is pushed, so it equals the button's place in buttons_.
    // The handler captures it together with a plain this, since the box owns the button and a
    // shared pointer would make the two hold each other.
    int index = numberOfButtons();
    auto button = std::make_shared<Button>(ButtonType::Custom);
    button->setTitle(title);
    button->setTitleColor(Color::whiteColor());
    button->setBackgroundColor(Color::rgba(1, 1, 1, 0.18));
    button->addHandler([this, index](Control &) { buttonTapped(index); },
                       ControlEventTouchUpInside);
    addSubview(button);
    buttons_.push_back(std::move(button));
    setNeedsLayout();
    return index;
}

std::string AlertView::buttonTitleAtIndex(int index) const
{
    if (index < 0 || index >= numberOfButtons())
        return "";
    return buttons_[index]->titleForState(ControlStateNormal).value_or("");
}

int AlertView::firstOtherButtonIndex() const
{
    // With a cancel button and nothing else, first is 1 but there is one button, so the answer is
    // -1. Without a cancel button the first one added, index 0, is the answer.
    int first = cancel_index_ == 0 ? 1 : 0;
    return first < numberOfButtons() ? first : -1;
}

// Adds up the same rows and gaps that layoutSubviews places, and the two must change together,
// since the overflow there is measured against this sum. With a title 20 high, a message 40 high
// and two buttons sharing a row it is 12 + 28 + 48 + 51 + 12 = 151; a third button makes three
// rows and 253.
double AlertView::naturalHeight() const
{
    double inner = kWidth - 2 * kPadding;
    double h = kPadding;
    for (const auto &label : {title_, message_})
        if (!label->text().empty())
            h += label->sizeThatFits({inner, 0}).height + 8;
    int rows = numberOfButtons() == 2 ? 1 : numberOfButtons();
    return h + rows * (kButtonHeight + 8) + kPadding;
}

Size AlertView::sizeThatFits(Size) const
{
    // The box grows with its text up to the screen; a longer message
    // scrolls inside it.
    double screen = Screen::mainScreen()->bounds().height() - 2 * kScreenMargin;
    // On a screen 480 high the box stops at 440.
    return {kWidth, std::min(naturalHeight(), screen)};
}

// Moves the message label between the box and the scroll view as the text height demands, so it
// may run on every layout pass. The scroll view is kept once made and is used again if the text
// overflows later.
void AlertView::placeMessage(Rect frame, double textHeight)
{
    const double inner = frame.width();
    if (textHeight <= frame.height()) {
        if (message_scroll_ && message_->superview() == message_scroll_) {
            // The label goes back in while the scroll view is still a subview, because the scroll
            // view marks the place to insert it.
            insertSubviewAbove(message_, message_scroll_.get());
            message_scroll_->removeFromSuperview();
        }
        message_->setFrame(frame);
        return;
    }
    if (!message_scroll_) {
        message_scroll_ = std::make_shared<ScrollView>();
        message_scroll_->setShowsHorizontalScrollIndicator(false);
    }
    // The scroll view takes the label's place in the order, which needs the label to be still in
    // the box; addSubview below then moves the label out of the box and into it.
    if (message_scroll_->superview().get() != this)
        insertSubviewAbove(message_scroll_, message_.get());
    message_scroll_->setFrame(frame);
    message_scroll_->setContentSize({inner, textHeight});
    message_scroll_->addSubview(message_);
    // Inside the scroll view the origin is that of its content, and the label keeps its full text
    // height so that all of it can be scrolled to.
    message_->setFrame({0, 0, inner, textHeight});
}

// Works from the top down, with y as the next free line. An empty title or message takes neither
// height nor gap, as in naturalHeight.
void AlertView::layoutSubviews()
{
    Rect b = bounds();
    background_->setFrame(b);
    double inner = b.width() - 2 * kPadding;
    double y = kPadding;
    double titleHeight = title_->text().empty() ? 0 : title_->sizeThatFits({inner, 0}).height;
    title_->setFrame({kPadding, y, inner, titleHeight});
    if (titleHeight > 0)
        y += titleHeight + 8;
    double textHeight = message_->text().empty() ? 0 : message_->sizeThatFits({inner, 0}).height;
    // What the box cannot hold of the message scrolls in the room left.
    double shown = textHeight;
    // The message alone gives way when the box is too low, so title and buttons keep their size.
    // With a natural height of 600 in a box of 440, a message 400 high shows 400 - 160 = 240 and
    // scrolls the rest; at least a button's height is kept for it.
    if (double overflow = naturalHeight() - b.height(); overflow > 0 && textHeight > 0)
        shown = std::max(kButtonHeight, textHeight - overflow);
    placeMessage({kPadding, y, inner, shown}, textHeight);
    if (textHeight > 0)
        y += shown + 8;
    if (numberOfButtons() == 2) {
        // At the usual width inner is 284 - 24 = 260, so each button is 126 wide and they start at
        // 12 and 146.
        double w = (inner - 8) / 2;
        for (int i = 0; i < 2; i++)
            buttons_[i]->setFrame({kPadding + i * (w + 8), y, w, kButtonHeight});
        return;
    }
    // Stacked, the cancel button last as on the platform.
    for (int i = 0; i < numberOfButtons(); i++) {
        if (i == cancel_index_)
            continue;
        buttons_[i]->setFrame({kPadding, y, inner, kButtonHeight});
        y += kButtonHeight + 8;
    }
    if (cancel_index_ >= 0)
        buttons_[cancel_index_]->setFrame({kPadding, y, inner, kButtonHeight});
}

void AlertView::show()
{
    if (visible_)
        return;
    // Set before the delegate is called, so a show() from inside that call returns at once.
    visible_ = true;
    if (auto d = delegate())
        d->willPresentAlertView(*this);
    if (int first = firstOtherButtonIndex(); first >= 0)
        if (auto d = delegate())
            buttons_[first]->setEnabled(d->alertViewShouldEnableFirstOtherButton(*this));
    // Read before this box's window becomes key further down; afterwards it would name the box's
    // own window.
    previous_key_ = Window::keyWindow();
    std::erase_if(shownAlerts(), [](const std::weak_ptr<AlertView> &a) { return a.expired(); });
    shownAlerts().push_back(std::static_pointer_cast<AlertView>(shared()));
    window_ = std::make_shared<Window>();
    window_->setWindowLevel(Window::kLevelAlert);
    window_->setBackgroundColor(Color::rgba(0, 0, 0, 0.4));
    Size size = sizeThatFits({});
    Rect area = window_->bounds();
    setFrame({(area.width() - size.width) / 2, (area.height() - size.height) / 2, size.width,
              size.height});
    window_->addSubview(shared());
    layoutIfNeeded();
    window_->makeKeyAndVisible();
    // The wait holds the box weakly, and the delegate hears did-present only if the box is still
    // there and has not been dismissed meanwhile.
    std::weak_ptr<View> self = shared();
    afterTransition(true, [self] {
        auto alert = std::static_pointer_cast<AlertView>(self.lock());
        if (alert && alert->visible_)
            if (auto d = alert->delegate())
                d->didPresentAlertView(*alert);
    });
}

// Needs window_ to be still set, so it runs before the window is let go. Say A shows over the main
// window and B over A: if A goes first, B's way back changes from A's window to the main one, and
// A, no longer key, changes nothing else. When B goes, the main window is key again.
void AlertView::handBackKeyWindow()
{
    // Boxes that showed over this one get back what this one got, so that
    // however boxes overlap and in whatever order they go, the window that
    // was key before the first ends key again.
    auto &list = shownAlerts();
    // Removing the expired entries here is what lets the loop below use each locked pointer
    // without a check.
    std::erase_if(list, [this](const std::weak_ptr<AlertView> &a) {
        auto alert = a.lock();
        return !alert || alert.get() == this;
    });
    for (const auto &a : list) {
        auto alert = a.lock();
        if (window_ && alert->previous_key_.lock() == window_)
            alert->previous_key_ = previous_key_;
    }
    // At once, not after the fade: a box shown meanwhile must not take the
    // fading one's window for the one to return to.
    if (window_ && window_->isKeyWindow())
        if (auto previous = previous_key_.lock())
            previous->makeKeyWindow();
}

void AlertView::dismissAll()
{
    // Every window, boxes fading out included (their removal waits on the
    // run loop, which may not turn again). At once, with no delegate told.
    for (const WindowPtr &window : Window::windows()) {
        // A copy, because removeFromSuperview changes the window's own list during the loop.
        const std::vector<ViewPtr> views = window->subviews();
        for (const ViewPtr &view : views) {
            auto alert = std::dynamic_pointer_cast<AlertView>(view);
            if (!alert)
                continue;
            // A box that is fading out has already cleared this flag and handed the key window
            // back, so that step is skipped and just its window is taken down.
            if (alert->visible_) {
                alert->visible_ = false;
                alert->handBackKeyWindow();
            }
            alert->removeFromSuperview();
            if (alert->window_) {
                alert->window_->setHidden(true);
                alert->window_.reset();
            }
        }
    }
}

void AlertView::buttonTapped(int index)
{
    // Marks the dismissal as coming from a tap, so that the delegate hears clicked for it. It is
    // cleared afterwards even if an override kept the box up; otherwise a later dismissal in code
    // with the same index would count as a tap.
    tapped_ = index;
    dismissWithClickedButtonIndex(index, true);
    tapped_ = -1;
}

void AlertView::dismissWithClickedButtonIndex(int index, bool animated)
{
    if (!visible_)
        return;
    auto d = delegate();
    if (d && tapped_ == index)
        d->clickedButtonAtIndex(*this, index);
    if (d)
        d->willDismissWithButtonIndex(*this, index);
    // From here a second dismissal returns at the top, although the box stays on screen until the
    // transition ends.
    visible_ = false;
    handBackKeyWindow();
    // A shared pointer this time: taking the box out of its window drops the window's hold on it,
    // and it must live until the delegate has heard did-dismiss.
    auto self = std::static_pointer_cast<AlertView>(shared());
    afterTransition(animated, [self, index] {
        self->removeFromSuperview();
        if (self->window_) {
            self->window_->setHidden(true);
            self->window_.reset();
        }
        if (auto d = self->delegate())
            d->didDismissWithButtonIndex(*self, index);
    });
}

} // namespace ui
