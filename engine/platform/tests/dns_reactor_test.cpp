// Host lookups through the reactor and its cache. Only names the system
// answers from its own files are asked; failures are injected.
#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <map>
#include <semaphore.h>
#include <sstream>

#include "asyn_engine_helper.h"
#include "asyn_params.h"
#include "dns_cache.h"
#include "dns_reactor.h"
#include "ov_time.h"

namespace
{

// Tells an answer from the cache, which leaves it unchanged, from one that went through the
// resolver.
std::atomic<int> g_resolver_calls;
// The first reports that the resolver is inside a lookup, the second lets it return. The engine
// thread keeps serving timers meanwhile, so the test can time out or cancel a lookup that is under
// way.
sem_t g_resolver_entered, g_resolver_go;

// A non-zero return is a failed lookup.
int failing_resolver(const char *, uint32_t *, uint32_t, uint32_t *)
{
    g_resolver_calls.fetch_add(1);
    return 1;
}

// Answers 10.1.2.3 once the test lets it.
int gated_resolver(const char *, uint32_t *addrs, uint32_t, uint32_t *count)
{
    sem_post(&g_resolver_entered);
    while (sem_wait(&g_resolver_go) != 0) {
    }
    addrs[0] = inet_addr("10.1.2.3");
    *count = 1;
    return 0;
}

// A name that /etc/hosts maps to exactly one IPv4 address, with it.
bool name_from_hosts(std::string *name, uint32_t *addr)
{
    std::ifstream hosts("/etc/hosts");
    std::map<std::string, std::string> seen;
    std::map<std::string, int> times;
    std::string line;
    while (std::getline(hosts, line)) {
        // Cuts off a comment. Without a '#', find returns npos and the whole line stays.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string ip, n;
        // Passes over blank lines and IPv6 addresses, which contain a colon.
        if (!(words >> ip) || ip.find(':') != std::string::npos)
            continue;
        while (words >> n) {
            seen[n] = ip;
            ++times[n];
        }
    }
    for (auto &entry : seen) {
        if (times[entry.first] == 1 && entry.first != "localhost") {
            *name = entry.first;
            *addr = inet_addr(entry.second.c_str());
            return true;
        }
    }
    return false;
}

} // namespace

class DnsReactor : public EngineTest
{
  protected:
    void TearDown() override
    {
        // The engine stops before the resolver is replaced, so no lookup sees it change.
        EngineTest::TearDown();
        dns_set_resolver(nullptr);
    }

    // Returns what posting returned. The outcome of the lookup itself arrives later, through
    // wait_for with the same tag. The length passed on includes the terminating zero.
    int lookup(const std::string &name, uintptr_t tag, uint32_t timeout = 30000,
               uint32_t *id = nullptr)
    {
        DNS_PARAM p = {const_cast<char *>(name.c_str()), static_cast<uint32_t>(name.size() + 1),
                       addrs_, 4, 0};
        MSG_INFO i = {};
        i.operation_type = OP_DNS;
        i.user_data = tag;
        return post(i, &p, timeout, id);
    }

    // A member rather than a local of lookup, because the lookup finishes after that function has
    // returned.
    uint32_t addrs_[4] = {};
};

TEST_F(DnsReactor, ResolvesLocalhostAndNamesFromTheHostsFile)
{
    ASSERT_EQ(lookup("localhost", 1), 0);
    CALLBACK_RECORD r = wait_for(1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.first_addr, inet_addr("127.0.0.1"));

    std::string name;
    uint32_t addr = 0;
    if (!name_from_hosts(&name, &addr))
        GTEST_SKIP() << "no name of its own in /etc/hosts";
    ASSERT_EQ(lookup(name, 2), 0);
    r = wait_for(2);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.first_addr, addr) << name;
}

// The failure is stored at clock 0. At 4999 the cache still answers and the resolver count stays
// 1; at 5001 the entry has expired and the resolver is asked a second time.
TEST_F(DnsReactor, FailureIsCachedForFiveSeconds)
{
    g_resolver_calls = 0;
    dns_set_resolver(failing_resolver);
    ASSERT_EQ(lookup("nowhere.test", 1), 0);
    EXPECT_EQ(wait_for(1).result, DNS_ERR_LOOKUP_FAILED);
    advance_to(4999);
    ASSERT_EQ(lookup("nowhere.test", 2), 0);
    CALLBACK_RECORD r = wait_for(2);
    EXPECT_EQ(r.result, 0); // a cached failure: no address
    EXPECT_EQ(r.done, 0u);
    EXPECT_EQ(g_resolver_calls.load(), 1);
    advance_to(5001);
    ASSERT_EQ(lookup("nowhere.test", 3), 0);
    EXPECT_EQ(wait_for(3).result, DNS_ERR_LOOKUP_FAILED);
    EXPECT_EQ(g_resolver_calls.load(), 2);
}

