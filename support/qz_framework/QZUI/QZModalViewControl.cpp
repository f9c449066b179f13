/*
 * Presents a screen as the root of a new navigation controller and remembers, under its back
 * button's tag, the parent to dismiss from and how to do it. Button presses and the dismiss calls
 * made from code meet in backPressed, which uses up the entry. With custom dismissal the first
 * pass only moves the parent and the animation flag into the "last" pair, and a second pass,
 * finding no entry, does the dismissal. The QZCommonKits functions forward to the framework's
 * control.
 */
#include "QZModalViewControl.h"

#include "QZFramework.h"
#include "QZNavigationBar.h"
#include "ui_window.h"

namespace
{

// The last back-button tag handed out; the first one is 1.
int nCounter = 0;

} // namespace

std::shared_ptr<QZNavigationController> QZModalViewControl::presentModalViewController(
    const ui::ViewControllerPtr &controller, const std::string &dismissCallBack, bool customDismiss,
    ui::ViewControllerPtr parent, bool animateAtBegin, bool animateAtEnd)
{
    if (!controller)
        return nullptr;
    if (!parent)
        if (auto window = QZFramework::getObj().window())
            parent = window->rootViewController();
    auto nav = QZNavigationBar::createControllerForMe();
    nav->setViewControllers({controller}, false);
    // The handler holds a bare this, so the control must outlive the button.
    auto back = QZNavigationBar::createBackButtonForMe(
        kQZDefaultBackTitle, [this](auto &button) { onModalNaviBackBtnPressed(button); });
    controller->navigationItem().leftBarButtonItem = back;
    // The controller became the root before it had its button, so the bar is refreshed first; the
    // title area is then measured from the button's frame.
    nav->updateBar();
    nav->updateFakeTitleView(*controller);
    // Counting up before use keeps 0 free, which backButtonTag answers for a screen without a back
    // button.
    const int tag = ++nCounter;
    back->customView->setTag(tag);
    // Stored even when no parent was found; a press then removes the entry and dismisses nothing.
    dictNaviModal_[tag] = Entry{parent, customDismiss, animateAtEnd};
    if (parent)
        parent->presentViewController(nav, animateAtBegin);
    if (!dismissCallBack.empty())
        if (auto button = std::dynamic_pointer_cast<ui::Control>(back->customView))
            button->addTarget(controller, dismissCallBack, ui::ControlEventTouchUpInside);
    return nav;
}

void QZModalViewControl::onModalNaviBackBtnPressed(const ui::View &backButton)
{
    backPressed(backButton.tag());
}

// With custom dismissal of tag 3, the first call erases entry 3 and keeps its parent; the screen's
// own dismiss call brings tag 3 again, finds no entry and dismisses from that parent. With neither
// an entry nor a kept parent nothing is dismissed.
void QZModalViewControl::backPressed(int tag)
{
    auto found = dictNaviModal_.find(tag);
    if (found != dictNaviModal_.end()) {
        Entry entry = std::move(found->second);
        // Erased before the parent is asked to dismiss, so one entry cannot start two dismissals.
        dictNaviModal_.erase(found);
        if (entry.customDismiss) {
            // The screen completes the dismissal later, through
            // dismissModalViewController, which finds no entry.
            ctrlParentLast_ = entry.parent;
            bAnimatedLast_ = entry.animateAtEnd;
        } else if (entry.parent) {
            entry.parent->dismissViewController(entry.animateAtEnd);
        }
        return;
    }
    if (ctrlParentLast_)
        ctrlParentLast_->dismissViewController(bAnimatedLast_);
    ctrlParentLast_.reset();
    bAnimatedLast_ = true;
}

int QZModalViewControl::backButtonTag(ui::ViewController &controller)
{
    const auto &left = controller.navigationItem().leftBarButtonItem;
    return left && left->customView ? left->customView->tag() : 0;
}

void QZModalViewControl::dismissModalViewController(ui::ViewController &controller)
{
    backPressed(backButtonTag(controller));
}

void QZModalViewControl::dismissModalViewControllerNoAnimated(ui::ViewController &controller)
{
    const int tag = backButtonTag(controller);
    // The flag has to change before backPressed, which takes the entry out of the map.
    if (auto found = dictNaviModal_.find(tag); found != dictNaviModal_.end())
        found->second.animateAtEnd = false;
    backPressed(tag);
}

void QZModalViewControl::dismissAllModalViewControllerAnimated(bool animated)
{
    // The tags are copied because backPressed erases entries, which would break a loop running
    // over the map itself. Each is looked up again, as a dismissal may have removed it meanwhile.
    std::vector<int> tags;
    for (const auto &[tag, entry] : dictNaviModal_)
        tags.push_back(tag);
    for (size_t i = 0; i < tags.size(); i++) {
        auto found = dictNaviModal_.find(tags[i]);
        if (found == dictNaviModal_.end())
            continue;
        // Without this a custom entry would only be put aside for its screen to finish later.
        found->second.customDismiss = false;
        // Only the last tag may animate: with 2, 5 and 7 stored and animated true, 2 and 5 go at
        // once and 7 moves.
        found->second.animateAtEnd = animated && i + 1 == tags.size();
        backPressed(tags[i]);
    }
}

ui::ViewControllerPtr
QZModalViewControl::getParentViewControllerOfCKModal(ui::ViewController &controller) const
{
    auto found = dictNaviModal_.find(backButtonTag(controller));
    // An entry stored without a parent answers null too, just like an unknown tag.
    return found != dictNaviModal_.end() ? found->second.parent : nullptr;
}

namespace QZCommonKits
{

static std::shared_ptr<QZModalViewControl> modal()
{
    return QZFramework::getObj().modalControl();
}

std::shared_ptr<QZNavigationController> presentModalViewController(
    const ui::ViewControllerPtr &controller, const std::string &dismissCallBack, bool customDismiss,
    const ui::ViewControllerPtr &parent, bool animateAtBegin, bool animateAtEnd)
{
    auto m = modal();
    return m ? m->presentModalViewController(controller, dismissCallBack, customDismiss, parent,
                                             animateAtBegin, animateAtEnd)
             : nullptr;
}

std::shared_ptr<QZNavigationController>
presentModalViewController(const ui::ViewControllerPtr &controller,
                           const std::string &dismissCallBack, bool customDismiss,
                           const ui::ViewControllerPtr &parent, bool animated)
{
    return presentModalViewController(controller, dismissCallBack, customDismiss, parent, animated,
                                      animated);
}

std::shared_ptr<QZNavigationController>
presentModalViewControllerNoAnimated(const ui::ViewControllerPtr &controller,
                                     const std::string &dismissCallBack, bool customDismiss,
                                     const ui::ViewControllerPtr &parent, bool animateAtDismiss)
{
    return presentModalViewController(controller, dismissCallBack, customDismiss, parent, false,
                                      animateAtDismiss);
}

void dismissModalViewController(ui::ViewController &controller)
{
    if (auto m = modal())
        m->dismissModalViewController(controller);
}

void dismissModalViewControllerNoAnimated(ui::ViewController &controller)
{
    if (auto m = modal())
        m->dismissModalViewControllerNoAnimated(controller);
}

void dismissAllModalViewControllerAnimated(bool animated)
{
    if (auto m = modal())
        m->dismissAllModalViewControllerAnimated(animated);
}

ui::ViewControllerPtr getParentViewControllerOfCKModal(ui::ViewController &controller)
{
    auto m = modal();
    return m ? m->getParentViewControllerOfCKModal(controller) : nullptr;
}

} // namespace QZCommonKits
