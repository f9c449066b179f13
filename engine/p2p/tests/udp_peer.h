// A scripted UDP node of the peer-to-peer tests: a plain socket on
// 127.0.0.1, driven from the test thread.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class UdpPeer
{
  public:
    // On the given port of 127.0.0.1 (0: any); port() is 0 when the bind failed.
    explicit UdpPeer(uint16_t want = 0)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(want);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return;
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpPeer() { close(fd_); }
    uint16_t port() const { return port_; }
    void send(uint16_t to, const std::string &data)
    {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    }
    // The next datagram (empty when none came within timeout_ms).
    std::string recv(int timeout_ms = 3000)
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1)
            return "";
        char buffer[4096];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};
