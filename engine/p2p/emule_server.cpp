// The server list and the one server link. The link connects to the next
// server of the connect list, logs in, reads packets (a 5-byte header, then
// the body) and closes on any error; every close moves on to the next server.
#include "asyn_frame.h"
#include "dk_data_path.h"
#include "emule_device.h"
#include "emule_local.h"
#include "emule_server_internal.h"
#include "emule_setting.h"
#include "emule_udp.h"
#include "ov_cursor.h"
#include "ov_file.h"
#include "ov_list.h"
#include "ov_mem.h"
#include "ov_set.h"
#include "ov_settings.h"
#include "ov_string.h"

namespace
{

enum : uint8_t {
    OP_LOGINREQUEST = 0x01,
    OP_GETSOURCES = 0x19,
    OP_CALLBACKREQUEST = 0x1C,
    OP_GETSOURCES_OBFU = 0x23,
    OP_GLOBGETSOURCES2 = 0x94,
    OP_GLOBGETSOURCES = 0x9A,
    LIST_VERSION_A = 0x0E,
    LIST_VERSION_B = 0xE0,
    TAG_NAME = 0x01,
    TAG_VERSION = 0x11,
    TAG_SERVER_FLAGS = 0x20,
    TAG_UDP_FLAGS = 0x92,
    TAG_EMULE_VERSION = 0xFB,
};

enum : uint32_t {
    VERSION = 60,
    FLAGS_PLAIN = 0x119,      // zlib, new tags, unicode, large files
    FLAGS_OBFUSCATED = 0xF19, // also supports, requests and requires obfuscation
    EMULE_VERSION = 0xC000,
    UDP_GETSOURCES2 = 0x20,
    ROUND_WAIT_FIRST_MS = 5000,
    ROUND_WAIT_MAX_MS = 300000,
    BUFFER_MIN = 1024,
    LIST_FILE_MAX = 16 * 1024 * 1024,
};

const uint64_t k_large_file = 4290048000ull; // from here on sizes travel as u64

// State of the single link. The set owns the listed records, while connect and current only borrow
// pointers to them or to designated, so these must be dropped whenever the records are freed.
struct SERVER_LINK {
    SET servers;              // EMULE_SERVER by address
    LIST connect;             // servers still to try
    EMULE_SERVER *designated; // the configured server, not in the list
    // Created by try_connect and destroyed in on_closed; non-null also while connecting or
    // closing.
    EMULE_SOCKET_DEVICE *device;
    EMULE_SERVER *current;
    char *buffer;
    uint32_t capacity;
    uint32_t fill; // bytes of the packet being read (header, then header and body)
    // Set by the server's id change, not by sending the login, and cleared when the link closes.
    bool logged_in;
    bool stopping;
    EMULE_OBFUSCATION_STATE obfu;
    // A new round of servers waits: 5 s, doubling up to 5 min, back to 5 s
    // after a login, so that refusing servers are not redialled in a loop.
    uint32_t round_wait_ms;
    uint32_t round_timer; // 0 when no round is waiting
};

SERVER_LINK g_link;
bool g_ready;

// Compares instead of subtracting, because a difference of two u32 addresses may not fit an int32:
// 0xE0000001 minus 1 would come out negative and sort the larger address first. The port takes no
// part, so two servers at one address count as the same.
int32_t by_address(uintptr_t a, uintptr_t b)
{
    uint32_t x = reinterpret_cast<EMULE_SERVER *>(a)->ip;
    uint32_t y = reinterpret_cast<EMULE_SERVER *>(b)->ip;
    return x < y ? -1 : (x > y ? 1 : 0);
}

void try_connect(void);

// Takes over the packet whatever happens: a failure frees it here, and after a successful start
// on_sent frees it. Callers must not touch it afterwards.
int send_packet(char *packet, uint32_t length)
{
    if (!g_link.device) {
        ov_free(packet);
        return EMULE_SERVER_ERR_NO_LINK;
    }
    int ret = emule_socket_device_send(g_link.device, packet, length);
    if (ret != 0)
        ov_free(packet);
    return ret;
}

int add_u32_tag(EMULE_TAG_LIST *tags, uint8_t name, uint32_t value)
{
    EMULE_TAG *tag = nullptr;
    int ret = emule_create_u32_tag((const char *)&name, 1, value, &tag);
    // A tag that the list did not take still belongs to this function and has to be destroyed
    // here.
    if (ret == 0 && (ret = emule_tag_list_add(tags, tag)) != 0)
        emule_destroy_tag(tag);
    return ret;
}

int login_tags(EMULE_TAG_LIST *tags)
{
    char nickname[SETTINGS_TEXT_SIZE] = "[CHN]padmule";
    settings_get_str_item("emule.nickname", nickname);
    const char name = (char)TAG_NAME;
    EMULE_TAG *tag = nullptr;
    int ret = emule_create_str_tag(&name, 1, nickname, &tag);
    if (ret == 0 && (ret = emule_tag_list_add(tags, tag)) != 0)
        emule_destroy_tag(tag);
    if (ret == 0)
        ret = add_u32_tag(tags, TAG_VERSION, VERSION);
    if (ret == 0)
        ret = add_u32_tag(tags, TAG_SERVER_FLAGS,
                          g_link.device->obfu ? FLAGS_OBFUSCATED : FLAGS_PLAIN);
    if (ret == 0)
        ret = add_u32_tag(tags, TAG_EMULE_VERSION, EMULE_VERSION);
    return ret;
}

int send_login(void)
{
    EMULE_LOCAL_PEER *local = emule_get_local_peer();
    EMULE_TAG_LIST tags;
    emule_tag_list_init(&tags);
    int ret = login_tags(&tags);
    char *packet = nullptr, *p = nullptr;
    int32_t left = 0;
    // User hash, client id (4), port (2), then the tags; the tags must be complete before the size
    // is taken, as the packet is allocated to fit exactly.
    uint32_t payload = EMULE_HASH_SIZE + 4 + 2 + emule_tag_list_size(&tags);
    if (ret == 0)
        ret = emule_server_new_packet(OP_LOGINREQUEST, payload, &packet, &p, &left);
    if (ret == 0) {
        ov_set_bytes(&p, &left, (const char *)local->user_hash, EMULE_HASH_SIZE);
        ov_set_int32_to_lt(&p, &left, (int32_t)local->client_id);
        ov_set_int16_to_lt(&p, &left, (int16_t)local->tcp_port);
        ret = emule_tag_list_to_buffer(&tags, &p, &left);
        if (ret != 0)
            ov_free(packet);
    }
    // Runs on success and failure alike; by now the tags are serialized into the packet and no
    // longer needed.
    emule_tag_list_uninit(&tags, true);
    return ret == 0 ? send_packet(packet, EMULE_SERVER_HEADER_SIZE + 1 + payload) : ret;
}

// Starts the next packet. A fill of 0 is what tells on_bytes that the arriving bytes are a header
// and not a body.
int read_header(void)
{
    g_link.fill = 0;
    return emule_socket_device_recv(g_link.device, g_link.buffer, EMULE_SERVER_HEADER_SIZE, false);
}

// Only ever enlarges the buffer. The first fill bytes are carried over, so the header survives
// when the buffer grows for its body; on failure the old buffer stays in place.
int grow_buffer(uint32_t size)
{
    if (size <= g_link.capacity)
        return 0;
    void *mem = nullptr;
    int ret = ov_malloc(size, &mem);
    if (ret != 0)
        return ret;
    ov_memcpy(mem, g_link.buffer, g_link.fill);
    ov_free(g_link.buffer);
    g_link.buffer = static_cast<char *>(mem);
    g_link.capacity = size;
    return 0;
}

// A header or a body arrived: the header asks for the body, the body is
// handled and the next header asked for.
int on_bytes(uint32_t length)
{
    if (g_link.fill == 0) {
        // From here on the next arrival counts as the body. It also makes grow_buffer keep the
        // header, whose protocol byte is read again once the body is in.
        g_link.fill = length;
        uint8_t protocol = (uint8_t)g_link.buffer[0];
        if (protocol != EMULE_PROTO_EDONKEY && protocol != EMULE_PROTO_EMULE &&
            protocol != EMULE_PROTO_PACKED)
            return EMULE_SERVER_ERR_BAD_PROTOCOL;
        char *p = g_link.buffer + 1;
        int32_t left = 4, size = 0;
        ov_get_int32_from_lt(&p, &left, &size);
        // The length counts the opcode, so even a packet without payload has a size of 1.
        if (size == 0)
            return EMULE_SERVER_ERR_BAD_PACKET;
        // Compared as unsigned, so a length with the top bit set is refused as too large instead
        // of passing as a negative number.
        if ((uint32_t)size > EMULE_SERVER_PACKET_MAX)
            return EMULE_SERVER_ERR_TOO_LARGE;
        int ret = grow_buffer(EMULE_SERVER_HEADER_SIZE + (uint32_t)size);
        return ret == 0 ? emule_socket_device_recv(g_link.device,
                                                   g_link.buffer + EMULE_SERVER_HEADER_SIZE,
                                                   (uint32_t)size, false)
                        : ret;
    }
    int ret = emule_server_handle_packet((uint8_t)g_link.buffer[0],
                                         g_link.buffer + EMULE_SERVER_HEADER_SIZE, length);
    // Handling the packet may have ended the link; without a device there is nothing to read from.
    return ret == 0 && g_link.device ? read_header() : ret;
}

// Only asks for the close. The cleanup and the move to the next server happen in on_closed, so
// callers must not reset the link themselves.
void close_link(void)
{
    if (g_link.device)
        emule_socket_device_close(g_link.device);
}

void on_connected(uintptr_t, int32_t status)
{
    if (status != 0)
        return; // the error callback closes
    // The login is queued before the first read is started; a failure of either gives up this
    // server.
    int ret = send_login();
    if (ret == 0)
        ret = read_header();
    if (ret != 0)
        close_link();
}

void on_sent(uintptr_t, int32_t status, char *data, uint32_t)
{
    // The packet handed over by send_packet ends here on every status, including a cancelled send,
    // which does not itself close the link.
    ov_free(data);
    if (status != 0 && status != MSG_RESULT_CANCELLED)
        close_link();
}

void on_command(uintptr_t, int32_t status, char *, uint32_t length)
{
    if (status != 0)
        return;
    // Any malformed packet or failed read request ends the link; on_bytes has already asked for
    // the next bytes when it returns 0.
    if (on_bytes(length) != 0)
        close_link();
}

// Does nothing: the link's headers and bodies arrive through on_command.
void on_data(uintptr_t, int32_t, char *, uint32_t) {}

void free_buffer(void)
{
    ov_free(g_link.buffer);
    g_link.buffer = nullptr;
    g_link.capacity = 0;
    g_link.fill = 0;
}

int32_t on_round_timer(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    // A cancelled timer must not dial again; emule_server_stop has then already cleared
    // round_timer.
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    g_link.round_timer = 0;
    try_connect();
    return 0;
}

// The next server of this round at once; a new round only after the wait.
void connect_later(void)
{
    if (list_size(&g_link.connect) != 0) {
        try_connect();
        return;
    }
    // Zero means no wait since the last login or stop. The waits then run 5, 10, 20, 40, 80, 160
    // and 300 seconds: 160000 is at least half of the maximum, so the next step is the maximum
    // itself and not 320000.
    if (g_link.round_wait_ms == 0)
        g_link.round_wait_ms = ROUND_WAIT_FIRST_MS;
    if (start_timer(on_round_timer, 1, g_link.round_wait_ms, 0, 0, &g_link.round_timer) != 0)
        g_link.round_timer = 0;
    g_link.round_wait_ms = g_link.round_wait_ms >= ROUND_WAIT_MAX_MS / 2
                               ? ROUND_WAIT_MAX_MS
                               : g_link.round_wait_ms * 2;
}

void on_closed(uintptr_t)
{
    // The old device and its state are cleared before connect_later, because that may call
    // try_connect at once and store a new device in the same fields.
    emule_socket_device_destroy(g_link.device);
    g_link.device = nullptr;
    g_link.current = nullptr;
    g_link.logged_in = false;
    if (g_link.stopping)
        free_buffer(); // no receive can write into it any more
    else
        connect_later();
}

void on_error(uintptr_t, int32_t)
{
    close_link();
}

const EMULE_DEVICE_CALLBACKS k_link_callbacks = {on_connected, on_sent,   on_command,
                                                 on_data,      on_closed, on_error};

// Fills the list for a new round. A configured server replaces the whole list, so its round has
// one entry and each retry goes through the wait. Otherwise every listed server is queued by
// pointer, without a copy.
void rebuild_connect_list(void)
{
    uint32_t ip = 0;
    uint16_t port = 0;
    if (emule_designate_server(&ip, &port) == 1) {
        // The record is taken once and reused in later rounds, with address and port refreshed
        // from the settings. It stays outside the set, so it is neither counted nor sent UDP
        // queries.
        if (!g_link.designated) {
            void *mem = nullptr;
            if (emule_get_slip(EMULE_POOL_SERVER, &mem) != 0)
                return;
            g_link.designated = static_cast<EMULE_SERVER *>(mem);
        }
        g_link.designated->ip = ip;
        g_link.designated->port = port;
        list_push(&g_link.connect, reinterpret_cast<uintptr_t>(g_link.designated));
        return;
    }
    for (SET_ITERATOR it = set_begin(&g_link.servers); it != set_end(&g_link.servers);
         it = successor(&g_link.servers, it))
        list_push(&g_link.connect, it->data);
}

// Takes one server off the list and starts connecting to it, refilling the list when a round is
// used up. It overwrites g_link.device, so it must run only when no device exists, as after
// on_closed or when the round timer fires.
void try_connect(void)
{
    if (list_size(&g_link.connect) == 0)
        rebuild_connect_list();
    uintptr_t next = 0;
    if (list_pop(&g_link.connect, &next) != 0 || !next)
        return;
    EMULE_SERVER *server = reinterpret_cast<EMULE_SERVER *>(next);
    // The state lives in g_link because the device is given a pointer to it; null selects a plain
    // link.
    EMULE_OBFUSCATION_STATE *obfu = emule_enable_obfuscation() ? &g_link.obfu : nullptr;
    // Nothing of an earlier packet is worth keeping, so grow_buffer has no bytes to copy, even
    // when the buffer was freed and is null. The minimum leaves room for the first header.
    g_link.fill = 0;
    int ret = grow_buffer(BUFFER_MIN);
    if (ret != 0)
        return;
    ret = emule_socket_device_create(&g_link.device, EMULE_DEVICE_TCP, obfu, &k_link_callbacks, 0);
    if (ret != 0)
        return;
    // Set before connecting, so that emule_server_current also names a server still being
    // connected.
    g_link.current = server;
    ret = emule_socket_device_connect(g_link.device, server->ip, server->port, nullptr);
    // A connect that fails to start takes the same way out as a lost link: on_closed destroys the
    // device and goes on to the next server.
    if (ret != 0)
        close_link();
}

// The containers are set up on first use, whichever entry comes first.
void ensure_ready(void)
{
    if (g_ready)
        return;
    set_init(&g_link.servers, by_address);
    list_init(&g_link.connect);
    g_ready = true;
}

// Frees the records first, then empties the set and the connect list, which point to the same
// records; freeing through both would free them twice. The configured server is released
// separately because it is in neither container for certain.
void free_servers(void)
{
    ensure_ready();
    for (SET_ITERATOR it = set_begin(&g_link.servers); it != set_end(&g_link.servers);
         it = successor(&g_link.servers, it))
        emule_free_slip(EMULE_POOL_SERVER, reinterpret_cast<void *>(it->data));
    set_clear(&g_link.servers);
    list_clear(&g_link.connect);
    emule_free_slip(EMULE_POOL_SERVER, g_link.designated);
    g_link.designated = nullptr;
}

// Empties the server list as well, so it must come before the list file is loaded. Clearing
// stopping lets a later close dial again.
void emule_server_init(void)
{
    free_servers();
    g_link.current = nullptr;
    g_link.logged_in = false;
    g_link.stopping = false;
}

// On success the caller owns *data. An empty file gives success with null and length 0, which the
// loader takes as nothing to load; a file over 16 MB or a short read is a bad list.
int read_list_file(const char *path, char **data, uint32_t *length)
{
    int32_t fd = -1;
    int ret = ov_open_ex(path, OV_OPEN_READ_ONLY, &fd);
    if (ret != 0)
        return ret;
    uint64_t size = 0;
    ret = ov_filesize(fd, &size);
    void *mem = nullptr;
    if (ret == 0 && (size == 0 || size > LIST_FILE_MAX))
        ret = size == 0 ? 0 : EMULE_SERVER_ERR_BAD_LIST;
    else if (ret == 0 && (ret = ov_malloc((uint32_t)size, &mem)) == 0) {
        uint32_t got = 0;
        ret = ov_read(fd, static_cast<char *>(mem), (uint32_t)size, &got);
        if (ret == 0 && got != size)
            ret = EMULE_SERVER_ERR_BAD_LIST;
    }
    ov_close_ex(fd);
    if (ret != 0) {
        ov_free(mem);
        mem = nullptr;
    }
    *data = static_cast<char *>(mem);
    *length = mem ? (uint32_t)size : 0;
    return ret;
}

// One server record: address, port and tags (name, UDP flags).
int read_server(char **p, int32_t *left)
{
    int32_t ip = 0;
    int16_t port = 0;
    int ret = ov_get_int32_from_lt(p, left, &ip);
    if (ret == 0)
        ret = ov_get_int16_from_lt(p, left, &port);
    EMULE_TAG_LIST tags;
    emule_tag_list_init(&tags);
    if (ret == 0)
        ret = emule_tag_list_from_buffer(&tags, p, left);
    void *mem = nullptr;
    if (ret == 0)
        ret = emule_get_slip(EMULE_POOL_SERVER, &mem);
    if (ret == 0) {
        EMULE_SERVER *server = static_cast<EMULE_SERVER *>(mem);
        server->ip = (uint32_t)ip;
        server->port = (uint16_t)port;
        const char name_tag = (char)TAG_NAME, udp_tag = (char)TAG_UDP_FLAGS;
        EMULE_TAG *name = emule_tag_list_get(&tags, &name_tag, 1);
        EMULE_TAG *udp = emule_tag_list_get(&tags, &udp_tag, 1);
        // The record was cleared and the name array has one byte more than this limit, which
        // leaves room for the terminator after a full-length name.
        if (emule_tag_is_str(name))
            ov_strncpy(server->name, name->value.buffer, EMULE_SERVER_NAME_MAX);
        // Without the tag the flags stay 0, and query_udp then uses the older request without a
        // size.
        if (emule_tag_is_u32(udp))
            server->udp_flags = (uint32_t)udp->value.number;
        // A duplicate address keeps the first record and is no error: ret stays 0 and the load
        // goes on with the next record.
        if (set_insert_node(&g_link.servers, reinterpret_cast<uintptr_t>(server)) != 0)
            emule_free_slip(EMULE_POOL_SERVER, server); // an address already listed
    }
    emule_tag_list_uninit(&tags, true);
    return ret;
}

// The file hash, then the size: u32 below the large-file bound, else u32 0
// and the u64.
void put_file(char **p, int32_t *left, const uint8_t *hash, uint64_t size)
{
    ov_set_bytes(p, left, (const char *)hash, EMULE_HASH_SIZE);
    if (size < k_large_file) {
        ov_set_int32_to_lt(p, left, (int32_t)size);
        return;
    }
    ov_set_int32_to_lt(p, left, 0);
    ov_set_int64_to_lt(p, left, (int64_t)size);
}

// Must agree with put_file, as packets are allocated from this number: 4 bytes below the bound, 12
// (a zero u32 and a u64) from it on. A file of exactly 4290048000 bytes already takes 12.
uint32_t file_field_size(uint64_t size)
{
    return EMULE_HASH_SIZE + (size < k_large_file ? 4 : 12);
}

// The reply comes later through on_command; the return value only tells whether the request was
// queued.
int query_tcp(const uint8_t *hash, uint64_t size)
{
    uint8_t opcode = emule_enable_obfuscation() ? OP_GETSOURCES_OBFU : OP_GETSOURCES;
    char *packet = nullptr, *p = nullptr;
    int32_t left = 0;
    uint32_t payload = file_field_size(size);
    int ret = emule_server_new_packet(opcode, payload, &packet, &p, &left);
    if (ret != 0)
        return ret;
    put_file(&p, &left, hash, size);
    return send_packet(packet, EMULE_SERVER_HEADER_SIZE + 1 + payload);
}

// UDP packets have no length field: protocol byte, opcode, payload.
int query_udp(const EMULE_SERVER *server, const uint8_t *hash, uint64_t size)
{
    // Servers that announce the bit get hash and size, the others only the hash; length and opcode
    // must follow the same choice.
    bool v2 = (server->udp_flags & UDP_GETSOURCES2) != 0;
    uint32_t length = 2 + (v2 ? file_field_size(size) : EMULE_HASH_SIZE);
    void *mem = nullptr;
    int ret = ov_malloc(length, &mem);
    if (ret != 0)
        return ret;
    char *p = static_cast<char *>(mem);
    int32_t left = (int32_t)length;
    ov_set_int8(&p, &left, (int8_t)EMULE_PROTO_EDONKEY);
    ov_set_int8(&p, &left, (int8_t)(v2 ? OP_GLOBGETSOURCES2 : OP_GLOBGETSOURCES));
    if (v2)
        put_file(&p, &left, hash, size);
    else
        ov_set_bytes(&p, &left, (const char *)hash, EMULE_HASH_SIZE);
    // eDonkey servers listen for UDP four ports above their TCP port, for example 4665 for 4661.
    return emule_udp_sendto(static_cast<char *>(mem), length, server->ip,
                            (uint16_t)(server->port + 4), true);
}

} // namespace

