// The LAN server search: connects to every address of a range on the share
// server's port, in batches of 64, asks each for its server information and
// reports the hosts that answer with their "Cookie:" line. One search at a
// time, on the engine thread.
#include "lan_server_search.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asyn_frame.h"
#include "http_request.h"
#include "ov_errors.h"
#include "ov_format.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "socket_proxy.h"

namespace
{

enum : uint32_t {
    BATCH = 64,
    CONNECT_TIMEOUT_MS = 3000,
    // A host that accepts and never answers would hold the search open.
    REPLY_TIMEOUT_MS = 3000,
    REPLY_SIZE = 1024,
    REMEMBERED_HOSTS = 20,
    REPLY_LINE_MAX = 255,
};

enum SEARCH_STATE : uint32_t { IDLE = 0, SEARCHING = 1, FINISHED = 2, STOPPING = 3 };

struct LAN_HOST {
    uint32_t address;
    uint32_t port;
};

struct SEARCH {
    SEARCH_STATE state;
    uint32_t generation;               // probes of an earlier search report nothing
    uint32_t first, last, last_probed; // host byte order
    bool probed_any;
    uint32_t port, last_port;
    lan_server_found_fn found;
    lan_search_finished_fn finished;
    uint32_t open;    // probes alive
    uint32_t pending; // connects not answered yet
    LAN_HOST hosts[REMEMBERED_HOSTS];
    uint32_t host_count;
    uint32_t idle_timer; // ends a search that has nothing to wait for
};

struct PROBE {
    int32_t sock;
    uint32_t address; // host byte order
    uint32_t port;
    uint32_t generation;
    uint32_t timer; // reply time-out, 0 when none
    uint32_t closing;
    uint32_t received;
    char request[1024 + REPLY_SIZE];
    char reply[REPLY_SIZE + 1];
    PROBE *next; // in the list of probes alive
};

SEARCH g_search; // engine thread
PROBE *g_probes;
// The probes in g_probes; written on the engine thread, read by the thread
// that waits for them to end before it stops the engine.
std::atomic<uint32_t> g_probes_alive;

void probe_connects_done(void);
int start_probe(uint32_t address, uint32_t port);

void address_text(uint32_t address, char *out, uint32_t size)
{
    ov_snprintf(out, size, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
}

bool all_probed(void)
{
    return g_search.first > g_search.last ||
           (g_search.probed_any && g_search.last_probed == g_search.last);
}

void free_probe(PROBE *p)
{
    for (PROBE **at = &g_probes; *at; at = &(*at)->next) {
        if (*at == p) {
            *at = p->next;
            --g_probes_alive;
            break;
        }
    }
    ov_free(p);
}

void finish_search(void)
{
    g_search.state = FINISHED;
    g_search.finished(0);
}

// The search ends once the last address was probed and nothing is open.
void check_finished(void)
{
    if (g_search.state == SEARCHING && all_probed() && g_search.open == 0 && g_search.pending == 0)
        finish_search();
}

void release_probe(PROBE *p)
{
    uint32_t ops = 0;
    socket_proxy_peek_op_count(p->sock, DEVICE_TCP, &ops);
    if (p->timer != 0 || ops != 0)
        return;
    socket_proxy_close(p->sock);
    free_probe(p);
    --g_search.open;
    check_finished();
}

// Cancels what is pending; the probe goes once the cancellations came back.
void close_probe(PROBE *p)
{
    p->closing = 1;
    if (p->timer != 0)
        cancel_timer(p->timer);
    socket_proxy_cancel(p->sock, DEVICE_TCP);
    release_probe(p);
}

// A completion of a closing probe only counts down to its release.
bool closing(PROBE *p)
{
    if (!p->closing)
        return false;
    release_probe(p);
    return true;
}

int32_t reply_timed_out(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    PROBE *p = reinterpret_cast<PROBE *>(info->user_data);
    p->timer = 0;
    if (result == MSG_RESULT_CANCELLED || p->closing)
        release_probe(p);
    else
        close_probe(p);
    return 0;
}

// The text after key up to the next ';' (or to the end), at most size - 1
// characters; false when key is missing or no ';' follows and need_end.
bool field(const char *line, const char *key, bool need_end, char *out, uint32_t size)
{
    const char *at = std::strstr(line, key);
    if (!at)
        return false;
    at += std::strlen(key);
    const char *end = std::strchr(at, ';');
    if (!end && need_end)
        return false;
    uint32_t n = end ? static_cast<uint32_t>(end - at) : static_cast<uint32_t>(std::strlen(at));
    if (n > size - 1)
        n = size - 1;
    std::memcpy(out, at, n);
    out[n] = '\0';
    return true;
}

// Reads the host's "Cookie:" line into info; false when there is none.
bool read_reply(const PROBE *p, LAN_SERVER_INFO *info)
{
    const char *cookie = std::strstr(p->reply, "Cookie:");
    if (!cookie)
        return false;
    const char *end = std::strstr(cookie, "\r\n");
    uint32_t n =
        end ? static_cast<uint32_t>(end - cookie) : static_cast<uint32_t>(std::strlen(cookie));
    if (n > REPLY_LINE_MAX)
        n = REPLY_LINE_MAX;
    std::memcpy(info->reply_line, cookie, n);
    info->reply_line[n] = '\0';
    const char *line = info->reply_line;
    const char *version = std::strstr(line, "version=");
    const char *amp = version ? std::strchr(version, '&') : nullptr;
    if (amp)
        field(amp, "&", true, info->host_name, sizeof(info->host_name));
    char number[64];
    if (field(line, "file_num=", true, number, sizeof(number)))
        info->file_count = static_cast<uint32_t>(std::strtoul(number, nullptr, 10));
    const char *password = std::strstr(line, "password=");
    if (password && field(password, "password=", true, number, sizeof(number)))
        info->has_password = std::strtol(number, nullptr, 10) != 0;
    else if (password)
        info->has_password = password[9] != '\0' && password[9] != '0';
    info->address = __builtin_bswap32(p->address);
    info->port = p->port;
    address_text(p->address, info->address_text, sizeof(info->address_text));
    return true;
}

// Each address once per search; the first 20 are remembered.
bool first_report(uint32_t address, uint32_t port)
{
    for (uint32_t i = 0; i < g_search.host_count; ++i) {
        if (g_search.hosts[i].address == address)
            return false;
    }
    if (g_search.host_count < REMEMBERED_HOSTS)
        g_search.hosts[g_search.host_count++] = LAN_HOST{address, port};
    return true;
}

void report(PROBE *p)
{
    LAN_SERVER_INFO info = {};
    if (g_search.state != SEARCHING || p->generation != g_search.generation ||
        !read_reply(p, &info) || !first_report(p->address, p->port))
        return;
    g_search.found(&info);
}

void on_recv(int32_t result, uint32_t, char *, uint32_t received, uintptr_t user_data)
{
    PROBE *p = reinterpret_cast<PROBE *>(user_data);
    if (closing(p))
        return;
    p->received += received;
    p->reply[p->received] = '\0';
    bool head_done = std::strstr(p->reply, "\r\n\r\n") != nullptr;
    if (result == 0 && !head_done && p->received < REPLY_SIZE &&
        socket_proxy_uncomplete_recv(p->sock, p->reply + p->received, REPLY_SIZE - p->received,
                                     on_recv, user_data) == 0)
        return;
    report(p);
    close_probe(p);
}

void on_send(int32_t result, uint32_t, const char *, uint32_t, uintptr_t user_data)
{
    PROBE *p = reinterpret_cast<PROBE *>(user_data);
    if (closing(p))
        return;
    if (result != 0) {
        // The next port of the range may be the server's.
        if (p->port < g_search.last_port && p->generation == g_search.generation &&
            g_search.state == SEARCHING)
            start_probe(p->address, p->port + 1);
        close_probe(p);
        return;
    }
    int ret = start_timer(reply_timed_out, 1, REPLY_TIMEOUT_MS, 0, user_data, &p->timer);
    if (ret == 0)
        ret = socket_proxy_uncomplete_recv(p->sock, p->reply, REPLY_SIZE, on_recv, user_data);
    if (ret != 0)
        close_probe(p);
}

int send_query(PROBE *p)
{
    char client[SETTINGS_TEXT_SIZE] = "";
    settings_get_str_item("system.ui_version", client);
    char cookie[1024];
    int ret = http_te_cookie(cookie, sizeof(cookie), client);
    if (ret != 0)
        return ret;
    char host[16];
    address_text(p->address, host, sizeof(host));
    ov_snprintf(p->request, sizeof(p->request),
                "GET /qz_server_info HTTP/1.1\r\nHost: %s:%u\r\nUser-Agent: Mozilla/4.0\r\n"
                "Connection: Keep-Alive\r\nAccept: */*\r\nCookie: %s\r\n\r\n\r\n",
                host, p->port, cookie);
    return socket_proxy_send(p->sock, p->request, ov_strlen(p->request), on_send,
                             reinterpret_cast<uintptr_t>(p));
}

void on_connect(int32_t result, uint32_t, uintptr_t user_data)
{
    PROBE *p = reinterpret_cast<PROBE *>(user_data);
    bool counted = p->generation == g_search.generation;
    if (counted)
        --g_search.pending;
    if (!closing(p) && (result != 0 || send_query(p) != 0))
        close_probe(p);
    if (counted)
        probe_connects_done();
}

int start_probe(uint32_t address, uint32_t port)
{
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(PROBE), &mem);
    if (ret != 0)
        return ret;
    PROBE *p = static_cast<PROBE *>(mem);
    std::memset(p, 0, sizeof(*p));
    p->address = address;
    p->port = port;
    p->generation = g_search.generation;
    ret = socket_proxy_create(&p->sock, OV_SOCK_STREAM);
    if (ret != 0) {
        ov_free(p);
        return ret;
    }
    p->next = g_probes;
    g_probes = p;
    ++g_probes_alive;
    OV_SOCKADDR to = {2, __builtin_bswap16(static_cast<uint16_t>(port)),
                      __builtin_bswap32(address)};
    ret = socket_proxy_connect_with_timeout(p->sock, &to, CONNECT_TIMEOUT_MS, on_connect,
                                            reinterpret_cast<uintptr_t>(p));
    if (ret != 0) {
        socket_proxy_close(p->sock);
        free_probe(p);
        return ret;
    }
    ++g_search.open;
    ++g_search.pending;
    return 0;
}

int32_t idle_fired(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    g_search.idle_timer = 0;
    if (result != MSG_RESULT_CANCELLED)
        probe_connects_done();
    return 0;
}

// Up to 64 addresses from first on. An address whose connect cannot start
// counts as probed and ends the batch.
int http_server_start_local_poll(uint32_t first, uint32_t last, uint32_t port)
{
    int ret = 0;
    uint32_t address = first;
    for (uint32_t n = 0; n < BATCH; ++n) {
        ret = start_probe(address, port);
        g_search.last_probed = address;
        g_search.probed_any = true;
        if (ret != 0 || address == last)
            break;
        ++address;
    }
    // With no connect out, nothing would carry the search on.
    if (g_search.pending == 0 && g_search.idle_timer == 0)
        start_timer(idle_fired, 1, 0, 0, 0, &g_search.idle_timer);
    return ret;
}

// Runs when the connects of a batch have all answered.
void probe_connects_done(void)
{
    if (g_search.pending != 0)
        return;
    if (g_search.state == STOPPING) {
        g_search.state = IDLE;
    } else if (g_search.state == SEARCHING) {
        if (all_probed())
            check_finished();
        else
            http_server_start_local_poll(g_search.probed_any ? g_search.last_probed + 1
                                                             : g_search.first,
                                         g_search.last, g_search.port);
    }
}

// Dotted address text to a host-order number; false when it is not one.
bool parse_address(const char *text, uint32_t *out)
{
    unsigned a, b, c, d;
    char rest;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest) != 4 || a > 255 || b > 255 ||
        c > 255 || d > 255)
        return false;
    *out = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

