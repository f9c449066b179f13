#include "nginx_server.h"

#include <sys/stat.h>

namespace
{

const char *const NGINX = "/usr/sbin/nginx";

std::string config_text(const std::string &prefix, const std::string &root, uint16_t port,
                        const std::string &extra_server)
{
    std::string p = prefix + "/";
    return "worker_processes 1;\n"
           "pid " +
           p +
           "nginx.pid;\n"
           "error_log " +
           p +
           "error.log;\n"
           "events { worker_connections 64; }\n"
           "http {\n"
           "  access_log " +
           p +
           "access.log;\n"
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
           std::to_string(port) +
           ";\n"
           "    root " +
           root + ";\n" + extra_server +
           "  }\n"
           "}\n";
}

} // namespace

TestNginx::~TestNginx()
{
    stop();
}

bool TestNginx::start(const std::string &extra_server)
{
    prefix_ = test_make_temp_dir("nginx_test_");
    if (prefix_.empty())
        return false;
    root_ = prefix_ + "/www";
    mkdir(root_.c_str(), 0755);
    mkdir((prefix_ + "/tmp").c_str(), 0755);
    // The port is free when picked but may be taken before nginx binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (start_on(test_free_port(), extra_server))
            return true;
    }
    return false;
}

bool TestNginx::start_on(uint16_t port, const std::string &extra_server)
{
    std::string conf = prefix_ + "/nginx.conf";
    if (port == 0 || !test_write_file(conf, config_text(prefix_, root_, port, extra_server)))
        return false;
    if (!process_.start({NGINX, "-g", "daemon off;", "-c", conf, "-p", prefix_ + "/", "-e",
                         prefix_ + "/error.log"}))
        return false;
    if (test_wait_port(port, 10000)) {
        port_ = port;
        return true;
    }
    process_.stop();
    return false;
}

void TestNginx::stop(void)
{
    process_.stop();
    test_remove_tree(prefix_);
    prefix_.clear();
    port_ = 0;
}

std::string TestNginx::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}
