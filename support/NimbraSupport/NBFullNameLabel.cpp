/*
 * Setting the text decides whether the label needs its detail button, and the button's handler
 * opens the bubble. fullNameAction lays a clear cover over the host view, puts the bubble above it
 * and starts the closing timer; the cover's gestures, the timer and a second press all end in
 * dismissGesture. The bubble and cover members are set only while a bubble is open, so they also
 * serve as the open or closed state. Handlers and the timer hold the label weakly and do nothing
 * once it is gone.
 */
#include "NBFullNameLabel.h"

#include <cmath>

#include "UIImage+QZUI.h"
#include "UILabel+NB.h"
#include "UIView+QZUI.h"
#include "ui_font.h"
#include "ui_image_view.h"

namespace
{

// Margins of the bubble picture that keep their size when it is stretched, so that its corners
// keep their shape at any width and line count.
const ui::EdgeInsets kBubbleCaps{25, 10, 20, 60};
// Used for both the bubble's and the inner label's height, which have to agree for the text to sit
// centred.
constexpr double kLineHeight = 20;

} // namespace

NBFullNameLabel::~NBFullNameLabel()
{
    if (pending_close_)
        pending_close_->invalidate();
}

void NBFullNameLabel::setText(const std::string &text)
{
    // The base class must have the new text before nb_shrink judges whether it fits.
    ui::Label::setText(text);
    if (nb_shrink(*this)) {
        if (detail_button_)
            return;
        // The button is a sibling of the label, not a child, so a label that is not yet in a view
        // gets none until a later setText.
        auto host = superview();
        if (!host)
            return;
        // The button overlaps the label's last 10 points: a label at left 20 and 200 wide gets a
        // button from 210 to 254. Its top is only provisional, as setCenter then lines it up with
        // the label's middle.
        auto button = std::make_shared<ui::Button>(
            ui::ButtonType::Custom, ui::Rect(UIViewX::left(*this) + UIViewX::width(*this) - 10,
                                             UIViewX::top(*this), 44, 44));
        button->setCenter({button->center().x, center().y});
        // The label owns the button and the button owns this handler, so a strong reference here
        // would form a cycle and keep the label alive.
        std::weak_ptr<NBFullNameLabel> weak = std::static_pointer_cast<NBFullNameLabel>(shared());
        button->addHandler(
            [weak](ui::Control &) {
                if (auto self = weak.lock())
                    self->fullNameAction();
            },
            ui::ControlEventTouchUpInside);
        button->setImage(qz_imageNamed("common_title_detailbtn.png"));
        button->setImage(qz_imageNamed("common_title_detailbtn_down.png"),
                         ui::ControlStateHighlighted);
        host->addSubview(button);
        detail_button_ = button;
    } else if (detail_button_) {
        detail_button_->removeFromSuperview();
        detail_button_.reset();
    }
}

void NBFullNameLabel::installCover(const ui::ViewPtr &superView)
{
    gesture_view_ = std::make_shared<ui::View>(ui::Rect({0, 0}, superView->frame().size));
    gesture_view_->setBackgroundColor(ui::Color::clear());
    std::weak_ptr<NBFullNameLabel> weak = std::static_pointer_cast<NBFullNameLabel>(shared());
    auto dismiss = [weak](ui::GestureRecognizer &) {
        if (auto self = weak.lock())
            self->dismissGesture();
    };
    UIViewX::addTapGestureRecognizer(*gesture_view_, dismiss);
    // One recognizer for each direction, all sharing the handler that closes the bubble.
    for (unsigned direction : {ui::SwipeLeft, ui::SwipeRight, ui::SwipeUp, ui::SwipeDown}) {
        auto swipe = std::make_shared<ui::SwipeGestureRecognizer>();
        swipe->direction = direction;
        swipe->addHandler(dismiss);
        gesture_view_->addGestureRecognizer(swipe);
    }
    superView->addSubview(gesture_view_);
}

