#include "net_namespace.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "temp_dir.h"

namespace
{

const char k_ip[] = "/usr/sbin/ip";

int64_t now_ms(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The child's one report to the parent: status, exit code, message.
[[noreturn]] void report_and_exit(int fd, NetNamespaceStatus status, int code,
                                  const std::string &message)
{
    std::string text = std::to_string(status) + " " + std::to_string(code) + " " + message;
    fflush(stdout);
    fflush(stderr);
    ssize_t written = write(fd, text.data(), text.size());
    (void)written;
    _exit(0);
}

// Fails with a message, or is empty when lo and every address are set up.
std::string set_up_loopback(const std::vector<std::string> &addresses)
{
    std::string out;
    std::string command = std::string(k_ip) + " link set lo up 2>&1";
    if (run_command(command, &out) != 0)
        return command + ": " + out;
    for (const std::string &address : addresses) {
        command = std::string(k_ip) + " addr add " + address + " dev lo 2>&1";
        if (run_command(command, &out) != 0)
            return command + ": " + out;
    }
    return "";
}

// Fails with a message, or is empty when the pair and its routes are up.
std::string set_up_lan(const NetNamespaceLan &lan)
{
    std::string out;
    std::string bits = "/" + std::to_string(lan.prefix);
    std::vector<std::string> commands = {
        "link add wlan0 type veth peer name lanhost0",
        "link set wlan0 up",
        "link set lanhost0 up",
        "addr add " + lan.client + bits + " dev wlan0",
    };
    for (const std::string &host : lan.hosts)
        commands.push_back("addr add " + host + bits + " dev lanhost0");
    commands.push_back("route add 239.0.0.0/8 dev wlan0");
    commands.push_back("route add default via " + lan.gateway + " dev wlan0");
    for (const std::string &command : commands) {
        std::string line = std::string(k_ip) + " " + command + " 2>&1";
        if (run_command(line, &out) != 0)
            return line + ": " + out;
    }
    return "";
}

[[noreturn]] void run_child(int fd, const std::function<std::string()> &set_up,
                            const std::function<int()> &fn)
{
    // One group, so that the parent can stop everything the test started.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (unshare(CLONE_NEWNET) != 0) {
        int error = errno;
        // Not permitted here, or a kernel without network namespaces.
        bool absent = error == EPERM || error == EINVAL || error == ENOSYS;
        report_and_exit(fd, absent ? NET_NS_NOT_ALLOWED : NET_NS_SETUP_FAILED, error,
                        std::string("network namespaces are not available here: unshare: ") +
                            strerror(error));
    }
    std::string failure = set_up();
    if (!failure.empty())
        report_and_exit(fd, NET_NS_SETUP_FAILED, 0, failure);
    report_and_exit(fd, NET_NS_RAN, fn(), "");
}

// Appends what the child reported within wait_ms to text; false when
// nothing came (the pipe is quiet or closed).
bool read_report(int fd, int wait_ms, std::string *text)
{
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0)
        return false;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0)
        return false;
    text->append(buf, static_cast<size_t>(n));
    return true;
}

bool child_ended(pid_t pid)
{
    siginfo_t info = {};
    // WNOWAIT leaves the child unreaped, so its id cannot be reused before
    // its group is swept.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

NetNamespaceResult parse_report(const std::string &text, int wait_status)
{
    NetNamespaceResult result;
    int status = 0;
    int code = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%d %d %n", &status, &code, &used) < 2) {
        result.status = NET_NS_DIED;
        result.message = WIFSIGNALED(wait_status)
                             ? "the namespace child was killed by signal " +
                                   std::to_string(WTERMSIG(wait_status))
                             : "the namespace child ended without a report, status " +
                                   std::to_string(WEXITSTATUS(wait_status));
        return result;
    }
    result.status = static_cast<NetNamespaceStatus>(status);
    result.exit_code = code;
    result.message = text.substr(static_cast<size_t>(used));
    return result;
}

} // namespace

namespace
{

NetNamespaceResult run_in_namespace(const std::function<std::string()> &set_up, int timeout_ms,
                                    const std::function<int()> &fn)
{
    NetNamespaceResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        result.message = "pipe2 failed";
        return result;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        run_child(fds[1], set_up, fn);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        result.message = "fork failed";
        return result;
    }
    setpgid(pid, pid); // also from here, so that the group exists before any kill
    std::string text;
    int64_t end = now_ms() + timeout_ms;
    bool ended = false;
    // The report comes as the child ends; until then the pipe is polled only
    // to pace the loop.
    while (!(ended = child_ended(pid)) && now_ms() < end)
        read_report(fds[0], 20, &text);
    // Whatever the child left behind (a server it did not stop) goes too.
    kill(-pid, SIGKILL);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    while (read_report(fds[0], 100, &text)) {
    }
    close(fds[0]);
    if (!ended) {
        result.status = NET_NS_TIMED_OUT;
        result.message =
            "the namespace child was killed after " + std::to_string(timeout_ms) + " ms";
        return result;
    }
    return parse_report(text, wait_status);
}

} // namespace

NetNamespaceResult run_in_net_namespace(const std::vector<std::string> &addresses, int timeout_ms,
                                        const std::function<int()> &fn)
{
    return run_in_namespace([&] { return set_up_loopback(addresses); }, timeout_ms, fn);
}

NetNamespaceResult run_in_lan_namespace(const NetNamespaceLan &lan, int timeout_ms,
                                        const std::function<int()> &fn)
{
    return run_in_namespace(
        [&] {
            std::string failure = set_up_loopback({});
            return failure.empty() ? set_up_lan(lan) : failure;
        },
        timeout_ms, fn);
}
