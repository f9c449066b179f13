// The window host and the application around it, under an X server of the
// test's own and driven by real input events (xdotool): message boxes that
// overlap give the key window back, so that what opens from the key
// window's screen afterwards opens; hiding the window is going to the
// background and showing it again is coming back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "ui_alert_view.h"
#include "ui_application.h"
#include "ui_button.h"
#include "ui_display_helper.h"
#include "ui_window.h"
#include "ui_window_host.h"

namespace
{

using namespace ui;

// Answers the first box by showing a second one at once, while the first
// still fades out (as a question answered with a confirmation).
class Chain : public AlertViewDelegate
{
  public:
    std::shared_ptr<AlertView> second;
    void clickedButtonAtIndex(AlertView &, int) override
    {
        second =
            std::make_shared<AlertView>("Done", "The task was made.", std::weak_ptr<Chain>(), "OK");
        second->show();
    }
};

class WindowLifeTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        host = showTestWindowHost([this] {
            main = std::make_shared<Window>();
            root = std::make_shared<ViewController>();
            main->setRootViewController(root);
            ask = button("ask", {100, 100, 200, 60}, [this] {
                first = std::make_shared<AlertView>("Download?", "", chain, "OK");
                first->show();
            });
            open = button("open", {100, 200, 200, 60}, [] {
                // What the screens of the key window present from.
                if (auto key = Window::keyWindow(); key && key->rootViewController())
                    key->rootViewController()->presentViewController(
                        std::make_shared<ViewController>(), false);
            });
            main->makeKeyAndVisible();
        });
        ASSERT_TRUE(host);
        input = std::make_unique<XInput>(host->window());
    }
    void TearDown() override
    {
        pumpUntil([] { return fnd::RunLoop::main().msUntilDue() != 0; });
        main.reset();
        host.reset();
        fnd::RunLoop::main().reset();
        Application::shared().reset();
    }

    std::shared_ptr<Button> button(const std::string &title, Rect frame,
                                   std::function<void()> action)
    {
        auto b = std::make_shared<Button>(ButtonType::Custom);
        b->setFrame(frame);
        b->setTitle(title);
        b->addHandler([action](Control &) { action(); }, ControlEventTouchUpInside);
        root->view()->addSubview(b);
        return b;
    }
    void click(const View &view)
    {
        Rect r = view.convertRectToView(view.bounds(), nullptr);
        // A view inside a box: the box's window sits at the screen's origin.
        ASSERT_TRUE(input->click(r.midX(), r.midY()));
    }

    std::unique_ptr<WindowHost> host;
    std::unique_ptr<XInput> input;
    WindowPtr main;
    ViewControllerPtr root;
    std::shared_ptr<Button> ask, open;
    std::shared_ptr<Chain> chain = std::make_shared<Chain>();
    std::shared_ptr<AlertView> first;
};

TEST_F(WindowLifeTest, OverlappingBoxesLeaveTheWindowKeySoThatAnOpenOpens)
{
    click(*ask);
    ASSERT_TRUE(pumpUntil([&] { return first && first->isVisible(); }));
    click(*first->buttons()[0]);
    ASSERT_TRUE(pumpUntil([&] {
        return chain->second && chain->second->isVisible() && Window::windows().size() == 2;
    })) << "the second box shows and the first has gone";
    click(*chain->second->buttons()[0]);
    ASSERT_TRUE(pumpUntil([&] { return Window::windows().size() == 1; }));
    EXPECT_EQ(Window::keyWindow(), main);

    click(*open);
    EXPECT_TRUE(pumpUntil([&] { return root->presentedViewController() != nullptr; }));
}

TEST_F(WindowLifeTest, HidingTheWindowIsTheBackgroundAndShowingItComesBack)
{
    std::vector<std::string> heard;
    auto &centre = fnd::NotificationCenter::defaultCenter();
    for (const char *name :
         {kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
          kApplicationWillEnterForegroundNotification, kApplicationDidBecomeActiveNotification})
        centre.addObserver(&heard, name,
                           [&heard, name](const fnd::Notification &) { heard.push_back(name); });
    Application &app = Application::shared();
    ASSERT_EQ(app.applicationState(), ApplicationState::Active);

    ASSERT_EQ(input->run({"windowunmap", "--sync", input->xid()}), 0);
    EXPECT_TRUE(pumpUntil([&] { return app.applicationState() == ApplicationState::Background; }));
    ASSERT_EQ(input->run({"windowmap", "--sync", input->xid()}), 0);
    EXPECT_TRUE(pumpUntil([&] { return app.applicationState() == ApplicationState::Active; }));
    EXPECT_EQ(heard, (std::vector<std::string>{kApplicationWillResignActiveNotification,
                                               kApplicationDidEnterBackgroundNotification,
                                               kApplicationWillEnterForegroundNotification,
                                               kApplicationDidBecomeActiveNotification}));
    centre.removeObserver(&heard);

    // Back in the foreground, the window takes clicks as before.
    click(*open);
    EXPECT_TRUE(pumpUntil([&] { return root->presentedViewController() != nullptr; }));
}

} // namespace
