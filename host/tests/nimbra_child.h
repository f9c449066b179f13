// nimbra run as a child process by the host's integration tests.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

// nimbra with its standard output and error on one pipe, read line by line;
// killed with any signal the test chooses.
class Nimbra
{
  public:
    ~Nimbra()
    {
        if (pid_ > 0)
            kill(SIGKILL);
        if (fd_ >= 0)
            close(fd_);
    }

    bool start(const std::string &data, const std::vector<std::string> &args)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        std::vector<std::string> all = {NIMBRA_BINARY, "--bind", "127.0.0.1", "--data", data};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            dup2(fds[1], STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char *> argv;
            for (std::string &arg : all)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        return pid_ > 0;
    }

    // The next line, waiting at most timeout_ms; false at the end of output
    // or on time-out.
    bool line(std::string *text, int timeout_ms = 60000)
    {
        for (;;) {
            size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                *text = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                output_ += *text + "\n";
                return true;
            }
            pollfd p = {fd_, POLLIN, 0};
            silent_ = poll(&p, 1, timeout_ms) == 0;
            if (!(p.revents & (POLLIN | POLLHUP)))
                return false;
            char buffer[4096];
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // Reads to the end of output and reaps the process: its exit status. A
    // child that says nothing for timeout_ms (a download that stalls prints
    // nothing new) is killed and answers -1, so the test fails and shows
    // what it printed instead of waiting on the child for ever.
    int finish(int timeout_ms = 60000)
    {
        std::string text;
        while (line(&text, timeout_ms))
            ;
        if (!silent_)
            return reap();
        kill(SIGKILL);
        output_ += "(silent for " + std::to_string(timeout_ms / 1000) + " s: killed)\n";
        return -1;
    }

    void kill(int signal)
    {
        ::kill(pid_, signal);
        reap();
    }

    const std::string &output(void) const { return output_; }

  private:
    int reap(void)
    {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool silent_ = false; // the last wait for a line timed out
    std::string pending_;
    std::string output_;
};

// Runs nimbra to its end: exit status and everything it printed.
inline int run_nimbra(const std::string &data, const std::vector<std::string> &args,
                      std::string *out)
{
    Nimbra nimbra;
    if (!nimbra.start(data, args))
        return -1;
    int status = nimbra.finish();
    *out = nimbra.output();
    return status;
}

// Bytes of a seeded linear congruential sequence.
inline std::string random_bytes(size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// The percentage of a progress line (" 42.0% of 8.0 MiB ..."), or -1.
inline double percent_of(const std::string &line)
{
    size_t mark = line.find("% of ");
    return mark == std::string::npos ? -1 : std::atof(line.substr(0, mark).c_str());
}

// Kills nimbra at the first file-system event of kind `mask` in folder after
// which reached(name of the file) holds: true when it held before the bound.
template <typename Reached>
bool kill_when(Nimbra *nimbra, const std::string &folder, uint32_t mask, Reached reached)
{
    int fd = inotify_init1(IN_NONBLOCK);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), mask) < 0) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool held = false;
    for (int polls = 0; !held && polls < 600; ++polls) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        alignas(inotify_event) char buffer[8192];
        ssize_t n = read(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n && !held;) {
            auto *event = reinterpret_cast<inotify_event *>(buffer + at);
            held = event->len != 0 && reached(std::string(event->name));
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(fd);
    nimbra->kill(SIGKILL);
    return held;
}

// Kills nimbra once file-system events of kind `mask` (a rename into place, a
// deletion) have named every one of `names` in folder: true when they all
// came before the bound.
inline bool kill_at_events(Nimbra *nimbra, const std::string &folder, std::set<std::string> names,
                           uint32_t mask)
{
    return kill_when(nimbra, folder, mask, [&names](const std::string &name) {
        names.erase(name);
        return names.empty();
    });
}
