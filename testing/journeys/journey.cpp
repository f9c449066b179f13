/*
 * Turns the program's dump into a ShownScreen and drives the program with X input, each input
 * being followed by polls of fresh dumps until its answer shows. parseScreen reads the lines into
 * views and markSeen works out what a user could see, and text, image and kind pick among the seen
 * views. prepare must come before launch, and launch before the calls that use window_ and scale_.
 * Input is checked by a counter in the dump, read before the event is sent. A thread fills
 * simulatorLog_ under logLock_ meanwhile. Failures go through fail, whose false the callers hand
 * on.
 */
#include "journey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>

#include "app_child.h"
#include "service_simulator.h"
#include "wait_until.h"

namespace
{

// The program's window, as the journeys' X servers make their screens.
constexpr double kScreenWidth = 1024, kScreenHeight = 768;

// A command line word the shell takes as it stands.
std::string shellWord(const std::string &word)
{
    // Single quotes stop the shell from expanding anything. A quote inside the word closes the
    // quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One line of the dump after its frame and tag: " hidden", text="..."
// with how it fits, image="..."; texts may hold quotes and line breaks.
void readRest(std::string rest, ShownView &view, bool *hidden)
{
    *hidden = rest.rfind(" hidden", 0) == 0;
    const std::string imageMark = " image=\"";
    // The picture is searched from the end and cut off first, since its quotes would otherwise be
    // taken for the end of the text below.
    size_t image = rest.rfind(imageMark);
    if (image != std::string::npos && rest.back() == '"') {
        view.image =
            rest.substr(image + imageMark.size(), rest.size() - image - imageMark.size() - 1);
        rest.erase(image);
    }
    const std::string textMark = " text=\"";
    // The first mark and the last quote bound the text, so quotes within it survive. A lone
    // opening quote lies one place before text + textMark.size(), so the check on end leaves the
    // text empty instead of computing a negative length.
    size_t text = rest.find(textMark);
    size_t end = rest.rfind('"');
    if (text != std::string::npos && end != std::string::npos && end >= text + textMark.size())
        view.text = rest.substr(text + textMark.size(), end - text - textMark.size());
}

// Views that hide what is under them where they are drawn: bars, boxes,
// lists and their rows, panels of their own drawing, pictures. A plain view
// (a container, mostly clear) and a label (drawn on what is under it) do
// not count: the dump does not say which of them fill their background.
bool hidesUnder(const ShownView &view)
{
    static const char *const kinds[] = {"UIAlertView",
                                        "UINavigationBar",
                                        "UITabBar",
                                        "UIToolbar",
                                        "UITableView",
                                        "UIWebView",
                                        "UITextView",
                                        "UISearchBar",
                                        "videoView",
                                        "QLPDFPageView",
                                        "PopTipView",
                                        "PlayerGuideView",
                                        "PlayerDefinitionView",
                                        "PlayerVolumeView",
                                        "WirelessSharePassWordView",
                                        "VaveriDownloadSelectionView"};
    if (!view.image.empty() && view.kind == "UIImageView")
        return true;
    // Any kind that ends in "Cell" with something before it counts as a list's row.
    if (view.kind.size() > 4 && view.kind.compare(view.kind.size() - 4, 4, "Cell") == 0)
        return true;
    for (const char *kind : kinds)
        if (view.kind == kind)
            return true;
    return false;
}

// Views that show only the part of what they hold that lies in their frame.
bool scrolls(const std::string &kind)
{
    return kind == "UIScrollView" || kind == "UITableView" || kind == "UITextView" ||
           kind == "UIWebView";
}

// Fills each view's part (inside the window and the scroll views around
// it) and whether it is seen: visible, its part not empty, and no view
// drawn after it (after all it holds, in the dump's order, which is the
// drawing order) that hides what is under it over the part's middle.
void markSeen(std::vector<ShownView> &views)
{
    // A stack of indices, outermost first, in which the depths strictly grow. It relies on the
    // dump listing a view before its subviews.
    std::vector<size_t> around;                          // the views around the one at hand
    std::vector<size_t> end(views.size(), views.size()); // past a view's subviews
    for (size_t i = 0; i < views.size(); i++) {
        // A view at the same or a smaller depth ends the subviews of those on the stack. With
        // depths 0, 1, 2, 1 the fourth view pops the third and the second, so end is 3 for both,
        // while the first keeps 4, the size of the list.
        while (!around.empty() && views[around.back()].depth >= views[i].depth) {
            end[around.back()] = i;
            around.pop_back();
        }
        ShownView &view = views[i];
        view.partLeft = std::max(view.x, 0.0);
        view.partTop = std::max(view.y, 0.0);
        view.partRight = std::min(view.x + view.width, kScreenWidth);
        view.partBottom = std::min(view.y + view.height, kScreenHeight);
        // Every scroll view around it narrows the part, not just the nearest. A row scrolled out
        // ends up with its left at or past its right, or its top at or past its bottom, which the
        // next loop takes as nothing to see.
        for (size_t outer : around)
            if (scrolls(views[outer].kind)) {
                const ShownView &clip = views[outer];
                view.partLeft = std::max(view.partLeft, clip.x);
                view.partTop = std::max(view.partTop, clip.y);
                view.partRight = std::min(view.partRight, clip.x + clip.width);
                view.partBottom = std::min(view.partBottom, clip.y + clip.height);
            }
        around.push_back(i);
    }
    // A second pass, because a view can only be judged once the parts of the views drawn after it
    // and its own end are known.
    for (size_t i = 0; i < views.size(); i++) {
        ShownView &view = views[i];
        if (!view.visible || view.partLeft >= view.partRight || view.partTop >= view.partBottom)
            continue;
        const double x = (view.partLeft + view.partRight) / 2;
        const double y = (view.partTop + view.partBottom) / 2;
        view.seen = true;
        // Starting at end[i] skips the view's own subviews, so a table is not covered by its own
        // cells. The loop stops at the first cover, which is the one coveredBy names.
        for (size_t j = end[i]; j < views.size() && view.seen; j++) {
            const ShownView &over = views[j];
            // The cover need only be visible, not seen: one that is itself covered still hides
            // what is below it. Left and top edges count as inside and right and bottom ones do
            // not, so two covers side by side never both claim a point.
            view.seen = !(over.visible && hidesUnder(over) && over.partLeft <= x &&
                          x < over.partRight && over.partTop <= y && y < over.partBottom);
            if (!view.seen)
                view.coveredBy = over.kind + (over.text.empty() ? "" : " \"" + over.text + "\"");
        }
    }
}

} // namespace

ShownScreen parseScreen(const std::string &dump)
{
    // The groups are 1 the indent, 2 the kind, 3 to 6 the frame, 7 the alpha and 8 the rest of the
    // line. It is static so that the polls, which parse a dump each time, build it only once.
    static const std::regex line(R"(^( *)(\S+) \(([-0-9.e+]+),([-0-9.e+]+),([-0-9.e+]+),)"
                                 R"(([-0-9.e+]+)\) alpha=([-0-9.e+]+) tag=-?[0-9]+(.*)$)");
    ShownScreen screen;
    std::istringstream in(dump);
    std::string text;
    // The three header lines are read in a fixed order, and each is used up even when its prefix
    // does not match. An empty dump leaves an empty name, counts of 0 and no views.
    std::getline(in, text);
    if (text.rfind("screen ", 0) == 0)
        screen.name = text.substr(7);
    std::getline(in, text);
    if (text.rfind("inputs ", 0) == 0)
        screen.inputs = std::stoul(text.substr(7));
    std::getline(in, text);
    if (text.rfind("animations ", 0) == 0)
        screen.animations = std::stoul(text.substr(11));
    // Each view's lines (a text's line breaks continue the view's line).
    std::vector<std::string> entries;
    while (std::getline(in, text)) {
        // The first line after the header is kept even when it is no view, since there is no entry
        // yet to join it to; the loop below then skips it.
        if (std::regex_match(text, line) || entries.empty())
            entries.push_back(text);
        else
            entries.back() += "\n" + text;
    }
    // Each visit overwrites its own depth, so the slot above always holds the latest view one
    // level up, which in the dump's order is the superview.
    std::vector<bool> shown; // by depth: the view at that depth is visible
    for (const std::string &entry : entries) {
        std::smatch m;
        // Only the first line is matched, because the dot in the pattern stops at line breaks. The
        // lines that continue the text are put back for readRest.
        std::string first = entry.substr(0, entry.find('\n'));
        if (!std::regex_match(first, m, line))
            continue;
        ShownView view;
        // Two spaces of indent make one level, so four spaces give depth 2.
        view.depth = int(m.str(1).size() / 2);
        view.kind = m.str(2);
        view.x = std::stod(m.str(3));
        view.y = std::stod(m.str(4));
        view.width = std::stod(m.str(5));
        view.height = std::stod(m.str(6));
        bool hidden;
        readRest(m.str(8) + entry.substr(first.size()), view, &hidden);
        // A view at depth 0 has no superview to hide it. One whose depth skips a level finds no
        // slot for a superview and counts as not visible.
        bool parent =
            view.depth == 0 || (size_t(view.depth) <= shown.size() && shown[view.depth - 1]);
        // Being hidden or almost clear passes down to the subviews through shown. Each alpha is
        // tested alone and not multiplied with those above it.
        bool self = parent && !hidden && std::stod(m.str(7)) > 0.01;
        // The resize also drops the deeper slots left by an earlier branch, so they cannot vouch
        // for views of this one.
        shown.resize(view.depth + 1);
        shown[view.depth] = self;
        // Lying outside the window is not recorded in shown, so a subview that reaches into the
        // window can be visible though its superview is not.
        view.visible = self && view.x < kScreenWidth && view.y < kScreenHeight &&
                       view.x + view.width > 0 && view.y + view.height > 0;
        screen.views.push_back(view);
    }
    markSeen(screen.views);
    return screen;
}

// The pointer leads into this screen's own views: a caller that outlives the screen must copy the
// view. An empty wanted with whole false matches the topmost seen view, whatever its text.
const ShownView *ShownScreen::text(const std::string &wanted, bool whole) const
{
    // The last in the dump is the topmost.
    for (auto view = views.rbegin(); view != views.rend(); ++view)
        if (view->seen &&
            (whole ? view->text == wanted : view->text.find(wanted) != std::string::npos))
            return &*view;
    return nullptr;
}

const ShownView *ShownScreen::image(const std::string &wanted) const
{
    // Unlike a text, a picture's name must match in full; there is no search for a part.
    for (auto view = views.rbegin(); view != views.rend(); ++view)
        if (view->seen && view->image == wanted)
            return &*view;
    return nullptr;
}

const ShownView *ShownScreen::kind(const std::string &wanted) const
{
    for (auto view = views.rbegin(); view != views.rend(); ++view)
        if (view->seen && view->kind == wanted)
            return &*view;
    return nullptr;
}

ShownScreen ShownScreen::uncovered() const
{
    ShownScreen all = *this;
    // coveredBy is set only on views that failed for a cover alone, so hidden ones and those
    // scrolled away stay unseen. It is kept in the copy, and tapFound reads the cover's name from
    // it.
    for (ShownView &view : all.views)
        view.seen = view.seen || !view.coveredBy.empty();
    return all;
}

std::string ShownScreen::texts() const
{
    std::string out;
    for (const ShownView &view : views)
        if (view.visible && !view.text.empty())
            out += "  " + view.text + (view.seen ? "" : "  (covered or scrolled away)") + "\n";
    return out;
}

Journey::Journey(std::string name) : name_(std::move(name)) {}

Journey::~Journey()
{
    // The program goes before its window manager, and both before the X server, which ends with
    // the members after this body.
    app_.reset();
    windowManager_.reset();
    // The reader uses simulator_, logLock_ and simulatorLog_, so it must be joined before any
    // member is destroyed. It is not joinable when prepare failed before starting it.
    stopping_ = true;
    if (reader_.joinable())
        reader_.join();
}

bool Journey::start(const std::vector<std::string> &simulatorOptions, bool media,
                    const std::vector<std::string> &appEnvironment, bool managed)
{
    // The program is not launched when prepare failed, so only the first cause is reported.
    return prepare(simulatorOptions, media, managed) && launch(appEnvironment);
}

bool Journey::prepare(const std::vector<std::string> &simulatorOptions, bool media, bool managed)
{
    managed_ = managed;
    bool display = false;
    // Takes the first display number that starts, so journeys running side by side can each find
    // their own.
    for (int number = 90; number <= 99 && !display; number++)
        display = xvfb_.start("1024x768", number);
    if (!display)
        return fail("no X server on the displays 90 to 99");
    // The window manager must run before the program maps its window, as launch expects that
    // window to be framed and fitted.
    if (managed &&
        !(windowManager_ = startWindowManager("DISPLAY=" + xvfb_.display(), work_.path())))
        return fail("the window manager did not start");
    if (!start_service_simulator(simulator_, home_.path(), simulatorOptions, &ports_, media))
        return fail("the service simulator did not start");
    reader_ = std::thread([this] {
        while (!stopping_) {
            // The read is done outside the lock, so a quiet simulator does not hold up
            // simulatorLogged. Empty results are dropped, as they add no line to the log.
            std::string line = simulator_.read_line(200);
            std::lock_guard<std::mutex> hold(logLock_);
            if (!line.empty())
                simulatorLog_ += line + "\n";
        }
    });
    return true;
}

bool Journey::launch(const std::vector<std::string> &appEnvironment)
{
    std::vector<std::string> environment = {"DISPLAY=" + xvfb_.display(), "NO_AT_BRIDGE=1"};
    environment.insert(environment.end(), appEnvironment.begin(), appEnvironment.end());
    // On a second launch the new App is made before the old one is released, so the previous
    // program must have ended by then.
    app_ =
        std::make_unique<App>(std::vector<std::string>{NIMBRA_BINARY, "app", "--home", home_.path(),
                                                       "--dump", work_.file("dump")},
                              environment, work_.file("app.log"));
    const std::string server = "DISPLAY=" + xvfb_.display();
    window_ = mappedWindow(server);
    if (window_.empty())
        return fail("the program mapped no window");
    // Under a window manager the window is scaled down so that its frame
    // fits the screen too: what the dump places on the 1024 x 768 screen
    // lies at that scale in the window.
    int edges[4], size[2];
    std::string info;
    if (managed_ &&
        !framedWindowFits(server, window_, int(kScreenWidth), int(kScreenHeight), edges))
        return fail("the window manager did not fit the window to the screen");
    if (!windowSize(server, window_, size, &info))
        return fail("the window's size is not known");
    // The smaller of the two ratios is taken, so that the whole screen fits: a window of 512 x 400
    // gives 0.5 and about 0.52, and the scale is 0.5.
    scale_ = std::min(size[0] / kScreenWidth, size[1] / kScreenHeight);
    return true;
}

ShownScreen Journey::screen() const
{
    // Reads and parses the file anew on every call, so two calls may see different moments. Checks
    // that belong together should use one ShownScreen.
    return parseScreen(read_whole_file(work_.file("dump")));
}

bool Journey::waitFor(const std::string &what,
                      const std::function<bool(const ShownScreen &)> &holds,
                      std::chrono::seconds limit)
{
    if (wait_until([&] { return holds(screen()); }, limit))
        return true;
    return fail("waited " + std::to_string(limit.count()) + " s for " + what);
}

bool Journey::waitText(const std::string &text, bool whole, std::chrono::seconds limit)
{
    // The pointer found serves only as true or false, so it does not matter that the polled screen
    // is gone after the call.
    return waitFor(
        "\"" + text + "\"", [&](const ShownScreen &s) { return s.text(text, whole); }, limit);
}

bool Journey::waitScreen(const std::string &part, std::chrono::seconds limit)
{
    return waitFor(
        "the screen " + part,
        [&](const ShownScreen &s) { return s.name.find(part) != std::string::npos; }, limit);
}

bool Journey::waitImage(const std::string &image, std::chrono::seconds limit)
{
    return waitFor(
        "the picture " + image, [&](const ShownScreen &s) { return s.image(image); }, limit);
}

bool Journey::staysFalse(const std::string &what,
                         const std::function<bool(const ShownScreen &)> &holds,
                         std::chrono::seconds span)
{
    // The sense of wait_until is turned round: passing takes the whole span, while a failure is
    // reported as soon as holds is true.
    if (!wait_until([&] { return holds(screen()); }, span))
        return true;
    return fail(what + " within " + std::to_string(span.count()) + " s");
}

bool Journey::input(const std::string &args, size_t releases)
{
    // The count is read before sending, as the window may handle the events while xdotool still
    // runs. args goes through a shell, so callers quote free text with shellWord.
    const size_t before = screen().inputs;
    if (run_command("DISPLAY=" + xvfb_.display() + " /usr/bin/xdotool " + args) != 0)
        return fail("xdotool could not send " + args);
    // Only the first 80 characters name the input in a failure, since a drag or a long text makes
    // a very long command.
    return taken(args.substr(0, 80), before, releases);
}

bool Journey::taken(const std::string &what, size_t before, size_t releases)
{
    // At least this many releases must arrive; more do no harm. The count says that the window
    // took the input, not that the screen answered it.
    return waitFor(
        "the window to take the input (" + what + "): it was lost",
        [&](const ShownScreen &s) { return s.inputs >= before + releases; }, kTapAnswer);
}

bool Journey::tap(double x, double y)
{
    // A user taps a screen at rest: views may take no touches while they
    // move. Some animations never end (a spinner): then after a while.
    wait_until([&] { return screen().animations == 0; }, std::chrono::seconds(5));
    // Read after the wait for rest, so that releases handled during that wait are not taken for
    // this click's.
    const size_t before = screen().inputs;
    const std::string what = "a click at " + std::to_string(int(x)) + "," + std::to_string(int(y));
    // x and y are in the dump's coordinates: at a scale of 0.5, a tap at 200,100 is sent to
    // 100,50. Base 0 lets stoul read the window's id in hexadecimal when it starts with 0x.
    if (!clickInWindow(xvfb_.display(), std::stoul(window_, nullptr, 0), x * scale_, y * scale_))
        return fail("could not send " + what);
    return taken(what, before, 1);
}

// This is the same point that markSeen tests for covers, so a view counted as seen is tapped where
// nothing known to hide it lies.
bool Journey::tapAt(const ShownView &view)
{
    // The middle of what shows of it.
    return tap((view.partLeft + view.partRight) / 2, (view.partTop + view.partBottom) / 2);
}

bool Journey::tapFound(const std::string &what,
                       const std::function<const ShownView *(const ShownScreen &)> &find,
                       std::chrono::seconds limit)
{
    // Where it is once the screen is at rest (or has moved on for 5 s: a
    // spinner never rests). A view that comes over it meanwhile (a box, a
    // panel) holds the user; past kTapAnswer they take the program for
    // stuck.
    using Clock = std::chrono::steady_clock;
    // Counted from the call and not from when the view shows, so a view that appears after 5 s is
    // tapped at once even if something still moves.
    const auto restless_until = Clock::now() + std::chrono::seconds(5);
    std::optional<Clock::time_point> covered_since;
    std::string cover;
    bool held = false;
    ShownView at;
    const bool shown = wait_until(
        [&] {
            const ShownScreen s = screen();
            const ShownView *view = find(s);
            if (!view) {
                // Not found among the seen views: the same search on the uncovered screen tells a
                // view that is under something from one that is not there yet.
                const ShownScreen all = s.uncovered();
                const ShownView *under = find(all);
                if (!under || under->coveredBy.empty()) {
                    covered_since.reset();
                    return false;
                }
                // Only an unbroken cover counts. A poll that finds the view free, or not there at
                // all, starts the time afresh.
                if (!covered_since)
                    covered_since = Clock::now();
                cover = under->coveredBy;
                held = Clock::now() - *covered_since > kTapAnswer;
                // Returning true here ends the wait early although nothing can be tapped, which is
                // why held is checked before shown after the loop.
                return held;
            }
            covered_since.reset();
            if (s.animations != 0 && Clock::now() < restless_until)
                return false;
            // Copied, because view points into s, which ends with this poll.
            at = *view;
            return true;
        },
        limit);
    if (held)
        return fail(cover + " stayed over " + what + " for more than " +
                    std::to_string(kTapAnswer.count()) + " s");
    if (!shown)
        return fail("waited " + std::to_string(limit.count()) + " s for " + what +
                    (covered_since ? " (under " + cover + ")" : ""));
    return tapAt(at);
}

bool Journey::tapText(const std::string &text, std::chrono::seconds limit)
{
    return tapFound(
        "\"" + text + "\"", [&](const ShownScreen &s) { return s.text(text); }, limit);
}

bool Journey::tapImage(const std::string &image, std::chrono::seconds limit)
{
    return tapFound(
        "the picture " + image, [&](const ShownScreen &s) { return s.image(image); }, limit);
}

bool Journey::tapTab(const std::string &name)
{
    return tapFound("the tab " + name, [&](const ShownScreen &s) -> const ShownView * {
        // The column is told by the right edge: a label at x 10 and 60 wide ends at 70 and counts,
        // one at x 60 and 40 wide ends at 100 and does not.
        for (const ShownView &view : s.views)
            if (view.seen && view.text == name && view.x + view.width <= 80)
                return &view;
        return nullptr;
    });
}

bool Journey::switchTab(const std::string &name, const std::string &part)
{
    if (!tapTab(name))
        return false;
    // The wait tells something only if the screen's name did not hold part before the tap.
    return waitFor(
        "the screen " + part + " after a tap on the tab " + name + " (the tap was not answered)",
        [&](const ShownScreen &s) { return s.name.find(part) != std::string::npos; }, kTapAnswer);
}

bool Journey::tapTipAway(const std::string &image)
{
    if (!tapImage(image))
        return false;
    // Gone means that no seen view shows the picture any more.
    return waitFor(
        "the tip " + image + " gone after a tap on it (the tap was not answered)",
        [&](const ShownScreen &s) { return !s.image(image); }, kTapAnswer);
}

bool Journey::drag(double fromX, double fromY, double toX, double toY)
{
    auto at = [&](double x, double y) {
        return "mousemove --window " + window_ + " " + std::to_string(int(x * scale_)) + " " +
               std::to_string(int(y * scale_));
    };
    std::string moves = at(fromX, fromY) + " mousedown 1";
    constexpr int kSteps = 12;
    // The press is already at the start, so the steps run from 1 to 12: from 100 to 220 they are
    // at 110, 120 and so on to 220. The sleeps add up to 0.36 s, and the single release at the end
    // is what input waits for.
    for (int i = 1; i <= kSteps; i++)
        moves += " sleep 0.03 " +
                 at(fromX + (toX - fromX) * i / kSteps, fromY + (toY - fromY) * i / kSteps);
    return input(moves + " mouseup 1", 1);
}

bool Journey::type(const std::string &text)
{
    // One key release a character (the journeys type ASCII).
    return input("type --delay 20 " + shellWord(text), text.size());
}

bool Journey::key(const std::string &name)
{
    return input("key " + shellWord(name), 1);
}

std::string Journey::port(const std::string &server) const
{
    // find rather than [], which would add an entry and cannot be used in a const method. An
    // unknown name gives an empty port.
    auto found = ports_.find(server);
    return found == ports_.end() ? "" : found->second;
}

std::string Journey::simulator(const std::string &server, const std::string &path,
                               const std::string &post) const
{
    std::vector<std::string> args = {"http://127.0.0.1:" + port(server) + path};
    // The @ makes curl read the body from the file, and --data-binary keeps its line breaks. Every
    // call uses the same file name.
    if (!post.empty()) // through a file: it may be longer than a command line takes
        args.insert(args.begin(), {"--data-binary", "@" + work_.write("post", post)});
    bool ok = false;
    std::string body = test_curl(args, &ok);
    // A request that failed and one answered with an empty body look the same to the caller.
    return ok ? body : "";
}

bool Journey::closeWindow(std::chrono::seconds limit, std::chrono::milliseconds *took,
                          std::chrono::milliseconds *hidden)
{
    using Clock = std::chrono::steady_clock;
    const unsigned long window = std::stoul(window_, nullptr, 0);
    const auto closed = Clock::now();
    if (!(windowManager_ ? askWindowManagerToClose(xvfb_.display(), window)
                         : sendDeleteWindow(xvfb_.display(), window)))
        return fail("the close could not be sent");
    // Stays empty when the window was never found gone, and hidden is then left as the caller set
    // it.
    std::optional<Clock::time_point> gone;
    int status = -1;
    const bool ended = wait_until(
        [&] {
            // A window that no longer exists counts as gone too, since grep then finds no
            // IsViewable. This is asked before the program's end, so a window that goes with the
            // process still gets its time.
            if (!gone && run_command("DISPLAY=" + xvfb_.display() + " /usr/bin/xwininfo -id " +
                                     window_ + " 2>&1 | /usr/bin/grep -q IsViewable") != 0)
                gone = Clock::now();
            return app_->ended(&status);
        },
        limit);
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed);
    if (hidden && gone)
        *hidden = std::chrono::duration_cast<std::chrono::milliseconds>(*gone - closed);
    // The times are written before these checks, so a caller has them even when the program ran on
    // or ended with an error. If the close could not be sent, neither is set.
    if (!ended)
        return fail("the program still ran " + std::to_string(limit.count()) +
                    " s after the window was closed");
    if (status != 0)
        return fail("the program ended with " + std::to_string(status) + " after the close");
    return true;
}

