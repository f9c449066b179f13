// The report interface: turns a usage report record into its query text
// ("u=<event>&u1=…" up to the first absent field, at most u28; working
// values are never written) and hands the text to the engine's statistics
// call on one background queue of its own, so the main thread never waits
// for the engine manager. The engine keeps a text it cannot send yet in its
// report store. Records are serialised on the main thread; only the text
// crosses to the queue.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "NBReportRecord.h"

class NBReportInterface
{
  public:
    static NBReportInterface &defaultReportInterface();

    // 0 when the text was queued; -1 for a record of fewer than two
    // entries or without an event name.
    int requestReport(const NBReportRecord &record);
    // None without an event name.
    static std::optional<std::string> reportStringByDictionary(const NBReportRecord &record);
    // The engine's status for the text (on the calling thread).
    static int reportPost(const std::string &text);

    // Waits until every queued text was handed to the engine (the
    // termination does this before it stops the engine).
    void waitUntilSent();

    NBReportInterface();
    ~NBReportInterface();

  private:
    struct Queue;
    std::unique_ptr<Queue> queue_;
};
