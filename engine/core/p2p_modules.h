// Start and stop of the peer-to-peer protocol modules of the core engine.
#pragma once

#include <cstdint>

int init_p2p_module(void);
int uninit_p2p_module(void);
int init_ptl_modular(void);
int uninit_ptl_modular(void);
// After the core engine thread is gone: the transport forgets its sockets.
int force_close_ptl_modular_res(void);

// What the P2P transport tells the hubs about this peer: its local TCP and
// UDP ports (0 while it is not listening) and its P2P capability value.
uint16_t ptl_get_local_tcp_port(void);
uint16_t ptl_get_local_udp_port(void);
uint32_t get_p2p_capability(void);
