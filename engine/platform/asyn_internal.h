// Pieces of the engine thread shared between its source files and the
// reactors. Engine thread only.
#pragma once

#include <cstdint>

#include "asyn_msg.h"

// Pops and handles every newly posted message.
int process_new_messages(void);
// Cancel by device, for one message registered for the socket.
int cancel_registered_message(MSG *msg);
