/*
 * Checks host lookup in two tables: per-name address lists that are added to, replaced and picked
 * from, and a preset cache that learns addresses for configured names and forgets them after an
 * hour. The table calls run inside on_engine, while the test moves the clock between them with
 * advance_to. Preset names are written to the settings while the proxy module is down, and the
 * next init takes them up.
 */
#include <set>

#include "host_routes.h"
#include "ov_checksum.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "proxy_fixture_helper.h"

using HostRoutes = ProxyTest;

TEST_F(HostRoutes, TwoNamesWithOneHashKeepTheirOwnAddresses)
{
    // (h << 4) + byte: raising one character by 1 and lowering the next by 16
    // keeps the hash.
    const char *a = "hab.test";
    // From "ab" to "bR" the codes go from 97, 98 to 98, 82, and 97 * 16 + 98 = 98 * 16 + 82 =
    // 1650. The lookup of b after a was added must still fail, which shows that names are compared
    // and not just hashes.
    const char *b = "hbR.test";
    uint32_t ha = 0, hb = 0;
    ov_get_url_hash_value(a, 8, &ha);
    ov_get_url_hash_value(b, 8, &hb);
    ASSERT_EQ(ha, hb);
    on_engine([&] {
        uint32_t addr = 0;
        EXPECT_EQ(dns_get_domain_ip(a, &addr), -1);
        EXPECT_EQ(dns_add_domain_ip(a, "10.0.0.1", 0), 0);
        EXPECT_EQ(dns_get_domain_ip(b, &addr), -1);
        EXPECT_EQ(dns_add_domain_ip(b, "10.0.0.2", 0), 0);
        EXPECT_EQ(dns_get_domain_ip(a, &addr), 0);
        EXPECT_EQ(addr, ov_inet_addr("10.0.0.1"));
        EXPECT_EQ(dns_get_domain_ip(b, &addr), 0);
        EXPECT_EQ(addr, ov_inet_addr("10.0.0.2"));
        EXPECT_EQ(dns_add_domain_ip(b, "10.0.0.3", 1), 0); // replaces b's first only
        EXPECT_EQ(dns_get_domain_ip(b, &addr), 0);
        EXPECT_EQ(addr, ov_inet_addr("10.0.0.3"));
        EXPECT_EQ(dns_get_domain_ip(a, &addr), 0);
        EXPECT_EQ(addr, ov_inet_addr("10.0.0.1"));
    });
}

TEST_F(HostRoutes, AppendedAddressesArePickedWithoutTouchingTheProcessGenerator)
{
    on_engine([] {
        EXPECT_EQ(dns_add_domain_ip(nullptr, "10.0.0.1", 0), -1);
        EXPECT_EQ(dns_add_domain_ip("many.test", "not an address", 0), -1);
        // Adding more than the list keeps is no error: all 40 calls return 0.
        for (int i = 1; i <= 40; ++i) {
            std::string ip = "10.0.1." + std::to_string(i);
            EXPECT_EQ(dns_add_domain_ip("many.test", ip.c_str(), 0), 0);
        }
        // Notes the first number after seeding and seeds again. If the lookups below drew from
        // ov_rand, the next number would no longer be this one.
        ov_srand(77);
        int first = ov_rand();
        ov_srand(77);
        std::set<uint32_t> seen;
        // With an even pick, the chance that one of 32 addresses stays unseen in 400 draws is
        // about 1 in 10000.
        for (int i = 0; i < 400; ++i) {
            uint32_t addr = 0;
            ASSERT_EQ(dns_get_domain_ip("many.test", &addr), 0);
            seen.insert(addr);
        }
        EXPECT_EQ(ov_rand(), first);
        EXPECT_EQ(seen.size(), 32u); // the first 32 addresses only
        EXPECT_EQ(seen.count(ov_inet_addr("10.0.1.33")), 0u);
    });
}

TEST_F(HostRoutes, PresetEntriesAreConfiguredAndLastOneHour)
{
    on_engine([] {
        PRESET_HOST *cache = dns_preset_cache();
        uint32_t addr = 0;
        for (uint32_t i = 0; i < PRESET_HOST_COUNT; ++i)
            EXPECT_STREQ(cache[i].name, ""); // nothing built in
        // Unused entries have an empty name, so an empty query must not match one of them.
        EXPECT_EQ(dns_common_cache_query(cache, "", &addr), -1);
    });
    // Reconfigure: two entries name one host.
    on_engine([] { uninit_socket_proxy_module(); });
    settings_set_str_item("socket_proxy.preset_host_3", "hub.test");
    settings_set_str_item("socket_proxy.preset_host_9", "hub.test");
    on_engine([] { ASSERT_EQ(init_socket_proxy_module(), 0); });
    advance_to(5000);
    on_engine([] {
        PRESET_HOST *cache = dns_preset_cache();
        uint32_t addr = 0;
        EXPECT_EQ(dns_common_cache_query(cache, "hub.test", &addr), -1); // not learnt yet
        dns_common_cache_append(cache, "hub.test", ov_inet_addr("10.1.1.1"));
        dns_common_cache_append(cache, "other.test", ov_inet_addr("10.1.1.2"));
        // Setting 9 is entry 8. The query could be answered from the earlier entry, so this looks
        // at the later one directly: learning must reach both entries of the name.
        EXPECT_EQ(cache[8].addr, ov_inet_addr("10.1.1.1"));
        EXPECT_EQ(dns_common_cache_query(cache, "hub.test", &addr), 0);
        EXPECT_EQ(addr, ov_inet_addr("10.1.1.1"));
        EXPECT_EQ(dns_common_cache_query(cache, "other.test", &addr), -1);
    });
    // The hour counts from the moment of learning, 5000 ms. At 3599 s the address is still served,
    // and at exactly 3600 s it is gone.
    advance_to(5000 + 3599 * 1000);
    on_engine([] {
        uint32_t addr = 0;
        EXPECT_EQ(dns_common_cache_query(dns_preset_cache(), "hub.test", &addr), 0);
    });
    advance_to(5000 + 3600 * 1000);
    on_engine([] {
        uint32_t addr = 0;
        EXPECT_EQ(dns_common_cache_query(dns_preset_cache(), "hub.test", &addr), -1);
    });
}
