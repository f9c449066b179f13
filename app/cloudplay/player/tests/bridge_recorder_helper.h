// An observer of the player bridge that keeps every report in order.
#pragma once

#include <string>
#include <vector>

#include "nb_modular_player.h"

class BridgeRecorder : public ZebModularPostToUIDelegate
{
  public:
    struct Report {
        std::string name;
        long code;
    };
    void rspLoadResult(long code) override { reports.push_back({"load", code}); }
    void rspPlayResult(long code) override { reports.push_back({"play", code}); }
    void rspPauseResult(long code) override { reports.push_back({"pause", code}); }
    void rspSeekResult(long code) override { reports.push_back({"seek", code}); }
    void rspStopResult(long code) override { reports.push_back({"stop", code}); }
    void rspEOFResult(long code) override { reports.push_back({"end", code}); }
    void rspCloseResult(long code) override { reports.push_back({"close", code}); }
    void rspPlayerBufferringState(long code) override { reports.push_back({"buffering", code}); }

    int count(const std::string &name) const;
    // The report names, buffering left out, joined with spaces.
    std::string sequence() const;

    std::vector<Report> reports; // main thread
};
