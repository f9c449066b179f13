#include <gtest/gtest.h>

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
