// `nimbra app [--home DIR] [--system-version V] [--headless] [--screenshots DIR] [--script FILE]
//             [--dump FILE] [nimbra:URL]`
//
// In a window (GTK), closing it is the application's termination, after
// which the engine has stopped. One program runs per home, window or
// headless: a later `nimbra app` on the same home waits (up to 10 s) for one
// that is ending, and otherwise does not start, saying why. In a window on
// the desktop's session bus, a later `nimbra app` on the same home hands
// its URL (or only the wish to come forward) to the running one and ends.
// A URL (of the program's own scheme, as its desktop entry registers it)
// given to a first start is in the launch options. Local notifications that fire while the
// window is iconified or hidden show on the desktop, and answering one
// brings the window forward. --system-version gives this run the platform's
// system version in place of the user-defaults key NBSystemVersion. Headless
// (--headless, and implied by --screenshots and --script) the application
// runs on the virtual clock:
// the script's steps run first, pressing and typing through the same screen
// input as the window's pointer and keys, each screen shown is written as a
// PNG when --screenshots names a folder, and the program terminates the
// application once the flow has settled. Each new screen prints a line
// "screen NAME". With --dump, for tests that drive the window with real
// input, FILE holds what the screen shows at each moment (replaced whole
// whenever it changes; headless, before each step and at the end): the line
// "screen NAME", the line "inputs N" (button and key releases handled), the
// line "animations N" (how many run), then each window's view tree with
// frames in window coordinates.
#include "app_command.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AppDelegate.h"
#include "NBAppScreens.h"
#include "NBAppWindowDelegate.h"
#include "NBLogicApp.h"
#include "NBReply.h"
#include "error_words.h"
#include "fnd_clock.h"
#include "fnd_device.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "ui_application.h"
#include "ui_bundle.h"
#include "ui_desktop_notifications.h"
#include "ui_driver.h"
#include "ui_dump.h"
#include "ui_image.h"
#include "ui_layer.h"
#include "ui_navigation_controller.h"
#include "ui_single_instance.h"
#include "ui_window.h"
#include "ui_window_host.h"

namespace
{

// The program's own URL scheme, which its desktop entry registers; the
// name its window and notifications go by, and its desktop entry's.
constexpr const char *kURLScheme = "nimbra";
constexpr const char *kProgramName = "Nimbra";
constexpr const char *kDesktopEntry = "nimbra";
// The base of the application ids on the session bus (one per home).
constexpr const char *kApplicationIdBase = "org.nimbra.Nimbra";
// How long a start waits for the program that is ending on its home: one
// ends within a second or two of its window's close.
constexpr std::chrono::seconds kHomeWait{10};

struct AppOptions {
    std::string home;
    std::string screenshots;
    std::string script;
    std::string dump;
    std::string systemVersion;
    std::string url;
    bool headless = false;
};

// A URL of the program's own scheme (other link kinds are not its to
// open): the scheme, a colon, then printable characters without blanks.
bool ownURL(const std::string &url)
{
    const std::string prefix = std::string(kURLScheme) + ":";
    if (url.size() > 4096 || url.size() <= prefix.size() ||
        g_ascii_strncasecmp(url.c_str(), prefix.c_str(), prefix.size()) != 0)
        return false;
    return std::all_of(url.begin(), url.end(),
                       [](char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7f; });
}

// A system version as the platform gives it: a short line of printable
// text ("7.0", "6.1.3").
bool plausibleVersion(const std::string &version)
{
    return !version.empty() && version.size() <= 64 &&
           std::all_of(version.begin(), version.end(),
                       [](char c) { return c >= 0x20 && c < 0x7f; });
}

std::optional<AppOptions> parse(int argc, char **argv)
{
    AppOptions options;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        bool value = i + 1 < argc;
        if (arg == "--headless")
            options.headless = true;
        else if (arg == "--home" && value)
            options.home = argv[++i];
        else if (arg == "--screenshots" && value)
            options.screenshots = argv[++i];
        else if (arg == "--script" && value)
            options.script = argv[++i];
        else if (arg == "--dump" && value)
            options.dump = argv[++i];
        else if (arg == "--system-version" && value && plausibleVersion(argv[i + 1]))
            options.systemVersion = argv[++i];
        else if (options.url.empty() && ownURL(arg))
            options.url = arg;
        else
            return std::nullopt;
    }
    if (!options.screenshots.empty() || !options.script.empty())
        options.headless = true;
    return options;
}

