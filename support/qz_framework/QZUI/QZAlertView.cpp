/*
 * Makes the box both the kit's alert and that alert's delegate. Kit callbacks land in the
 * forwarding methods, which pass them to the caller's weakly held delegate with the box as sender.
 * Dismissals from code and from the timer go through dismissWithClickedButtonIndex, where the
 * caller can refuse and the bus is told. Each layout pass repaints the background and then makes
 * room for the custom view.
 */
#include "QZAlertView.h"

#include "QZFramework.h"
#include "QZProtoCenter.h"
#include "UIImage+QZUI.h"

QZAlertView::QZAlertView(const std::string &title, const std::string &message,
                         const std::string &cancelButtonTitle)
    : ui::AlertView(title, message, {}, cancelButtonTitle)
{
}

QZAlertView::~QZAlertView()
{
    cancelDismissTimer();
}

std::shared_ptr<QZAlertView>
QZAlertView::create(const std::string &title, const std::string &message,
                    const std::shared_ptr<ui::AlertViewDelegate> &delegate,
                    const std::string &cancelButtonTitle)
{
    // The delegate is set after construction because setDelegate calls self(), which needs a
    // shared_ptr that already owns the box.
    auto box = std::shared_ptr<QZAlertView>(new QZAlertView(title, message, cancelButtonTitle));
    box->setDelegate(delegate);
    return box;
}

std::shared_ptr<QZAlertView> QZAlertView::self()
{
    return std::static_pointer_cast<QZAlertView>(shared());
}

void QZAlertView::setDelegate(const std::shared_ptr<ui::AlertViewDelegate> &delegate)
{
    internalDelegate_ = delegate;
    // With no caller delegate the kit gets an empty one too, so it has nobody to call and the
    // forwarding methods stay idle.
    std::weak_ptr<ui::AlertViewDelegate> own;
    if (delegate)
        own = std::static_pointer_cast<ui::AlertViewDelegate>(self());
    ui::AlertView::setDelegate(own);
}

void QZAlertView::show()
{
    qz_protoCallRspDirectly("qz_willShowAlertView:", fnd::Value(self()));
    bIsVisible_ = true;
    ui::AlertView::show();
}

void QZAlertView::showWithDismissTimeout(double seconds)
{
    if (seconds > 0) {
        // Showing again with a new time replaces the pending timer, so an earlier, shorter one
        // cannot close the box too soon.
        cancelDismissTimer();
        std::weak_ptr<QZAlertView> weak = self();
        timerDismiss_ = fnd::RunLoop::main().performAfter(seconds, [weak] {
            if (auto box = weak.lock())
                box->dismissTimerFired();
        });
        bIsTimingDismiss_ = true;
    }
    show();
}

void QZAlertView::dismissTimerFired()
{
    // Holds the box until the end, as the dismissal may release the last other reference while the
    // fields below are still to be written.
    auto keep = self();
    // If the caller vetoes, the timer is dropped all the same: the box stays open and no second
    // attempt follows.
    if (bIsVisible_)
        dismissWithClickedButtonIndex(cancelButtonIndex(), true);
    timerDismiss_.reset();
    bIsTimingDismiss_ = false;
}

void QZAlertView::cancelDismissTimer()
{
    if (timerDismiss_)
        timerDismiss_->invalidate();
    timerDismiss_.reset();
}

void QZAlertView::dismissWithClickedButtonIndex(int index, bool animated)
{
    auto veto = std::dynamic_pointer_cast<QZAlertViewDelegate>(delegate());
    // A veto leaves everything as it was: no message on the bus, flags unchanged and a pending
    // time-out still running.
    if (veto && !veto->shouldDismissWithButtonIndex(*this, index))
        return;
    auto keep = self();
    ui::AlertView::dismissWithClickedButtonIndex(index, animated);
    qz_protoCallRspDirectly("qz_willDismissClickedAlertView:", fnd::Array{fnd::Value(keep), index});
    bIsVisible_ = false;
    bDismissByButton_ = true;
    cancelDismissTimer();
}

void QZAlertView::setBKImage(ui::ImagePtr image, const ui::EdgeInsets &capInsets)
{
    // Only stores the picture; the next layout pass applies it. A picture set here takes
    // precedence, since the skin is consulted only while imgBK_ is empty.
    imgBK_ = std::move(image);
    bkImgInsets_ = capInsets;
}

