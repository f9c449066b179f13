#include "test_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wait_until.h"

namespace
{

int64_t now_ms(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

bool reaped_within(pid_t pid, int timeout_ms)
{
    return wait_until(
        [pid] {
            int status = 0;
            pid_t done = waitpid(pid, &status, WNOHANG);
            return done == pid || done < 0;
        },
        std::chrono::milliseconds(timeout_ms));
}

} // namespace

TestProcess::~TestProcess()
{
    stop();
}

bool TestProcess::start(const std::vector<std::string> &argv, bool capture_stdout)
{
    int fds[2] = {-1, -1};
    if (capture_stdout && pipe(fds) != 0)
        return false;
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(capture_stdout ? fds[1] : null_fd, STDOUT_FILENO);
        dup2(null_fd, STDIN_FILENO);
        if (capture_stdout) {
            close(fds[0]);
            close(fds[1]);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    pid_ = pid;
    if (capture_stdout) {
        close(fds[1]);
        out_fd_ = fds[0];
    }
    return true;
}

std::string TestProcess::read_line(int timeout_ms)
{
    int64_t end = now_ms() + timeout_ms;
    while (out_fd_ >= 0) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        int left = static_cast<int>(end - now_ms());
        if (left <= 0)
            break;
        pollfd p = {out_fd_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        char buf[256];
        ssize_t n = read(out_fd_, buf, sizeof(buf));
        if (n <= 0)
            break;
        pending_.append(buf, static_cast<size_t>(n));
    }
    return "";
}

uint16_t TestProcess::listen_port(void)
{
    std::string line;
    while (!(line = read_line(30000)).empty())
        if (line.rfind("LISTEN ", 0) == 0)
            return static_cast<uint16_t>(std::stoi(line.substr(7)));
    return 0;
}

void TestProcess::stop(void)
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!reaped_within(pid_, 5000)) {
            kill(pid_, SIGKILL);
            reaped_within(pid_, 5000);
        }
        pid_ = -1;
    }
    if (out_fd_ >= 0) {
        close(out_fd_);
        out_fd_ = -1;
    }
}

uint16_t test_free_port(void)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof(addr);
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

bool test_wait_port(uint16_t port, int timeout_ms)
{
    return wait_until(
        [port] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr = loopback(port);
            bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
            close(fd);
            return ok;
        },
        std::chrono::milliseconds(timeout_ms));
}

std::string test_curl(const std::vector<std::string> &args, bool *ok)
{
    std::vector<std::string> argv = {"curl", "-s", "-f", "--max-time", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargs;
    for (std::string &arg : argv)
        cargs.push_back(arg.data());
    cargs.push_back(nullptr);
    std::string out;
    int fds[2];
    *ok = false;
    if (pipe(fds) != 0)
        return out;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execv("/usr/bin/curl", cargs.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    *ok =
        pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

std::string test_curl_fetch(const std::string &url, const std::string &range, bool *ok)
{
    if (range.empty())
        return test_curl({url}, ok);
    return test_curl({"-r", range, url}, ok);
}
