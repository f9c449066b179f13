/*
 * Binds a loopback socket to port 0, so that the kernel picks a free port, and holds it listening
 * until the destructor closes it.
 */
#include "silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TestSilentListener::TestSilentListener()
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // Each step runs only if the one before it worked, so port_ stays 0 on any failure.
    // getsockname overwrites addr with the port chosen.
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) == 0 &&
        listen(fd_, 16) == 0 && getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port_ = ntohs(addr.sin_port);
}

TestSilentListener::~TestSilentListener()
{
    if (fd_ >= 0)
        close(fd_);
}

std::string TestSilentListener::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}
