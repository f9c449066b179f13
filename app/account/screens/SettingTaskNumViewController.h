// The simultaneous-downloads screen, laid over the settings panel: the user
// chooses 1, 2 or 3 local downloads at once. The engine is told on a worker
// thread under the loading view of the main screen; the choice is reported
// (usage event 46) and shown in the settings panel at once. It takes itself
// away by sliding down. Main thread, except the engine call.
#pragma once

#include <functional>
#include <memory>

#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_view_controller.h"

class SettingTaskNumViewController : public ui::ViewController
{
  public:
    static std::shared_ptr<SettingTaskNumViewController> create();
    const char *className() const override { return "SettingTaskNumViewController"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void selectOneTaskAction(ui::View *sender);
    void selectTwoTaskAction(ui::View *sender);
    void selectThreeTaskAction(ui::View *sender);
    void backAction(ui::View *sender);

    // Worker thread: the engine's maximum, then the main-thread step,
    // waited for. Neither needs the screen, which may have gone meanwhile
    // and is never held (so never released) off the main thread.
    static void setDownloadEngineTaskNum(const std::function<void(uint32_t)> &set, uint32_t count);
    // Main thread: the loading view goes from the main screen.
    static void finishSettingDownloadEngineTaskNum();

    // Outlets, set by the layout "SettingTaskNumViewController".
    ui::LabelPtr oneTaskL, twoTaskL, threeTaskL;
    ui::ImageViewPtr backgroundImageView;
    std::shared_ptr<ui::Button> cancelButton;

  private:
    SettingTaskNumViewController();
    void select(uint32_t count);
};
