// Starts nginx on 127.0.0.1 with a configuration in a temporary folder and
// sends raw requests to it, for tests that read real server replies.
#pragma once

#include <string>
#include <sys/types.h>

struct NginxServer {
    std::string prefix; // the temporary folder (root/ is the document root)
    int port = 0;
    pid_t pid = -1;
};

// server_block: directives inside "server { }" besides listen and root.
// False (with the reason in *error) when nginx does not start within 10 s.
bool nginx_start(NginxServer *server, const std::string &server_block, std::string *error);
void nginx_stop(NginxServer *server);
// Sends the request and returns everything up to the end of the reply head.
std::string nginx_fetch_head(const NginxServer &server, const std::string &request);
