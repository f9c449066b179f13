#include "open_tracker.h"

#include <sys/stat.h>

#include "hex.h"

namespace
{

const char *const OPENTRACKER = "/usr/bin/opentracker";

} // namespace

TestOpenTracker::~TestOpenTracker()
{
    stop();
}

bool TestOpenTracker::start(const std::vector<std::string> &info_hashes)
{
    dir_ = std::make_unique<TempDir>();
    if (dir_->path().empty())
        return false;
    std::string list;
    for (const std::string &hash : info_hashes)
        list += to_hex(reinterpret_cast<const uint8_t *>(hash.data()), hash.size()) + "\n";
    std::string whitelist = dir_->write("whitelist.txt", list);
    // Started as root it moves into the folder and drops its rights: the
    // list is opened from there, by a user that must be able to read it.
    chmod(dir_->path().c_str(), 0755);
    chmod(whitelist.c_str(), 0644);
    // The port is free when picked but may be taken before the tracker binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint16_t port = test_free_port();
        std::string p = std::to_string(port);
        if (port == 0 || !process_.start({OPENTRACKER, "-i", "127.0.0.1", "-p", p, "-P", p, "-d",
                                          dir_->path(), "-w", "whitelist.txt"}))
            continue;
        if (process_.wait_listening(port)) {
            port_ = port;
            return true;
        }
        process_.stop();
    }
    return false;
}

void TestOpenTracker::stop(void)
{
    process_.stop();
    dir_.reset();
    port_ = 0;
}

std::string TestOpenTracker::announce_url(void) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/announce";
}
