/*
 * Checks the map functions against std::map, with keys and values held as plain words. Each map is
 * given its comparator at initialisation, and the tests use ascending, descending and text orders
 * to show that the order belongs to the map and not to the process. A random run compares return
 * codes and final contents with a model, a second test covers equal keys held in different
 * storage, and a third runs maps with opposite orders in parallel threads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ov_errors.h"
#include "ov_map.h"

// Compares instead of subtracting, because a difference of two 64-bit words does not fit the
// 32-bit result: 0x100000000 minus 0 would be cut to 0 and read as equal.
static int32_t compare_words(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Reversed order: a second map kind whose comparator must not leak into the first.
static int32_t compare_words_desc(uintptr_t a, uintptr_t b)
{
    return compare_words(b, a);
}

// Here a key word is the address of a string, so the text must outlive its use as a key. Two
// addresses with the same text count as one key.
static int32_t compare_strings(uintptr_t a, uintptr_t b)
{
    return std::strcmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
}

// Both allocators are set up before each test. There is no teardown, so the tests clear their own
// maps.
class MapTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(set_alloctor_init(), 0);
        ASSERT_EQ(map_alloctor_init(), 0);
    }
};

typedef std::vector<std::pair<uintptr_t, uintptr_t>> pairs;

// Collects the pairs in iteration order, so comparing the result with a model checks the sorting
// as well as the data.
static pairs contents(MAP *m)
{
    pairs out;
    for (MAP_ITERATOR it = map_begin(m); it != map_end(m); it = map_next(m, it))
        out.emplace_back(map_pair(it)->key, map_pair(it)->value);
    return out;
}

TEST_F(MapTest, RandomOperationsMatchStdMap)
{
    MAP asc, desc;
    map_init(&asc, compare_words);
    map_init(&desc, compare_words_desc);
    std::map<uintptr_t, uintptr_t> m_asc;
    std::map<uintptr_t, uintptr_t, std::greater<uintptr_t>> m_desc;
    std::mt19937 rng(4242);
    for (int step = 0; step < 100000; ++step) {
        // Only 500 keys for 100000 steps, so duplicates, hits and misses all come up often.
        PAIR p = {rng() % 500, rng()};
        bool use_desc = rng() & 1;
        MAP *m = use_desc ? &desc : &asc;
        // Generic lambdas, since the two models have different types. They capture m and p by
        // reference and so act on the map and pair of this step; a failed assertion leaves only
        // the lambda.
        auto insert = [&](auto &model) {
            int ret = map_insert_node(m, &p);
            ASSERT_EQ(ret, model.emplace(p.key, p.value).second ? 0 : OV_ERR_DUPLICATE);
        };
        auto erase = [&](auto &model) {
            ASSERT_EQ(map_erase_node(m, p.key), model.erase(p.key) ? 0 : OV_ERR_NOT_FOUND);
        };
        auto find = [&](auto &model) {
            // Starts at 1 because a miss also returns 0 as its status and is told apart only by
            // the 0 written here.
            uintptr_t v = 1;
            ASSERT_EQ(map_find_node(m, p.key, &v), 0);
            auto it = model.find(p.key);
            ASSERT_EQ(v, it == model.end() ? 0 : it->second);
            MAP_ITERATOR node;
            // A miss succeeds here too and yields an iterator that the erase below must refuse as
            // the end position.
            ASSERT_EQ(map_find_iterator(m, p.key, &node), 0);
            if (it != model.end()) {
                ASSERT_EQ(map_erase_iterator(m, node), 0);
                model.erase(it);
            } else {
                ASSERT_EQ(map_erase_iterator(m, node), OV_ERR_END_POSITION);
            }
        };
        switch (rng() % 4) {
        case 0:
        case 1:
            use_desc ? insert(m_desc) : insert(m_asc);
            break;
        case 2:
            use_desc ? erase(m_desc) : erase(m_asc);
            break;
        default:
            use_desc ? find(m_desc) : find(m_asc);
            break;
        }
    }
    EXPECT_EQ(contents(&asc), pairs(m_asc.begin(), m_asc.end()));
    EXPECT_EQ(contents(&desc), pairs(m_desc.begin(), m_desc.end()));
    map_clear(&asc);
    map_clear(&desc);
    EXPECT_EQ(map_size(&asc), 0u);
    EXPECT_EQ(map_begin(&asc), map_end(&asc));
}

TEST_F(MapTest, ExistingKeyKeepsTheStoredPair)
{
    MAP m;
    map_init(&m, compare_strings);
    std::string key1 = "alpha", key2 = "alpha"; // equal text, different storage
    PAIR first = {reinterpret_cast<uintptr_t>(key1.c_str()), 1};
    PAIR second = {reinterpret_cast<uintptr_t>(key2.c_str()), 2};
    // The map keeps the first pair, so key1 must stay alive until the clear; the later lookups use
    // literals with other addresses and still have to match by text.
    ASSERT_EQ(map_insert_node(&m, &first), 0);
    EXPECT_EQ(map_insert_node(&m, &second), OV_ERR_DUPLICATE); // new pair freed (ASan checks)
    EXPECT_EQ(map_size(&m), 1u);
    uintptr_t v = 0;
    EXPECT_EQ(map_find_node(&m, reinterpret_cast<uintptr_t>("alpha"), &v), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(map_find_node(&m, reinterpret_cast<uintptr_t>("beta"), &v), 0);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(map_erase_node(&m, reinterpret_cast<uintptr_t>("beta")), OV_ERR_NOT_FOUND);
    map_clear(&m);
}

// Maps with different comparators used from several threads at once: each
// comparison must run with its own map's comparator.
TEST_F(MapTest, ThreadsWithDifferentComparatorsDoNotMix)
{
    // Reports through a flag instead of asserting, and the main thread checks the flags after the
    // joins.
    auto worker = [](ov_comparator cmp, bool *ok) {
        MAP m;
        map_init(&m, cmp);
        for (uintptr_t k = 0; k < 2000; ++k) {
            PAIR p = {k, k * 3};
            if (map_insert_node(&m, &p) != 0)
                *ok = false;
        }
        for (uintptr_t k = 0; k < 2000; ++k) {
            uintptr_t v = 0;
            map_find_node(&m, k, &v);
            if (v != k * 3)
                *ok = false;
        }
        uintptr_t prev = map_pair(map_begin(&m))->key;
        for (MAP_ITERATOR it = map_next(&m, map_begin(&m)); it != map_end(&m);
             it = map_next(&m, it)) {
            // Neighbours must be strictly increasing under this map's own comparator. In the
            // descending map 1999 comes before 1998, and cmp(1999, 1998) gives -1.
            if (cmp(prev, map_pair(it)->key) >= 0)
                *ok = false;
            prev = map_pair(it)->key;
        }
        map_clear(&m);
    };
    bool ok[4] = {true, true, true, true};
    std::vector<std::thread> threads;
    // Even threads sort ascending and odd ones descending, so both orders run side by side. Each
    // thread writes only its own element of ok.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(worker, i % 2 ? compare_words_desc : compare_words, &ok[i]);
    for (auto &t : threads)
        t.join();
    for (bool b : ok)
        EXPECT_TRUE(b);
}
