/*
 * Lets the user pick one of three task counts and passes the choice to the engine without blocking
 * the interface. A tap goes through select(), which moves the check mark, covers the main screen
 * with a loading view and hands the setter to a worker thread. The worker calls the engine, then
 * has the main thread take the loading view away and waits for that. Meanwhile select() has gone
 * on to report the old and new counts and to update the settings panel.
 */
#include "SettingTaskNumViewController.h"

#include <future>

#include "NBAccountScreenKit.h"
#include "NBAccountScreens.h"
#include "NBLogicLogin.h"
#include "QZActivityIndicatorView.h"
#include "RootViewController.h"
#include "SettingViewController.h"
#include "fnd_dispatch.h"
#include "ui_builder.h"

using namespace NBAccountScreens;

namespace
{

constexpr double kWidth = 600;
constexpr double kHeight = 708;

// Builds three rows from one loop. If the owner is another class the views are still made, but no
// outlet is set.
ui::LayoutBuilders::Objects build(const std::shared_ptr<fnd::Object> &owner)
{
    auto s = std::dynamic_pointer_cast<SettingTaskNumViewController>(owner);
    using S = SettingTaskNumViewController;
    auto view = std::make_shared<NBAppearingView>(ui::Rect(0, 0, kWidth, kHeight), s);
    auto background = std::make_shared<ui::ImageView>(view->bounds());
    background->setBackgroundColor(ui::Color::rgba(44 / 255.0, 49 / 255.0, 56 / 255.0));
    view->addSubview(background);
    auto title = label({0, 0, kWidth, 60}, "同时下载任务数", 22, ui::Color::whiteColor());
    title->setTextAlignment(ui::TextAlignment::Center);
    view->addSubview(title);
    auto cancel = button({16, 10, 84, 40}, "返回", action(s, &S::backAction));
    view->addSubview(cancel);
    // Pairs each row with its action by index: row i shows i + 1 tasks and calls choices[i], so
    // both must keep the same order.
    void (S::*choices[])(ui::View *) = {&S::selectOneTaskAction, &S::selectTwoTaskAction,
                                        &S::selectThreeTaskAction};
    ui::LabelPtr marks[3];
    for (int i = 0; i < 3; i++) {
        // Rows are 52 high at a step of 56, so they start at 80, 136 and 192 with 4 points between
        // them.
        auto b = button({20, 80.0 + i * 56, kWidth - 40, 52}, "", action(s, choices[i]));
        b->setBackgroundColor(ui::Color::white(1, 0.06));
        b->addSubview(
            label({16, 0, 300, 52}, std::to_string(i + 1) + " 个任务", 18, ui::Color::white(0.9)));
        // The mark starts at 504 in a row 560 wide and is 40 wide, which leaves a margin of 16,
        // the same as the caption has on the left.
        marks[i] = label({kWidth - 40 - 56, 0, 40, 52}, "", 22, ui::Color::rgba(0.28, 0.84, 0.38));
        b->addSubview(marks[i]);
        view->addSubview(b);
    }
    if (s) {
        s->oneTaskL = marks[0];
        s->twoTaskL = marks[1];
        s->threeTaskL = marks[2];
        s->backgroundImageView = background;
        s->cancelButton = cancel;
    }
    return {view};
}

} // namespace

std::shared_ptr<SettingTaskNumViewController> SettingTaskNumViewController::create()
{
    return std::shared_ptr<SettingTaskNumViewController>(new SettingTaskNumViewController());
}

SettingTaskNumViewController::SettingTaskNumViewController()
    : ui::ViewController(kNBSettingTaskNumLayout)
{
    if (!ui::LayoutBuilders::hasBuilder(kNBSettingTaskNumLayout))
        ui::LayoutBuilders::registerBuilder(kNBSettingTaskNumLayout, build);
}

void SettingTaskNumViewController::viewDidLoad()
{
    if (auto image = settingBackground())
        backgroundImageView->setImage(image);
}

