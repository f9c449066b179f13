/*
 * Tracks the connection state, finds the local IPv4 address and netmask, chooses a WAP gateway and
 * recognises the operator's prompt page. The status goes from none to connecting in
 * ov_init_network and to connected in ov_check_net_connection_result, which calls the callback.
 * The simple values are atomics that can be read without a lock, while the gateway data is guarded
 * by g_proxy_lock. The first ov_get_proxy call may start a probe thread, which stores its answer
 * under that lock. ov_uninit_network and ov_set_wap_gateways both wait for that thread before they
 * return.
 */
#include "ov_net.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "ov_device.h"
#include "ov_thread.h"

// Network state.
static std::atomic<int32_t> g_status{OV_NET_STATUS_NONE};
static std::atomic<uint32_t> g_type{0};
static std::atomic<int32_t> g_ap_id{0};
static std::atomic<ov_network_callback> g_callback{nullptr};
static std::atomic<bool> g_net_ok{false};

// Cached address in network byte order; 0 means not looked up yet or not found.
static std::atomic<uint32_t> g_local_ip{0};

static void finish_proxy_probe(void);

int ov_init_network(int32_t ap_id, ov_network_callback callback)
{
    g_ap_id.store(ap_id);
    int32_t none = OV_NET_STATUS_NONE;
    // Only the call that leaves the none state sets the callback and clears the type; a repeated
    // call replaces just the access-point id.
    if (g_status.compare_exchange_strong(none, OV_NET_STATUS_CONNECTING)) {
        g_type.store(0);
        g_callback.store(callback);
    }
    return 0;
}

void ov_check_net_connection_result(void)
{
    int32_t connecting = OV_NET_STATUS_CONNECTING;
    // The exchange lets one caller through per connection attempt, so the callback is not repeated
    // when several threads check at once.
    if (!g_status.compare_exchange_strong(connecting, OV_NET_STATUS_CONNECTED))
        return;
    // Set before the callback, so that code called from it already finds the network up.
    g_net_ok.store(true);
    if (ov_network_callback callback = g_callback.load())
        callback(g_ap_id.load(), 0, g_type.load());
}

int32_t ov_get_network_status(void)
{
    if (g_net_ok.load()) {
        g_status.store(OV_NET_STATUS_CONNECTED);
        return OV_NET_STATUS_CONNECTED;
    }
    return g_status.load();
}

int32_t ov_is_net_ok(void)
{
    return ov_get_network_status() == OV_NET_STATUS_CONNECTED && g_net_ok.load();
}

// The cached local address and the gateway choice are kept; ov_set_local_ip and
// ov_set_wap_gateways reset those.
void ov_uninit_network(void)
{
    g_status.store(OV_NET_STATUS_NONE);
    g_type.store(0);
    g_net_ok.store(false);
    finish_proxy_probe();
}

uint32_t ov_get_net_type(void)
{
    return g_type.load();
}

void ov_set_net_type(uint32_t bits)
{
    g_type.store(bits);
}

bool ov_is_in_nat(uint32_t addr)
{
    uint32_t host = ntohl(addr);
    return (host >> 24) == 10 || (host >> 20) == 0xAC1 || (host >> 16) == 0xC0A8;
}

// An empty configured name stands for any interface.
static bool name_matches(const char *wanted, const char *name)
{
    return !wanted[0] || std::strcmp(wanted, name) == 0;
}

uint32_t ov_walk_interfaces(const struct ifaddrs *list, uint32_t net_type, bool netmask)
{
    OV_HOST_CONFIG config;
    ov_get_host_config(&config);
    const char *wifi = config.wifi_interface;
    const char *cellular = config.cellular_interface;
    uint32_t found = 0;
    for (const struct ifaddrs *it = list; it; it = it->ifa_next) {
        const struct sockaddr *sa = netmask ? it->ifa_netmask : it->ifa_addr;
        // The family is judged by the address even when the netmask is wanted, and an entry
        // without the requested field is skipped.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !sa ||
            (it->ifa_flags & IFF_LOOPBACK))
            continue;
        // Stored before the name tests, so if no interface matches, the last usable one is the
        // answer.
        found = reinterpret_cast<const struct sockaddr_in *>(sa)->sin_addr.s_addr;
        const char *name = it->ifa_name ? it->ifa_name : "";
        if (net_type == OV_NET_TYPE_WIFI && name_matches(wifi, name))
            break;
        if (!netmask && net_type == OV_NET_TYPE_CELLULAR && name_matches(cellular, name))
            break;
    }
    return found;
}

static uint32_t walk_system_interfaces(uint32_t net_type, bool netmask)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    uint32_t found = ov_walk_interfaces(list, net_type, netmask);
    freeifaddrs(list);
    return found;
}

uint32_t ov_get_local_ip(void)
{
    uint32_t addr = g_local_ip.load();
    if (addr != 0)
        return addr;
    // A failed walk is not cached, so the next call tries again. A new network type alone does not
    // refresh an address already cached.
    addr = walk_system_interfaces(g_type.load(), false);
    if (addr != 0)
        g_local_ip.store(addr);
    return addr;
}

void ov_set_local_ip(uint32_t addr)
{
    g_local_ip.store(addr);
}

