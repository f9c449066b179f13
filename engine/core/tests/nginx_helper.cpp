/*
 * Runs a private nginx for a test and reads reply heads from it. nginx_start fills the NginxServer
 * with folder, port and pid, and the other two functions work from those fields. The start check
 * and each fetch open their own loopback connection.
 */
#include "nginx_helper.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

int connect_local(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Bounds each recv to 5 s, so a silent server ends the read loop in nginx_fetch_head instead
    // of hanging the test.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A free port on 127.0.0.1, found by binding port 0.
int free_port()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    // Port 0 made the kernel choose; getsockname reads back its choice.
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

} // namespace

bool nginx_start(NginxServer *server, const std::string &server_block, std::string *error)
{
    char tmpl[] = "/tmp/nimbra_nginx_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        *error = "mkdtemp failed";
        return false;
    }
    server->prefix = tmpl;
    // mkdtemp creates the folder with mode 0700; this lets other users read and enter it.
    chmod(tmpl, 0755);
    mkdir((server->prefix + "/root").c_str(), 0755);
    mkdir((server->prefix + "/tmp").c_str(), 0755);
    server->port = free_port();
    const std::string &p = server->prefix;
    std::ofstream conf(p + "/nginx.conf");
    // Without daemon and master process, the forked pid is the serving process itself, so waitpid
    // and SIGTERM reach it directly.
    conf << "daemon off;\nmaster_process off;\npid " << p << "/nginx.pid;\nerror_log " << p
         << "/error.log;\nevents {}\nhttp {\n    access_log off;\n"
         << "    client_body_temp_path " << p << "/tmp;\n    proxy_temp_path " << p << "/tmp;\n"
         << "    fastcgi_temp_path " << p << "/tmp;\n    uwsgi_temp_path " << p << "/tmp;\n"
         << "    scgi_temp_path " << p << "/tmp;\n"
         << "    types { text/html html; application/octet-stream bin; }\n"
         << "    server {\n        listen 127.0.0.1:" << server->port << ";\n        root " << p
         << "/root;\n"
         << server_block << "\n    }\n}\n";
    // Flushes the configuration to disk before the child reads it.
    conf.close();
    server->pid = fork();
    if (server->pid == 0) {
        execl("/usr/sbin/nginx", "nginx", "-p", p.c_str(), "-c", (p + "/nginx.conf").c_str(),
              static_cast<char *>(nullptr));
        // Reached only when execl fails; _exit skips the exit handlers inherited from the test
        // process.
        _exit(127);
    }
    // 200 tries with 50 ms pauses give the 10 s limit.
    for (int i = 0; i < 200; ++i) {
        int fd = connect_local(server->port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        int status = 0;
        if (waitpid(server->pid, &status, WNOHANG) == server->pid) {
            // The child is already reaped, so nginx_stop must not signal this pid. The folder
            // stays, keeping the error log readable.
            server->pid = -1;
            *error = "nginx exited; see " + p + "/error.log";
            return false;
        }
        usleep(50000);
    }
    *error = "nginx did not listen within 10 s";
    nginx_stop(server);
    return false;
}

void nginx_stop(NginxServer *server)
{
    // kill with -1 would signal every process the user may signal.
    if (server->pid > 0) {
        kill(server->pid, SIGTERM);
        // Waits for nginx to exit before its folder is removed.
        waitpid(server->pid, nullptr, 0);
        server->pid = -1;
    }
    if (!server->prefix.empty()) {
        std::string cmd = "rm -rf '" + server->prefix + "'";
        if (std::system(cmd.c_str()) != 0)
            server->prefix.clear();
    }
}

std::string nginx_fetch_head(const NginxServer &server, const std::string &request)
{
    int fd = connect_local(server.port);
    if (fd < 0)
        return "";
    // MSG_NOSIGNAL turns a closed connection into an error instead of a fatal SIGPIPE.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char chunk[4096];
    // Searches the whole reply each time, since the blank line may be split between two chunks.
    while (reply.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        reply.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    size_t end = reply.find("\r\n\r\n");
    // Keeps the four terminator bytes: with the blank line found at 15, 19 bytes return. A reply
    // cut off earlier returns as received.
    return end == std::string::npos ? reply : reply.substr(0, end + 4);
}
