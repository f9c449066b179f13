// The window host under an X server of the test's own, driven by real input
// events (xdotool) and read back by screenshots (ImageMagick's import): the
// pointer taps controls, keys and input-method commits reach the text field,
// which edits as a desktop entry does (caret, selection, the clipboard shared
// with other X clients),
// the wheel scrolls the table, the window shows what the headless renderer
// draws, an animation that no frame shows draws no frames, closing the
// window hides it before the application terminates, and under a window
// manager an animation that runs for ever holds no click back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "kit_demo_tree.h"
#include "temp_dir.h"
#include "test_process.h"
#include "ui_animation.h"
#include "ui_application.h"
#include "ui_display_helper.h"
#include "ui_external_window.h"
#include "ui_label.h"
#include "ui_layer.h"
#include "ui_test_support.h"
#include "ui_text_field.h"
#include "ui_window_host.h"
#include "wait_until.h"

namespace
{

// The application clock stands still but where the test moves it.
struct VirtualClock {
    VirtualClock() { fnd::clockUseVirtual(true); }
    ~VirtualClock() { fnd::clockUseVirtual(false); }
};

// A view turning round a circle for ever, as a search's magnifier does.
std::shared_ptr<ui::View> circlingForEver(const ui::Rect &frame)
{
    auto view = std::make_shared<ui::View>(frame);
    view->setBackgroundColor(ui::Color::redColor());
    auto circle = std::make_shared<ui::KeyframeAnimation>("position");
    for (int i = 0; i <= 36; i++)
        circle->path.push_back({frame.midX() + 20 * std::cos(i * M_PI / 18),
                                frame.midY() + 20 * std::sin(i * M_PI / 18)});
    circle->duration = 1;
    circle->timingFunction = "linear";
    circle->repeatCount = ui::Animation::kRepeatForever;
    view->layer()->addAnimation(circle, "position");
    return view;
}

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

// Hears every change the field is asked to make, and refuses those that
// would make its text longer than a limit.
struct LimitedField : ui::TextFieldDelegate {
    bool textFieldShouldChangeCharacters(ui::TextField &field, ui::TextRange range,
                                         const std::string &text) override
    {
        asked.push_back({range, text});
        return ui::utf16Length(field.text()) - range.length + ui::utf16Length(text) <= limit;
    }
    size_t limit = 1000;
    std::vector<std::pair<ui::TextRange, std::string>> asked;
};

class TextEditingTest : public WindowHostTest
{
  protected:
    void SetUp() override
    {
        WindowHostTest::SetUp();
        ASSERT_TRUE(tree);
        field = tree->textField();
        field->setDelegate(delegate);
        click(centerOf(*field));
        ASSERT_TRUE(pumpUntil([&] { return field->isFirstResponder(); }));
    }
    // Where the caret goes before the character at offset of the text shown.
    ui::Point pointAt(const std::string &text, size_t offset)
    {
        ui::Rect r =
            field->convertRectToView(field->editingRectForBounds(field->bounds()), nullptr);
        ui::TextLayout layout(text, field->font());
        return {r.minX() + layout.caretRect(offset).minX(), r.midY()};
    }
    bool textIs(const std::string &text)
    {
        return pumpUntil([&] { return field->text() == text; }, 10);
    }
    // Presses the keys, then Home, and waits for the caret at the start:
    // the window gets X's key events in order, so once Home is handled so
    // is every key before it (a copy, say, that changes nothing in view).
    bool keysHandled(std::vector<std::string> keys)
    {
        keys.insert(keys.begin(), "key");
        keys.push_back("Home");
        return xdotool(std::move(keys)) == 0 &&
               pumpUntil([&] { return field->selectedRange() == ui::TextRange{0, 0}; }, 10);
    }
    // The clipboard as another X client reads it.
    std::string clipboardOfX(const TempDir &dir)
    {
        std::string out = dir.file("clipboard.txt");
        runWhilePumping({"/bin/sh", "-c", "/usr/bin/xclip -selection clipboard -o > " + out});
        return read_whole_file(out);
    }

