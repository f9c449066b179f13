// The message-box service (one current box; a box identical to the
// visible one is not shown again) and the progress box (a waiting box with
// a spinner that gives up after timeoutTime seconds). Created by the
// framework object by type number; reached through QZCommonKits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QZAlertView.h"
#include "fnd_run_loop.h"
#include "ui_geometry.h"

using QZText = std::optional<std::string>;

class QZMessageBox
{
  public:
    // Shows a box unless the visible current box has the same delegate,
    // tag, message, title and buttons. The first button title is the
    // cancel button (index 0); an offset other than (0, 0) moves the box;
    // a time-out above 0 dismisses it with the cancel index. Answers the
    // box made, or null when none was.
    std::shared_ptr<QZAlertView> MessageBox(const QZText &message, const QZText &title, int tag,
                                            const std::shared_ptr<ui::AlertViewDelegate> &delegate,
                                            const std::vector<std::string> &buttons,
                                            ui::Point offset, double timeOut);
    std::shared_ptr<QZAlertView> MessageBox(const QZText &message, const QZText &title, int tag,
                                            const std::shared_ptr<ui::AlertViewDelegate> &delegate,
                                            const std::vector<std::string> &buttons, double timeOut)
    {
        return MessageBox(message, title, tag, delegate, buttons, {0, 0}, timeOut);
    }
    // A box with the title and no message, the view fitted under the title.
    std::shared_ptr<QZAlertView> MessageBox(const QZText &title, const ui::ViewPtr &customView,
                                            int tag,
                                            const std::shared_ptr<ui::AlertViewDelegate> &delegate,
                                            const std::vector<std::string> &buttons);

    // The current box, which may no longer be on screen (see bIsVisible).
    std::shared_ptr<QZAlertView> getCurrentMessageBox() const { return alertView_; }
    // Dismisses the current box without telling its delegate, and forgets it.
    void killCurrentMessageBox();
    void letCurrentMessageBoxResign();

  private:
    bool isSameBox(const QZText &message, const QZText &title, int tag,
                   const std::shared_ptr<ui::AlertViewDelegate> &delegate,
                   const std::vector<std::string> &buttons) const;

    std::shared_ptr<QZAlertView> alertView_;
};

class QZProcMsgBox
{
  public:
    QZProcMsgBox() = default;
    QZProcMsgBox(const QZProcMsgBox &) = delete;
    QZProcMsgBox &operator=(const QZProcMsgBox &) = delete;
    ~QZProcMsgBox();

    // Shows the box titled "\n" + text (or retitles the one showing) and
    // restarts the time-out, after which the box goes and "请求超时！" is
    // shown.
    void showProcMsgBox(const std::string &text);
    bool isProcMsgBoxShowing() const { return alertView_ != nullptr; }
    void hideProcMsgBox();
    void letProcMsgBoxResign();

    double timeoutTime() const { return timeoutTime_; }
    void setTimeoutTime(double seconds) { timeoutTime_ = seconds; }

  private:
    void cancelTimer();

    std::shared_ptr<fnd::Timer> timerProcMsg_;
    std::shared_ptr<QZAlertView> alertView_;
    double timeoutTime_ = 61;
};
