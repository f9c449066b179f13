/*
 * Runs nginx for a test: it writes a complete config into a fresh temporary folder, starts the
 * server on loopback ports and ends it again. start() tries several port choices through
 * start_on(), which records the ports only once their listeners answer, so the URL builders and
 * fetch_head() need a successful start first. The log queries build on one another:
 * await_request() polls requests(), which reads access_log(), which sends its marker through
 * fetch_head(). pause() and resume() signal nginx's workers, found through the pid file and /proc,
 * and stop() resumes them before it ends the process.
 */
#include "nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <sstream>

#include "wait_until.h"

namespace
{

const char *const NGINX = "/usr/sbin/nginx";

// The search goes on behind the inserted text, so a replacement that itself contains from is not
// expanded again. from must not be empty, or the loop would never end.
void replace_all(std::string *text, const std::string &from, const std::string &to)
{
    size_t at = 0;
    while ((at = text->find(from, at)) != std::string::npos) {
        text->replace(at, from.size(), to);
        at += to.size();
    }
}

std::string tls_listener(uint16_t tls_port, const TestCert *tls)
{
    if (!tls)
        return "";
    return "    listen 127.0.0.1:" + std::to_string(tls_port) +
           " ssl;\n"
           "    ssl_certificate " +
           tls->cert +
           ";\n"
           "    ssl_certificate_key " +
           tls->key + ";\n";
}

std::string config_text(const std::string &prefix, const std::string &root, uint16_t port,
                        uint16_t tls_port, std::string extra_server, const TestCert *tls)
{
    // The two placeholders cannot disturb each other: "@TLS_PORT@" has an underscore before PORT,
    // so it does not contain "@PORT@". Without a certificate the second one becomes 0.
    replace_all(&extra_server, "@PORT@", std::to_string(port));
    replace_all(&extra_server, "@TLS_PORT@", std::to_string(tls_port));
    std::string p = prefix + "/";
    // requests() depends on the log format: it looks for the path between the spaces of the
    // request line, and for a range directly after the quote that opens the last field.
    return "worker_processes 1;\n"
           "pid " +
           p +
           "nginx.pid;\n"
           "error_log " +
           p +
           "error.log;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "  log_format nimbra '$connection $status \"$request\" \"$http_range\"';\n"
           "  access_log " +
           p +
           "access.log nimbra;\n"
           "  client_body_temp_path " +
           p +
           "tmp/body;\n"
           "  proxy_temp_path " +
           p +
           "tmp/proxy;\n"
           "  fastcgi_temp_path " +
           p +
           "tmp/fastcgi;\n"
           "  uwsgi_temp_path " +
           p +
           "tmp/uwsgi;\n"
           "  scgi_temp_path " +
           p +
           "tmp/scgi;\n"
           "  default_type application/octet-stream;\n"
           "  types { text/html html; }\n"
           "  keepalive_requests 1000;\n"
           "  server {\n"
           "    listen 127.0.0.1:" +
           std::to_string(port) + ";\n" + tls_listener(tls_port, tls) + "    root " + root + ";\n" +
           extra_server +
           "  }\n"
           "}\n";
}

} // namespace

TestNginx::~TestNginx()
{
    stop();
}

bool TestNginx::start(const std::string &extra_server, const TestCert *tls)
{
    dir_ = std::make_unique<TempDir>();
    prefix_ = dir_->path();
    if (prefix_.empty())
        return false;
    // nginx's worker drops its rights: it must be able to read the folder.
    chmod(prefix_.c_str(), 0755);
    root_ = prefix_ + "/www";
    mkdir(root_.c_str(), 0755);
    // nginx creates the last level of its temporary paths itself, but not the folder above them.
    mkdir((prefix_ + "/tmp").c_str(), 0755);
    // The port is free when picked but may be taken before nginx binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        uint16_t port = test_free_port();
        uint16_t tls_port = 0;
        // Draws until the HTTPS port is set and differs from the plain one, since both listeners
        // bind the same address. Without a certificate it stays 0.
        while (tls && (tls_port == 0 || tls_port == port))
            tls_port = test_free_port();
        if (start_on(port, tls_port, extra_server, tls))
            return true;
    }
    return false;
}

