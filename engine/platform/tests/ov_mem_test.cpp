#include <cerrno>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "ov_host_ops.h"
#include "ov_mem.h"

TEST(OvMem, ZeroSizeMallocGivesNull)
{
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(ov_malloc(0, &p), 0);
    EXPECT_EQ(p, nullptr);
}

TEST(OvMem, PagesMapAndUnmap)
{
    void *p = nullptr;
    ASSERT_EQ(ov_get_mem_from_os(8192, &p), 0);
    static_cast<char *>(p)[8191] = 1;
    EXPECT_EQ(ov_free_mem_to_os(p, 8192), 0);
}

// Memory handed over for populating is mapped at once, whole pages only, and
// keeps what was written before.
TEST(OvMem, PopulateMapsThePagesAtOnce)
{
    const uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    const uint32_t pages = 8;
    void *p = nullptr;
    ASSERT_EQ(ov_get_mem_from_os(pages * page, &p), 0);
    char *base = static_cast<char *>(p);
    base[page] = 7;
    // From inside the first page to inside the last: the six whole pages
    // between, and only they, are mapped.
    int ret = ov_populate_mem(base + 1, (pages - 1) * page);
    if (ret == EINVAL || ret == OV_ERR_NOT_SUPPORTED)
        GTEST_SKIP() << "the system cannot populate memory ahead";
    ASSERT_EQ(ret, 0);
    unsigned char resident[pages] = {};
    ASSERT_EQ(mincore(p, pages * page, resident), 0);
    EXPECT_FALSE(resident[0] & 1);
    for (uint32_t i = 1; i < pages - 1; ++i)
        EXPECT_TRUE(resident[i] & 1) << "page " << i;
    EXPECT_FALSE(resident[pages - 1] & 1);
    EXPECT_EQ(base[page], 7);
    EXPECT_EQ(ov_free_mem_to_os(p, pages * page), 0);
}
