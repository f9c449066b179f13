// The LAN server search: finds the desktop share servers of the local network.
#pragma once

#include <cstdint>

#include "tm_post.h"

// Found host, valid during the found callback.
struct LAN_SERVER_INFO {
    uint32_t reserved;
    uint32_t address; // network byte order
    uint32_t port;
    uint32_t file_count;
    uint32_t has_password;
    char address_text[16];
    char host_name[64];
    char reply_line[256];
};

typedef void (*lan_server_found_fn)(const LAN_SERVER_INFO *info);
typedef void (*lan_search_finished_fn)(int32_t result);

// The caller's search request.
struct LAN_SEARCH_REQUEST {
    uint32_t reserved0;
    uint32_t first_address; // host byte order; 0 means the own subnet
    uint32_t last_address;
    uint32_t reserved1;
    uint32_t port;
    uint32_t last_port;
    uint32_t reserved2;
    lan_server_found_fn found;
    lan_search_finished_fn finished;
};

// The posted record of the start call.
struct LAN_SEARCH_CALL {
    TM_CALL head;
    const LAN_SEARCH_REQUEST *request;
};

// Settings key of the range searched when the caller gives none: empty (the
// default) or "subnet" for the device's own subnet, "off" for nothing, or
// "FIRST-LAST" in dotted form. The own subnet is searched only when it is a
// private or link-local network: a public one is somebody else's hosts.
#define LAN_SEARCH_RANGE_KEY "lan_server_search.range"

enum : int {
    LAN_SEARCH_ERR_NO_CALLBACK = 25607,
    LAN_SEARCH_ERR_BUSY = 25608,
    LAN_SEARCH_ERR_NO_ADDRESS = 25610,
    LAN_SEARCH_ERR_NO_NETMASK = 25611,
};

// Engine thread: start (0, or the codes above) and stop (always 0).
int http_server_start_search(const LAN_SEARCH_REQUEST *request);
int http_server_stop_search(void);
// Posted handlers of the two: they answer the waiting caller.
void http_server_start_search_server(TM_CALL *call);
void http_server_stop_search_server(TM_CALL *call);
// Before the engine stops: stops the search and closes every probe; each
// ends once its socket operations came back, which the count, safe to read
// from any thread, tells. The close on the engine thread (always 0), its
// posted handler, the count.
int http_server_close_search(void);
void http_server_close_search_server(TM_CALL *call);
uint32_t http_server_probes_alive(void);
// After the engine stopped: forgets a search it cut short.
int force_close_http_server_module_res(void);
