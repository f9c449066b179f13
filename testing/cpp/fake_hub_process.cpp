/*
 * Runs the hub script through a shell pipe and gathers its output on a reader thread. The
 * constructor takes the port from the first line and then hands the pipe to that thread, which
 * appends each further line under the lock and wakes the waiting queries.
 */
#include "fake_hub_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

FakeHub::FakeHub(const std::string &mode, const std::vector<std::string> &actions,
                 const std::vector<std::string> &options)
{
    std::string cmd = "/usr/bin/python3 " NIMBRA_TESTING_DIR "/fake_hub.py";
    for (const std::string &o : options)
        cmd += " '" + o + "'";
    cmd += " " + mode;
    for (const std::string &a : actions)
        cmd += " " + a;
    out_ = popen(cmd.c_str(), "r");
    // The newline is consumed too, or the reader would store it as a first logged line.
    if (out_ && (fscanf(out_, "%u", &port_) != 1 || fgetc(out_) != '\n'))
        port_ = 0;
    if (out_)
        reader_ = std::thread([this] { read_lines(); });
}

bool FakeHub::wait_lines(size_t n, int ms)
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(ms),
                             [&] { return lines_.size() >= n; });
}

size_t FakeHub::lines()
{
    std::lock_guard<std::mutex> guard(lock_);
    return lines_.size();
}

namespace
{

size_t count_in(const std::vector<std::string> &lines, const std::string &text)
{
    size_t n = 0;
    for (const std::string &l : lines)
        n += l.find(text) != std::string::npos;
    return n;
}

} // namespace

size_t FakeHub::count(const std::string &text)
{
    std::lock_guard<std::mutex> guard(lock_);
    return count_in(lines_, text);
}

size_t FakeHub::count_at_least(const std::string &text, size_t n, int ms)
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, std::chrono::milliseconds(ms),
                      [&] { return count_in(lines_, text) >= n; });
    // Counted again under the same lock, so after a time-out the result may be below n.
    return count_in(lines_, text);
}

void FakeHub::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (!out_)
        return;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        (void)!write(s, "QUIT / HTTP/1.1\r\n\r\n", 19);
    close(s);
    // The reader ends at the pipe's end of file, so joining first collects the last lines and
    // keeps pclose from closing a stream still being read.
    reader_.join();
    pclose(out_);
    out_ = nullptr;
}

void FakeHub::read_lines()
{
    char line[8192];
    while (fgets(line, sizeof line, out_)) {
        // Taken only after fgets returns, so a silent hub does not block the queries.
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(line);
        changed_.notify_all();
    }
}
