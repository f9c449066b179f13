// Start and stop of the peer-to-peer protocol modules of the core engine.
#pragma once

#include <cstdint>

// The P2P transport's start and stop, its local ports and capability value.
#include "ptl_transport.h"

int init_p2p_module(void);
int uninit_p2p_module(void);
