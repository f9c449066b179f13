/*
 * Starts child processes with fork and execv, reads their output line by line against a deadline,
 * and ends them by signal and reaping. pid_ and out_fd_ hold the live child and its pipe, and stop
 * resets both. Whether a child listens is found by matching the kernel's socket table with the
 * child's open descriptors, without connecting to it. The curl helpers run apart from TestProcess,
 * with a pipe and a wait of their own.
 */
#include "test_process.h"

#include <arpa/inet.h>
#include <dirent.h>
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

// The monotonic clock keeps deadlines right when the system time is changed.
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

// Polls with WNOHANG because waitpid has no time limit of its own. An error, such as the child
// being reaped already, counts as done, since waiting longer would change nothing.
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

// The inodes of the TCP sockets listening on port of 127.0.0.1 or of every
// address, from the kernel's table.
std::vector<std::string> listening_inodes(uint16_t port)
{
    std::vector<std::string> inodes;
    FILE *table = fopen("/proc/net/tcp", "r");
    if (table == nullptr)
        return inodes;
    char line[512];
    char local[64], state[8], inode[32];
    while (fgets(line, sizeof(line), table) != nullptr) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        if (sscanf(line, " %*s %63s %*s %7s %*s %*s %*s %*s %*s %31s", local, state, inode) != 3)
            continue;
        const char *colon = strchr(local, ':');
        if (colon == nullptr || strcmp(state, "0A") != 0 || strtoul(colon + 1, nullptr, 16) != port)
            continue;
        std::string address(local, static_cast<size_t>(colon - local));
        if (address == "0100007F" || address == "00000000")
            inodes.push_back(inode);
    }
    fclose(table);
    return inodes;
}

// Whether the process holds one of the sockets.
bool holds_socket(pid_t pid, const std::vector<std::string> &inodes)
{
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    bool held = false;
    while (dirent *entry = readdir(dir)) {
        char target[64];
        std::string link = folder + "/" + entry->d_name;
        // A socket's descriptor links to text like "socket:[12345]", whose number is the inode in
        // the table. The "." and ".." entries are no links, so readlink fails and they are
        // skipped.
        ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0)
            continue;
        std::string name(target, static_cast<size_t>(n));
        for (const std::string &inode : inodes)
            held = held || name == "socket:[" + inode + "]";
    }
    closedir(dir);
    return held;
}

// Whether the process has ended (gone, or a zombie not yet reaped).
bool has_ended(pid_t pid)
{
    std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    FILE *f = fopen(stat.c_str(), "r");
    if (f == nullptr)
        return true;
    char state = 0;
    // The program name stands in parentheses and may contain spaces, so it is skipped up to the
    // closing one to reach the state letter. A stat file that cannot be parsed counts as ended.
    bool read = fscanf(f, "%*d (%*[^)]) %c", &state) == 1;
    fclose(f);
    return !read || state == 'Z' || state == 'X';
}

} // namespace

TestProcess::~TestProcess()
{
    stop();
}

bool TestProcess::start(const std::vector<std::string> &argv, bool capture_stdout)
{
    // Close-on-exec, so that a child started meanwhile by another thread does
    // not keep this pipe's writing end open (dup2 clears the flag on the
    // child's own standard output).
    int fds[2] = {-1, -1};
    if (capture_stdout && pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // The argument array is built before fork: in a program with threads the child should not
    // allocate memory between fork and exec. Its pointers refer to argv's strings, and the null
    // entry ends the list for execv.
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
        // _exit skips the exit handlers and stdio buffers copied from the parent. A program that
        // cannot be run thus shows as a child that ended with 127, while start has still returned
        // true.
        _exit(127);
    }
    pid_ = pid;
    if (capture_stdout) {
        // The parent must give up its copy of the writing end, or read_line would never see the
        // end of the output.
        close(fds[1]);
        out_fd_ = fds[0];
    }
    return true;
}

std::string TestProcess::read_line(int timeout_ms)
{
    // One deadline covers the whole call, so output that trickles in without a newline cannot
    // extend it.
    int64_t end = now_ms() + timeout_ms;
    while (out_fd_ >= 0) {
        size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            // Bytes after the newline wait in pending_ for the next call: reading "ready\nabc"
            // returns "ready" and keeps "abc". A last line without a newline is not returned, and
            // a blank line looks the same as a time-out.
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
    // The time limit applies to each line anew. For "LISTEN 8080", substr(7) leaves "8080"; an
    // empty line ends the search.
    while (!(line = read_line(start_ms)).empty())
        if (line.rfind("LISTEN ", 0) == 0)
            return static_cast<uint16_t>(std::stoi(line.substr(7)));
    return 0;
}

void TestProcess::stop(int grace_ms)
{
    // Until it is reaped the child keeps its process id, so the second signal cannot hit a
    // stranger. Resetting pid_ and out_fd_ makes a repeated call harmless, including the
    // destructor's.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        if (!reaped_within(pid_, grace_ms)) {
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

// Binding port 0 makes the kernel choose, and getsockname reads the choice. The socket is closed
// without having listened, so the port can be bound again. 0 means failure.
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

bool TestProcess::wait_listening(uint16_t port)
{
    if (pid_ <= 0)
        return false;
    // The wait stops on either event, so ended records which one it was. has_ended does not reap,
    // which leaves the child for stop.
    bool ended = false;
    bool listens = wait_until([&] {
        ended = has_ended(pid_);
        return ended || holds_socket(pid_, listening_inodes(port));
    });
    return listens && !ended;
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
    // With this copy closed, the loop below ends when curl exits, or at once if fork failed.
    // Reading comes before waitpid because curl could block on a full pipe and never exit.
    close(fds[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // The pid > 0 test must come first, as waitpid with -1 would reap some other child. Through
    // -f, an HTTP status of 400 or above also makes curl fail.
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