    std::shared_ptr<ui::TextField> field;
    std::shared_ptr<LimitedField> delegate = std::make_shared<LimitedField>();
};

TEST_F(TextEditingTest, KeysAndThePointerEditAsInADesktopEntry)
{
    const std::string start = "one two three";
    struct Row {
        const char *what;
        std::vector<std::string> xdotool; // after the text is set, the caret at its end
        std::string text;
        ui::TextRange asked; // the range of the last change the delegate heard of
    };
    // Presses far enough apart (and in this order) never count as a
    // second tap of the press before.
    ui::Point two = pointAt(start, 5), th = pointAt(start, 10), one = pointAt(start, 0),
              oneEnd = pointAt(start, 3);
    auto at = [](ui::Point p) {
        return std::vector<std::string>{std::to_string(static_cast<int>(p.x)),
                                        std::to_string(static_cast<int>(p.y))};
    };
    std::vector<std::string> doubleClick{"mousemove", "--window", input->xid()};
    for (const auto &c : at(two))
        doubleClick.push_back(c);
    for (const char *a : {"click", "--repeat", "2", "--delay", "80", "1", "type", "2"})
        doubleClick.push_back(a);
    std::vector<std::string> drag{"mousemove", "--window", input->xid()};
    for (const auto &c : at(one))
        drag.push_back(c);
    drag.insert(drag.end(), {"mousedown", "1", "mousemove", "--window", input->xid()});
    for (const auto &c : at(oneEnd))
        drag.push_back(c);
    drag.insert(drag.end(), {"mouseup", "1", "type", "1"});
    std::vector<std::string> clickInside{"mousemove", "--window", input->xid()};
    for (const auto &c : at(th))
        clickInside.push_back(c);
    clickInside.insert(clickInside.end(), {"click", "1", "type", "!"});

    const std::vector<Row> rows = {
        {"arrows move the caret", {"key", "Left", "Left", "BackSpace"}, "one two thee", {10, 1}},
        {"Home, then Delete", {"key", "Home", "Delete"}, "ne two three", {0, 1}},
        {"End after Home", {"key", "Home", "End", "type", "s"}, "one two threes", {13, 0}},
        {"word moves and word delete", {"key", "ctrl+Left", "ctrl+BackSpace"}, "one three", {4, 4}},
        {"word move right, then Shift+End selects",
         {"key", "Home", "ctrl+Right", "shift+End", "type", "x"},
         "onex",
         {3, 10}},
        {"Shift+arrows select",
         {"key", "shift+Left", "shift+Left", "Delete"},
         "one two thr",
         {11, 2}},
        {"an arrow ends a selection at its side",
         {"key", "shift+Home", "Right", "type", "-"},
         "one two three-",
         {13, 0}},
        {"Ctrl+A selects everything", {"key", "ctrl+a", "type", "z"}, "z", {0, 13}},
        {"a double click selects a word", doubleClick, "one 2 three", {4, 3}},
        {"a click places the caret", clickInside, "one two th!ree", {10, 0}},
        {"a drag selects", drag, "1 two three", {0, 3}},
    };
    for (const Row &row : rows) {
        field->setText(start);
        delegate->asked.clear();
        ASSERT_EQ(xdotool(row.xdotool), 0) << row.what;
        EXPECT_TRUE(textIs(row.text)) << row.what << ": " << field->text();
        ASSERT_FALSE(delegate->asked.empty()) << row.what;
        EXPECT_EQ(delegate->asked.back().first, row.asked)
            << row.what << ": asked at " << delegate->asked.back().first.location << "+"
            << delegate->asked.back().first.length;
    }
}

TEST_F(TextEditingTest, TheClipboardIsSharedWithOtherXClients)
{
    TempDir dir;
    // A long link copied in another program pastes whole, and the field
    // scrolls to keep the caret at its end in view.
    std::string link =
        "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=" + std::string(120, 'a') +
        "&tr=udp%3A%2F%2F127.0.0.1%3A6969";
    std::string copied = dir.write("link.txt", link);
    ASSERT_EQ(runWhilePumping({"/usr/bin/xclip", "-selection", "clipboard", "-i", copied}), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+v"}), 0);
    ASSERT_TRUE(textIs(link)) << field->text();
    ASSERT_EQ(delegate->asked.back(), std::make_pair(ui::TextRange{0, 0}, link));
    double shown = field->editingRectForBounds(field->bounds()).width();
    double end = ui::TextLayout(link, field->font()).caretRect(link.size()).minX();
    EXPECT_NEAR(field->textScroll(), end + 1 - shown, 0.01);
    ASSERT_EQ(xdotool({"key", "Home"}), 0);
    EXPECT_TRUE(pumpUntil([&] { return field->textScroll() == 0; }));

    // A paste is a change like any other: the delegate's limit holds.
    delegate->limit = 20;
    delegate->asked.clear();
    ASSERT_EQ(xdotool({"key", "ctrl+a", "shift+Insert"}), 0);
    ASSERT_TRUE(pumpUntil([&] { return !delegate->asked.empty(); }));
    EXPECT_EQ(delegate->asked.back(),
              std::make_pair(ui::TextRange{0, ui::utf16Length(link)}, link));
    EXPECT_EQ(field->text(), link);
    EXPECT_EQ(field->selectedRange(), (ui::TextRange{0, ui::utf16Length(link)}));

    // The other way: what is copied or cut here, another client reads.
    field->setText("copy 中文 out");
    ASSERT_TRUE(keysHandled({"ctrl+Left", "shift+End", "ctrl+c"}));
    EXPECT_EQ(clipboardOfX(dir), "out");
    ASSERT_EQ(xdotool({"key", "ctrl+a", "ctrl+x"}), 0);
    ASSERT_TRUE(textIs(""));
    EXPECT_EQ(clipboardOfX(dir), "copy 中文 out");

    // Hidden text is never copied.
    field->setText("secret");
    field->setSecureTextEntry(true);
    ASSERT_TRUE(keysHandled({"ctrl+a", "ctrl+x"}));
    EXPECT_EQ(clipboardOfX(dir), "copy 中文 out");
    EXPECT_EQ(field->text(), "secret");
}

// The window shows a view animation on the way, at the application clock's
// time along its timing curve, and ends where the model is. A window that
// was busy when the animation was added (no frame until its time ran out),
// or that pauses on the way, still shows all of it; the completion keeps its
// time on the application clock.
TEST_F(WindowHostTest, AnAnimationIsDrawnOnItsWay)
{
    TempDir dir;
    VirtualClock clock;
    const ui::Color red = ui::Color::redColor();
    auto shot = [&](const char *name) {
        std::string path = dir.file(name);
        return host->writeScreenshot(path) ? ui::Image::fromFile(path) : nullptr;
    };
    // The clock moves on as a display's frames do, one frame each 20 ms.
    auto play = [&](int ms) {
        for (int t = 0; t < ms; t += 20) {
            fnd::clockAdvanceMs(20);
            size_t frames = host->framesDrawn();
            host->setNeedsRedraw();
            ASSERT_TRUE(pumpUntil([&] { return host->framesDrawn() > frames; }));
        }
    };
    // Whether the box covers, at the height it moves along, x from and to.
    auto boxAt = [&](const ui::Image &image, double from, double to) {
        return uitest::PixelIs(image, from + 5, 650, red) &&
               uitest::PixelIs(image, to - 5, 650, red) &&
               !uitest::PixelIs(image, from - 5, 650, red) &&
               !uitest::PixelIs(image, to + 5, 650, red);
    };
    struct Case {
        int busyMs;  // the clock runs on before the window draws a frame
        int pauseMs; // ... and after its first frame
    };
    for (Case c : {Case{0, 0}, Case{1100, 0}, Case{0, 400}}) {
        SCOPED_TRACE("busy " + std::to_string(c.busyMs) + " ms, pause " +
                     std::to_string(c.pauseMs) + " ms");
        auto box = std::make_shared<ui::View>(ui::Rect(100, 600, 100, 100));
        box->setBackgroundColor(red);
        ui::Window::keyWindow()->addSubview(box);
        ASSERT_TRUE(shot("before.png"));

        bool finished = false;
        ui::View::animate(
            1.0,
            [&] {
                box->setFrame({500, 600, 100, 100});
            },
            [&](bool) { finished = true; });
        EXPECT_EQ(box->frame().minX(), 500) << "the model changes at once";
        EXPECT_GT(ui::Layer::runningAnimationCount(), 0u);
        if (c.busyMs > 0) {
            fnd::clockAdvanceMs(c.busyMs);
            ASSERT_TRUE(pumpUntil([&] { return finished; })) << "completion on time";
            EXPECT_EQ(ui::Layer::runningAnimationCount(), 0u);
        }
        ui::ImagePtr start = shot("start.png");
        ASSERT_TRUE(start);
        EXPECT_TRUE(boxAt(*start, 100, 200));

        if (c.pauseMs > 0) {
            // After the pause the box has moved on by a frame's step at most.
            fnd::clockAdvanceMs(c.pauseMs);
            ui::ImagePtr held = shot("held.png");
            ASSERT_TRUE(held);
            EXPECT_TRUE(boxAt(*held, 100, 200));
        } else {
            // Half-way in time is half-way in place on an ease-in-ease-out
            // curve.
            play(500);
            ui::ImagePtr half = shot("half.png");
            ASSERT_TRUE(half);
            EXPECT_TRUE(boxAt(*half, 300, 400));
        }
        play(1200);
        ASSERT_TRUE(pumpUntil([&] { return finished; }));
        EXPECT_EQ(ui::Layer::runningAnimationCount(), 0u);
        ui::ImagePtr end = shot("end.png");
        ASSERT_TRUE(end);
        EXPECT_TRUE(boxAt(*end, 500, 600));
        box->removeFromSuperview();
    }
}

// In a window, a view animation whose changes alter nothing on screen has
// nothing to show: its completion comes at the next turn, not after its
// duration, so that whatever holds touches back until then (a panel that
// was not shown, hidden) lets them through again while no animation runs.
TEST_F(WindowHostTest, AnAnimationThatChangesNothingCompletesAtTheNextTurn)
{
    VirtualClock clock; // it never reaches a duration here
    auto box = std::make_shared<ui::View>(ui::Rect(100, 600, 100, 100));
    ui::Window::keyWindow()->addSubview(box);
    bool finished = false, stopped = false;
    ui::View::animate(
        1.0,
        [&] {
            box->setFrame({100, 600, 100, 100});
        },
        [&](bool) { finished = true; });
    ui::ViewAnimation::beginAnimations("still");
    ui::ViewAnimation::setAnimationDuration(1.0);
    ui::ViewAnimation::setAnimationDidStop([&] { stopped = true; });
    box->setAlpha(1);
    ui::ViewAnimation::commitAnimations();
    EXPECT_EQ(ui::Layer::runningAnimationCount(), 0u);
    EXPECT_TRUE(pumpUntil([&] { return finished && stopped; }, 5));

    // One that moves the box still takes its time.
    finished = false;
    ui::View::animate(
        1.0,
        [&] {
            box->setFrame({500, 600, 100, 100});
        },
        [&](bool) { finished = true; });
    EXPECT_FALSE(pumpUntil([&] { return finished; }, 1));
    fnd::clockAdvanceMs(1000);
    EXPECT_TRUE(pumpUntil([&] { return finished; }, 5));
    box->removeFromSuperview();
}

// An animation that no frame shows (its view hidden, as a finished
// search's magnifier that turns on) draws no frames: the window rests until
// something it shows changes.
TEST_F(WindowHostTest, AnAnimationOfAHiddenViewDrawsNoFrames)
{
    auto spinner = circlingForEver({900, 600, 40, 40});
    spinner->setHidden(true);
    ui::Window::keyWindow()->addSubview(spinner);
    host->setNeedsRedraw();
    size_t frames = host->framesDrawn();
    ASSERT_TRUE(pumpUntil([&] { return host->framesDrawn() > frames; }));
    EXPECT_GT(ui::Layer::runningAnimationCount(), 0u);
    frames = host->framesDrawn();
    EXPECT_FALSE(pumpUntil([&] { return host->framesDrawn() > frames; }, 1))
        << "frames were drawn for an animation that none shows";

    // Shown, it animates.
    spinner->setHidden(false);
    host->setNeedsRedraw();
    EXPECT_TRUE(pumpUntil([&] { return host->framesDrawn() > frames + 10; }));
    spinner->removeFromSuperview();
}

TEST_F(WindowHostTest, TheWheelScrollsTheTableUnderThePointer)
{
    ui::Point table = centerOf(*tree->table());
    ASSERT_TRUE(input->click(table.x, table.y, 5, 3));
    // The gesture ends after a pause: the drag ends, the table decelerates.
    ASSERT_TRUE(pumpUntil([&] { return !log.empty() && log.back().rfind("scrolled ", 0) == 0; }));
    EXPECT_GE(tree->table()->contentOffset().y, 3 * ui::ScreenInput::kWheelStep - 1);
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
    void applicationWillTerminate(ui::Application &) override
    {
        terminated = true;
        if (whileTerminating)
            whileTerminating();
    }
    bool terminated = false;
    std::function<void()> whileTerminating;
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

// A window manager of the test's own on the test display, there before the
// window shows: openbox, with a home of its own (no user's settings). It
// frames the window, smaller so that the frame fits the screen, and a
// click on the window reaches it first (it focuses and raises on a press).
class ManagedWindowTest : public WindowHostTest
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(openTestDisplay());
        // It runs its start-up command once it manages windows: a window
        // shown while it still starts may be missed.
        const std::string started = home.file("started");
        ASSERT_TRUE(manager.start({"/usr/bin/env", "HOME=" + home.path(), "/usr/bin/openbox",
                                   "--startup", "/usr/bin/touch " + started}));
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(started); }))
            << "the window manager did not start";
        WindowHostTest::SetUp();
    }
    void TearDown() override
    {
        WindowHostTest::TearDown();
        manager.stop();
    }

    TempDir home;
    TestProcess manager;
};

