// Runs the CDN speed test's downloads (at most five at once, on the main
// run loop in real time) over the test URLs given as "NAME URL" lines on
// standard input and prints "SECONDS MEASURED", so that bench/cdn_test can
// time it beside curl --parallel over the same URLs.
// Usage: cdn_test_bench < HOSTS
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "NBLogicVodSpeedTest.h"
#include "fnd_run_loop.h"

int main()
{
    NBCdnTestHosts hosts;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream fields(line);
        std::string name, url;
        if (fields >> name >> url)
            hosts[name] = url;
    }
    fnd::RunLoop::main().bindToCurrentThread();
    auto test = std::make_shared<NBLogicVodSpeedTest>();
    auto start = std::chrono::steady_clock::now();
    test->responseQueryCdnHosts(hosts);
    fnd::RunLoop::main().runUntil([&] { return test->runningCount() == 0; }, 600);
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %zu\n", spent.count(), test->mdicDicHostSpeed().size());
    return test->mdicDicHostSpeed().size() == hosts.size() ? 0 : 1;
}
