// Fetches one URL into a buffer folder through the buffer module, on the
// main run loop in real time, and prints "SECONDS PATH", so that
// bench/buffer_fetch can time it beside curl -o over the same URL.
// Usage: buffer_fetch_bench URL COOKIE FOLDER
#include <chrono>
#include <cstdio>
#include <string>

#include "NBModularBuffer.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "fnd_file_manager.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: buffer_fetch_bench URL COOKIE FOLDER\n");
        return 2;
    }
    fnd::setHomeDirectory(argv[3]);
    fnd::UserDefaults::setStandardPath("");
    fnd::RunLoop::main().bindToCurrentThread();
    const auto &core = NBSupportCore::shareSupportCore();
    core->dataManager = std::make_shared<NBDataManager>();
    core->dataManager->appData->strBufferPath = std::string(argv[3]) + "/buffer";
    auto buffer = std::make_shared<NBModularBuffer>();
    bool done = false;
    fnd::Value outcome;
    fnd::NotificationCenter::defaultCenter().addObserver(
        &done, "rspDownloadToBuffer:", [&](const fnd::Notification &n) {
            done = true;
            outcome = NBNotification::parameter(n);
        });
    auto start = std::chrono::steady_clock::now();
    fnd::Value error = buffer->reqDownloadToBuffer(fnd::Value(fnd::Array{
        fnd::Value(argv[1]), fnd::Value("BENCH"), fnd::Value("bench.bin"), fnd::Value(argv[2])}));
    if (!error.isNull())
        return 1;
    fnd::RunLoop::main().runUntil([&] { return done; }, 600);
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    if (!done || !outcome.isNull())
        return 1;
    std::printf("%.6f %s\n", spent.count(),
                core->dataManager->bufferData->strBufferFilePath.value_or("").c_str());
    core->dataManager = nullptr;
    return 0;
}