void NBFullNameLabel::fullNameAction()
{
    if (full_name_view_) {
        dismissGesture();
        return;
    }
    auto S = super_view_.lock();
    auto b = detail_button_;
    // The width test also keeps w from becoming 0: a host 2 wide gives floor(1.4) = 1, while a
    // narrower one could give 0 and a division by zero below.
    if (!S || !b || UIViewX::width(*S) < kMinimumSuperWidth)
        return;
    installCover(S);

    const ui::Font font = ui::Font::systemFont(14);
    // In single precision, as the platform measures: 700 gives 490, where
    // a double product (489.99...) would cut to 489.
    const double w = std::floor(std::floor(static_cast<float>(UIViewX::width(*S))) * 0.7f);
    const double textWidth = ui::TextLayout(text(), font).size().width;
    // With w = 490 a text 1000 wide gives floor(2.04) + 1 = 3 lines and a bubble 3 * 20 + 30 = 90
    // high.
    line_count_ = static_cast<uint32_t>(std::floor(textWidth / w)) + 1;
    const double bubbleHeight = line_count_ * kLineHeight + 30;
    auto bubble = std::make_shared<ui::View>(ui::Rect(0, 0, w, bubbleHeight));

    // The middle of the button's lower edge, in the host view's coordinates; the bubble hangs from
    // this point.
    const ui::Point p =
        b->convertPointToView({UIViewX::width(*b) * 0.5, UIViewX::height(*b)}, S.get());
    std::string imageName;
    // Opens upwards when the room below is too small. In a host 700 high with p.y = 640, a bubble
    // of 90 exceeds the 60 left, so its top goes to 640 - 90 - 44 = 506 and its lower edge meets
    // the button's upper edge at 596.
    if (bubbleHeight > UIViewX::height(*S) - p.y) {
        UIViewX::setTop(*bubble, p.y - bubbleHeight - UIViewX::height(*b));
        shadow_gap_ = -3;
        imageName = "comon_pop_back_down.png";
    } else {
        UIViewX::setTop(*bubble, p.y);
        shadow_gap_ = 3;
        imageName = "common_pop_back.png";
    }
    UIViewX::setRight(*bubble, p.x + 30);

    auto back = std::make_shared<ui::ImageView>(ui::Rect(0, 0, w, bubbleHeight));
    back->setBackgroundColor(ui::Color::clear());
    if (auto image = qz_imageNamed(imageName))
        back->setImage(image->resizable(kBubbleCaps));
    bubble->addSubview(back);

    auto label = std::make_shared<ui::Label>(
        ui::Rect(10, 10, std::floor(w - 20), line_count_ * kLineHeight));
    // The gap moves the text off centre, away from the button: for three lines the top is 15 + 3 =
    // 18 in a bubble below and 15 - 3 = 12 in one above.
    UIViewX::setTop(*label,
                    shadow_gap_ + std::floor((bubbleHeight - UIViewX::height(*label)) * 0.5));
    label->setBackgroundColor(ui::Color::clear());
    label->setLineBreakMode(ui::LineBreakMode::CharacterWrap);
    label->setFont(font);
    label->setTextColor(ui::Color::black());
    label->setNumberOfLines(static_cast<int>(line_count_));
    label->setText(text());
    bubble->addSubview(label);

    bubble->setAlpha(0);
    S->addSubview(bubble);
    full_name_view_ = bubble;
    animate(kFade, [bubble] { bubble->setAlpha(1); });
    std::weak_ptr<NBFullNameLabel> weak = std::static_pointer_cast<NBFullNameLabel>(shared());
    // A timer left from an earlier bubble would close this one too soon.
    if (pending_close_)
        pending_close_->invalidate();
    pending_close_ = fnd::RunLoop::main().performAfter(kCloseAfter, [weak] {
        if (auto self = weak.lock())
            self->dismissGesture();
    });
}

void NBFullNameLabel::dismissGesture()
{
    if (pending_close_) {
        pending_close_->invalidate();
        pending_close_.reset();
    }
    if (!full_name_view_)
        return;
    // The members are emptied before the fade starts, so a second call returns early and a new
    // bubble can open meanwhile. The animation blocks hold the old views until they are removed.
    ui::ViewPtr bubble = std::move(full_name_view_);
    ui::ViewPtr cover = std::move(gesture_view_);
    full_name_view_.reset();
    gesture_view_.reset();
    animate(
        kFade,
        [bubble, cover] {
            bubble->setAlpha(0);
            if (cover)
                cover->setAlpha(0);
        },
        [bubble, cover](bool) {
            bubble->removeFromSuperview();
            if (cover)
                cover->removeFromSuperview();
        });
}