uint32_t ov_get_local_netmask(void)
{
    if (g_type.load() != OV_NET_TYPE_WIFI)
        return 0;
    return walk_system_interfaces(OV_NET_TYPE_WIFI, true);
}

// The WAP gateway, chosen once: probing the first gateway takes a blocking
// connect, so it runs on a thread of its own and the first gateway stands in
// until the answer comes.
enum : uint32_t { MAX_GATEWAYS = 2, PROBE_TIMEOUT_S = 10 };

static std::mutex g_proxy_lock;
static OV_GATEWAY g_gateways[MAX_GATEWAYS];
static uint32_t g_gateway_count;
// Set once a choice was attempted, so later calls do not start another probe.
static bool g_proxy_chosen;
static OV_GATEWAY g_proxy;
// True from the thread's start until someone collects it, even if the probe itself has already
// returned.
static bool g_probe_running;
static TASK_HANDLE g_probe_thread;

int ov_set_wap_gateways(const OV_GATEWAY *gateways, uint32_t count)
{
    if (count > MAX_GATEWAYS || (count != 0 && !gateways))
        return OV_ERR_INVALID_ARGUMENT;
    // Must precede taking the lock: the probe needs the same lock to store its answer, so waiting
    // with it held would deadlock. It also keeps a late answer from overwriting the reset below.
    finish_proxy_probe();
    std::lock_guard<std::mutex> hold(g_proxy_lock);
    for (uint32_t i = 0; i < count; ++i)
        g_gateways[i] = gateways[i];
    g_gateway_count = count;
    g_proxy_chosen = false;
    g_proxy = OV_GATEWAY{};
    return 0;
}

static bool gateway_answers(const OV_GATEWAY &gateway)
{
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    // A blocking connect, bounded so that stopping the network never waits long.
    struct timeval limit = {PROBE_TIMEOUT_S, 0};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    // The port is kept in host order and needs converting; the address is already in network
    // order.
    to.sin_port = htons(gateway.port);
    to.sin_addr.s_addr = gateway.addr;
    int ret;
    do {
        ret = connect(sock, reinterpret_cast<struct sockaddr *>(&to), sizeof to);
    } while (ret != 0 && errno == EINTR);
    // No data is sent: a completed connection counts as an answer, while a refusal or timeout does
    // not.
    close(sock);
    return ret == 0;
}

static void *probe_gateway(void *)
{
    ov_ignore_signal();
    OV_GATEWAY first, second;
    {
        // The gateways are copied so that the lock is free during the connect, and ov_get_proxy
        // callers do not wait for it.
        std::lock_guard<std::mutex> hold(g_proxy_lock);
        first = g_gateways[0];
        second = g_gateways[1];
    }
    bool ok = gateway_answers(first);
    std::lock_guard<std::mutex> hold(g_proxy_lock);
    // The second gateway is taken without being probed itself.
    g_proxy = ok ? first : second;
    return nullptr;
}

static void finish_proxy_probe(void)
{
    TASK_HANDLE thread;
    {
        std::lock_guard<std::mutex> hold(g_proxy_lock);
        if (!g_probe_running)
            return;
        // Clearing the flag together with reading the handle ensures that only one caller waits
        // for the thread, and the wait happens after the lock is released.
        g_probe_running = false;
        thread = g_probe_thread;
    }
    ov_finish_task(thread);
}

// Chooses the gateway on the first call; runs under g_proxy_lock.
static void choose_proxy(void)
{
    g_proxy_chosen = true;
    g_proxy = g_gateways[0];
    // With a single gateway there is no alternative, so a probe would decide nothing.
    if (g_gateway_count < MAX_GATEWAYS)
        return;
    if (g_type.load() == OV_NET_TYPE_WAP_NO_PROBE) {
        g_proxy = g_gateways[1];
        return;
    }
    // If the thread cannot start, the flag stays false and the first gateway remains in use. A
    // started probe blocks on g_proxy_lock until the caller releases it.
    g_probe_running = ov_create_task(probe_gateway, 0, nullptr, &g_probe_thread) == 0;
}

int ov_get_proxy(uint32_t *addr, uint16_t *port)
{
    std::lock_guard<std::mutex> hold(g_proxy_lock);
    if (g_gateway_count != 0 && !g_proxy_chosen)
        choose_proxy();
    if (addr)
        *addr = g_proxy.addr;
    if (port)
        *port = g_proxy.port;
    return 0;
}

bool is_cmwap_prompt_page(const char *reply, uint32_t len)
{
    if (!reply)
        return false;
    // Stops at len or at the first zero byte, so the reply need not be terminated.
    std::string text(reply, strnlen(reply, len));
    if (text.find("HTTP/1.1 200 ") == std::string::npos)
        return false;
    size_t header = text.find("Content-Type:");
    if (header == std::string::npos)
        return false;
    size_t start = header + strlen("Content-Type:");
    size_t end = text.find("\r\n", start);
    // Without a line end, find gives npos and the minimum cuts the value at the end of the text.
    std::string value = text.substr(start, std::min(end, text.size()) - start);
    // The whole marker must lie in the value's first 63 characters; " text/vnd.wap.wml" passes, "
    // text/html" does not.
    return value.substr(0, 63).find("vnd.wap.") != std::string::npos;
}
