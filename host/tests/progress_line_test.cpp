// What a download's progress line says while no data flow: a task that has
// only just started claims no failure, and a failure the origin reported is
// named, with what a task whose sources can still arrive waits for.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "error_words.h"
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

GQ_TASK_INFO waiting(uint32_t what, uint32_t origin_error = 0, uint32_t connecting = 0)
{
    GQ_TASK_INFO info{};
    info.file_size = 1000;
    info.file_create_status = 1;
    info.waiting_for = what;
    info.origin_error = origin_error;
    info.connecting_server_pipes = connecting;
    return info;
}

// A task whose sources can still arrive (a hub's or peers', an eMule
// link's) says what it waits for, also after its origin or its peers failed;
// a task that knows all its sources only names the failure.
TEST(ProgressLine, SaysWhatATaskWhoseSourcesCanArriveWaitsFor)
{
    const std::string refused = origin_error_text(ECONNREFUSED);
    struct {
        GQ_TASK_INFO info;
        std::string tail;
    } cases[] = {
        {waiting(GQ_WAIT_HUB), "waiting for the hub's answer about other sources"},
        {waiting(GQ_WAIT_PEERS), "waiting for peers: none known yet"},
        {waiting(GQ_WAIT_RETRY), "waiting to try the known sources again"},
        {waiting(GQ_WAIT_QUEUE), "waiting for its turn in the peers' upload queues"},
        // Pipes under way say more than a general wait.
        {waiting(GQ_WAIT_HUB, 0, 1), "connecting to 1 source(s)"},
        {waiting(GQ_WAIT_HUB, ECONNREFUSED),
         "retrying: " + refused + "; waiting for the hub's answer about other sources"},
        {waiting(GQ_WAIT_RETRY, ECONNREFUSED),
         "retrying: " + refused + "; waiting to try the known sources again"},
        {waiting(GQ_WAIT_NOTHING, ECONNREFUSED), "retrying: " + refused},
        // Every source known failed for good: nothing is retried, new ones
        // are awaited; a new one under way is tried.
        {waiting(GQ_WAIT_PEERS, ECONNREFUSED),
         "every known source failed, the last with: " + refused + "; waiting for new ones"},
        {waiting(GQ_WAIT_PEERS, ECONNREFUSED, 1),
         "retrying: " + refused + "; connecting to 1 source(s)"},
        // An eMule task that no network can name a source to.
        {waiting(GQ_WAIT_PEERS_NO_NETWORK),
         "waiting for peers: none known yet, no eD2k server is logged in and no Kad node is "
         "known to ask (the task stays listed and goes on asking)"},
        {waiting(GQ_WAIT_PEERS_NO_NETWORK, ECONNREFUSED),
         "every known source failed, the last with: " + refused +
             "; waiting for new ones, but no eD2k server is logged in and no Kad node is known "
             "to ask"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(progress_text(c.info), "  0.0% of 1000 B  " + c.tail);
}

// A tracker's failure that the engine put in words follows why no data
// flows, for as long as none flows; data flowing hides it.
TEST(ProgressLine, NamesTheFailureOfTheSourcesItGoesOnAsking)
{
    const std::string refused = "the tracker 127.0.0.1:6969 refused: this torrent is not allowed";
    GQ_TASK_INFO stalled{};
    stalled.file_size = 1000;
    stalled.file_create_status = 1;
    EXPECT_EQ(progress_text(stalled, refused),
              "  0.0% of 1000 B  looking for sources; " + refused);
    stalled.waiting_for = GQ_WAIT_PEERS;
    EXPECT_EQ(progress_text(stalled, refused),
              "  0.0% of 1000 B  waiting for peers: none known yet; " + refused);
    EXPECT_EQ(progress_text(stalled, ""), "  0.0% of 1000 B  waiting for peers: none known yet");
    GQ_TASK_INFO flowing = stalled;
    flowing.download_speed = 100;
    flowing.working_peer_pipes = 1;
    EXPECT_EQ(progress_text(flowing, refused).find("tracker"), std::string::npos);
}

} // namespace