// Host-order address in 10/8, 172.16/12, 192.168/16 or 169.254/16.
bool is_private_address(uint32_t ip)
{
    return (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1) ||
           (ip >> 16) == ((192u << 8) | 168) || (ip >> 16) == ((169u << 8) | 254);
}

// The own subnet from its first to its last host address; an empty range
// when the subnet is not a private one.
int subnet_range(uint32_t *first, uint32_t *last)
{
    ov_set_local_ip(0);
    uint32_t ip = __builtin_bswap32(ov_get_local_ip());
    if (ip == 0)
        return LAN_SEARCH_ERR_NO_ADDRESS;
    uint32_t mask = __builtin_bswap32(ov_get_local_netmask());
    if (mask == 0)
        return LAN_SEARCH_ERR_NO_NETMASK;
    if (!is_private_address(ip))
        return 0;
    *first = (ip & mask) + 1;
    *last = (ip | ~mask) - 1;
    return 0;
}

// The caller's range when it gives one; else the configured one: the own
// subnet (empty or "subnet"), nothing ("off"), or "FIRST-LAST" in dotted
// form.
int search_range(const LAN_SEARCH_REQUEST *request, uint32_t *first, uint32_t *last)
{
    if (request->first_address != 0 && request->last_address != 0) {
        *first = request->first_address;
        *last = request->last_address;
        return 0;
    }
    char text[SETTINGS_TEXT_SIZE] = "";
    settings_get_str_item(LAN_SEARCH_RANGE_KEY, text);
    *first = 1;
    *last = 0;
    if (std::strcmp(text, "off") == 0)
        return 0;
    if (text[0] == '\0' || std::strcmp(text, "subnet") == 0)
        return subnet_range(first, last);
    char *dash = std::strchr(text, '-');
    if (dash)
        *dash = '\0';
    if (!dash || !parse_address(text, first) || !parse_address(dash + 1, last))
        return OV_ERR_INVALID_ARGUMENT;
    return 0;
}

} // namespace

