// The window host under an X server of the test's own, driven by real input
// events (xdotool) and read back by screenshots (ImageMagick's import): the
// pointer taps controls, keys and input-method commits reach the text field,
// the wheel scrolls the table, the window shows what the headless renderer
// draws, and closing the window terminates the application.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "kit_demo_tree.h"
#include "temp_dir.h"
#include "ui_application.h"
#include "ui_display_helper.h"
#include "ui_external_window.h"
#include "ui_label.h"
#include "ui_test_support.h"
#include "ui_window_host.h"

namespace
{

class WindowHostTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        host = showTestWindowHost([this] {
            tree =
                kitdemo::DemoTree::make([this](const std::string &line) { log.push_back(line); });
        });
        ASSERT_TRUE(host);
        input = std::make_unique<XInput>(host->window());
    }
    void TearDown() override
    {
        tree.reset();
        // What the tree's end posted (an alert leaving its window) runs.
        pumpUntil([] { return fnd::RunLoop::main().msUntilDue() != 0; });
        host.reset();
        fnd::RunLoop::main().reset();
        ui::Application::shared().reset();
    }

    int xdotool(std::vector<std::string> args) { return input->run(std::move(args)); }
    // A real click at a point of the window.
    void click(ui::Point p) { ASSERT_TRUE(input->click(p.x, p.y)); }
    ui::Point centerOf(const ui::View &view)
    {
        ui::Rect r = view.convertRectToView(view.bounds(), nullptr);
        return {r.midX(), r.midY()};
    }
    bool logged(const std::string &line)
    {
        return pumpUntil([&] { return !log.empty() && log.back() == line; });
    }
    // The window as the X server shows it, next to the kit's own render.
    bool windowMatchesRender(const TempDir &dir, std::string *difference)
    {
        size_t frames = host->framesDrawn();
        host->setNeedsRedraw();
        if (!pumpUntil([&] { return host->framesDrawn() > frames; }))
            return false;
        return shotMatches(input->xid(), *ui::Window::renderScreen(), dir, difference);
    }
    // Compares an X window as the server shows it with a render.
    static bool shotMatches(const std::string &xid, const ui::Image &image, const TempDir &dir,
                            std::string *difference)
    {
        gdk_display_sync(gdk_display_get_default());
        std::string shot = dir.file("window.png"), render = dir.file("render.png");
        if (runWhilePumping({"/usr/bin/import", "-window", xid, shot}) != 0)
            return false;
        cairo_surface_write_to_png(image.surface(), render.c_str());
        // Pixels further apart than the fuzz are counted.
        return run_command("/usr/bin/compare -metric AE -fuzz 3% " + shot + " " + render +
                               " null: 2>&1",
                           difference) >= 0;
    }

    std::unique_ptr<ui::WindowHost> host;
    std::unique_ptr<XInput> input;
    std::shared_ptr<kitdemo::DemoTree> tree;
    std::vector<std::string> log;
};

TEST_F(WindowHostTest, ClicksWorkTheControls)
{
    click(centerOf(*tree->toggle()));
    EXPECT_TRUE(logged("switch on"));
    EXPECT_TRUE(tree->toggle()->isOn());

    // A row is selected by a tap that does not move.
    ui::Rect row = tree->table()->rectForRowAtIndexPath({0, 2});
    ui::Rect inWindow = tree->table()->convertRectToView(row, nullptr);
    click({inWindow.midX(), inWindow.midY()});
    EXPECT_TRUE(logged("row 2"));
}

TEST_F(WindowHostTest, TypingGoesToTheFirstResponder)
{
    click(centerOf(*tree->textField()));
    ASSERT_TRUE(pumpUntil([&] { return tree->textField()->isFirstResponder(); }));
    ASSERT_EQ(xdotool({"type", "--delay", "20", "abc"}), 0);
    EXPECT_TRUE(logged("text abc"));
    ASSERT_EQ(xdotool({"key", "BackSpace"}), 0);
    EXPECT_TRUE(logged("text ab"));
    // Chinese text comes whole from the input method's commit, as an
    // input method server sends it once the user picks the characters.
    g_signal_emit_by_name(host->inputMethod(), "commit", "中文");
    EXPECT_TRUE(logged("text ab中文"));
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    EXPECT_TRUE(logged("return ab中文"));
}

