// The UI kit's demo program: a tree of the kit's controls in a GTK window,
// or drawn without one (--headless). With --screenshots DIR it steps
// through its screens, writes a PNG of each into DIR and exits.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "kit_demo_tree.h"
#include "ui_application.h"
#include "ui_window_host.h"

namespace
{

struct Options {
    bool headless = false;
    std::string screenshots;
};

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

struct Step {
    const char *name;
    void (*enter)(kitdemo::DemoTree &);
};

const Step kSteps[] = {
    {"controls",
     [](kitdemo::DemoTree &tree) {
         tree.textField()->setText("你好, kit");
         tree.toggle()->setOn(true);
         tree.slider()->setValue(0.4);
     }},
    {"alert", [](kitdemo::DemoTree &tree) { tree.showAlert(); }},
};

// Lets what the step started settle: the virtual clock moves on headless;
// in a window the loop turns until nothing is left to do now.
void settle(bool headless)
{
    if (headless) {
        fnd::RunLoop::main().advance(1000);
        return;
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

bool writeScreen(const std::string &path)
{
    ui::ImagePtr image = ui::Window::renderScreen();
    return image &&
           cairo_surface_write_to_png(image->surface(), path.c_str()) == CAIRO_STATUS_SUCCESS;
}

int stepThrough(kitdemo::DemoTree &tree, const Options &options)
{
    int index = 1;
    for (const Step &step : kSteps) {
        step.enter(tree);
        settle(options.headless);
        char name[64];
        std::snprintf(name, sizeof name, "/%02d-%s.png", index++, step.name);
        std::string path = options.screenshots + name;
        if (!writeScreen(path)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("wrote %s\n", path.c_str());
    }
    ui::Application::shared().terminate();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s [--headless] [--screenshots DIR]\n", argv[0]);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto log = [](const std::string &line) { std::printf("%s\n", line.c_str()); };

    if (options->headless) {
        fnd::clockUseVirtual(true);
        fnd::RunLoop::main().bindToCurrentThread();
        ui::Application::shared().launch();
        auto tree = kitdemo::DemoTree::make(log);
        if (!options->screenshots.empty())
            return stepThrough(*tree, *options);
        settle(true);
        ui::Application::shared().terminate();
        return 0;
    }

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: use --headless\n");
        return 1;
    }
    ui::WindowHost host;
    ui::Application::shared().launch();
    auto tree = kitdemo::DemoTree::make(log);
    host.show();
    if (!options->screenshots.empty())
        return stepThrough(*tree, *options);
    std::printf("ready\n");
    return host.run();
}