void SettingTaskNumViewController::viewWillAppear(bool)
{
    const auto &taskNum = logic().loginLogic->links.downloadTaskNum;
    // The getter is a link that may be unset; the count is then 0.
    uint32_t count = taskNum ? taskNum() : 0;
    // The first row takes every value other than 2 and 3, so exactly one row is marked even for 0
    // or 5.
    oneTaskL->setText(count != 2 && count != 3 ? "√" : "");
    twoTaskL->setText(count == 2 ? "√" : "");
    threeTaskL->setText(count == 3 ? "√" : "");
}

void SettingTaskNumViewController::selectOneTaskAction(ui::View *)
{
    select(1);
}

void SettingTaskNumViewController::selectTwoTaskAction(ui::View *)
{
    select(2);
}

void SettingTaskNumViewController::selectThreeTaskAction(ui::View *)
{
    select(3);
}

// The marks, the report and the panel change at once, without waiting for the engine.
void SettingTaskNumViewController::select(uint32_t count)
{
    oneTaskL->setText(count == 1 ? "√" : "");
    twoTaskL->setText(count == 2 ? "√" : "");
    threeTaskL->setText(count == 3 ? "√" : "");
    auto layer = uiLayer();
    if (layer && layer->rootVC)
        qz_showLoadingViewWithText(*layer->rootVC->view(), std::string("操作中..."));
    const auto &setter = logic().loginLogic->links.downloadTaskNumSetter;
    // The setter is fetched here, on the calling thread, and travels by value with the count. The
    // task holds no pointer to this screen, which may close before the task runs.
    fnd::dispatchGlobalAsync(
        [set = setter ? setter() : nullptr, count] { setDownloadEngineTaskNum(set, count); });

    auto setting =
        layer ? std::dynamic_pointer_cast<SettingViewController>(layer->settingVC) : nullptr;
    // The previous count is read from the panel's label, so this must come before the label is
    // overwritten below. "3" gives 3; no panel, an empty text or one that doesn't start with a
    // digit gives 1.
    int32_t previous = 1;
    if (setting && setting->taskNumL) {
        const std::string &shown = setting->taskNumL->text();
        if (!shown.empty() && shown[0] >= '0' && shown[0] <= '9')
            previous = static_cast<int32_t>(std::strtol(shown.c_str(), nullptr, 10));
    }
    // The report is a shared record: its fields must be filled in before the event is sent.
    NBReportData &report = *data().reportData;
    report.iActionParam1 = 1;
    report.iActionParam2 = previous;
    report.iActionParam3 = static_cast<int32_t>(count);
    NBSendUsageEvent(46);
    if (setting && setting->taskNumL)
        setting->taskNumL->setText(std::to_string(count));
}

void SettingTaskNumViewController::setDownloadEngineTaskNum(
    const std::function<void(uint32_t)> &set, uint32_t count)
{
    // An empty setter skips the engine, but the loading view still has to go.
    if (set)
        set(count);
    // The main-thread block refers to this local by reference, which holds because the function
    // doesn't return until the block has set it. For the same reason it must not run on the main
    // thread: it would wait for a block that can't start.
    std::promise<void> done;
    fnd::dispatchMainAsync([&done] {
        finishSettingDownloadEngineTaskNum();
        done.set_value();
    });
    done.get_future().wait();
}

void SettingTaskNumViewController::finishSettingDownloadEngineTaskNum()
{
    // Looks the main screen up again, since it may have changed or gone since select() showed the
    // loading view there.
    if (auto layer = uiLayer(); layer && layer->rootVC)
        qz_hideLoadingView(*layer->rootVC->view());
}

void SettingTaskNumViewController::backAction(ui::View *)
{
    // Names the layer's member that holds this screen, so the helper can release it there.
    slideDownAndRelease(*this, &NBUILayer::settingTaskNumVC);
}
