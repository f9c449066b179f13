#include <gtest/gtest.h>

#include <string>

#include "ov_urgent.h"
#include "temp_dir.h"

static std::string urgent_path()
{
    char buf[1024];
    EXPECT_EQ(get_urgent_file_path(buf, sizeof buf), 0);
    return buf;
}

TEST(OvUrgent, PathKeepsFolderOfGivenPath)
{
    struct {
        const char *given, *expected;
    } cases[] = {
        {"/var/data/engine", "/var/data/de_urgent_file.txt"},
        {"engine", "./de_urgent_file.txt"},
        {"/var/data/", "/var/data/de_urgent_file.txt"},
        {"rel/dir/x", "rel/dir/de_urgent_file.txt"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(set_urgent_file_path(c.given), 0);
        EXPECT_EQ(urgent_path(), c.expected) << c.given;
    }
    // A folder too long to keep is refused and the previous path stays.
    std::string too_long = "/" + std::string(511, 'd') + "/engine";
    EXPECT_EQ(set_urgent_file_path(too_long.c_str()), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(urgent_path(), "rel/dir/de_urgent_file.txt");
    std::string longest = std::string(510, 'd') + "/engine";
    EXPECT_EQ(set_urgent_file_path(longest.c_str()), 0);
    EXPECT_EQ(set_urgent_file_path(nullptr), OV_ERR_INVALID_ARGUMENT);
}

TEST(OvUrgent, TraceIsAppendedBetweenMarkers)
{
    TempDir dir;
    ASSERT_EQ(set_urgent_file_path(dir.file("engine").c_str()), 0);
    const std::string file = dir.file("de_urgent_file.txt");
    write_whole_file(file, "earlier\n");
    ASSERT_EQ(print_strace_to_file(), 0);
    ASSERT_EQ(print_strace_to_file(), 0);
    std::string text = read_whole_file(file);
    const std::string start = "***************print_strace start ********************\n";
    const std::string end = "***************print_strace end!********************\n\n";
    EXPECT_EQ(text.rfind("earlier\n" + start, 0), 0u);
    size_t first_end = text.find(end);
    ASSERT_NE(first_end, std::string::npos);
    EXPECT_EQ(text.find(start, first_end), first_end + end.size());
    EXPECT_EQ(text.size() - end.size(), text.rfind(end));
    // At most 19 frame lines between the markers.
    std::string frames = text.substr(8 + start.size(), first_end - 8 - start.size());
    size_t lines = std::count(frames.begin(), frames.end(), '\n');
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 19u);
    EXPECT_EQ(frames.find("print_strace_to_file"), std::string::npos);
}