TEST_F(WindowHostTest, TheWheelScrollsTheTableUnderThePointer)
{
    ui::Point table = centerOf(*tree->table());
    ASSERT_TRUE(input->click(table.x, table.y, 5, 3));
    // The gesture ends after a pause: the drag ends, the table decelerates.
    ASSERT_TRUE(pumpUntil([&] { return !log.empty() && log.back().rfind("scrolled ", 0) == 0; }));
    EXPECT_GE(tree->table()->contentOffset().y, 3 * ui::WindowHost::kWheelStep - 1);
    EXPECT_TRUE(pumpUntil([&] { return !tree->table()->isDecelerating(); }));
    EXPECT_EQ(tree->status()->text().rfind("row", 0), std::string::npos) << "no row was tapped";

    // Over the status line nothing scrolls and nothing is tapped.
    double offset = tree->table()->contentOffset().y;
    ui::Point status = centerOf(*tree->status());
    ASSERT_TRUE(input->click(status.x, status.y, 5));
    EXPECT_EQ(tree->table()->contentOffset().y, offset);
}

TEST_F(WindowHostTest, TheWindowShowsWhatTheRendererDraws)
{
    TempDir dir;
    tree->toggle()->setOn(true);
    tree->textField()->setText("你好");
    tree->showAlert();
    std::string difference;
    ASSERT_TRUE(windowMatchesRender(dir, &difference));
    // compare names the count of differing pixels, or says why it could not.
    ASSERT_TRUE(!difference.empty() && std::isdigit(static_cast<unsigned char>(difference[0])))
        << difference;
    // A few antialiased edges may differ by more than the fuzz.
    EXPECT_LT(std::atol(difference.c_str()), 1024L * 768 / 1000) << difference;

    ui::Application::shared().setApplicationIconBadgeNumber(3);
    host->setNeedsRedraw();
    size_t frames = host->framesDrawn();
    ASSERT_TRUE(pumpUntil([&] { return host->framesDrawn() > frames; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(host->window())), "Nimbra (3)");
}

struct TerminationRecorder : ui::ApplicationDelegate {
    void applicationWillTerminate(ui::Application &) override { terminated = true; }
    bool terminated = false;
};

// The X server's top-level windows: one line each, with title and geometry.
std::string topLevelWindows()
{
    std::string tree;
    run_command("/usr/bin/xwininfo -root -children", &tree);
    return tree;
}

// The geometry ("640x360") of each top-level window of that title.
std::vector<std::string> windowsTitled(const std::string &windows, const std::string &title)
{
    std::vector<std::string> out;
    std::istringstream lines(windows);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find("\"" + title + "\": (");
        size_t size = line.find(")  ", at);
        if (at != std::string::npos && size != std::string::npos)
            out.push_back(line.substr(size + 3, line.find('+', size) - size - 3));
    }
    return out;
}

TEST_F(WindowHostTest, AWindowOnAnExternalScreenOpensASecondWindowWhileShown)
{
    struct Attached {
        std::shared_ptr<ui::Screen> screen = ui::Screen::attachExternalScreen({640, 360});
        ~Attached() { ui::Screen::detachExternalScreen(screen); }
    } attached;
    auto external = std::make_shared<ui::ExternalScreenWindow>(attached.screen);
    auto panel = std::make_shared<ui::View>(ui::Rect(40, 30, 300, 120));
    panel->setBackgroundColor(ui::Color::redColor());
    external->addSubview(panel);
    auto caption = std::make_shared<ui::Label>(ui::Rect(40, 200, 500, 60));
    caption->setText("On the television 电视");
    caption->setTextColor(ui::Color::whiteColor());
    external->addSubview(caption);
    EXPECT_TRUE(windowsTitled(topLevelWindows(), "Nimbra: external screen").empty());

    external->show();
    host->setNeedsRedraw();
    GtkWidget *second = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        second = host->externalWindow(*attached.screen);
        return second && host->externalFramesDrawn() > 0;
    }));
    std::string windows = topLevelWindows();
    EXPECT_EQ(windowsTitled(windows, "Nimbra"), std::vector<std::string>{"1024x768"}) << windows;
    EXPECT_EQ(windowsTitled(windows, "Nimbra: external screen"),
              std::vector<std::string>{"640x360"})
        << windows;

    TempDir dir;
    std::string difference;
    ASSERT_TRUE(shotMatches(XInput(second).xid(), *external->render(), dir, &difference));
    ASSERT_TRUE(!difference.empty() && std::isdigit(static_cast<unsigned char>(difference[0])))
        << difference;
    EXPECT_LT(std::atol(difference.c_str()), 640L * 360 / 1000) << difference;

    external->hide();
    host->setNeedsRedraw();
    EXPECT_FALSE(host->externalWindow(*attached.screen));
    gdk_display_sync(gdk_display_get_default());
    EXPECT_TRUE(windowsTitled(topLevelWindows(), "Nimbra: external screen").empty());
}

