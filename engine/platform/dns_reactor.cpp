/*
 * Answers host-name messages on one lookup thread so that a blocking resolver call does not hold
 * up the caller. A registered message waits in the register queue until the thread pops it;
 * look_up then fills in its addresses from the cache or through resolve, and the result goes to
 * the complete queue. init_dns_reactor gives out that queue's read handle, and
 * get_complete_dns_msg collects the finished messages. The cache has no lock, so nothing else may
 * touch it while the thread runs.
 */
#include "dns_reactor.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <netdb.h>

#include "asyn_params.h"
#include "device_reactor.h"
#include "dns_cache.h"
#include "ov_time.h"
#include "reactor_ops.h"

namespace
{

enum : uint32_t { DNS_STACK_SIZE = 262144 };

struct DNS_REACTOR {
    DEVICE_REACTOR dev;
    WAITABLE_CONTAINER *container;
    DNS_CACHE cache; // the lookup thread's only
    THREAD_STATE_WORD word;
    TASK_HANDLE thread;
};

DNS_REACTOR g_dns;
std::atomic<dns_resolver_fn> g_resolver;

int system_resolver(const char *name, uint32_t *addrs, uint32_t capacity, uint32_t *count)
{
    struct addrinfo hints = {};
    // IPv4 only, which makes the cast to sockaddr_in below valid; naming one socket type keeps an
    // address from being listed once per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list)
        return DNS_ERR_LOOKUP_FAILED;
    *count = 0;
    for (struct addrinfo *ai = list; ai && *count < capacity; ai = ai->ai_next)
        addrs[(*count)++] = reinterpret_cast<struct sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(list);
    return 0;
}

// A miss: asks the resolver and caches the answer, good or bad.
int resolve(const DNS_PARAM *p, DNS_CACHE_ENTRY *entry)
{
    // Clears whatever a missed query left; the name also keeps its terminator, as at most 127 of
    // its 128 bytes are copied.
    std::memset(entry, 0, sizeof(*entry));
    std::strncpy(entry->name, p->host_name, DNS_NAME_ROOM - 1);
    entry->name_len = p->name_len;
    ov_time_ms(&entry->stored_at);
    // Loaded once, so the test and the call see the same pointer even if dns_set_resolver runs in
    // between.
    dns_resolver_fn resolver = g_resolver.load();
    // One address per name: the first the resolver gives.
    int ret = (resolver ? resolver : system_resolver)(entry->name, entry->addrs, 1, &entry->count);
    if (ret != 0) {
        // The resolver may have set a count before it failed; zero keeps stray addresses from
        // being served during the 5 seconds the failure is cached.
        entry->count = 0;
        entry->result = DNS_ERR_LOOKUP_FAILED;
        entry->lifetimes[0] = DNS_FAILURE_LIFETIME_MS;
    } else {
        for (uint32_t i = 0; i < entry->count; ++i)
            entry->lifetimes[i] = DNS_LIFETIME_MS;
    }
    dns_cache_append(&g_dns.cache, entry);
    return entry->result;
}

int look_up(MSG *msg)
{
    uint8_t state = msg->state.load();
    if (state != MSG_REGISTERED && state != MSG_PERFORMING)
        return MSG_RESULT_TIMEOUT; // withdrawn meanwhile: not looked up
    DNS_PARAM *p = static_cast<DNS_PARAM *>(msg->info.params);
    DNS_CACHE_ENTRY entry;
    int result = 0;
    if (dns_cache_query(&g_dns.cache, p->host_name, &entry) != 0)
        result = resolve(p, &entry);
    // A cached failure answers 0 with no address until it expires.
    p->count = entry.count < p->capacity ? entry.count : p->capacity;
    // The count was cut to the caller's capacity just above, so the copy cannot run past p->addrs.
    std::memcpy(p->addrs, entry.addrs, p->count * sizeof(uint32_t));
    return result;
}

void *dns_thread(void *)
{
    ov_ignore_signal();
    begin_thread(&g_dns.word); // a stop asked first leaves the loop out
    int ret = 0;
    while (ret == 0 && g_dns.word.load() == THREAD_RUNNING) {
        int32_t fd = 0, count = 0;
        // The pop that empties the register queue takes the wake byte.
        ret = wait_for_notice(g_dns.container, 1, &fd, &count, -1);
        // Drains the queue before waiting again. A null message with ret 0 goes back to the wait,
        // while an error ends both loops and reaches reactor_thread_end.
        for (;;) {
            MSG *msg = nullptr;
            if (ret == 0)
                ret = pop_register_event_with_lock(&g_dns.dev, &msg);
            if (ret != 0 || !msg)
                break;
            ret = notice_complete_event(&g_dns.dev, look_up(msg), msg);
        }
    }
    reactor_thread_end(&g_dns.word, ret);
    return nullptr;
}

} // namespace

void dns_set_resolver(dns_resolver_fn resolver)
{
    g_resolver.store(resolver);
}

int init_dns_reactor(int32_t *complete_fd)
{
    int ret = device_reactor_init(&g_dns.dev);
    if (ret != 0)
        return ret;
    // The cache must be ready before the thread starts, since the first message may query it at
    // once.
    dns_cache_init(&g_dns.cache);
    ret = create_waitable_container(&g_dns.container);
    if (ret == 0) {
        ret = add_notice_handle(g_dns.container, g_dns.dev.register_queue.read_fd);
        if (ret == 0)
            ret = start_reactor_threads(&g_dns.dev, dns_thread, DNS_STACK_SIZE, 1, &g_dns.word,
                                        &g_dns.thread, nullptr);
        if (ret != 0)
            destory_waitable_container(g_dns.container);
    }
    if (ret != 0) {
        device_reactor_uninit(&g_dns.dev);
        return ret;
    }
    *complete_fd = g_dns.dev.complete_queue.read_fd;
    return 0;
}

int uninit_dns_reactor(void)
{
    // The thread goes first: it waits on the container and uses the cache and queues released
    // below.
    stop_reactor_threads(&g_dns.dev, 1, &g_dns.word, &g_dns.thread);
    destory_waitable_container(g_dns.container);
    dns_cache_uninit(&g_dns.cache);
    return device_reactor_uninit(&g_dns.dev);
}

int register_dns_event(MSG *msg)
{
    // Passes the address of msg->node; unregister_dns later hands the value kept there back to the
    // reactor.
    return register_event(&g_dns.dev, msg, reinterpret_cast<uintptr_t **>(&msg->node));
}

int unregister_dns(MSG *msg, MSG_STATE code)
{
    return unregister_event_immediately(&g_dns.dev, msg, code, static_cast<uintptr_t *>(msg->node));
}

int get_complete_dns_msg(MSG **msg)
{
    return pop_complete_event(&g_dns.dev, msg);
}