TEST_F(DnsReactor, NamesThatDoNotFitAreRefusedWhenPosted)
{
    dns_set_resolver(failing_resolver);
    // With its terminating zero this name takes 129 bytes and is refused; the next one takes 128
    // and just fits.
    EXPECT_EQ(lookup(std::string(128, 'a'), 1), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(lookup(std::string(127, 'a'), 2), 0);
    EXPECT_EQ(wait_for(2).result, DNS_ERR_LOOKUP_FAILED);
}

// A lookup that times out while the resolver runs comes back later: with -1,
// or with -2 when it was cancelled meanwhile.
TEST_F(DnsReactor, LookupTimedOutInTransitReportsALaterCancel)
{
    sem_init(&g_resolver_entered, 0, 0);
    sem_init(&g_resolver_go, 0, 0);
    dns_set_resolver(gated_resolver);
    for (uintptr_t tag : {1, 2}) {
        uint32_t id = 0;
        uint32_t now = fake_clock_now();
        // Each round uses a new name, so that an answer cached by an earlier round cannot keep the
        // resolver from being entered.
        ASSERT_EQ(lookup("slow" + std::to_string(tag) + ".test", tag, 100, &id), 0);
        // The clock may move only once the resolver has been entered; otherwise the lookup could
        // time out while it still waits its turn.
        while (sem_wait(&g_resolver_entered) != 0) {
        }
        advance_to(now + 200); // timed out while being performed
        // The message has passed its timeout but is not back yet, so its id can still be
        // cancelled.
        if (tag == 2)
            on_engine([id] { EXPECT_EQ(cancel_message_by_msgid(id), 0); });
        sem_post(&g_resolver_go);
        EXPECT_EQ(wait_for(tag).result, tag == 1 ? MSG_RESULT_TIMEOUT : MSG_RESULT_CANCELLED);
    }
    // A cancel of a lookup that is being performed: -2 once it is back.
    uint32_t id = 0;
    // The clock stays put from here on, so the 30 s timeout cannot interfere and the cancel
    // decides the result.
    ASSERT_EQ(lookup("slow3.test", 3, 30000, &id), 0);
    while (sem_wait(&g_resolver_entered) != 0) {
    }
    on_engine([id] { EXPECT_EQ(cancel_message_by_msgid(id), 0); });
    sem_post(&g_resolver_go);
    EXPECT_EQ(wait_for(3).result, MSG_RESULT_CANCELLED);
    sem_destroy(&g_resolver_entered);
    sem_destroy(&g_resolver_go);
}

// Calls the cache directly, without an engine thread, so its clock is a plain static variable. It
// is static because the clock source is a function pointer.
class DnsCache : public ::testing::Test
{
  protected:
    static uint64_t clock_source() { return now_us; }
    void SetUp() override
    {
        now_us = 0;
        ov_set_clock_source(clock_source);
        dns_cache_init(&cache_);
    }
    void TearDown() override { ov_set_clock_source(nullptr); }

    void add(const std::string &name, uint32_t lifetime)
    {
        DNS_CACHE_ENTRY e = {};
        std::snprintf(e.name, sizeof(e.name), "%s", name.c_str());
        e.name_len = static_cast<uint32_t>(name.size() + 1);
        e.count = 1;
        // The name's length serves as a filler address; these tests look only at whether a name is
        // found.
        e.addrs[0] = static_cast<uint32_t>(name.size());
        e.lifetimes[0] = lifetime;
        uint32_t now = 0;
        ov_time_ms(&now);
        e.stored_at = now;
        ASSERT_EQ(dns_cache_append(&cache_, &e), 0);
    }
    // A hit also counts as a use, so asking for a name changes which one is evicted next.
    bool has(const std::string &name)
    {
        DNS_CACHE_ENTRY e;
        return dns_cache_query(&cache_, name.c_str(), &e) == 0;
    }

    static inline uint64_t now_us;
    DNS_CACHE cache_;
};

TEST_F(DnsCache, ThirtiethNameEvictsTheExpiredEarliestElseTheLeastRecentlyUsed)
{
    // Fills the cache with 29 names, of which host5 alone lives just 1000 ms.
    for (int i = 0; i < 29; ++i)
        add("host" + std::to_string(i), i == 5 ? 1000u : static_cast<uint32_t>(DNS_LIFETIME_MS));
    ASSERT_TRUE(has("host0")); // host1 is now the least recently used
    // Nothing has expired at clock 0, so the least recently used name has to go.
    add("host29", DNS_LIFETIME_MS);
    EXPECT_FALSE(has("host1"));
    EXPECT_TRUE(has("host5"));
    // The clock now reads 2000 ms. The query above made host5 recently used, but its 1000 ms are
    // over, so it goes before host2, the least recently used.
    now_us = 2000 * 1000; // host5 expired, and it expires first
    add("host30", DNS_LIFETIME_MS);
    EXPECT_FALSE(has("host5"));
    EXPECT_TRUE(has("host2"));
    EXPECT_TRUE(has("host30"));
    EXPECT_FALSE(has("host")); // exact names only
    EXPECT_FALSE(has("host300"));
}
