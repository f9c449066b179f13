/*
 * Shows alert boxes through two small owners. One keeps the latest message box and refuses a
 * repeat of it while it is visible; the other keeps a waiting box with a spinner and a timer. Both
 * give up their pointer before they dismiss, so a call made during the dismissal finds no current
 * box. The waiting box goes when its timer fires, and showing a new text starts that timer again.
 */
#include "QZMessageBox.h"

#include "QZCommonKits+QZUI.h"
#include "ui_simple_controls.h"

// An absent message or title counts as an empty one, the same substitution MessageBox makes when
// it creates the box.
bool QZMessageBox::isSameBox(const QZText &message, const QZText &title, int tag,
                             const std::shared_ptr<ui::AlertViewDelegate> &delegate,
                             const std::vector<std::string> &buttons) const
{
    const QZAlertView &box = *alertView_;
    if (box.delegate() != delegate || box.tag() != tag)
        return false;
    if (box.message() != message.value_or("") || box.title() != title.value_or(""))
        return false;
    if (static_cast<size_t>(box.numberOfButtons()) != buttons.size())
        return false;
    for (size_t i = 0; i < buttons.size(); i++)
        if (box.buttonTitleAtIndex(static_cast<int>(i)) != buttons[i])
            return false;
    return true;
}

std::shared_ptr<QZAlertView>
QZMessageBox::MessageBox(const QZText &message, const QZText &title, int tag,
                         const std::shared_ptr<ui::AlertViewDelegate> &delegate,
                         const std::vector<std::string> &buttons, ui::Point offset, double timeOut)
{
    if (alertView_ && alertView_->bIsVisible() && isSameBox(message, title, tag, delegate, buttons))
        return nullptr;
    // A previous box is neither dismissed nor told: it stays until its own end.
    alertView_ = QZAlertView::create(title.value_or(""), message.value_or(""), delegate,
                                     buttons.empty() ? "" : buttons[0]);
    for (size_t i = 1; i < buttons.size(); i++)
        alertView_->addButtonWithTitle(buttons[i]);
    alertView_->setTag(tag);
    if (offset.x != 0 || offset.y != 0)
        alertView_->setTransform(alertView_->transform().translated(offset.x, offset.y));
    // The local copy keeps the answer this box even if showing it leads to another call that
    // replaces alertView_.
    auto box = alertView_;
    box->showWithDismissTimeout(timeOut);
    return box;
}

std::shared_ptr<QZAlertView>
QZMessageBox::MessageBox(const QZText &title, const ui::ViewPtr &customView, int tag,
                         const std::shared_ptr<ui::AlertViewDelegate> &delegate,
                         const std::vector<std::string> &buttons)
{
    auto box = MessageBox(std::nullopt, title, tag, delegate, buttons, {0, 0}, 0);
    // Null means the same box is already up; the comparison does not look at customView, and the
    // visible box keeps the view it has.
    if (box)
        box->fitCustomView(customView);
    return box;
}

void QZMessageBox::killCurrentMessageBox()
{
    if (!alertView_)
        return;
    auto box = std::move(alertView_);
    // Cleared before the dismissal, which could otherwise still report to the delegate.
    box->setDelegate(nullptr);
    box->dismissWithClickedButtonIndex(0, false);
}

void QZMessageBox::letCurrentMessageBoxResign()
{
    if (alertView_)
        alertView_->resignFirstResponder();
}

QZProcMsgBox::~QZProcMsgBox()
{
    cancelTimer();
}

void QZProcMsgBox::cancelTimer()
{
    if (timerProcMsg_)
        timerProcMsg_->invalidate();
    timerProcMsg_.reset();
}

void QZProcMsgBox::showProcMsgBox(const std::string &text)
{
    cancelTimer();
    // The timer captures a bare this, so the destructor has to cancel it. The wait is read here: a
    // later setTimeoutTime counts from the next call.
    timerProcMsg_ = fnd::RunLoop::main().performAfter(timeoutTime_, [this] {
        hideProcMsgBox();
        QZCommonKits::MessageBox("请求超时！");
    });
    std::string title = "\n" + text;
    if (alertView_) {
        alertView_->setTitle(title);
        return;
    }
    alertView_ = QZAlertView::create(title, "", nullptr, "");
    alertView_->show();
    auto spinner =
        std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::WhiteLarge);
    // Centred across and 50 points above the bottom edge: bounds of 280 by 140 put the centre at
    // (140, 90).
    ui::Rect b = alertView_->bounds();
    spinner->setCenter({b.width() / 2, b.height() - 50});
    alertView_->addSubview(spinner);
    spinner->startAnimating();
}

void QZProcMsgBox::hideProcMsgBox()
{
    cancelTimer();
    if (!alertView_)
        return;
    auto box = std::move(alertView_);
    box->dismissWithClickedButtonIndex(0, true);
}

void QZProcMsgBox::letProcMsgBoxResign()
{
    if (alertView_)
        alertView_->resignFirstResponder();
}
