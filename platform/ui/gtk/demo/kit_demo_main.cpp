// The UI kit's demo program: a tree of the kit's controls, a web page and
// a GLES 2 test pattern, in a GTK window or drawn without one
// (--headless). With --screenshots DIR it steps through its screens, writes
// a PNG of each into DIR (in a window, the window as the display shows it)
// and exits. The web page needs a display even
// headless; without one that screen is left out.
#include <GLES2/gl2.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "kit_demo_tree.h"
#include "ui_application.h"
#include "ui_gl_layer.h"
#include "ui_glib_run_loop.h"
#include "ui_web_view.h"
#include "ui_window_host.h"

namespace
{

struct Options {
    bool headless = false;
    std::string screenshots;
};

// Gives nothing for an unknown argument, and also for --screenshots as the last one, since its
// directory is missing; main then prints the usage.
std::optional<Options> parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--headless"))
            options.headless = true;
        else if (!std::strcmp(argv[i], "--screenshots") && i + 1 < argc)
            options.screenshots = argv[++i];
        else
            return std::nullopt;
    }
    return options;
}

const char kPage[] = "<html><body style='font-family:sans-serif;background:#fdf6e3'>"
                     "<h1>A page</h1><p>Drawn by the browser engine into the kit's tree.</p>"
                     "</body></html>";

// Ends the wait in Demo::page. A failed load sets done as well, so the wait does not run to its
// time limit when the engine has already given up.
struct PageWatch : ui::WebViewDelegate {
    void webViewDidFinishLoad(ui::WebView &) override { done = true; }
    void didFailLoadWithError(ui::WebView &, const ui::WebLoadError &) override { done = true; }
    bool done = false;
};

// Owns the tree and what the screens add to it, and takes the pictures. The screens build on each
// other in the same tree: what one adds is still there for the next unless that one removes it.
class Demo
{
  public:
    // host: the window the screenshots are read from; none draws them
    // headless.
    Demo(const Options &options, bool display, ui::WindowHost *host)
        : options_(options), display_(display), host_(host)
    {
        tree_ = kitdemo::DemoTree::make(
            [](const std::string &line) { std::printf("%s\n", line.c_str()); });
    }

    // Enters each screen in order, lets it settle and writes its picture. A screen whose enter
    // returns false is skipped and the run goes on, while a picture that cannot be written ends
    // the run with 1.
    int stepThrough()
    {
        struct Step {
            const char *name;
            std::function<bool()> enter;
        };
        const Step steps[] = {
            {"controls", [this] { return controls(); }},
            {"alert", [this] { return alert(); }},
            {"page", [this] { return page(); }},
            {"video", [this] { return video(); }},
        };
        // Counts written pictures, not steps: it grows only after a screen was entered. With the
        // page left out, the files are 01-controls, 02-alert and 03-video.
        int index = 1;
        for (const Step &step : steps) {
            if (!step.enter()) {
                std::fprintf(stderr, "screen %s left out\n", step.name);
                continue;
            }
            settle();
            char name[64];
            std::snprintf(name, sizeof name, "/%02d-%s.png", index++, step.name);
            std::string path = options_.screenshots + name;
            if (!writeScreen(path)) {
                std::fprintf(stderr, "cannot write %s\n", path.c_str());
                return 1;
            }
            std::printf("wrote %s\n", path.c_str());
        }
        ui::Application::shared().terminate();
        return 0;
    }

  private:
    bool controls()
    {
        tree_->textField()->setText("你好, kit");
        tree_->toggle()->setOn(true);
        tree_->slider()->setValue(0.4);
        return true;
    }
    bool alert()
    {
        tree_->showAlert();
        return true;
    }
    bool page()
    {
        // Done before the display check, so that the alert is gone from the video screen even when
        // the page is left out.
        tree_->dismissAlert();
        if (!display_)
            return false;
        web_ = std::make_shared<ui::WebView>(ui::Rect(460, 300, 540, 220));
        watch_ = std::make_shared<PageWatch>();
        web_->setDelegate(watch_);
        tree_->window()->rootViewController()->view()->addSubview(web_);
        web_->loadHTMLString(kPage, "");
        // The engine answers through GLib; bounded, as a page may never
        // come. Its first paint follows the load within a moment.
        ui::turnGlibUntil([this] { return watch_->done; }, 60);
        // The condition is never true, so this turns the loop for the whole second.
        ui::turnGlibUntil([] { return false; }, 1);
        return watch_->done;
    }
    bool video()
    {
        // The context is created and destroyed on this thread but current only on the renderer's.
        // Null means no GLES 2 here, and the screen is left out before anything is added to the
        // tree.
        auto context = ui::GLContext::create();
        if (!context)
            return false;
        layer_ = std::make_shared<ui::GLLayer>();
        auto view = std::make_shared<ui::View>(ui::Rect(460, 540, 320, 180), layer_);
        tree_->window()->rootViewController()->view()->addSubview(view);
        bool ok = false;
        // Drawn on a thread of its own, as the player's renderer does.
        std::thread renderer([&] { ok = drawBars(*context, *layer_); });
        // The renderer writes to ok and uses context by reference, so it must end before either is
        // read or goes out of scope.
        renderer.join();
        return ok;
    }