// The platform's system version, one value for the whole run: the command
// line's, else the user defaults' kSystemVersionKey when set, else the
// Linux system's own name (which compares below every tablet version, so
// the looks and the player path of an early system are chosen).
constexpr const char *kSystemVersionKey = "NBSystemVersion";

void configureSystemVersion(const std::string &given)
{
    fnd::DeviceInfo device = fnd::deviceInfo();
    std::string configured =
        given.empty() ? fnd::UserDefaults::standard().stringForKey(kSystemVersionKey) : given;
    device.systemVersion = configured.empty() ? fnd::linuxSystemName() : configured;
    fnd::setDeviceInfo(device);
}

// One step of a script: "tap X Y", "swipe X1 Y1 X2 Y2", "type TEXT",
// "wait SECONDS", "shot" (a picture of the screen even when its name is
// unchanged: a panel that is a view, not a screen), "expect screen NAME"
// (the screen's name holds NAME), "expect text TEXT" (a view on the
// screen shows a text that holds TEXT) or "expect picture X Y W H like
// FILE" (what the screen shows in that rectangle, a thumbnail, artwork,
// looks like the picture in FILE, a path from the script's folder, scaled
// to it; or, when FILE is a folder, like one of its pictures: a video's
// frames); blank lines and lines starting with "#" are skipped.
struct Step {
    std::string verb;
    std::vector<double> numbers;
    std::string text;
    std::string line; // as the script has it, with its number
};

bool readScript(const std::string &path, std::vector<Step> *steps)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "nimbra: cannot read the script %s\n", path.c_str());
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); number++) {
        std::istringstream words(line);
        Step step;
        if (!(words >> step.verb) || step.verb[0] == '#')
            continue;
        bool ok;
        if (step.verb == "type") {
            std::getline(words >> std::ws, step.text);
            ok = !step.text.empty();
        } else if (step.verb == "expect") {
            std::string what;
            words >> what;
            step.numbers.push_back(what == "screen" ? 0 : what == "text" ? 1 : 2);
            if (what == "picture") {
                for (double n; words >> n;)
                    step.numbers.push_back(n);
                std::string like;
                words.clear();
                words >> like >> step.text;
                ok = (words >> std::ws).eof() && step.numbers.size() == 5 && step.numbers[3] > 0 &&
                     step.numbers[4] > 0 && like == "like" && !step.text.empty();
                step.text = (std::filesystem::path(path).parent_path() / step.text).string();
            } else {
                std::getline(words >> std::ws, step.text);
                ok = (what == "screen" || what == "text") && !step.text.empty();
            }
        } else if (step.verb == "shot") {
            ok = (words >> std::ws).eof();
        } else {
            size_t wanted = step.verb == "tap"     ? 2
                            : step.verb == "swipe" ? 4
                            : step.verb == "wait"  ? 1
                                                   : 0;
            for (double n; words >> n;)
                step.numbers.push_back(n);
            // Every word read as a number, as many as the verb takes.
            ok = wanted && words.eof() && step.numbers.size() == wanted &&
                 (step.verb != "wait" || (step.numbers[0] >= 0 && step.numbers[0] <= 3600));
        }
        if (!ok) {
            std::fprintf(stderr, "nimbra: %s:%d: not a step: %s\n", path.c_str(), number,
                         line.c_str());
            return false;
        }
        step.line = path + ":" + std::to_string(number) + ": " + line;
        steps->push_back(step);
    }
    return true;
}

// A controller's name; a navigation controller goes by its top screen.
std::string controllerName(const ui::ViewControllerPtr &controller)
{
    if (auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(controller))
        if (auto top = navigation->topViewController())
            return top->className();
    return controller->className();
}

