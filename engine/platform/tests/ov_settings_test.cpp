/*
 * Checks the settings store, which keeps text under string keys and records the caller's default
 * when a key is absent. A read is therefore also a possible write, and many tests read twice to
 * see what was stored. Integers and booleans go through the same text, so a value written one way
 * can be read another. The fixture gives every test a new store, and the last test follows
 * settings into the range module.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ov_errors.h"
#include "ov_host_ops.h"
#include "ov_list.h"
#include "ov_range.h"
#include "ov_settings.h"

namespace
{

class Settings : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(list_alloctor_init(), 0);
        ASSERT_EQ(settings_initialize(), 0);
        ASSERT_EQ(settings_initialize(), 0); // a second start changes nothing
    }
    void TearDown() override
    {
        settings_uninitialize();
        // Undoes any replaced host function, so a test that stops early cannot pass its failing
        // allocator on to the next one.
        ov_host_reset();
    }
    std::string get(const char *key, const char *deflt)
    {
        // The buffer carries the default in and the value out. Calling this for an absent key adds
        // the key, which matters to whatever reads it next.
        char buf[SETTINGS_TEXT_SIZE];
        std::snprintf(buf, sizeof buf, "%s", deflt);
        EXPECT_EQ(settings_get_str_item(key, buf), 0);
        return buf;
    }
};

// Takes the place of the host's memory function; the tests expect this same error code to come
// back from the settings calls.
int fail_allocation(uint32_t, void **mem)
{
    *mem = nullptr;
    return OV_ERR_NO_MEMORY;
}

} // namespace

// Each row runs on a fresh store: an optional set, then a read with a default.
TEST_F(Settings, DefaultAndTrimRules)
{
    const std::string long_text(300, 'v');
    // For "new item is trimmed" the first read leaves the caller's text as it was, spaces and line
    // end included, while the store keeps "7". That is why read and read_back differ there.
    struct {
        const char *name;
        const char *set_key; // null: no set
        std::string set_value;
        const char *get_key;
        std::string deflt;
        std::string read;      // what the read gives
        std::string read_back; // a second read with another default
    } rows[] = {
        {"absent key records the default", nullptr, "", "a.b", "7", "7", "7"},
        {"new item is trimmed", nullptr, "", "a.b", "  7\t\r\n", "  7\t\r\n", "7"},
        {"key is trimmed", nullptr, "", " a.b\n", "x", "x", "x"},
        {"set of a new key trims", "a.b", "  spaced  ", "a.b", "d", "spaced", "spaced"},
        {"set keeps a present value", "a.b", "1", "a.b", "9", "1", "1"},
        {"long value is cut", "a.b", long_text, "a.b", "d", long_text.substr(0, 255),
         long_text.substr(0, 255)},
        {"long default is cut", nullptr, "", "a.b", long_text.substr(0, 255),
         long_text.substr(0, 255), long_text.substr(0, 255)},
        {"keys are case-sensitive", "A.B", "upper", "a.b", "lower", "lower", "lower"},
        {"empty default", nullptr, "", "a.b", "", "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share the key "a.b", so without a new store an item from one row would answer
        // the reads of the next.
        settings_uninitialize();
        ASSERT_EQ(settings_initialize(), 0);
        if (row.set_key) {
            ASSERT_EQ(settings_set_str_item(row.set_key, row.set_value.c_str()), 0);
        }
        EXPECT_EQ(get(row.get_key, row.deflt.c_str()), row.read);
        // The first read has made the item by now, so "other" must be neither returned nor
        // recorded.
        EXPECT_EQ(get(row.get_key, "other"), row.read_back);
    }
}

TEST_F(Settings, SetReplacesWithoutTrimming)
{
    ASSERT_EQ(settings_set_str_item("k", "old"), 0);
    // The key exists now, so this is a replacement and keeps its spaces; trimming belongs to
    // adding a key. The cut to 255 characters applies to both.
    ASSERT_EQ(settings_set_str_item("k", "  new  "), 0);
    EXPECT_EQ(get("k", "x"), "  new  ");
    ASSERT_EQ(settings_set_str_item("k", std::string(300, 'z').c_str()), 0);
    EXPECT_EQ(get("k", "x"), std::string(255, 'z'));
}

TEST_F(Settings, Numbers)
{
    int32_t v = 7;
    ASSERT_EQ(settings_get_int_item("n.seven", &v), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(get("n.seven", "x"), "7");
    // The stored 7 must overwrite this 9, which shows that a default counts only while the key is
    // absent.
    v = 9;
    ASSERT_EQ(settings_get_int_item("n.seven", &v), 0);
    EXPECT_EQ(v, 7);
    v = -12;
    ASSERT_EQ(settings_get_int_item("n.neg", &v), 0);
    EXPECT_EQ(get("n.neg", "x"), "-12");

    struct {
        const char *stored;
        int32_t as_int;
        int32_t as_bool;
    } rows[] = {{"5", 5, 1}, {"0", 0, 0}, {"abc", 0, 0}, {" 12 ", 12, 1}, {"-1", -1, 1}};
    for (const auto &row : rows) {
        ASSERT_EQ(settings_set_str_item("n.value", row.stored), 0);
        // The starting values show that text without a number is read as 0 and does not fall back
        // to the default: "abc" must turn 99 into 0 and 1 into 0. From the second row on the key
        // exists, so " 12 " is stored with its spaces and the conversion has to skip them.
        int32_t i = 99, b = 1;
        ASSERT_EQ(settings_get_int_item("n.value", &i), 0);
        ASSERT_EQ(settings_get_bool_item("n.value", &b), 0);
        EXPECT_EQ(i, row.as_int) << row.stored;
        EXPECT_EQ(b, row.as_bool) << row.stored;
    }
    int32_t b = 42;
    ASSERT_EQ(settings_get_bool_item("n.flag", &b), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(get("n.flag", "x"), "1"); // the default was reduced to 0 or 1
    ASSERT_EQ(settings_set_bool_item("n.flag", 0), 0);
    EXPECT_EQ(get("n.flag", "x"), "0");
    ASSERT_EQ(settings_set_int_item("n.flag", 31), 0);
    EXPECT_EQ(get("n.flag", "x"), "31");
}

TEST_F(Settings, Failures)
{
    char buf[SETTINGS_TEXT_SIZE] = "d";
    int32_t v = 0;
    EXPECT_EQ(settings_get_str_item(nullptr, buf), SETTINGS_ERR_NULL_KEY);
    EXPECT_EQ(settings_get_str_item("k", nullptr), SETTINGS_ERR_NULL_VALUE);
    EXPECT_EQ(settings_get_int_item(nullptr, &v), SETTINGS_ERR_NULL_KEY);
    EXPECT_EQ(settings_get_bool_item("k", nullptr), SETTINGS_ERR_NULL_VALUE);
    EXPECT_EQ(settings_set_str_item(nullptr, "v"), SETTINGS_ERR_NULL_KEY);
    EXPECT_EQ(settings_set_str_item("k", nullptr), SETTINGS_ERR_NULL_VALUE);

    // A pool failure during an add leaves the store unchanged and the
    // caller's default in place.
    set_customed_interface(OV_HOST_TAKE_MEMORY, reinterpret_cast<ov_host_fn>(fail_allocation));
    v = 5;
    EXPECT_EQ(settings_get_int_item("k", &v), OV_ERR_NO_MEMORY);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(settings_set_str_item("k", "1"), OV_ERR_NO_MEMORY);
    ov_host_reset();
    // Getting "fresh" proves that neither failed add left an item; otherwise this would read "5"
    // or "1".
    EXPECT_EQ(get("k", "fresh"), "fresh");

    // TearDown stops the store again after this, so stopping it twice has to be harmless.
    settings_uninitialize();
    EXPECT_EQ(settings_get_str_item("k", buf), OV_ERR_GENERIC);
    EXPECT_STREQ(buf, "d");
}

TEST_F(Settings, ConcurrentReadersAddAMissingKeyOnce)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread offers its own number, 0 to 7, as the default. Whichever adds the
                // key first decides the value, so the test checks for one digit and not for a
                // certain one.
                int32_t v = t;
                settings_get_int_item(("race." + std::to_string(i)).c_str(), &v);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < 200; ++i) {
        std::string key = "race." + std::to_string(i);
        std::string first = get(key.c_str(), "x");
        EXPECT_EQ(first.size(), 1u);
        // A second item under the same key would be unreachable; set then
        // read must agree.
        settings_set_str_item(key.c_str(), "set");
        EXPECT_EQ(get(key.c_str(), "x"), "set");
    }
}

TEST_F(Settings, RangeModuleReadsItsKeys)
{
    // Must come before init_range_module, which reads the key while starting. Its defaults for the
    // other two keys are recorded in the store, so they can be read back below.
    settings_set_int_item("range.data_unit_size", 1024);
    ASSERT_EQ(init_range_module(), 0);
    EXPECT_EQ(get_data_unit_size(), 1024u);
    EXPECT_EQ(get("range.min_range_node_num", "x"), "1024");
    EXPECT_EQ(get("range.min_range_list_num", "x"), "128");
    uninit_range_module();
    settings_set_int_item("range.data_unit_size", 0); // would divide by zero
    // The module was stopped first so that this start reads the key again; a stored 0 gives the
    // unit size 16384.
    ASSERT_EQ(init_range_module(), 0);
    EXPECT_EQ(get_data_unit_size(), 16384u);
    uninit_range_module();
}