TEST_F(WindowHostTest, ClosingTheWindowTerminatesTheApplication)
{
    auto delegate = std::make_shared<TerminationRecorder>();
    ui::Application::shared().setDelegate(delegate);
    // What a window manager's close button sends.
    g_idle_add(
        [](void *window) -> gboolean {
            gtk_window_close(GTK_WINDOW(window));
            return G_SOURCE_REMOVE;
        },
        host->window());
    EXPECT_EQ(host->run(), 0);
    EXPECT_TRUE(delegate->terminated);
}

TEST(KitDemo, WritesItsScreensHeadlessAndInAWindow)
{
    ASSERT_TRUE(openTestDisplay());
    for (const char *mode : {" --headless", ""}) {
        TempDir dir;
        std::string out;
        int status = run_command(
            std::string(NIMBRA_KIT_DEMO) + mode + " --screenshots " + dir.path() + " 2>&1", &out);
        ASSERT_EQ(status, 0) << mode << ": " << out;
        for (const char *name :
             {"01-controls.png", "02-alert.png", "03-page.png", "04-video.png"}) {
            ui::ImagePtr shot = ui::Image::fromFile(dir.file(name));
            ASSERT_TRUE(shot) << mode << " " << name << ": " << out;
            EXPECT_EQ(shot->pixelWidth(), 1024);
            EXPECT_EQ(shot->pixelHeight(), 768);
        }
        // The page's background and the pattern's first bar, where the demo
        // places them (in a window, as the display shows them).
        ui::ImagePtr page = ui::Image::fromFile(dir.file("03-page.png"));
        EXPECT_TRUE(uitest::PixelIs(*page, 990, 510,
                                    ui::Color{0xfd / 255.0, 0xf6 / 255.0, 0xe3 / 255.0, 1}))
            << mode;
        ui::ImagePtr video = ui::Image::fromFile(dir.file("04-video.png"));
        EXPECT_TRUE(
            uitest::PixelIs(*video, 470, 630, ui::Color{191 / 255.0, 191 / 255.0, 191 / 255.0, 1}))
            << mode;
    }
}

// The demo in a window, closed the way a window manager's close button does
// it (a WM_DELETE_WINDOW client message), ends with exit status 0.
TEST(KitDemo, ClosedByTheWindowManagerItExitsWithZero)
{
    ASSERT_TRUE(openTestDisplay());
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl(NIMBRA_KIT_DEMO, NIMBRA_KIT_DEMO, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // Becomes readable when the child ends: a bounded wait on its exit.
    int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    struct Reaped {
        pid_t pid;
        int fds[2];
        ~Reaped()
        {
            if (kill(pid, 0) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            for (int fd : fds)
                close(fd);
        }
    } reaped{pid, {out[0], exited}};
    ASSERT_GE(exited, 0);

    // Its window is up once it says so.
    std::string said;
    char c;
    pollfd ready{out[0], POLLIN, 0};
    while (said.find("ready\n") == std::string::npos && poll(&ready, 1, 90000) == 1 &&
           read(out[0], &c, 1) == 1)
        said += c;
    ASSERT_NE(said.find("ready\n"), std::string::npos) << said;
    std::string xid;
    ASSERT_EQ(run_command("/usr/bin/xdotool search --all --pid " + std::to_string(pid) +
                              " --name '^Nimbra$'",
                          &xid),
              0);

    ASSERT_TRUE(askWindowToClose(std::stoul(xid)));

    pollfd end{exited, POLLIN, 0};
    ASSERT_EQ(poll(&end, 1, 60000), 1) << "the demo is still running";
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
