// What a download's progress line says while no data flow: a task that has
// only just started claims no failure, and a failure the origin reported is
// named.
#include <gtest/gtest.h>

#include <string>

#include "progress_line.h"

namespace
{

TEST(ProgressLine, SaysWhyNoDataFlow)
{
    struct {
        GQ_TASK_INFO info;
        const char *tail;
    } cases[] = {
        {GQ_TASK_INFO{}, "  looking for sources"}, // a task's first snapshot
        {[] {
             GQ_TASK_INFO i{};
             i.connecting_server_pipes = 2;
             return i;
         }(),
         "  connecting to 2 source(s)"},
        {[] {
             GQ_TASK_INFO i{};
             i.working_server_pipes = 1;
             return i;
         }(),
         "  waiting for data from 1 source(s)"},
        {[] {
             GQ_TASK_INFO i{};
             i.waiting_for = GQ_WAIT_METADATA;
             return i;
         }(),
         "  waiting for the torrent's metadata from trackers and DHT peers"},
        {[] {
             GQ_TASK_INFO i{};
             i.waiting_for = GQ_WAIT_METADATA_NO_SOURCE;
             return i;
         }(),
         "  waiting for the torrent's metadata: no tracker answered and no DHT node is known "
         "(the task stays listed and goes on asking)"},
    };
    for (const auto &c : cases) {
        std::string text = progress_text(c.info);
        EXPECT_EQ(text, std::string("0 B (size unknown)") + c.tail);
    }
}

} // namespace