EMULE_SERVER *emule_server_current(void)
{
    return g_link.current;
}

void emule_server_on_id_change(uint32_t client_id)
{
    g_link.logged_in = true;
    // A login proves the server accepts this client, so the next wait starts again at 5 seconds.
    g_link.round_wait_ms = 0;
    emule_notify_client_id_change(client_id);
}

int emule_server_load_impl(const char *path)
{
    ensure_ready();
    char *data = nullptr;
    uint32_t length = 0;
    char own[OV_MAX_PATH];
    if (!path) {
        dk_data_file_path("server.met", own, sizeof own);
        path = own;
    }
    int ret = read_list_file(path, &data, &length);
    if (ret != 0 || length == 0)
        return ret;
    // The byte after the version starts the record count. A file of one byte leaves 0 here, so
    // reading the count fails.
    char *p = data + 1;
    int32_t left = (int32_t)length - 1;
    int32_t count = 0;
    if ((uint8_t)data[0] != LIST_VERSION_A && (uint8_t)data[0] != LIST_VERSION_B)
        ret = EMULE_SERVER_ERR_BAD_LIST;
    else
        ret = ov_get_int32_from_lt(&p, &left, &count);
    // Stops at the first bad record but keeps the servers read before it. A count larger than the
    // file holds ends the same way, when the data runs out.
    for (uint32_t i = 0; ret == 0 && i < (uint32_t)count; ++i)
        ret = read_server(&p, &left);
    ov_free(data);
    return ret;
}

