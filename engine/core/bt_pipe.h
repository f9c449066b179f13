// The BitTorrent peer pipe's operations reached through the BitTorrent table.
#pragma once

#include <cstdint>

#include "data_pipe.h"

int bt_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range, uint32_t flag);

// The BitTorrent pipe's life, driven by the connect manager.
int bt_pipe_create(void *owner, RESOURCE *resource, DATA_PIPE **pipe);
int bt_pipe_open(DATA_PIPE *pipe);
int bt_pipe_close(DATA_PIPE *pipe);
uint32_t bt_pipe_get_speed(DATA_PIPE *pipe);
// The pipe fetches torrent metadata only.
int bt_pipe_set_magnet_mode(DATA_PIPE *pipe);
int32_t bt_pipe_is_ever_unchoke(DATA_PIPE *pipe);
int bt_pipe_notify_have_piece(DATA_PIPE *pipe, uint32_t piece);
int bt_pipe_update_can_download_range(DATA_PIPE *pipe);
// The owner's buffers went back to the pool: a pipe waiting for one tries
// again on the engine's next turn instead of at its retry timer. A full pool
// has the files write their cached buffers at once, and those writes give
// buffers back within milliseconds; the one-second timer alone left a lone
// fast peer idle for most of each second the pool was full.
int bt_pipe_notify_buffers_freed(DATA_PIPE *pipe);
// A BitTorrent peer resource's address (network order) and port; false for
// a resource of another kind.
bool bt_resource_address(const RESOURCE *resource, uint32_t *ip, uint16_t *port);

// Pools of the BitTorrent pipes, their peer resources and block records.
int init_bt_data_pipe(void);
int uninit_bt_data_pipe(void);