    // Seven vertical colour bars.
    static bool drawBars(ui::GLContext &context, ui::GLLayer &layer)
    {
        // The GL calls below act on the thread's current context, so this comes first; the same
        // thread releases it at the end.
        if (!ui::GLContext::setCurrentContext(&context))
            return false;
        GLuint framebuffer, renderbuffer;
        glGenFramebuffers(1, &framebuffer);
        glGenRenderbuffers(1, &renderbuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        // Works on the render buffer bound just above, and so has to follow the bind.
        bool ok = context.renderbufferStorageFromLayer(layer);
        if (ok) {
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                      renderbuffer);
            // Asks GL for the size it really gave, as the layer's size was rounded to whole
            // pixels.
            GLint width, height;
            glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
            glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
            const float bars[7][3] = {{.75f, .75f, .75f}, {.75f, .75f, 0}, {0, .75f, .75f},
                                      {0, .75f, 0},       {.75f, 0, .75f}, {.75f, 0, 0},
                                      {0, 0, .75f}};
            // glClear heeds the scissor box, so each clear below fills one bar and no shader is
            // needed.
            glEnable(GL_SCISSOR_TEST);
            for (int i = 0; i < 7; i++) {
                // Each bar ends where the next begins, so rounding leaves no gap. For a width of
                // 320, bar 0 covers 0 to 45, bar 1 covers 45 to 91, and bar 6 covers 274 to 320.
                glScissor(width * i / 7, 0, width * (i + 1) / 7 - width * i / 7, height);
                glClearColor(bars[i][0], bars[i][1], bars[i][2], 1);
                glClear(GL_COLOR_BUFFER_BIT);
            }
            glDisable(GL_SCISSOR_TEST);
            // Reads from the framebuffer, so it must come before the objects are deleted.
            ok = context.presentRenderbuffer(layer);
        }
        glDeleteRenderbuffers(1, &renderbuffer);
        glDeleteFramebuffers(1, &framebuffer);
        // The context must not stay current on a thread that is about to end, because the main
        // thread destroys it afterwards.
        ui::GLContext::setCurrentContext(nullptr);
        return ok;
    }

    // With a host the picture is read from its window; without one the kit draws the screen
    // itself. No image, or a cairo error, gives false.
    bool writeScreen(const std::string &path)
    {
        if (host_)
            return host_->writeScreenshot(path);
        ui::ImagePtr image = ui::Window::renderScreen();
        return image &&
               cairo_surface_write_to_png(image->surface(), path.c_str()) == CAIRO_STATUS_SUCCESS;
    }

    // Lets what the step started settle: the virtual clock moves on
    // headless; in a window the loop turns until nothing is left to do now.
    void settle()
    {
        if (options_.headless) {
            // On the virtual clock time passes only when moved on, so timers and animations would
            // stand still without this.
            fnd::RunLoop::main().advance(1000);
            return;
        }
        // FALSE keeps the call from blocking; it returns false once no source was ready, which
        // ends the loop.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    Options options_;
    bool display_;
    // Not owned, and null when headless. main declares the host before the demo, so the host is
    // destroyed after it.
    ui::WindowHost *host_;
    std::shared_ptr<kitdemo::DemoTree> tree_;
    std::shared_ptr<ui::WebView> web_;
    std::shared_ptr<PageWatch> watch_;
    std::shared_ptr<ui::GLLayer> layer_;
};

} // namespace

// Returns 2 for wrong arguments and 1 when the directory, the display or a picture fails.
// Otherwise it returns 0, or what the host's loop returns.
int main(int argc, char **argv)
{
    std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--headless] [--screenshots DIR]\n", argv[0]);
        return 2;
    }
    // Line buffering lets a program reading the output through a pipe see each line as it is
    // printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::error_code error;
    // create_directories also returns false when the directory already exists, so only a set error
    // counts as failure.
    if (!options->screenshots.empty() &&
        !std::filesystem::create_directories(options->screenshots, error) && error) {
        std::fprintf(stderr, "cannot make %s: %s\n", options->screenshots.c_str(),
                     error.message().c_str());
        return 1;
    }
    // Tried even when headless, because the web page needs a display; there a failure only leaves
    // that screen out.
    bool display = gtk_init_check(&argc, &argv);
    if (!display && !options->headless) {
        std::fprintf(stderr, "no display: use --headless\n");
        return 1;
    }

    if (options->headless) {
        // The clock is switched and the loop bound before launch and before the tree is built, so
        // that neither starts work on real time.
        fnd::clockUseVirtual(true);
        fnd::RunLoop::main().bindToCurrentThread();
        ui::Application::shared().launch();
        Demo demo(*options, display, nullptr);
        if (!options->screenshots.empty())
            return demo.stepThrough();
        ui::Application::shared().terminate();
        return 0;
    }

    ui::WindowHost host;
    ui::Application::shared().launch();
    Demo demo(*options, display, &host);
    host.show();
    // With screenshots the program ends after the last screen and does not enter the host's loop.
    if (!options->screenshots.empty())
        return demo.stepThrough();
    std::printf("ready\n");
    return host.run();
}
