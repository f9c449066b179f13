/*
 * Starts the super-node script and searches its event lines, which are read from the process only
 * while a caller waits. Both queries share one store of lines, and wait removes what it returns,
 * so a later count no longer includes that line.
 */
#include "fake_super_node_process.h"

#include <chrono>
#include <cstdio>

FakeSuperNode::FakeSuperNode(const std::vector<std::string> &options)
{
    std::vector<std::string> argv = {"/usr/bin/python3", NIMBRA_TESTING_DIR "/fake_super_node.py"};
    argv.insert(argv.end(), options.begin(), options.end());
    // Both ports are needed; a partial parse clears the two.
    if (process_.start(argv, true) && sscanf(process_.read_line(TestProcess::start_ms).c_str(),
                                             "%hu %hu", &server_port_, &node_port_) != 2)
        server_port_ = node_port_ = 0;
}

void FakeSuperNode::read_more(int ms)
{
    std::string line = process_.read_line(ms);
    if (!line.empty())
        seen_.push_back(line);
}

std::string FakeSuperNode::wait(const std::string &text, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        for (size_t i = 0; i < seen_.size(); ++i)
            if (seen_[i].find(text) != std::string::npos) {
                std::string line = seen_[i];
                seen_.erase(seen_.begin() + long(i));
                return line;
            }
        // Checked after the search, so stored lines are looked at even with ms 0.
        if (std::chrono::steady_clock::now() >= end)
            return "";
        read_more(50);
    }
}

size_t FakeSuperNode::count(const std::string &text, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Uses the full time even after a match, to catch late extra events.
    while (std::chrono::steady_clock::now() < end)
        read_more(20);
    size_t n = 0;
    for (const std::string &line : seen_)
        n += line.find(text) != std::string::npos;
    return n;
}