int emule_server_start(void)
{
    emule_server_init();
    // The result is ignored on purpose: without a usable list file a configured server can still
    // be dialled.
    emule_server_load_impl(nullptr);
    try_connect();
    return 0;
}

void emule_server_stop(void)
{
    // Set before the close, so that on_closed frees the buffer instead of dialling the next
    // server.
    g_link.stopping = true;
    if (g_link.round_timer)
        cancel_timer(g_link.round_timer);
    g_link.round_timer = 0;
    g_link.round_wait_ms = 0;
    // Dropped before the records are freed, as it points to one of them.
    g_link.current = nullptr;
    free_servers();
    // With a device open a receive may still write into the buffer, so freeing it is left to
    // on_closed.
    if (g_link.device)
        close_link();
    else
        free_buffer();
}

int emule_server_query_source(const uint8_t file_hash[EMULE_HASH_SIZE], uint64_t file_size)
{
    if (!emule_enable_server())
        return 0;
    ensure_ready();
    int ret = 0;
    // The link's server is asked over TCP only after its id change; the listed servers are asked
    // over UDP whether or not a link exists.
    if (g_link.logged_in && g_link.device)
        ret = query_tcp(file_hash, file_size);
    for (SET_ITERATOR it = set_begin(&g_link.servers); it != set_end(&g_link.servers);
         it = successor(&g_link.servers, it))
        ret = query_udp(reinterpret_cast<EMULE_SERVER *>(it->data), file_hash, file_size);
    return ret;
}

