// Parameter records of the device operations. Each is copied into the
// message when posted, with its name or path block; buffers are not copied
// and stay the caller's until the callback.
#pragma once

#include <cstdint>

#include "ov_socket.h"

struct OV_TLS;

enum : uint32_t { DNS_MAX_NAME = 128 }; // host-name room, terminating zero included

// OP_DNS, and OP_PROXY_CONNECT (whose name is the target, sent in the request).
struct DNS_PARAM {
    char *host_name;
    uint32_t name_len; // the poster's length, terminating zero included
    uint32_t *addrs;   // IPv4, network order
    uint32_t capacity;
    uint32_t count;
};

struct ACCEPT_PARAM {
    int32_t accepted;
    OV_SOCKADDR peer;
};

// OP_RECV, OP_SEND.
struct SOCKET_IO_PARAM {
    char *buffer;
    uint32_t len;
    uint32_t done;
    uint32_t partial; // complete after any data
    OV_TLS *tls;      // the socket's TLS session, or null: bytes go through it
};

// OP_RECVFROM, OP_SENDTO.
struct DATAGRAM_PARAM {
    char *buffer;
    uint32_t len;
    uint32_t done;
    OV_SOCKADDR addr; // sender out, or destination
};

struct CONNECT_PARAM {
    OV_SOCKADDR addr;
    OV_TLS *tls; // the socket's TLS session, or null: the connect ends with its handshake
};

enum : uint32_t { OPEN_MODE_CREATE = 1 };

struct OPEN_PARAM {
    char *path;
    uint32_t path_len;
    uint32_t mode;
    uint64_t target_size; // 0: none
    uint64_t current_size;
};

// OP_READ, OP_WRITE.
struct FILE_IO_PARAM {
    char *buffer;
    uint32_t len;
    uint64_t offset;
    uint32_t done;
    // Writes: 0 forces the file to storage after every write (ov_pwrite), and
    // a write of no bytes only does that; 1 leaves the data in the system's
    // cache and makes the owner responsible for a sync before anything relies
    // on the data being stored.
    uint32_t no_sync;
    // A write of no bytes that syncs: when set, called on the file thread
    // once the sync is over, with its result, before the completion goes back
    // (work that must follow the sync without holding up the caller's thread).
    void (*after_sync)(void *arg, int32_t result);
    void *after_sync_arg;
};