bool Journey::hideWindow()
{
    const std::string display = "DISPLAY=" + xvfb_.display();
    if (run_command(display + " /usr/bin/xdotool windowunmap " + window_) != 0)
        return fail("xdotool could not hide the window");
    std::string said;
    // Sending the unmap does not mean it is done, so the server is asked until it reports the new
    // state.
    if (!wait_until([&] {
            return run_command(display + " /usr/bin/xwininfo -id " + window_ + " 2>&1", &said) ==
                       0 &&
                   said.find("Map State: IsUnMapped") != std::string::npos;
        }))
        return fail("the window stayed shown");
    return true;
}

bool Journey::waitWindowShown()
{
    // The id must be the one launch found: another window of the program does not count as this
    // one come back.
    if (mappedWindow("DISPLAY=" + xvfb_.display()) != window_)
        return fail("the window did not come back");
    return true;
}

bool Journey::simulatorLogged(const std::vector<std::string> &parts)
{
    auto logged = [&] {
        std::lock_guard<std::mutex> hold(logLock_);
        // Scans the whole log on each poll, so a request logged before the call counts as well.
        // All parts must be in one line; spread over two lines they do not match.
        std::istringstream lines(simulatorLog_);
        for (std::string line; std::getline(lines, line);) {
            bool all = true;
            for (const std::string &part : parts)
                all = all && line.find(part) != std::string::npos;
            if (all)
                return true;
        }
        return false;
    };
    if (wait_until(logged))
        return true;
    std::string wanted;
    for (const std::string &part : parts)
        wanted += " \"" + part + "\"";
    return fail("the simulator logged no request with" + wanted);
}

