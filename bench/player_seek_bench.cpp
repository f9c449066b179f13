// Loads a file with the player logic as the player screen does, then seeks it
// as the control bar's slider does, to each target in turn, and prints a
// line "seek <target s> <ms>" for each: the milliseconds from the seek to
// its result ("rspPlayerSeek:"), on whose arrival the time label shows the
// new position. The logic passes the seek on at once, so this is the wait a
// user sees after letting go of the slider. Used by bench/player_seek.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "NBLogicPlayer.h"
#include "NBModularManager.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "ui_window.h"
#include "video_view.h"

namespace
{

const double kBoundSeconds = 30;

// Turns the main run loop until the notification named has come once more.
bool await(const char *name)
{
    bool heard = false;
    fnd::NotificationCenter::defaultCenter().addObserver(
        &heard, name, [&heard](const fnd::Notification &) { heard = true; });
    bool ok = fnd::RunLoop::main().runUntil([&] { return heard; }, kBoundSeconds);
    fnd::NotificationCenter::defaultCenter().removeObserver(&heard);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s FILE DEFAULTS_FILE TARGET_SECONDS...\n", argv[0]);
        return 2;
    }
    fnd::RunLoop::main().bindToCurrentThread();
    fnd::UserDefaults::setStandardPath(argv[2]);
    const auto &core = NBSupportCore::shareSupportCore();
    core->dataManager = std::make_shared<NBDataManager>();
    core->modularManager = std::make_shared<NBModularManager>();
    auto logic = std::make_shared<NBLogicPlayer>();
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 320, 180));
    window->makeKeyAndVisible();
    auto view = videoView::initWithFrame(ui::Rect(0, 0, 320, 180));
    window->addSubview(view);

    NBPlayData &play = *NBSupportCore::data().playData;
    play.resetProperties();
    play.iPlayType = PlayTypeLocal;
    play.strLocalUrl = std::string(argv[1]);
    logic->loadPlayerModular();
    logic->setVideoRender(view);
    logic->loadLocalUrl();
    // Seeks from a play under way, as a user's are: once the time label has
    // moved (a seek at the very start is answered before any picture).
    if (!await("rspPlayerPlay") ||
        !fnd::RunLoop::main().runUntil([&] { return play.fVideoCurrentTime >= 1; },
                                       kBoundSeconds)) {
        fprintf(stderr, "%s: %s did not start playing\n", argv[0], argv[1]);
        return 1;
    }
    int status = 0;
    for (int i = 3; i < argc && status == 0; i++) {
        const float target = std::strtof(argv[i], nullptr);
        const auto start = std::chrono::steady_clock::now();
        logic->seek(target);
        if (!await("rspPlayerSeek:")) {
            fprintf(stderr, "%s: no result of the seek to %s s\n", argv[0], argv[i]);
            status = 1;
            break;
        }
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        printf("seek %s %.1f\n", argv[i], took.count());
        fflush(stdout);
    }
    logic->close();
    fnd::RunLoop::main().runUntil([] { return !NBSupportCore::modules().playerModular(); },
                                  kBoundSeconds);
    NBModularPlayer::init()->zebUnInit();
    return status;
}
