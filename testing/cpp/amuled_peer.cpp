/*
 * Runs an amuled through a Python helper script and prepares the ed2k links that tests give it.
 * The constructor turns its arguments into the helper's options, then blocks until the helper
 * prints its ports, which are what ready() goes by. The link functions need no running peer, while
 * amulecmd_output calls the same script again with the peer's directory.
 */
#include "amuled_peer.h"

#include <cstdio>

#include "temp_dir.h"

AmuledPeer::AmuledPeer(const std::string &dir, const std::vector<std::string> &shares,
                       const std::vector<std::string> &links, const AmuledPlace &place)
{
    std::vector<std::string> argv = {
        "/usr/bin/python3", NIMBRA_TESTING_DIR "/amuled_peer.py", "--dir", dir, "--address",
        place.address};
    if (!place.server.empty()) {
        argv.push_back("--server");
        argv.push_back(place.server);
    }
    for (const std::string &s : shares) {
        argv.push_back("--share");
        argv.push_back(s);
    }
    for (const std::string &l : links) {
        argv.push_back("--link");
        argv.push_back(l);
    }
    // On failure the ports stay 0, so ready() is false.
    if (!process_.start(argv, true))
        return;
    std::string line = process_.read_line(90000);
    unsigned tcp = 0, udp = 0;
    // Both numbers must parse; a timeout or other text leaves the peer not ready.
    if (sscanf(line.c_str(), "ready %u %u", &tcp, &udp) == 2) {
        tcp_port_ = uint16_t(tcp);
        udp_port_ = uint16_t(udp);
    }
}

std::string ed2k_link_of(const std::string &path)
{
    std::string command = "/usr/bin/rhash --ed2k-link '" + path + "'";
    FILE *out = popen(command.c_str(), "r");
    if (!out)
        return "";
    char line[4096] = {};
    // No output from rhash becomes an empty link.
    if (!fgets(line, sizeof line, out))
        line[0] = '\0';
    pclose(out);
    std::string link = line;
    while (!link.empty() && (link.back() == '\n' || link.back() == '\r'))
        link.pop_back();
    return link;
}

std::string ed2k_link_with_source(const std::string &link, uint16_t port,
                                  const std::string &address)
{
    return ed2k_link_with_sources(link, {port}, address);
}

std::string ed2k_link_with_sources(const std::string &link, const std::vector<uint16_t> &ports,
                                   const std::string &address)
{
    const std::string tail = "|/";
    // A link without the closing "|/" comes back unchanged.
    if (link.size() < tail.size() ||
        link.compare(link.size() - tail.size(), tail.size(), tail) != 0)
        return link;
    std::string sources = "sources";
    for (uint16_t port : ports)
        sources += "," + address + ":" + std::to_string(port);
    return link.substr(0, link.size() - 1) + sources + "|/";
}

std::string amulecmd_output(const std::string &dir, const std::string &command)
{
    std::string out;
    // Error text is merged into the returned output.
    run_command("/usr/bin/python3 " NIMBRA_TESTING_DIR "/amuled_peer.py --dir '" + dir +
                    "' --ask '" + command + "' 2>&1",
                &out);
    return out;
}
