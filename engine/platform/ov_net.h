// The engine's view of the network: connection status, network type bits,
// the local IPv4 address and netmask, the operator's WAP gateway and the WAP
// prompt page test. Written by the manager thread, read by every engine
// thread; a reader may see the previous value.
#pragma once

#include <cstdint>

#include "ov_errors.h"

struct ifaddrs;

enum ov_network_status : int32_t {
    OV_NET_STATUS_NONE = 0,
    OV_NET_STATUS_CONNECTING = 1,
    OV_NET_STATUS_CONNECTED = 2,
};

// Network type bits; 0 is none.
enum : uint32_t {
    OV_NET_TYPE_WAP = 0x10000,          // traffic goes through the operator's gateway
    OV_NET_TYPE_WAP_NO_PROBE = 0x10004, // WAP network whose gateway needs no probe
    OV_NET_TYPE_CELLULAR = 0x40000,
    OV_NET_TYPE_WIFI = 0x80000,
};

// Called once the network came up: (access-point id, 0, network type).
typedef void (*ov_network_callback)(int32_t ap_id, int32_t result, uint32_t net_type);

int ov_init_network(int32_t ap_id, ov_network_callback callback);
void ov_check_net_connection_result(void);
int32_t ov_get_network_status(void);
int32_t ov_is_net_ok(void);
// Also waits for a gateway probe still running.
void ov_uninit_network(void);
uint32_t ov_get_net_type(void);
void ov_set_net_type(uint32_t bits);

// Local IPv4 address in network byte order (0 when none). A found address is
// cached until ov_set_local_ip replaces it (0 makes the next read look again).
uint32_t ov_get_local_ip(void);
void ov_set_local_ip(uint32_t addr);
// True for 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16 (network byte order).
bool ov_is_in_nat(uint32_t addr);
// On Wi-Fi only (else 0): the netmask of the Wi-Fi interface.
uint32_t ov_get_local_netmask(void);

// The walk over an interface list (interface names from the host
// configuration, ov_device.h): remembers the address (or netmask) of
// every non-loopback IPv4 interface and stops at the Wi-Fi interface when the
// type is exactly Wi-Fi, at the cellular interface when exactly cellular (the
// netmask walk stops at the Wi-Fi interface). Answers the value remembered
// last, 0 when none. Separate from getifaddrs so that lists can be made up.
uint32_t ov_walk_interfaces(const struct ifaddrs *list, uint32_t net_type, bool netmask);

// The operators' WAP gateways, probed in this order; none by default, and
// without them no probe runs and ov_get_proxy answers address 0, port 0.
struct OV_GATEWAY {
    uint32_t addr; // network byte order
    uint16_t port; // host byte order
};
int ov_set_wap_gateways(const OV_GATEWAY *gateways, uint32_t count);
// The gateway in use (network-order address, host-order port; either out may
// be null); always 0. The first call starts one probe of the first gateway on
// a thread of its own, so that no caller blocks; until its answer comes the
// first gateway is given.
int ov_get_proxy(uint32_t *addr, uint16_t *port);

// True when the reply is the operator's WAP prompt page: a 200 reply whose
// content type contains "vnd.wap.".
bool is_cmwap_prompt_page(const char *reply, uint32_t len);
