// Start and stop of the peer-to-peer protocol modules of the core engine.
#pragma once

int init_p2p_module(void);
int uninit_p2p_module(void);
int init_ptl_modular(void);
int uninit_ptl_modular(void);
// After the core engine thread is gone: the transport forgets its sockets.
int force_close_ptl_modular_res(void);