// Whether view hangs, through its superviews, in window.
bool inWindow(const ui::View &view, const ui::WindowPtr &window)
{
    const ui::View *top = &view;
    while (ui::ViewPtr up = top->superview())
        top = up.get();
    return top == window.get();
}

// The UI layer's on-demand screens whose views lie on the screen (the main
// screen's content area, its panels and what opens over them), each as
// "+NAME".
std::string shownPanels(const ui::WindowPtr &window)
{
    std::string names;
    for (const ui::ViewControllerPtr &screen : NBAppPanelScreens(window)) {
        if (!screen->isViewLoaded() || !inWindow(*screen->view(), window))
            continue;
        ui::Rect at = screen->view()->convertRectToView(screen->view()->bounds(), window.get());
        if (at.intersects(window->bounds()))
            names += "+" + controllerName(screen);
    }
    return names;
}

// What the screen shows, named by its controllers: the main window's root
// (a navigation controller by its top screen, the main screen with its
// shown panels), what it presents, then what lies above it.
std::string screenName()
{
    std::string name;
    for (const ui::WindowPtr &window : ui::Window::windows()) {
        std::string part;
        if (const ui::ViewControllerPtr &root = window->rootViewController()) {
            part = controllerName(root) + shownPanels(window);
            for (auto shown = root->presentedViewController(); shown;
                 shown = shown->presentedViewController())
                part += "+" + controllerName(shown);
        } else if (!window->subviews().empty()) {
            part = window->subviews().back()->className();
        }
        if (part.empty())
            continue;
        name += name.empty() ? part : "+" + part;
    }
    return name.empty() ? "empty" : name;
}

// Lays the windows' views out as a drawing would (tables make their rows
// then), so that what is read of them is what the screen shows.
void layOutWindows()
{
    for (const ui::WindowPtr &window : ui::Window::windows())
        window->layoutIfNeeded();
}

// What the screen shows, for tests: its name, how many presses and key
// strokes the window has handled (inputs: a test knows then that what it
// reads came after its input), how many animations run (a view may take no
// touches while it moves), then each window's tree.
std::string screenDump(size_t inputs = 0)
{
    layOutWindows();
    std::string out = "screen " + screenName() + "\n";
    out += "inputs " + std::to_string(inputs) + "\n";
    out += "animations " + std::to_string(ui::Layer::runningAnimationCount()) + "\n";
    for (const ui::WindowPtr &window : ui::Window::windows())
        out += ui::dumpViewTree(*window, {.framesInRoot = true, .textFit = false});
    return out;
}

// Replaces path's content whole (a reader never sees half of it).
bool writeWhole(const std::string &path, const std::string &text)
{
    const std::string part = path + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        if (!(out << text))
            return false;
    }
    std::error_code error;
    std::filesystem::rename(part, path, error);
    return !error;
}

// Whether a view on the screen (itself and its superviews shown, inside
// the window) shows a text that holds text.
bool showsText(const ui::View &view, const ui::Window &window, const std::string &text)
{
    if (view.isHidden() || view.alpha() < 0.01)
        return false;
    if (view.displayedText().find(text) != std::string::npos &&
        view.convertRectToView(view.bounds(), &window).intersects(window.bounds()))
        return true;
    for (const ui::ViewPtr &child : view.subviews())
        if (showsText(*child, window, text))
            return true;
    return false;
}

class ScreenLog
{
  public:
    explicit ScreenLog(std::string folder) : folder_(std::move(folder)) {}

    // Notes a screen that differs from the last one (any screen, again);
    // headless, its picture goes into the folder. False when the picture
    // cannot be written.
    bool note(bool headless, bool again = false)
    {
        std::string name = screenName();
        if (name == last_ && !again)
            return true;
        last_ = name;
        std::printf("screen %s\n", name.c_str());
        if (folder_.empty() || !headless)
            return true;
        return picture(name);
    }

