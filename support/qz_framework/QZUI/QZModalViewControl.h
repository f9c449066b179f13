// The framework's modal control: presents a screen modally inside the
// themed navigation controller with a "返回" back button, and dismisses it
// again when that button is pressed, at once or, with custom dismissal,
// when the screen completes it itself. Each presentation is an entry under
// its back button's tag. Main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ui_view_controller.h"

class QZNavigationController;

class QZModalViewControl
{
  public:
    // Presents controller (as root of a new themed navigation controller)
    // from parent, else from the framework window's root controller. A
    // dismissCallBack selector is also sent to controller when its back
    // button is pressed, after the control's own step. Answers the
    // navigation controller presented.
    std::shared_ptr<QZNavigationController> presentModalViewController(
        const ui::ViewControllerPtr &controller, const std::string &dismissCallBack,
        bool customDismiss, ui::ViewControllerPtr parent, bool animateAtBegin, bool animateAtEnd);

    // The back button's step for the button's tag.
    void onModalNaviBackBtnPressed(const ui::View &backButton);
    // A press of the controller's back button.
    void dismissModalViewController(ui::ViewController &controller);
    void dismissModalViewControllerNoAnimated(ui::ViewController &controller);
    void dismissAllModalViewControllerAnimated(bool animated);
    // The parent stored for the controller's back button; null once gone.
    ui::ViewControllerPtr getParentViewControllerOfCKModal(ui::ViewController &controller) const;

    size_t entryCount() const { return dictNaviModal_.size(); }

  private:
    struct Entry {
        ui::ViewControllerPtr parent;
        bool customDismiss = false;
        bool animateAtEnd = true;
    };
    void backPressed(int tag);
    static int backButtonTag(ui::ViewController &controller);

    // Ordered by tag, so that dismissing all goes from the oldest up.
    std::map<int, Entry> dictNaviModal_;
    ui::ViewControllerPtr ctrlParentLast_;
    bool bAnimatedLast_ = true;
};

// Kit fronts of the modal control: nothing (null) when it was not created.
namespace QZCommonKits
{

std::shared_ptr<QZNavigationController> presentModalViewController(
    const ui::ViewControllerPtr &controller, const std::string &dismissCallBack, bool customDismiss,
    const ui::ViewControllerPtr &parent, bool animateAtBegin, bool animateAtEnd);
std::shared_ptr<QZNavigationController>
presentModalViewController(const ui::ViewControllerPtr &controller,
                           const std::string &dismissCallBack, bool customDismiss,
                           const ui::ViewControllerPtr &parent, bool animated);
std::shared_ptr<QZNavigationController>
presentModalViewControllerNoAnimated(const ui::ViewControllerPtr &controller,
                                     const std::string &dismissCallBack, bool customDismiss,
                                     const ui::ViewControllerPtr &parent, bool animateAtDismiss);
void dismissModalViewController(ui::ViewController &controller);
void dismissModalViewControllerNoAnimated(ui::ViewController &controller);
void dismissAllModalViewControllerAnimated(bool animated);
ui::ViewControllerPtr getParentViewControllerOfCKModal(ui::ViewController &controller);

} // namespace QZCommonKits
