// The socket reactor: one thread that drives every non-blocking socket with
// registered operations through a readiness selector. Per socket, reads and
// writes each form a queue in posting order; only a queue's head waits for
// readiness.
#pragma once

#include <cstdint>

#include "asyn_msg.h"

enum : int {
    REACTOR_ERR_NO_SOCKET_NODE = 2149,
    REACTOR_ERR_BAD_MSG_STATE = 2151, // a registration in an impossible state
    REACTOR_ERR_BAD_SOCKET_OP = 2152, // neither a read nor a write operation
    REACTOR_ERR_PEER_CLOSED = 2249,
};

// Engine thread.
int init_socket_reactor(int32_t *complete_fd);
int uninit_socket_reactor(void);
int register_socket_event(MSG *msg);
int unregister_socket(MSG *msg, MSG_STATE code);
// *msg is null when nothing is complete.
int get_complete_socket_msg(MSG **msg);
// 1 while operations that finished at their registration wait to be taken
// (they bring no wake-up: the engine loop takes them before it waits).
int socket_has_finished_here(void);
// Cancels every operation registered for the socket.
int cancel_socket(int32_t fd);
int peek_op_count(int32_t fd, uint32_t *count);

// Byte totals since the process started; only ever increased.
uint32_t socket_tcp_device_recved_bytes(void);
uint32_t socket_tcp_device_send_bytes(void);
uint32_t socket_udp_device_recved_bytes(void);
uint32_t socket_udp_device_send_bytes(void);
