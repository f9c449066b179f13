/*
 * Runs Xvfb as a child process and learns its display number through a pipe. The pid kept by
 * start() is what stop() later ends and reaps, and stop() also cleans up a start that got no
 * number.
 */
#include "ui_xvfb_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

bool TestXvfb::start()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0)
        return false;
    std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        // Only the write end crosses into Xvfb, which writes the display
        // number to it once it accepts clients.
        fcntl(fds[1], F_SETFD, 0);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
              "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    // With the parent's copy of the write end closed, a child that dies early gives end of file
    // here instead of a 20-second wait.
    close(fds[1]);
    std::string number;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (pid_ < 0 || number.empty()) {
        stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

void TestXvfb::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}