    // The screen as a PNG in the folder, numbered and named after label.
    bool picture(const std::string &label)
    {
        if (folder_.empty())
            return true;
        char file[32];
        std::snprintf(file, sizeof file, "/%02d-", ++count_);
        std::string path = folder_ + file + label + ".png";
        ui::ImagePtr image = ui::Window::renderScreen();
        if (!image ||
            cairo_surface_write_to_png(image->surface(), path.c_str()) != CAIRO_STATUS_SUCCESS) {
            std::fprintf(stderr, "nimbra: cannot write %s\n", path.c_str());
            return false;
        }
        std::printf("wrote %s\n", path.c_str());
        return true;
    }

  private:
    std::string folder_;
    std::string last_;
    int count_ = 0;
};

// Real time for replies from other threads; once the browser is open,
// with GLib's loop turning so that its web view (under a display) loads
// pages. Only then, so that runs that never open the browser go on exactly
// as before. While a video is loaded, more of it: the player's threads load
// and play it in real time.
void giveRealTime()
{
    const bool browsing = NBAppBrowserOpen() && gdk_display_get_default();
    const bool playing = NBAppVideoLoaded();
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(playing ? 500 : 50);
    while (std::chrono::steady_clock::now() < until)
        if (!browsing || !g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Lets the flow run on the virtual clock until it rests: a few seconds of
// application time, with moments of real time for the replies that other
// threads (the engine, the network) hand to the main run loop.
void settle()
{
    for (int i = 0; i < 40; i++) {
        fnd::RunLoop::main().advance(100);
        if (i % 10 == 9)
            giveRealTime();
    }
}

// A picture's look at a glance: the mean colours (red, green and blue) of
// the cells of a 16 x 16 grid over a rectangle of it. Sixteen cells a side
// see where a small part sits (a clock's box in a corner, a strip along an
// edge), which tells a picture from itself turned upside down or mirrored;
// a 4 x 4 grid averaged such parts away.
constexpr int kGrid = 16;
using Glance = std::array<double, kGrid * kGrid * 3>;

// A picture's pixel sums (a summed-area table of red, green and blue), from
// which the glance of any of its rectangles comes at the cost of its cells.
class PixelSums
{
  public:
    explicit PixelSums(const ui::Image &image)
    {
        cairo_surface_t *surface = image.surface();
        cairo_surface_flush(surface);
        const unsigned char *data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        width_ = cairo_image_surface_get_width(surface);
        height_ = cairo_image_surface_get_height(surface);
        sums_.assign(size_t(width_ + 1) * size_t(height_ + 1) * 3, 0);
        for (int y = 0; y < height_; y++)
            for (int x = 0; x < width_; x++) {
                uint32_t pixel;
                std::memcpy(&pixel, data + y * stride + x * 4, 4);
                const uint32_t channels[3] = {(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF,
                                              pixel & 0xFF};
                for (int c = 0; c < 3; c++)
                    at(x + 1, y + 1, c) =
                        channels[c] + at(x, y + 1, c) + at(x + 1, y, c) - at(x, y, c);
            }
    }
    int width() const { return width_; }
    int height() const { return height_; }

    // The glance of the rectangle [x0, x1) x [y0, y1), in whole pixels; a
    // cell's part outside the picture is left out of its mean.
    Glance glance(int x0, int y0, int x1, int y1) const
    {
        Glance glance{};
        const int w = std::max(1, x1 - x0), h = std::max(1, y1 - y0);
        for (int row = 0; row < kGrid; row++) {
            const int top = clampY(y0 + row * h / kGrid),
                      bottom = clampY(y0 + (row + 1) * h / kGrid);
            for (int column = 0; column < kGrid; column++) {
                const int left = clampX(x0 + column * w / kGrid);
                const int right = clampX(x0 + (column + 1) * w / kGrid);
                const double count = std::max(1, (right - left) * (bottom - top));
                for (int c = 0; c < 3; c++)
                    glance[(row * kGrid + column) * 3 + c] =
                        double(at(right, bottom, c) - at(left, bottom, c) - at(right, top, c) +
                               at(left, top, c)) /
                        count;
            }
        }
        return glance;
    }

  private:
    uint64_t &at(int x, int y, int c) { return sums_[(size_t(y) * (width_ + 1) + x) * 3 + c]; }
    uint64_t at(int x, int y, int c) const { return sums_[(size_t(y) * (width_ + 1) + x) * 3 + c]; }
    int clampX(int x) const { return std::clamp(x, 0, width_); }
    int clampY(int y) const { return std::clamp(y, 0, height_); }

    int width_ = 0, height_ = 0;
    std::vector<uint64_t> sums_;
};

// The mean difference of two glances, in levels of 255.
double glanceDistance(const Glance &a, const Glance &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++)
        sum += std::abs(a[i] - b[i]);
    return sum / a.size();
}

// The glances of what a step names: the picture in file, or, when file is
// a folder, of each picture in it (a video's frames, any of which the
// screen may show when the step looks); empty when none can be drawn. Read
// once per file: a step looks again and again until the screen shows it.
const std::vector<Glance> &wantedGlances(const std::string &file)
{
    static std::map<std::string, std::vector<Glance>> read;
    auto found = read.find(file);
    if (found != read.end())
        return found->second;
    std::vector<std::string> paths;
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) {
        for (const auto &entry : std::filesystem::directory_iterator(file, error))
            paths.push_back(entry.path().string());
    } else {
        paths.push_back(file);
    }
    std::vector<Glance> &glances = read[file];
    for (const std::string &path : paths)
        if (ui::ImagePtr picture = ui::Image::fromFile(path)) {
            const PixelSums sums(*picture);
            glances.push_back(sums.glance(0, 0, sums.width(), sums.height()));
        }
    return glances;
}

// The nearest of wanted to shown: its index and distance.
std::pair<size_t, double> nearestGlance(const Glance &shown, const std::vector<Glance> &wanted)
{
    std::pair<size_t, double> nearest{0, glanceDistance(shown, wanted[0])};
    for (size_t i = 1; i < wanted.size(); i++)
        if (const double distance = glanceDistance(shown, wanted[i]); distance < nearest.second)
            nearest = {i, distance};
    return nearest;
}

// How far a picture may sit from where the step looks for it, in parts of
// the rectangle's width and height: a step's rectangle a pixel off the
// view's frame, or a video drawn a few of its own pixels aside (the 160 x
// 120 transcode of the offline tour lands two of them, 13 pixels of the
// screen, right of and below where ffmpeg puts them), still shows the
// picture. A 32nd of the rectangle is half a cell: no placement that near
// turns a picture over.
constexpr double kPlacementSlack = 1.0 / 32;

// How far what the screen shows in rect looks from what file shows (the
// nearest of a folder's pictures) scaled to it, at the placement near rect
// that looks most like it; -1 when either cannot be drawn.
double distanceFromImage(const ui::Rect &rect, const std::string &file)
{
    const ui::Size size{1024, 768};
    ui::ImagePtr screen = ui::Window::renderScreen(size);
    const std::vector<Glance> &wanted = wantedGlances(file);
    if (!screen || wanted.empty())
        return -1;
    const PixelSums shown(*screen);
    const double scale = shown.width() / size.width;
    const int x0 = int(rect.minX() * scale), y0 = int(rect.minY() * scale);
    const int x1 = int(rect.maxX() * scale), y1 = int(rect.maxY() * scale);
    // The picture nearest at the rectangle, the placement where it is
    // nearest, then the picture nearest there (a video's frame is told by
    // its moving parts, which a placement a few pixels off hardly changes).
    auto [index, distance] = nearestGlance(shown.glance(x0, y0, x1, y1), wanted);
    const int slackX = int(std::ceil((x1 - x0) * kPlacementSlack));
    const int slackY = int(std::ceil((y1 - y0) * kPlacementSlack));
    int bestX = 0, bestY = 0;
    for (int dy = -slackY; dy <= slackY; dy++)
        for (int dx = -slackX; dx <= slackX; dx++) {
            const double there =
                glanceDistance(shown.glance(x0 + dx, y0 + dy, x1 + dx, y1 + dy), wanted[index]);
            if (there < distance)
                distance = there, bestX = dx, bestY = dy;
        }
    return nearestGlance(shown.glance(x0 + bestX, y0 + bestY, x1 + bestX, y1 + bestY), wanted)
        .second;
}

// The farthest a picture may look from what it should show. Measured in
// the tours (dev build, two busy cores): the right picture looks 1.0 (the
// cloud-play thumbnail), 1.3 and 1.8 (the cloud box's photos), 2.3 to 2.5
// (the cloud-play video against its frames) and 5.5 (the offline clip,
// after its placement) from it. Wrong ones: the cloud-play video upside
// down 17.5 and more as the player shows it, and 12.7 at the least over
// every frame of either definition as ffmpeg scales them (its moving band
// is much of the picture; the clock's box and the squares tell which way
// up it is); the offline clip upside down 33 and more; the thumbnail upside
// down 38.8, the sunset photo 66.5; any of them mirrored 143 and more;
// another video or picture 84 and more. (A picture the same either way up,
// the garden photo's circle, cannot be told from itself turned over.)
constexpr double kLikeDistance = 9;

// Whether the screen shows what an "expect" step names.
bool expected(const Step &step)
{
    if (step.numbers[0] == 0)
        return screenName().find(step.text) != std::string::npos;
    if (step.numbers[0] == 2) {
        const ui::Rect rect(step.numbers[1], step.numbers[2], step.numbers[3], step.numbers[4]);
        const double distance = distanceFromImage(rect, step.text);
        return distance >= 0 && distance <= kLikeDistance;
    }
    layOutWindows();
    for (const ui::WindowPtr &window : ui::Window::windows())
        if (showsText(*window, *window, step.text))
            return true;
    return false;
}

// A step's presses and typing go through the screen's input, as the
// window's pointer and keyboard do.
bool runStep(const Step &step, ui::ScreenInput &input)
{
    ui::Driver driver(input);
    if (step.verb == "tap")
        driver.tap(ui::Point{step.numbers[0], step.numbers[1]});
    else if (step.verb == "swipe")
        driver.swipe({step.numbers[0], step.numbers[1]}, {step.numbers[2], step.numbers[3]});
    else if (step.verb == "type")
        return driver.type(step.text);
    else if (step.verb == "wait")
        driver.wait(step.numbers[0]);
    return true;
}

// Why the download engine did not start, in words, as the launch left it.
void sayEngineStartFailure()
{
    const fnd::Value error = AppDelegate::sharedAppDelegate()->engineStartError();
    if (error.isNull())
        return;
    const fnd::Error &e = error.asError();
    const std::string why =
        e.domain == kNBGqmErrorDomain
            ? error_text(static_cast<int32_t>(e.code), {NBLogicApp::engineDataFolder(), ""})
            : "a folder of the application cannot be made under " + fnd::homeDirectory() +
                  "/Documents [" + std::to_string(e.code) + "]";
    std::fprintf(stderr,
                 "nimbra: the download engine did not start: %s; nothing downloads, plays or "
                 "logs in until it does\n",
                 why.c_str());
}

// The one place where the application launches, windowed or headless:
// the features' screens register just before it; a URL it was started with
// is in its launch options.
void launchApplication(ui::Application &application, const std::string &url)
{
    NBRegisterAppScreens();
    application.setDelegate(NBAppWindowDelegate::sharedAppDelegate());
    fnd::Dictionary options;
    if (!url.empty())
        options[kNBLaunchOptionsURLKey] = fnd::Value(url);
    application.launch(fnd::Value(options));
    sayEngineStartFailure();
}

// The home's lock, for the life of this process: true once taken, after
// waiting for a program that was ending on the home; false, said in words,
// when another one still runs on it or the lock cannot be had.
bool lockHome()
{
    const std::string home = fnd::homeDirectory();
    pid_t holder = 0;
    std::string why;
    auto waiting = [&](pid_t pid) {
        std::fprintf(stderr,
                     "nimbra: waiting for the nimbra app (process %d) that runs on %s to end\n",
                     int(pid), home.c_str());
    };
    switch (ui::HomeLock::take(fnd::libraryDirectory() + "/app.lock", kHomeWait, waiting, &holder,
                               &why)) {
    case ui::HomeLock::Result::Taken:
        return true;
    case ui::HomeLock::Result::Held:
        std::fprintf(stderr,
                     "nimbra: another nimbra app (process %d) runs on %s and did not end within "
                     "%lld s; this one does not start\n",
                     int(holder), home.c_str(), static_cast<long long>(kHomeWait.count()));
        return false;
    case ui::HomeLock::Result::Failed:
        break;
    }
    std::fprintf(stderr, "nimbra: cannot lock the home %s: %s\n", home.c_str(), why.c_str());
    return false;
}

int runHeadless(const AppOptions &options)
{
    std::vector<Step> steps;
    if (!options.script.empty() && !readScript(options.script, &steps))
        return 2;
    if (!lockHome())
        return 1;
    // The pictures the steps look for are read before the application
    // starts: a video's frames take seconds, which a step's wait would lose.
    for (const Step &step : steps)
        if (step.verb == "expect" && step.numbers[0] == 2)
            wantedGlances(step.text);
    fnd::clockUseVirtual(true);
    fnd::RunLoop::main().bindToCurrentThread();
    // Under a display (xvfb-run) the browser's web view can show pages;
    // without one the browser shows none.
    if (std::getenv("DISPLAY")) {
        // No accessibility bus and no input method server for a run that
        // takes no user input.
        setenv("NO_AT_BRIDGE", "1", 0);
        setenv("GTK_IM_MODULE", "gtk-im-context-simple", 0);
        gtk_init_check(nullptr, nullptr);
    }
    ui::Application &application = ui::Application::shared();
    launchApplication(application, options.url);
    ScreenLog log(options.screenshots);
    ui::ScreenInput input;
    settle();
    int status = log.note(true) ? 0 : 1;
    for (const Step &step : steps) {
        // The screen each step met (the last one is where a failed
        // script stopped).
        if (!options.dump.empty())
            writeWhole(options.dump, screenDump());
        if (status != 0)
            break;
        if (step.verb == "shot") {
            status = log.note(true, true) ? 0 : 1;
            continue;
        }
        if (step.verb == "expect") {
            // An answer from another thread may take longer on a busy
            // machine: up to 30 s of real time, the application's clock
            // moving on by 100 ms a turn meanwhile.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!expected(step) && std::chrono::steady_clock::now() < until) {
                fnd::RunLoop::main().advance(100);
                giveRealTime();
            }
            if (!expected(step)) {
                std::fprintf(stderr, "nimbra: %s: not shown; the screen is %s\n", step.line.c_str(),
                             screenName().c_str());
                if (step.numbers[0] == 2)
                    std::fprintf(stderr, "nimbra: the picture there looks %.0f from %s\n",
                                 distanceFromImage(ui::Rect(step.numbers[1], step.numbers[2],
                                                            step.numbers[3], step.numbers[4]),
                                                   step.text),
                                 step.text.c_str());
                log.picture("failed");
                status = 1;
            }
            continue;
        }
        if (!runStep(step, input))
            std::fprintf(stderr, "nimbra: the step %s found no taker\n", step.verb.c_str());
        settle();
        if (!log.note(true))
            status = 1;
    }
    if (!options.dump.empty())
        writeWhole(options.dump, screenDump());
    application.terminate();
    return status;
}

