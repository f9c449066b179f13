/*
 * Checks that a zero critical error writes nothing to the urgent file, while a nonzero one leaves
 * a trace there.
 */
#include <gtest/gtest.h>

#include "ov_critical.h"
#include "ov_urgent.h"
#include "temp_dir.h"

TEST(OvCritical, NonZeroCodeLeavesATrace)
{
    TempDir dir;
    ASSERT_EQ(set_urgent_file_path(dir.file("engine").c_str()), 0);
    const std::string file = dir.file("de_urgent_file.txt");
    EXPECT_EQ(set_critical_error(0), 0);
    EXPECT_EQ(get_critical_error(), 0);
    EXPECT_EQ(read_whole_file(file), "");

    EXPECT_EQ(set_critical_error(1728), 0);
    EXPECT_EQ(get_critical_error(), 1728);
    EXPECT_NE(read_whole_file(file).find("print_strace start"), std::string::npos);
    // Resets the code, which would otherwise outlast this test in the process.
    set_critical_error(0);
    EXPECT_EQ(get_critical_error(), 0);
}
