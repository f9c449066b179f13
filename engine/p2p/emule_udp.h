// The eMule module's one UDP socket: eMule peer packets (first byte 0xC5),
// eDonkey server answers (0xE3) and the NAT traversal and reliable-UDP
// packets (0xF1) arrive on it and are handed on by their first byte; every
// other datagram is dropped. Core engine thread only.
#pragma once

#include <cstdint>

enum : int {
    EMULE_UDP_ERR_CLOSED = -1, // a send while the device has no socket
};

// Receivers of the three kinds of datagram. The peer and server receivers get
// the bytes after the first; the transport gets the whole datagram in its
// pooled buffer and sets *kept when it keeps that buffer (it then frees it
// with emule_free_udp_buffer_slip).
struct EMULE_UDP_RECEIVERS {
    void (*peer)(uint32_t ip, uint16_t port, const char *data, uint32_t length);
    void (*server)(uint32_t ip, uint16_t port, const char *data, uint32_t length);
    void (*transport)(uint32_t ip, uint16_t port, char *datagram, uint32_t length, bool *kept);
};

// Creates the socket, binds it to "emule.udp_socket_port" (default 4661) on
// any address and records the bound port; a bind failure closes the socket.
int emule_create_udp_device(void);
// Pending operations are cancelled and the last of them closes the socket.
void emule_close_udp_device(void);
// Posts one receive of up to 1,600 bytes; each completion posts the next.
int emule_udp_recvfrom(void);
// One datagram to ip (network order) and port. With owned set, data (an
// ov_malloc buffer) is freed once the send completes or fails at once.
int emule_udp_sendto(char *data, uint32_t length, uint32_t ip, uint16_t port, bool owned);
int emule_udp_sendto_by_domain(char *data, uint32_t length, const char *host, uint16_t port,
                               bool owned);
// The bound port (0 while there is no socket); -1 handle when closed.
uint16_t emule_udp_port(void);
int32_t emule_udp_socket(void);
// The module's own receivers stand behind null; a test may stand in for them.
void emule_udp_set_receivers(const EMULE_UDP_RECEIVERS *receivers);

// The module's receivers of peer, server and transport datagrams.
void emule_peer_udp_recv(uint32_t ip, uint16_t port, const char *data, uint32_t length);
void emule_server_udp_recv(uint32_t ip, uint16_t port, const char *data, uint32_t length);
void emule_recv_udt_cmd(uint32_t ip, uint16_t port, char *datagram, uint32_t length, bool *kept);