// How many frames a user waits for a click to be taken: half a second of a
// display's.
constexpr size_t kFramesAUserWaits = 30;

// Under a window manager an animation that runs for ever keeps neither the
// manager nor the X server from the user's clicks: each is taken within the
// frames a user waits, and the title, which the manager draws, is never
// set anew while the window animates. Drawn by the server, scaled to the
// framed window's size, and with the title set at each frame (the manager
// drawing its title bar each time), the frames kept both so busy that a
// click, which the manager sees first, came seconds late.
TEST_F(ManagedWindowTest, ClicksAreTakenWhileAnAnimationRunsForEver)
{
    ASSERT_TRUE(pumpUntil([&] {
        return gtk_widget_get_allocated_width(host->window()) < 1024;
    })) << "the window was not framed";
    auto spinner = circlingForEver({900, 600, 40, 40});
    ui::Window::keyWindow()->addSubview(spinner);
    host->setNeedsRedraw();
    // The window's title, which the manager draws in the frame's title bar.
    WindowPropertyWatch title(getenv("DISPLAY"), std::stoul(input->xid()), "_NET_WM_NAME");
    ASSERT_TRUE(title.watching());
    size_t frames = host->framesDrawn();
    ASSERT_TRUE(pumpUntil([&] { return host->framesDrawn() > frames + 10; }))
        << "the window does not animate";

    const double scale = gtk_widget_get_allocated_width(host->window()) / 1024.0;
    for (const char *expected : {"switch on", "switch off", "switch on"}) {
        SCOPED_TRACE(expected);
        const ui::Point toggle = centerOf(*tree->toggle());
        frames = host->framesDrawn();
        ASSERT_TRUE(input->click(toggle.x * scale, toggle.y * scale));
        ASSERT_TRUE(logged(expected));
        EXPECT_LE(host->framesDrawn() - frames, kFramesAUserWaits);
    }
    gdk_display_sync(gdk_display_get_default());
    EXPECT_EQ(title.changes(), 0);
    spinner->removeFromSuperview();
}

// Closing the window takes it off the screen at once: a termination that
// takes its time (here it waits until the X server shows the window gone)
// runs behind a window already gone, never a frozen one.
TEST_F(WindowHostTest, ClosingTheWindowHidesItAndTerminatesTheApplication)
{
    auto delegate = std::make_shared<TerminationRecorder>();
    bool goneFirst = false;
    delegate->whileTerminating = [&] {
        goneFirst = wait_until(
            [&] {
                std::string said;
                return run_command("/usr/bin/xwininfo -id " + input->xid(), &said) == 0 &&
                       said.find("Map State: IsUnMapped") != std::string::npos;
            },
            std::chrono::seconds(10));
    };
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
    EXPECT_TRUE(goneFirst) << "the window stayed on the screen while the termination ran";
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
