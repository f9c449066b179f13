// The eMule peer pipe (kind 205): one connection to one eMule source of a
// task. It says hello, asks for the file, learns which parts the peer has,
// asks to be served, waits in the peer's queue when told so (asking again by
// UDP every 30 s while the connection is gone), requests ranges and stores
// what it receives through the task's data manager; on the same connection
// it answers the peer's questions and serves the peer's part requests from
// verified parts. Engine thread only.
#pragma once

#include <cstdint>

#include "data_pipe.h"
#include "pipe_interface.h"

enum : int {
    EMULE_ERR_THROTTLED = 20481, // three large sends are outstanding
};

int emule_pipe_create(DATA_PIPE **pipe, void *owner, RESOURCE *resource);
int emule_pipe_open(DATA_PIPE *pipe);
int emule_pipe_close(DATA_PIPE *pipe);
int emule_pipe_get_speed(DATA_PIPE *pipe);
// Slot 1 for a pipe of kind 205.
int emule_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range, uint32_t flag);
// The table the eMule task's connect manager gives every pipe it creates.
PIPE_FUNCTION_TABLE *emule_get_pipe_function_table(void);

// The pipes' module-wide state, in the eMule module's start and stop: the
// local peer (after the UDP device is bound), the download queue, the send
// throttle, and the receiver of peer datagrams.
int emule_peer_module_init(void);
void emule_peer_module_uninit(void);

// Pipes waiting in a peer's upload queue.
int emule_download_queue_add(DATA_PIPE *pipe);
int emule_download_queue_remove(DATA_PIPE *pipe); // -1 when absent
// The queued pipe whose peer has this address (network order) and UDP port.
DATA_PIPE *emule_download_queue_find(uint32_t ip, uint16_t udp_port);