bool Journey::picture(const ShownView &view, const std::string &file)
{
    const int left = int(view.partLeft * scale_), top = int(view.partTop * scale_);
    // Both edges are rounded down and then subtracted, so neighbouring views meet without a gap.
    // At a scale of 0.5 a part from 101 to 204 runs from 50 to 102, 52 wide, where scaling its
    // width would give 51.
    const int width = int(view.partRight * scale_) - left,
              height = int(view.partBottom * scale_) - top;
    if (width <= 0 || height <= 0)
        return fail("no picture of a view that shows nothing");
    // The dump's frames are the screen's; the window shows them at its scale.
    std::string crop = std::to_string(width) + "x" + std::to_string(height) + "+" +
                       std::to_string(left) + "+" + std::to_string(top);
    if (run_command("/usr/bin/import -display " + xvfb_.display() + " -window " + window_ +
                    " -crop " + crop + " +repage " + shellWord(file)) != 0)
        return fail("import could not take a picture of the window");
    return true;
}

bool Journey::fail(const std::string &what)
{
    // Read first, as taking the picture needs time in which the screen may move on.
    const ShownScreen now = screen();
    std::string picture;
    // Without a display no X server was started, and there is nothing to take a picture of. A
    // later failure of the same journey writes over the file.
    if (!xvfb_.display().empty()) {
        picture = (std::filesystem::current_path() / ("journey-" + name_ + ".png")).string();
        if (run_command("/usr/bin/import -display " + xvfb_.display() + " -window root " +
                        shellWord(picture)) != 0)
            picture = "(none: import failed)";
    }
    std::string log = read_whole_file(work_.file("app.log"));
    // Only the end of the output is kept, where the latest messages are.
    if (log.size() > 3000)
        log = "..." + log.substr(log.size() - 3000);
    // ADD_FAILURE records the failure but does not end the test, so the caller has to stop on the
    // false returned.
    ADD_FAILURE() << "journey " << name_ << ", step \"" << step_ << "\": " << what
                  << "\nthe screen on top: " << (now.name.empty() ? "(none yet)" : now.name)
                  << "\nits texts:\n"
                  << now.texts() << "picture: " << picture << "\nthe program's output:\n"
                  << log;
    return false;
}
