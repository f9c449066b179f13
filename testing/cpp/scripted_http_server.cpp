/*
 * Runs a Python script as a child process and queries it over HTTP. start learns the port from the
 * first line the child prints, url builds addresses from it, and both counter methods read the
 * same /stats reply through stats. start must therefore succeed before the others are of use.
 */
#include "scripted_http_server.h"

#include <cstdio>

bool ScriptedHttpServer::start(const std::string &address)
{
    std::string script = std::string(NIMBRA_TESTING_DIR) + "/scripted_http_server.py";
    address_ = address;
    if (!process_.start({"/usr/bin/python3", script, address}, true))
        return false;
    std::string line = process_.read_line(TestProcess::start_ms);
    // atoi turns the empty line of a time-out or ended output into 0, so start then returns false.
    port_ = static_cast<uint16_t>(std::atoi(line.c_str()));
    return port_ != 0;
}

std::string ScriptedHttpServer::url(const std::string &path) const
{
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

std::string ScriptedHttpServer::pattern(uint64_t size)
{
    std::string out(size, '\0');
    // Without i / 251 the bytes would repeat every 256. With it byte 256 is (1792 + 1) & 0xFF = 1,
    // while byte 0 is 0.
    for (uint64_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return out;
}

bool ScriptedHttpServer::counts(uint32_t *connections, uint32_t *requests)
{
    uint64_t body = 0;
    return stats(connections, requests, &body);
}

bool ScriptedHttpServer::bodyBytesSent(uint64_t *bytes)
{
    uint32_t connections = 0, requests = 0;
    return stats(&connections, &requests, bytes);
}

bool ScriptedHttpServer::stats(uint32_t *connections, uint32_t *requests, uint64_t *body)
{
    bool ok = false;
    std::string text = test_curl_fetch(url("/stats"), "", &ok);
    unsigned long long sent = 0;
    // A malformed reply may already have overwritten connections and requests; body is set only on
    // success.
    if (!ok || std::sscanf(text.c_str(), "%u %u %llu", connections, requests, &sent) != 3)
        return false;
    *body = sent;
    return true;
}