int http_server_start_search(const LAN_SEARCH_REQUEST *request)
{
    if (!request || !request->found || !request->finished)
        return LAN_SEARCH_ERR_NO_CALLBACK;
    if (g_search.state == SEARCHING || g_search.state == STOPPING)
        return LAN_SEARCH_ERR_BUSY;
    uint32_t first = 0, last = 0;
    int ret = search_range(request, &first, &last);
    if (ret != 0)
        return ret;
    ++g_search.generation;
    g_search.pending = 0; // connects of an earlier search no longer count
    g_search.host_count = 0;
    g_search.first = first;
    g_search.last = last;
    g_search.probed_any = false;
    g_search.port = request->port;
    g_search.last_port = request->last_port;
    g_search.found = request->found;
    g_search.finished = request->finished;
    g_search.state = SEARCHING;
    if (first > last) {
        // Nothing to search: it ends on a later turn, as an empty network would.
        if (g_search.idle_timer == 0)
            start_timer(idle_fired, 1, 0, 0, 0, &g_search.idle_timer);
        return 0;
    }
    http_server_start_local_poll(first, last, g_search.port);
    return 0;
}

// A search with no connect pending has nothing that would end a stopping
// state: it is idle at once.
int http_server_stop_search(void)
{
    if (g_search.state == FINISHED)
        g_search.state = IDLE;
    else if (g_search.state == SEARCHING)
        g_search.state = g_search.pending == 0 ? IDLE : STOPPING;
    return 0;
}

void http_server_start_search_server(TM_CALL *call)
{
    tm_finish_call(call,
                   http_server_start_search(reinterpret_cast<LAN_SEARCH_CALL *>(call)->request));
}

void http_server_stop_search_server(TM_CALL *call)
{
    tm_finish_call(call, http_server_stop_search());
}

// Every probe is closed, however far it got: its pending connect, send or
// receive is cancelled and the probe goes once that came back, so that the
// engine can stop with no socket operation of the search outstanding.
int http_server_close_search(void)
{
    http_server_stop_search();
    for (PROBE *p = g_probes; p;) {
        PROBE *next = p->next;
        if (!p->closing)
            close_probe(p);
        p = next;
    }
    return 0;
}

void http_server_close_search_server(TM_CALL *call)
{
    tm_finish_call(call, http_server_close_search());
}

uint32_t http_server_probes_alive(void)
{
    return g_probes_alive.load();
}

// The engine has stopped: a search it cut short is forgotten with its
// probes, so that a restarted engine can search again.
int force_close_http_server_module_res(void)
{
    while (g_probes)
        free_probe(g_probes);
    g_search = SEARCH{};
    return 0;
}