int emule_server_request_callback(uint32_t client_id)
{
    char *packet = nullptr, *p = nullptr;
    int32_t left = 0;
    int ret = emule_server_new_packet(OP_CALLBACKREQUEST, 4, &packet, &p, &left);
    if (ret != 0)
        return ret;
    ov_set_int32_to_lt(&p, &left, (int32_t)client_id);
    // The 5 is the opcode and the 4-byte id, 10 bytes with the header. Without a link, send_packet
    // frees the packet and returns EMULE_SERVER_ERR_NO_LINK.
    return send_packet(packet, EMULE_SERVER_HEADER_SIZE + 5);
}

int emule_is_local_server(uint32_t ip, uint16_t port)
{
    return g_link.current && g_link.current->ip == ip && g_link.current->port == port ? 1 : 0;
}

// Gives 0 for both when servers are disabled or none is current. Current may still be connecting,
// so a result other than 0 does not mean logged in.
void emule_get_local_server(uint32_t *ip, uint16_t *port)
{
    bool known = emule_enable_server() && g_link.current;
    *ip = known ? g_link.current->ip : 0;
    *port = known ? g_link.current->port : 0;
}

uint32_t emule_server_count(void)
{
    // Before first use the set is not initialised and must not be asked for its size.
    return g_ready ? set_size(&g_link.servers) : 0;
}

bool emule_server_link_busy(void)
{
    return g_link.device != nullptr;
}

bool emule_server_logged_in(void)
{
    return g_link.logged_in;
}