void QZAlertView::layoutSubviews()
{
    ui::AlertView::layoutSubviews();
    restyleBackground();
    placeCustomView();
}

void QZAlertView::restyleBackground()
{
    if (!imgBK_) {
        const QZFrameworkConfig &skin = QZFramework::getConfig();
        if (skin.imgAlertBK) {
            QZEdgeInsetsF in = skin.QZVC().sAlertInsets;
            setBKImage(qz_imageNamed(*skin.imgAlertBK), {in.top, in.left, in.bottom, in.right});
        }
        if (!imgBK_)
            return;
    }
    for (const auto &sub : subviews()) {
        // Wrapped in a string_view so that the text is compared and not the pointers. The match is
        // exact, so a subclass reporting its own name keeps its picture.
        if (std::string_view(sub->className()) != "UIImageView")
            continue;
        auto imageView = std::static_pointer_cast<ui::ImageView>(sub);
        ui::Size size = sub->frame().size;
        // A view of 284 x 141 gets a picture of 560 x 282; widths up to 4 would give nothing to
        // draw and are skipped.
        if (size.width * 2 - 8 <= 0 || size.height <= 0)
            continue;
        imageView->setImage(qz_stretchToImageWithCapInsets(*imgBK_, bkImgInsets_,
                                                           {size.width * 2 - 8, size.height * 2}));
    }
}

void QZAlertView::fitCustomView(const ui::ViewPtr &view)
{
    if (!view)
        return;
    // Must be set before the layout below, which reaches placeCustomView through layoutSubviews.
    customView_ = view;
    ui::Rect f = frame();
    setFrame(ui::Rect(f.origin, {f.size.width, f.size.height + view->frame().height() + 4}));
    addSubview(view);
    setNeedsLayout();
    layoutIfNeeded();
}

// Runs after every layout of the kit's alert, which puts the labels and
// buttons back at their own places.
void QZAlertView::placeCustomView()
{
    if (!customView_)
        return;
    // The same sum by which fitCustomView grew the box, so the two must change together. A view 60
    // high moves the buttons down by 64.
    double room = customView_->frame().height() + 4;
    double top = 0;
    for (const auto &sub : subviews()) {
        if (sub == customView_)
            continue;
        if (std::dynamic_pointer_cast<ui::Label>(sub)) {
            // The last label in subview order decides: one at y 50 and 20 high puts the custom
            // view at 72. Image views are left in place.
            top = sub->frame().origin.y + sub->frame().height() + 2;
        } else if (!std::dynamic_pointer_cast<ui::ImageView>(sub)) {
            ui::Rect r = sub->frame();
            sub->setFrame(ui::Rect(r.origin.x, r.origin.y + room, r.width(), r.height()));
        }
    }
    ui::Size size = customView_->frame().size;
    customView_->setFrame(
        ui::Rect((bounds().width() - size.width) / 2, top, size.width, size.height));
}

void QZAlertView::clickedButtonAtIndex(ui::AlertView &, int index)
{
    bDismissByButton_ = true;
    if (auto d = delegate())
        d->clickedButtonAtIndex(*this, index);
}

void QZAlertView::alertViewCancel(ui::AlertView &)
{
    if (auto d = delegate())
        d->alertViewCancel(*this);
}

void QZAlertView::willPresentAlertView(ui::AlertView &)
{
    bDismissByButton_ = false;
    if (auto d = delegate())
        d->willPresentAlertView(*this);
}

void QZAlertView::didPresentAlertView(ui::AlertView &)
{
    if (auto d = delegate())
        d->didPresentAlertView(*this);
}

void QZAlertView::willDismissWithButtonIndex(ui::AlertView &, int index)
{
    // The caller hears of a dismissal only if a click or dismissWithClickedButtonIndex has set the
    // flag since the box was presented.
    if (!bDismissByButton_)
        return;
    if (auto d = delegate())
        d->willDismissWithButtonIndex(*this, index);
}

void QZAlertView::didDismissWithButtonIndex(ui::AlertView &, int index)
{
    if (!bDismissByButton_)
        return;
    if (auto d = delegate())
        d->didDismissWithButtonIndex(*this, index);
    bDismissByButton_ = false;
    bIsVisible_ = false;
    bIsTimingDismiss_ = false;
}

bool QZAlertView::alertViewShouldEnableFirstOtherButton(ui::AlertView &)
{
    auto d = delegate();
    return d ? d->alertViewShouldEnableFirstOtherButton(*this) : true;
}
