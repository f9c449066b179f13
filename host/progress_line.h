// What `nimbra get` shows of a running download: one line rewritten in place
// on a terminal, plain lines otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "gq_task.h"

// "42.0%  3.1 MiB/s  0:12 left  (4 pipes)", or while no data flows, why:
// connecting, waiting for the server, the file not created yet, the last
// error of the source it depends on, what a task whose sources can still
// arrive waits for (a hub's answer, peers, its turn in their queues, the next
// try, new sources once all known failed, and whether any network could name
// one), or still looking for sources. While no data flows, source_failure
// (the engine's words for the sources it goes on asking that failed, such as
// a tracker that refused) follows the reason.
std::string progress_text(const GQ_TASK_INFO &info, const std::string &source_failure = "");

// Shows text: on a terminal it replaces the current line; otherwise a plain
// line, at most one for each change of text.
class ProgressLine
{
  public:
    explicit ProgressLine(bool terminal) : terminal_(terminal) {}
    void show(const std::string &text);
    // Ends the line on a terminal so that the next output starts fresh.
    void finish(void);

  private:
    bool terminal_;
    std::string last_;
};
