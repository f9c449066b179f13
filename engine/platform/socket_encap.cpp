/*
 * Carries a TCP byte stream inside HTTP messages: each send goes out as a POST whose body is the
 * payload, and receives hand back the bodies of the peer's responses with the headers stripped.
 * Each socket has one state record in a map, and it must be added after the map is set up and
 * before any send or receive. A send runs from start_request through encap_send_done to
 * end_request; a receive loops between post_next_recv and encap_recv_done until end_recv. The two
 * sides meet in request_sent: a receive with no request outstanding sends an empty GET so that the
 * peer has something to answer.
 */
#include "socket_encap.h"

#include "ov_format.h"
#include "ov_map.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_string.h"
#include "socket_proxy_internal.h"
#include "speed_limit.h"

namespace
{

const char k_length_field[] = "Content-Length:";

// The map owns the records: they are freed on removal or at shutdown, not by whoever looked them
// up.
MAP g_states; // socket -> ENCAP_STATE
bool g_ready;

// Null when the socket has no record or the map is not set up, since the lookup clears its output
// before it can fail.
ENCAP_STATE *state_of(int32_t sock)
{
    ENCAP_STATE *st = nullptr;
    get_socket_encap_prop_by_sock(sock, &st);
    return st;
}

// A state of the client kind, or the error for the caller.
int client_of(int32_t sock, ENCAP_STATE **st)
{
    int ret = get_socket_encap_prop_by_sock(sock, st);
    if (ret != 0)
        return ret;
    // A record of another kind is refused with -1, but *st then still points at it, so callers
    // must test the result and not the pointer.
    return *st && (*st)->kind == ENCAP_KIND_HTTP_CLIENT ? 0 : -1;
}

// Digits only, at most seven of them, blanks allowed around them.
int32_t parse_length(const char *text, const char *end, uint32_t *value)
{
    while (text < end && (*text == ' ' || *text == '\t'))
        ++text;
    while (end > text && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    uint32_t digits = static_cast<uint32_t>(end - text);
    uint64_t n = 0;
    // The digit limit also keeps the later narrowing lossless: seven digits give at most 9999999,
    // which fits in 32 bits.
    if (digits == 0 || digits > ENCAP_LENGTH_DIGITS || ov_str_to_u64(text, digits, &n) != 0)
        return ENCAP_HEADER_BAD_LENGTH;
    *value = static_cast<uint32_t>(n);
    return 0;
}

// Drops the first n buffered bytes; n must not exceed header_fill, or the unsigned subtraction
// wraps. Source and target overlap, hence the memmove.
void consume_header_bytes(ENCAP_STATE *st, uint32_t n)
{
    ov_memmove(st->header, st->header + n, st->header_fill - n);
    st->header_fill -= n;
}

// A response ends with its body; with nothing else buffered, the next
// receive has to ask for more.
void check_response_end(ENCAP_STATE *st)
{
    // Callers run this after each change of body_left, so a response with an empty body ends here
    // at once too.
    if (!st->in_response || st->body_left > 0)
        return;
    st->in_response = false;
    st->recv_phase = 0;
    // Bytes left in the buffer belong to a further response, so the request counts as outstanding
    // until they are used up.
    if (st->header_fill == 0)
        st->request_sent = false;
}

// Moves payload from the header buffer into the caller's buffer, reading as
// many buffered responses as fit. 0, or a malformed header's result.
int32_t deliver_buffered(ENCAP_STATE *st)
{
    // Example: the buffer holds a 38-byte header announcing 5 bytes, then HELLO, and the caller
    // asked for 3. The header is consumed, HEL is copied, and header_fill and body_left both drop
    // to 2. LO stays buffered for the next receive.
    while (st->delivered < st->recv_len) {
        if (!st->in_response) {
            uint32_t length = 0;
            int32_t ret =
                socket_encap_http_client_parse_header(st->header, st->header_fill, &length);
            // Not an error: the partial header stays in the buffer and the next receive appends to
            // it.
            if (ret == ENCAP_HEADER_INCOMPLETE)
                return 0;
            if (ret < 0)
                return ret;
            consume_header_bytes(st, static_cast<uint32_t>(ret));
            st->content_length = length;
            st->body_left = length;
            st->in_response = true;
        }
        // The copy is bounded by three things: what is buffered, what is left of this body, and
        // the room left in the caller's buffer.
        uint32_t n = st->header_fill < st->body_left ? st->header_fill : st->body_left;
        if (n > st->recv_len - st->delivered)
            n = st->recv_len - st->delivered;
        ov_memcpy(st->recv_buffer + st->delivered, st->header, n);
        consume_header_bytes(st, n);
        st->delivered += n;
        st->body_left -= n;
        bool ended = st->body_left == 0;
        check_response_end(st);
        // The body goes on but the buffer is empty. A zero-length body also gives n == 0, yet it
        // has ended, so the loop moves on to the next header.
        if (!ended && n == 0)
            return 0;
    }
    return 0;
}

void end_recv(ENCAP_STATE *st, int32_t result, uint32_t pending)
{
    // Cleared before the callback so that the callback can start the next receive. Callers must
    // not touch st afterwards, as the callback may also remove the record.
    st->recv_active = false;
    st->recv_callback(result, pending, st->recv_buffer, st->delivered, st->recv_user_data);
}

void encap_recv_done(int32_t result, uint32_t pending, char *buffer, uint32_t bytes,
                     uintptr_t user_data);

// Phase 0 reads into the header buffer and takes whatever arrives; phase 1 reads body bytes
// straight into the caller's buffer.
int post_next_recv(ENCAP_STATE *st)
{
    // Does nothing while another request is still being sent; that request then serves in place of
    // the GET.
    if (!st->request_sent)
        socket_encap_http_client_send_http_get(st->sock);
    // The completion is given the socket number, not the record's address, so one that arrives
    // after the record was removed finds nothing and is dropped.
    PROXY_CALLBACK cb = proxy_recv_callback(encap_recv_done, static_cast<uintptr_t>(st->sock));
    // The length here is at least 1: a buffer filled to this limit without a complete header has
    // already been refused as too long.
    if (st->recv_phase == 0)
        return sl_add_recv(st->sock, DEVICE_TCP, st->header + st->header_fill,
                           ENCAP_HEADER_ROOM - 1 - st->header_fill, 1, &cb);
    // Capped at the current body so that the next response's header cannot land among the payload.
    // With 1000 asked, 300 delivered and 200 of the body left, 200 are requested.
    uint32_t want = st->recv_len - st->delivered;
    if (want > st->body_left)
        want = st->body_left;
    return sl_add_recv(st->sock, DEVICE_TCP, st->recv_buffer + st->delivered, want,
                       st->recv_partial, &cb);
}

void encap_recv_done(int32_t result, uint32_t pending, char *, uint32_t bytes, uintptr_t user_data)
{
    ENCAP_STATE *st = state_of(static_cast<int32_t>(user_data));
    if (!st || !st->recv_active)
        return;
    if (result != 0) {
        end_recv(st, result, pending);
        return;
    }
    // recv_phase still tells where the finished receive put its bytes; it must not be changed
    // before they are counted.
    if (st->recv_phase == 0) {
        st->header_fill += bytes;
        if (deliver_buffered(st) != 0) {
            end_recv(st, -1, pending);
            return;
        }
    } else {
        st->delivered += bytes;
        st->body_left -= bytes;
        check_response_end(st);
    }
    // A full receive may span several responses; a partial one ends with the first payload, so a
    // header alone does not complete it.
    if (st->delivered == st->recv_len || (st->recv_partial && st->delivered > 0)) {
        end_recv(st, 0, pending);
        return;
    }
    // More body of the current response comes straight into the caller's buffer.
    st->recv_phase = st->in_response && st->header_fill == 0 ? 1 : 0;
    // start_recv has already returned success by now, so a failure here can reach the caller only
    // through the callback.
    int ret = post_next_recv(st);
    if (ret != 0)
        end_recv(st, ret, pending);
}

int start_recv(int32_t sock, char *buffer, uint32_t len, uint32_t partial,
               socket_proxy_recv_cb callback, uintptr_t user_data)
{
    ENCAP_STATE *st = nullptr;
    int ret = client_of(sock, &st);
    if (ret != 0)
        return ret;
    if (st->recv_active)
        return SOCKET_PROXY_ERR_BAD_ARGUMENT;
    st->recv_buffer = buffer;
    st->recv_len = len;
    st->recv_partial = partial;
    st->recv_callback = callback;
    st->recv_user_data = user_data;
    st->delivered = 0;
    // Set before anything is posted, because encap_recv_done ignores a completion that finds no
    // active receive.
    st->recv_active = true;
    if (st->header_fill > 0) {
        // Bytes already buffered are delivered from the completion of an
        // empty receive, so that the callback never runs inside this call.
        st->recv_phase = 0;
        PROXY_CALLBACK cb = proxy_recv_callback(encap_recv_done, static_cast<uintptr_t>(sock));
        ret = proxy_post_stream(sock, OP_RECV, st->header + st->header_fill, 0, 0, MSG_NO_TIMEOUT,
                                &cb);
    } else {
        // The header buffer is empty here, so an unfinished body can go directly to the caller;
        // otherwise a new header comes first.
        st->recv_phase = st->in_response ? 1 : 0;
        ret = post_next_recv(st);
    }
    if (ret != 0)
        st->recv_active = false;
    return ret;
}

void encap_send_done(int32_t result, uint32_t pending, const char *data, uint32_t bytes,
                     uintptr_t user_data);

int post_send(ENCAP_STATE *st, const char *data, uint32_t len)
{
    PROXY_CALLBACK cb = proxy_send_callback(encap_send_done, static_cast<uintptr_t>(st->sock));
    return sl_add_send(st->sock, DEVICE_TCP, data, len, nullptr, &cb);
}

// Builds the request for the peer and queues its header.
int start_request(ENCAP_STATE *st, ENCAP_SEND_MODE mode, const char *data, uint32_t len)
{
    OV_SOCKADDR peer = {};
    int ret = ov_getpeername(st->sock, &peer);
    if (ret != 0)
        return ret;
    char host[16];
    ov_inet_ntoa(peer.ip, host, sizeof(host));
    // The peer's port goes out in network order, printed as a host number.
    ret = socket_encap_http_client_build_http_send_header(host, peer.port, len, st->request,
                                                          sizeof(st->request), &st->request_len);
    if (ret != 0)
        return ret;
    // The mode and counters are set before the post, since encap_send_done drops completions that
    // find the record idle.
    st->send_mode = mode;
    st->send_phase = 0;
    st->request_written = 0;
    st->body_written = 0;
    st->send_data = data;
    st->send_len = len;
    ret = post_send(st, st->request, st->request_len);
    if (ret != 0)
        st->send_mode = ENCAP_IDLE;
    return ret;
}

void start_parked(ENCAP_STATE *st, uint32_t pending)
{
    if (!st->parked)
        return;
    // The slot is freed before the request starts. The caller was told 0 when its send was parked,
    // so a failure to start is reported through its callback.
    st->parked = false;
    st->send_callback = st->parked_callback;
    st->send_user_data = st->parked_user_data;
    int ret = start_request(st, ENCAP_SENDING_DATA, st->parked_data, st->parked_len);
    if (ret != 0)
        st->parked_callback(ret, pending, st->parked_data, 0, st->parked_user_data);
}

void end_request(ENCAP_STATE *st, int32_t result, uint32_t pending)
{
    // The mode is kept aside because the record must be idle before a callback or the parked send
    // starts another request.
    ENCAP_SEND_MODE mode = st->send_mode;
    st->send_mode = ENCAP_IDLE;
    if (result == 0)
        st->request_sent = true;
    if (mode == ENCAP_SENDING_DATA) {
        // The count covers payload alone, without the HTTP header, and is 0 on failure even if
        // part of the body went out.
        st->send_callback(result, pending, st->send_data, result == 0 ? st->send_len : 0,
                          st->send_user_data);
    } else if (result != 0 && st->parked) {
        // The poll failed, so the send waiting behind it fails with the same result instead of
        // being tried.
        st->parked = false;
        st->parked_callback(result, pending, st->parked_data, 0, st->parked_user_data);
    } else {
        start_parked(st, pending);
    }
}

void encap_send_done(int32_t result, uint32_t pending, const char *, uint32_t bytes,
                     uintptr_t user_data)
{
    ENCAP_STATE *st = state_of(static_cast<int32_t>(user_data));
    if (!st || st->send_mode == ENCAP_IDLE)
        return;
    if (result != 0) {
        end_request(st, result, pending);
        return;
    }
    int ret = 0;
    // Either phase may complete short: if 100 of a 150-byte header went out, the remaining 50 are
    // posted from offset 100. The body starts after the header's last byte, and a poll, having no
    // body, ends there.
    if (st->send_phase == 0) {
        st->request_written += bytes;
        if (st->request_written < st->request_len) {
            ret = post_send(st, st->request + st->request_written,
                            st->request_len - st->request_written);
        } else if (st->send_len > 0) {
            st->send_phase = 1;
            ret = post_send(st, st->send_data, st->send_len);
        } else {
            end_request(st, 0, pending);
        }
    } else {
        st->body_written += bytes;
        if (st->body_written < st->send_len)
            ret = post_send(st, st->send_data + st->body_written, st->send_len - st->body_written);
        else
            end_request(st, 0, pending);
    }
    if (ret != 0)
        end_request(st, ret, pending);
}

void free_state(uintptr_t value)
{
    ov_free(reinterpret_cast<void *>(value));
}

} // namespace

int init_socket_encap(void)
{
    g_ready = true;
    return map_init(&g_states, proxy_compare_words);
}

int uninit_socket_encap(void)
{
    if (!g_ready)
        return 0;
    // The records are freed while the nodes that point to them still exist; clearing the map first
    // would lose the pointers.
    for (MAP_ITERATOR it = map_begin(&g_states); it != map_end(&g_states);
         it = map_next(&g_states, it))
        free_state(map_pair(it)->value);
    map_clear(&g_states);
    g_ready = false;
    return 0;
}

// On success the map takes over the record, which must come from ov_malloc because removal
// releases it with ov_free. On failure it stays with the caller.
int insert_socket_encap_prop(int32_t sock, ENCAP_STATE *state)
{
    if (!g_ready || !state)
        return OV_ERR_GENERIC;
    PAIR pair = {static_cast<uintptr_t>(sock), reinterpret_cast<uintptr_t>(state)};
    return map_insert_node(&g_states, &pair);
}

int remove_socket_encap_prop(int32_t sock)
{
    ENCAP_STATE *st = state_of(sock);
    if (!st)
        return 0;
    // Erased before it is freed, so the map does not keep a pointer to released memory.
    map_erase_node(&g_states, static_cast<uintptr_t>(sock));
    free_state(reinterpret_cast<uintptr_t>(st));
    return 0;
}

int get_socket_encap_prop_by_sock(int32_t sock, ENCAP_STATE **state)
{
    if (!state)
        return OV_ERR_INVALID_ARGUMENT;
    *state = nullptr;
    if (!g_ready)
        return OV_ERR_GENERIC;
    uintptr_t value = 0;
    int ret = map_find_node(&g_states, static_cast<uintptr_t>(sock), &value);
    *state = reinterpret_cast<ENCAP_STATE *>(value);
    return ret;
}

int socket_encap_add_client(int32_t sock)
{
    void *mem = nullptr;
    if (ov_malloc(sizeof(ENCAP_STATE), &mem) != 0)
        return OV_ERR_NO_MEMORY;
    ENCAP_STATE *st = static_cast<ENCAP_STATE *>(mem);
    *st = ENCAP_STATE{};
    st->kind = ENCAP_KIND_HTTP_CLIENT;
    st->sock = sock;
    int ret = insert_socket_encap_prop(sock, st);
    if (ret != 0)
        ov_free(st);
    return ret;
}

bool socket_encap_has_prop(int32_t sock)
{
    return state_of(sock) != nullptr;
}

int socket_encap_http_client_send(int32_t sock, const char *data, uint32_t len,
                                  socket_proxy_send_cb callback, uintptr_t user_data)
{
    ENCAP_STATE *st = nullptr;
    int ret = client_of(sock, &st);
    if (ret != 0)
        return ret;
    // A poll the caller did not ask for should not make its send fail, so one send is parked until
    // the poll is out. Only the pointer is kept: the data must stay valid until the callback.
    if (st->send_mode == ENCAP_SENDING_POLL && !st->parked) {
        st->parked = true;
        st->parked_data = data;
        st->parked_len = len;
        st->parked_callback = callback;
        st->parked_user_data = user_data;
        return 0;
    }
    if (st->send_mode != ENCAP_IDLE)
        return SOCKET_PROXY_ERR_BAD_ARGUMENT; // one send at a time
    st->send_callback = callback;
    st->send_user_data = user_data;
    return start_request(st, ENCAP_SENDING_DATA, data, len);
}

int socket_encap_http_client_recv(int32_t sock, char *buffer, uint32_t len,
                                  socket_proxy_recv_cb callback, uintptr_t user_data)
{
    return start_recv(sock, buffer, len, 0, callback, user_data);
}

int socket_encap_http_client_uncomplete_recv(int32_t sock, char *buffer, uint32_t len,
                                             socket_proxy_recv_cb callback, uintptr_t user_data)
{
    return start_recv(sock, buffer, len, 1, callback, user_data);
}

int socket_encap_http_client_send_http_get(int32_t sock)
{
    ENCAP_STATE *st = nullptr;
    int ret = client_of(sock, &st);
    // A request already being sent gives 0, the same as success, because no further poll is needed
    // then.
    if (ret != 0 || st->send_mode != ENCAP_IDLE)
        return ret;
    return start_request(st, ENCAP_SENDING_POLL, nullptr, 0);
}

int socket_encap_http_client_build_http_send_header(const char *host, uint16_t port_value,
                                                    uint32_t payload_len, char *buffer,
                                                    uint32_t capacity, uint32_t *out_len)
{
    if (!host || !buffer || !out_len)
        return OV_ERR_INVALID_ARGUMENT;
    // The payload length picks the method: any payload makes a POST with its length, none makes a
    // GET without a length field.
    int n = payload_len > 0
                ? ov_snprintf(buffer, capacity,
                              "POST /p2p/index.html HTTP/1.1\r\nHost: %s:%u\r\n"
                              "Content-Length: %u\r\nContent-Type: application/octet-stream\r\n"
                              "Connection: Close\r\n\r\n",
                              host, static_cast<uint32_t>(port_value), payload_len)
                : ov_snprintf(buffer, capacity,
                              "GET /p2p/index.html HTTP/1.1\r\nHost: %s:%u\r\n"
                              "Content-Type: application/octet-stream\r\n"
                              "Connection: Close\r\n\r\n",
                              host, static_cast<uint32_t>(port_value));
    // The formatter stops at the capacity: a text that fills it may be cut.
    if (n <= 0 || static_cast<uint32_t>(n) + 1 >= capacity)
        return OV_ERR_INVALID_ARGUMENT;
    *out_len = static_cast<uint32_t>(n);
    return 0;
}

// Returns the header's length including the empty line, or a negative code. For a status line
// HTTP/1.1 200 OK followed by Content-Length: 5 that is 17 + 19 + 2 = 38, with *content_length set
// to 5.
int32_t socket_encap_http_client_parse_header(const char *buffer, uint32_t fill,
                                              uint32_t *content_length)
{
    const uint32_t limit = ENCAP_HEADER_ROOM - 1;
    uint32_t scan = fill < limit ? fill : limit;
    uint32_t end = 0; // header length, past the empty line
    for (uint32_t i = 0; i + 4 <= scan; ++i) {
        if (ov_memcmp(buffer + i, "\r\n\r\n", 4) == 0) {
            end = i + 4;
            break;
        }
    }
    // Enough bytes without an empty line mean the header can never fit; fewer mean that more must
    // be read.
    if (end == 0)
        return fill >= limit ? ENCAP_HEADER_TOO_LONG : ENCAP_HEADER_INCOMPLETE;
    const uint32_t field_len = sizeof(k_length_field) - 1;
    for (uint32_t i = 0; i + field_len <= end; ++i) {
        if (ov_memcmp(buffer + i, k_length_field, field_len) != 0)
            continue;
        const char *text = buffer + i + field_len;
        const char *line_end = text;
        while (*line_end != '\r')
            ++line_end; // the header's empty line stops this at the latest
        return parse_length(text, line_end, content_length) == 0 ? static_cast<int32_t>(end)
                                                                 : ENCAP_HEADER_BAD_LENGTH;
    }
    // Without a length the end of the body cannot be told from the next response, so such a header
    // is refused.
    return ENCAP_HEADER_NO_LENGTH;
}