int runWindow(const AppOptions &options, int argc, char **argv)
{
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "nimbra: no display (use --headless or --screenshots DIR)\n");
        return 1;
    }
    // One window per home (however its path is written): a later start
    // hands its URL to the running one. One that does not answer may be
    // ending: this start then waits for it and takes its place.
    std::error_code error;
    std::filesystem::path home = std::filesystem::weakly_canonical(fnd::homeDirectory(), error);
    const std::string id = ui::SingleInstance::idForHome(
        kApplicationIdBase, error ? fnd::homeDirectory() : home.string());
    auto instance = std::make_unique<ui::SingleInstance>(id);
    const bool remote = instance->registerOnBus() == ui::SingleInstance::Role::Remote;
    if (remote && instance->handOver(options.url)) {
        std::printf("handed over to the running application\n");
        return 0;
    }
    if (!lockHome())
        return 1;
    if (remote) {
        // The one that held the name has ended, and gave it back first.
        instance = std::make_unique<ui::SingleInstance>(id);
        if (instance->registerOnBus() == ui::SingleInstance::Role::Remote)
            instance->release(); // a start that came meanwhile: this one runs alone
    }
    ui::WindowHost host;
    ui::Application &application = ui::Application::shared();
    // What fires while the window is away shows on the desktop; answering
    // it, like a URL handed over, brings the window forward.
    ui::DesktopNotifications notifications(instance->connection(), kProgramName, kDesktopEntry);
    application.setNotificationPresenter(
        [&](const ui::LocalNotification &n) { notifications.show(n); });
    notifications.setActivationHandler([&](const ui::LocalNotification &n) {
        application.openLocalNotification(n);
        host.present();
    });
    instance->setOpenHandler([&](const std::string &url) {
        // Another program's words: only the program's own URLs are taken.
        if (ownURL(url))
            application.handleOpenURL(url);
        else if (!url.empty())
            std::fprintf(stderr, "nimbra: not a %s: URL, ignored\n", kURLScheme);
        host.present();
    });
    launchApplication(application, options.url);
    host.show();
    struct Watch {
        ScreenLog log;
        std::string dumpPath;
        std::string dumped;
        size_t inputs = 0;
        void look()
        {
            log.note(false);
            if (dumpPath.empty())
                return;
            std::string now = screenDump(inputs);
            if (now != dumped && writeWhole(dumpPath, now))
                dumped = std::move(now);
        }
    } watch{ScreenLog(options.screenshots), options.dump, ""};
    watch.look();
    // Each release of a button or key, counted once GTK has handed it on.
    gdk_event_handler_set(
        [](GdkEvent *event, void *data) {
            gtk_main_do_event(event);
            if (event->type == GDK_BUTTON_RELEASE || event->type == GDK_KEY_RELEASE)
                static_cast<Watch *>(data)->inputs++;
        },
        &watch, nullptr);
    // Screens change on input and on the run loop: look after each turn.
    g_timeout_add(
        100,
        [](void *data) -> gboolean {
            static_cast<Watch *>(data)->look();
            return G_SOURCE_CONTINUE;
        },
        &watch);
    int status = host.run();
    // Ended: a later start finds the name free and waits for the home.
    instance->release();
    application.setNotificationPresenter(nullptr);
    return status;
}

} // namespace

int app_command(int argc, char **argv)
{
    std::optional<AppOptions> options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr,
                     "usage: nimbra app [--home DIR] [--system-version V] [--headless] "
                     "[--screenshots DIR] [--script FILE] [--dump FILE] [%s:URL]\n",
                     kURLScheme);
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!options->screenshots.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options->screenshots, error);
        if (error) {
            std::fprintf(stderr, "nimbra: cannot make %s: %s\n", options->screenshots.c_str(),
                         error.message().c_str());
            return 1;
        }
    }
    if (!options->home.empty())
        fnd::setHomeDirectory(options->home);
    fnd::UserDefaults::setStandardPath(""); // the home's own
    ui::Bundle::setMainPath(NIMBRA_RESOURCES_DIR);
    configureSystemVersion(options->systemVersion);
    std::printf("home %s\n", fnd::homeDirectory().c_str());
    std::printf("system version %s\n", fnd::deviceInfo().systemVersion.c_str());
    return options->headless ? runHeadless(*options) : runWindow(*options, argc, argv);
}
