/*
 * Summarises the recorded reports, rescanning the whole list on each call.
 */
#include "bridge_recorder_helper.h"

int BridgeRecorder::count(const std::string &name) const
{
    int n = 0;
    for (const Report &r : reports)
        n += r.name == name;
    return n;
}

std::string BridgeRecorder::sequence() const
{
    std::string out;
    // Reports load, buffering, play give "load play", with no leading space.
    for (const Report &r : reports)
        if (r.name != "buffering")
            out += (out.empty() ? "" : " ") + r.name;
    return out;
}
