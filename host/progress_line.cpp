#include "progress_line.h"

#include <cstdio>

#include "error_words.h"

namespace
{

std::string duration_text(uint64_t seconds)
{
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof(text), "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(text, sizeof(text), "%llu:%02llu",
                      static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    return text;
}

// Why an eMule task that knows no source cannot learn one by itself.
std::string no_network_text(void)
{
    return "no eD2k server is logged in and no Kad node is known to ask";
}

// What a task whose sources can still arrive waits for; empty for others.
std::string source_wait_text(uint32_t waiting_for)
{
    switch (waiting_for) {
    case GQ_WAIT_QUEUE:
        return "waiting for its turn in the peers' upload queues";
    case GQ_WAIT_HUB:
        return "waiting for the hub's answer about other sources";
    case GQ_WAIT_RETRY:
        return "waiting to try the known sources again";
    case GQ_WAIT_PEERS:
        return "waiting for peers: none known yet";
    case GQ_WAIT_PEERS_NO_NETWORK:
        return "waiting for peers: none known yet, " + no_network_text() +
               " (the task stays listed and goes on asking)";
    default:
        return "";
    }
}

// Why no data flows, from what the snapshot tells.
std::string stalled_text(const GQ_TASK_INFO &info)
{
    if (info.waiting_for == GQ_WAIT_METADATA_NO_SOURCE)
        return "waiting for the torrent's metadata: no tracker answered and no DHT node is "
               "known (the task stays listed and goes on asking)";
    if (info.waiting_for == GQ_WAIT_METADATA)
        return "waiting for the torrent's metadata from trackers and DHT peers";
    if (info.waiting_for == GQ_WAIT_QUEUE)
        return source_wait_text(info.waiting_for);
    if (info.connecting_server_pipes + info.connecting_peer_pipes != 0)
        return "connecting to " +
               std::to_string(info.connecting_server_pipes + info.connecting_peer_pipes) +
               " source(s)";
    if (info.working_server_pipes + info.working_peer_pipes != 0)
        return "waiting for data from " +
               std::to_string(info.working_server_pipes + info.working_peer_pipes) + " source(s)";
    std::string waiting = source_wait_text(info.waiting_for);
    if (!waiting.empty())
        return waiting;
    if (info.file_size != 0 && info.file_create_status == 0)
        return "creating the file";
    if (info.file_create_status == 2)
        return "the file could not be created";
    // Also the first snapshot of every task, before its first connect: no
    // source has failed yet, so nothing here claims one did.
    return "looking for sources";
}

} // namespace

std::string progress_text(const GQ_TASK_INFO &info, const std::string &source_failure)
{
    std::string text;
    char percent[16];
    if (info.file_size != 0) {
        std::snprintf(percent, sizeof(percent), "%5.1f%%",
                      100.0 * static_cast<double>(info.downloaded_bytes) /
                          static_cast<double>(info.file_size));
        text = std::string(percent) + " of " + size_text(static_cast<double>(info.file_size));
    } else {
        text = size_text(static_cast<double>(info.downloaded_bytes)) + " (size unknown)";
    }
    // Where other sources can still arrive, the failure is not the whole
    // story: what the task waits for meanwhile follows it. Once every source
    // it knew has failed for good and none is being tried, only new ones can
    // help, and nothing is being retried.
    if (info.download_speed == 0 && info.origin_error != 0) {
        std::string why = origin_error_text(info.origin_error);
        uint32_t pipes = info.connecting_server_pipes + info.connecting_peer_pipes +
                         info.working_server_pipes + info.working_peer_pipes;
        bool cut_off = info.waiting_for == GQ_WAIT_PEERS_NO_NETWORK;
        if ((info.waiting_for == GQ_WAIT_PEERS || cut_off) && pipes == 0)
            return text + "  every known source failed, the last with: " + why +
                   "; waiting for new ones" + (cut_off ? ", but " + no_network_text() : "");
        return text + "  retrying: " + why +
               (info.waiting_for != GQ_WAIT_NOTHING ? "; " + stalled_text(info) : "");
    }
    if (info.download_speed == 0)
        return text + "  " + stalled_text(info) +
               (source_failure.empty() ? "" : "; " + source_failure);
    text += "  " + size_text(info.download_speed) + "/s";
    if (info.file_size > info.downloaded_bytes)
        text += "  " +
                duration_text((info.file_size - info.downloaded_bytes) / info.download_speed) +
                " left";
    uint32_t pipes = info.working_server_pipes + info.working_peer_pipes;
    return text + "  (" + std::to_string(pipes) + (pipes == 1 ? " source)" : " sources)");
}

void ProgressLine::show(const std::string &text)
{
    if (terminal_) {
        std::fprintf(stderr, "\r\033[K%s", text.c_str());
        std::fflush(stderr);
    } else if (text != last_) {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    last_ = text;
}

void ProgressLine::finish(void)
{
    if (terminal_ && !last_.empty())
        std::fprintf(stderr, "\n");
    last_.clear();
}
