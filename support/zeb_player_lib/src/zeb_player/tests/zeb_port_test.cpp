#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "fnd_device.h"
#include "zeb_platform.h"
#include "zeb_port.h"

TEST(ZebPort, VersionComparison)
{
    struct {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        {"4.1", "4.0.2", 1},     {"4.1", "4.1.0", 0}, {"5.0", "4.1", 1},
        {"4.0.2", "4.1", -1},    {"10.0", "9.9", 1},  {"", "0", 0},
        {nullptr, "1", -1},      {"1", nullptr, 1},   {"99999999999999999999999", "1", 1},
        {"4.1.0.0.1", "4.1", 1}, {"3.x", "3.0", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zeb_version_cmp(c.a, c.b), c.expected)
            << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
    const char *same = "1.2";
    EXPECT_EQ(zeb_version_cmp(same, same), 0);
    EXPECT_EQ(zeb_version_cmp(nullptr, nullptr), 0);
}

static void *add_one(void *arg)
{
    auto *counter = static_cast<std::atomic<int> *>(arg);
    counter->fetch_add(1);
    return arg;
}

TEST(ZebPort, ThreadRunsAndJoinGivesItsResult)
{
    std::atomic<int> counter{0};
    zeb_thread *thread = zeb_thread_create(add_one, &counter);
    ASSERT_NE(thread, nullptr);
    void *result = nullptr;
    EXPECT_EQ(zeb_thread_join(thread, &result), 0);
    EXPECT_EQ(result, &counter);
    EXPECT_EQ(counter.load(), 1);
}

struct handoff {
    zeb_semaphore *ready;
    zeb_mutex *lock;
    int value;
};

static void *post_three(void *arg)
{
    auto *h = static_cast<handoff *>(arg);
    zeb_mutex_lock(h->lock);
    h->value = 42;
    zeb_mutex_unlock(h->lock);
    zeb_semaphore_signal_n(h->ready, 3);
    return nullptr;
}

// A waiting semaphore returns once posted; a try gives up at once. Three
// posts satisfy three waits.
TEST(ZebPort, SemaphoreWaitAndTry)
{
    handoff h{zeb_semaphore_create(), zeb_mutex_create(), 0};
    ASSERT_NE(h.ready, nullptr);
    ASSERT_NE(h.lock, nullptr);
    EXPECT_EQ(zeb_semaphore_timeout_wait(h.ready, 0), 0); // nothing posted: returns
    zeb_thread *thread = zeb_thread_create(post_three, &h);
    ASSERT_NE(thread, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(zeb_semaphore_timeout_wait(h.ready, -1), 0);
    zeb_mutex_lock(h.lock);
    EXPECT_EQ(h.value, 42);
    zeb_mutex_unlock(h.lock);
    zeb_thread_join(thread, nullptr);
    zeb_semaphore_destroy(h.ready);
    zeb_mutex_destroy(h.lock);
}

TEST(ZebPort, SystemValues)
{
    const int machine = zeb_get_cpu_count();
    EXPECT_GE(machine, 1);
    // A test may choose the count; 0 gives the machine's back.
    zeb_set_cpu_count_for_testing(2);
    EXPECT_EQ(zeb_get_cpu_count(), 2);
    zeb_set_cpu_count_for_testing(0);
    EXPECT_EQ(zeb_get_cpu_count(), machine);
    EXPECT_GT(zeb_get_time_in_microsecond(), INT64_C(1600000000) * 1000000);
    char buf[8];
    EXPECT_EQ(zeb_sprintf(buf, sizeof(buf), "%s", "longer than eight"), 17);
    EXPECT_STREQ(buf, "longer ");
}

// Decoders read pictures' padding before they write it: a large-page block
// is zero over all of it, also where freed memory is handed out again.
TEST(ZebPort, LargePageBlocksAreZeroed)
{
    const size_t size = (size_t(3) << 20) + 4096 + 17;
    for (int round = 0; round < 2; ++round) {
        uint8_t *block = static_cast<uint8_t *>(zeb_malloc_pages(size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
        size_t zero = 0;
        while (zero < size && block[zero] == 0)
            ++zero;
        EXPECT_EQ(zero, size);
        memset(block, 0xa5, size);
        zeb_free(block);
    }
}

// Platform values are worked out once: later calls give the same text.
TEST(ZebPlatform, ValuesAreKept)
{
    zeb_set_app_home("/srv/app/");
    const char *cwd = zeb_getcwd();
    EXPECT_STREQ(cwd, "/srv/app/");
    EXPECT_STREQ(zeb_get_home_path(), "/srv/app/Documents/.config/");
    EXPECT_EQ(zeb_getcwd(), cwd);
    const char *os = zeb_get_os_version();
    EXPECT_EQ(zeb_get_os_version(), os);
    EXPECT_EQ(zeb_get_screen_width(), 1024);
    zeb_ios_stop_background_play();
}

// The system version and the screen are the configured device's: the
// kernel the program runs on plays no part.
TEST(ZebPlatform, DeviceComesFromConfiguration)
{
    fnd::DeviceInfo saved = fnd::deviceInfo();
    fnd::DeviceInfo device = saved;
    device.systemVersion = "4.3.2";
    device.screenWidth = 480;
    device.screenHeight = 640;
    fnd::setDeviceInfo(device);
    EXPECT_STREQ(zeb_get_os_version(), "4.3.2");
    EXPECT_EQ(zeb_get_screen_width(), 640);
    fnd::setDeviceInfo(saved);
    EXPECT_STREQ(zeb_get_os_version(), saved.systemVersion.c_str());
}
