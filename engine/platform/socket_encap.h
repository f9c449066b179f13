// HTTP encapsulation of peer connections, client side. Where only HTTP passes
// (WAP gateways), every send becomes one POST whose body is the payload, and
// received data is taken from the bodies of the responses; when a response
// has been consumed and more is wanted, a GET asks for it. Engine thread only.
//
// Wire format (ASCII, lines end in CRLF): the request texts below, with Host
// naming the peer's dotted address and the peer port's network-order 16-bit
// value printed as a host number (port 80 is written 20480: peers expect it).
// A response is a header of at most 127 bytes holding "Content-Length:" and
// ending in an empty line, then exactly that many payload bytes; responses
// may follow each other at once. The status line is not examined.
#pragma once

#include <cstdint>

#include "socket_proxy.h"

enum : uint32_t {
    ENCAP_KIND_HTTP_CLIENT = 1,
    ENCAP_HEADER_ROOM = 128, // 127 bytes used
    ENCAP_REQUEST_ROOM = 256,
    ENCAP_LENGTH_DIGITS = 7,
};

// Results of socket_encap_http_client_parse_header besides a header length.
enum : int32_t {
    ENCAP_HEADER_INCOMPLETE = 0,
    ENCAP_HEADER_TOO_LONG = -1,   // no end within 127 bytes
    ENCAP_HEADER_NO_LENGTH = -2,  // no Content-Length before its end
    ENCAP_HEADER_BAD_LENGTH = -3, // not 1 to 7 digits (a sign is refused too)
};

enum ENCAP_SEND_MODE : uint8_t { ENCAP_IDLE = 0, ENCAP_SENDING_DATA = 1, ENCAP_SENDING_POLL = 2 };

// One per encapsulated socket, created zeroed with kind 1.
struct ENCAP_STATE {
    uint32_t kind;
    int32_t sock;
    bool request_sent;  // a request's response is not fully read yet
    bool in_response;   // a response header was read and its body is not complete
    uint8_t recv_phase; // 0: into the header buffer; 1: body into the caller's buffer
    char header[ENCAP_HEADER_ROOM];
    uint32_t header_fill;
    // The caller's receive.
    bool recv_active;
    char *recv_buffer;
    uint32_t recv_len;
    uint32_t recv_partial;
    uint32_t delivered;
    socket_proxy_recv_cb recv_callback;
    uintptr_t recv_user_data;
    uint32_t content_length;
    uint32_t body_left; // body bytes of the current response not yet delivered
    // The request being written.
    ENCAP_SEND_MODE send_mode;
    uint8_t send_phase; // 0 header, 1 body
    char request[ENCAP_REQUEST_ROOM];
    uint32_t request_len;
    uint32_t request_written;
    uint32_t body_written;
    const char *send_data;
    uint32_t send_len;
    socket_proxy_send_cb send_callback;
    uintptr_t send_user_data;
    // A data request parked while a poll request is being written.
    bool parked;
    const char *parked_data;
    uint32_t parked_len;
    socket_proxy_send_cb parked_callback;
    uintptr_t parked_user_data;
};

int init_socket_encap(void);
// Frees every state left.
int uninit_socket_encap(void);
int insert_socket_encap_prop(int32_t sock, ENCAP_STATE *state);
// Frees the state; no error when the socket has none.
int remove_socket_encap_prop(int32_t sock);
// *state is null when the socket has none.
int get_socket_encap_prop_by_sock(int32_t sock, ENCAP_STATE **state);
// A new zeroed client state for the socket.
int socket_encap_add_client(int32_t sock);
bool socket_encap_has_prop(int32_t sock);

// The callback gets the payload length once the whole request is written.
int socket_encap_http_client_send(int32_t sock, const char *data, uint32_t len,
                                  socket_proxy_send_cb callback, uintptr_t user_data);
// Completes when len payload bytes were delivered; the partial form as soon as
// any were.
int socket_encap_http_client_recv(int32_t sock, char *buffer, uint32_t len,
                                  socket_proxy_recv_cb callback, uintptr_t user_data);
int socket_encap_http_client_uncomplete_recv(int32_t sock, char *buffer, uint32_t len,
                                             socket_proxy_recv_cb callback, uintptr_t user_data);
// Writes a poll request unless a request is being written; no callback.
int socket_encap_http_client_send_http_get(int32_t sock);

// The POST form for a non-zero payload length, else the GET form.
// port_value is printed as it is (callers pass the network-order port).
int socket_encap_http_client_build_http_send_header(const char *host, uint16_t port_value,
                                                    uint32_t payload_len, char *buffer,
                                                    uint32_t capacity, uint32_t *out_len);
// The header length, or one of the ENCAP_HEADER_* results.
int32_t socket_encap_http_client_parse_header(const char *buffer, uint32_t fill,
                                              uint32_t *content_length);