// One attempt with fixed ports. The config is written anew each time because the ports are part of
// it, and port_ and tls_port_ change only on success.
bool TestNginx::start_on(uint16_t port, uint16_t tls_port, const std::string &extra_server,
                         const TestCert *tls)
{
    std::string conf = prefix_ + "/nginx.conf";
    if (port == 0 ||
        !write_whole_file(conf, config_text(prefix_, root_, port, tls_port, extra_server, tls)))
        return false;
    // "daemon off" keeps the master in the foreground as the process that process_ started; -e
    // sends messages from before the config is read to the same error log.
    if (!process_.start({NGINX, "-g", "daemon off;", "-c", conf, "-p", prefix_ + "/", "-e",
                         prefix_ + "/error.log"}))
        return false;
    if (process_.wait_listening(port) && (!tls || process_.wait_listening(tls_port))) {
        port_ = port;
        tls_port_ = tls_port;
        return true;
    }
    process_.stop();
    return false;
}

void TestNginx::stop(void)
{
    // A stopped worker would not end with its master.
    resume();
    // The process ends before the folder with its config and logs goes. The cleared prefix_ makes
    // access_log() answer with an empty text from then on.
    process_.stop();
    dir_.reset();
    prefix_.clear();
    port_ = 0;
    tls_port_ = 0;
}

bool TestNginx::pause(void)
{
    paused_ = signal_workers(SIGSTOP);
    return paused_;
}

void TestNginx::resume(void)
{
    // The flag spares stop() the wait in signal_workers() when nothing was paused, for instance
    // after a failed start.
    if (paused_)
        signal_workers(SIGCONT);
    paused_ = false;
}

// The master (its pid in nginx.pid) serves nothing itself: its children do.
bool TestNginx::signal_workers(int signal) const
{
    std::string master, children;
    // The ports can be listening before the pid file is written and the worker forked, so both are
    // polled for. If they never appear, children stays empty and no signal is sent.
    wait_until([&] {
        master = read_whole_file(prefix_ + "/nginx.pid");
        while (!master.empty() && master.back() == '\n')
            master.pop_back();
        if (master.empty())
            return false;
        children = read_whole_file("/proc/" + master + "/task/" + master + "/children");
        return !children.empty();
    });
    std::istringstream pids(children);
    bool any = false;
    // kill() stands first in the expression, so the remaining workers are signalled even after one
    // success.
    for (pid_t pid = 0; pids >> pid;)
        any = kill(pid, signal) == 0 || any;
    return any;
}

std::string TestNginx::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TestNginx::access_log(void) const
{
    if (prefix_.empty())
        return "";
    const std::string path = prefix_ + "/access.log";
    static const std::string marker = "/.nimbra-log-mark-";
    // The counter makes each mark new, so a line left by an earlier call cannot end the wait too
    // soon.
    const std::string mark = marker + std::to_string(++log_marks_) + " ";
    // No answer means nginx is not running: its log is final already.
    if (!fetch_head("GET " + mark + "HTTP/1.0\r\n\r\n").empty())
        wait_until([&] { return read_whole_file(path).find(mark) != std::string::npos; });
    std::string log, line;
    std::istringstream lines(read_whole_file(path));
    while (std::getline(lines, line)) {
        // Compared without the number, so the markers of earlier calls are dropped too.
        if (line.find(marker) == std::string::npos)
            log += line + "\n";
    }
    return log;
}

int TestNginx::requests(const std::string &path, bool ranged) const
{
    std::istringstream lines(access_log());
    int n = 0;
    // With the spaces around it, "/a" does not count a request for "/a.ts"; a path requested with
    // a query string must be given with it.
    for (std::string line; std::getline(lines, line);)
        n += line.find(" " + path + " ") != std::string::npos &&
             (!ranged || line.find("\"bytes=") != std::string::npos);
    return n;
}

bool TestNginx::await_request(const std::string &path) const
{
    return wait_until([&] { return requests(path, false) > 0; });
}

std::string TestNginx::tls_url(const std::string &path, const std::string &host) const
{
    return "https://" + host + ":" + std::to_string(tls_port_) + path;
}

std::string TestNginx::fetch_head(const std::string &request) const
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The five seconds limit each recv(), not the whole reply; when they pass, the loop ends with
    // what has come so far.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        while (reply.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            reply.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fd);
    size_t end = reply.find("\r\n\r\n");
    // The last chunk may already hold part of the body, which is cut off here; the 4 keeps the
    // blank line itself.
    return end == std::string::npos ? reply : reply.substr(0, end + 4);
}
