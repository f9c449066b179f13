// User defaults persist across instances in a 0600 file that is replaced
// atomically; a damaged file reads as empty and is replaced on the next change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fnd_file_manager.h"
#include "fnd_object.h"
#include "fnd_user_defaults.h"
#include "temp_dir.h"

using namespace fnd;

static struct stat stat_of(const std::string &path)
{
    struct stat st {
    };
    stat(path.c_str(), &st);
    return st;
}

TEST(FndUserDefaults, PersistsWithMode0600AndAtomicReplace)
{
    TempDir dir;
    std::string path = dir.file("defaults.archive");
    {
        UserDefaults d(path);
        EXPECT_TRUE(d.setObject("strUserName", "名字"));
        EXPECT_TRUE(d.setObject("ullUserId", uint64_t(12345678901ull)));
        EXPECT_TRUE(d.setObject("bAutoLogin", true));
        EXPECT_TRUE(d.setObject("dataToken", Data{1, 2, 3}));
        EXPECT_FALSE(d.setObject("obj", Value(std::make_shared<Object>())));
        EXPECT_TRUE(d.objectForKey("obj").isNull());
    }
    struct stat first = stat_of(path);
    EXPECT_EQ(first.st_mode & 0777, 0600u);
    std::string before = read_whole_file(path);
    // A reader that opened the file before a change keeps seeing the whole
    // old file: changes replace it, they never rewrite it in place.
    int old_fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(old_fd, 0);
    {
        UserDefaults d(path);
        EXPECT_EQ(d.stringForKey("strUserName"), "名字");
        EXPECT_EQ(d.objectForKey("ullUserId").asUInt(), 12345678901ull);
        EXPECT_TRUE(d.boolForKey("bAutoLogin"));
        EXPECT_EQ(d.objectForKey("dataToken").asData(), (Data{1, 2, 3}));
        EXPECT_TRUE(d.removeObjectForKey("bAutoLogin"));
        EXPECT_TRUE(d.setObject("strUserName", Value())); // null removes
    }
    std::string seen(before.size() + 16, '\0');
    ssize_t n = pread(old_fd, seen.data(), seen.size(), 0);
    close(old_fd);
    EXPECT_EQ(seen.substr(0, n < 0 ? 0 : size_t(n)), before);
    EXPECT_NE(read_whole_file(path), before);
    EXPECT_EQ(stat_of(path).st_mode & 0777, 0600u);
    UserDefaults d(path);
    EXPECT_FALSE(d.boolForKey("bAutoLogin"));
    EXPECT_TRUE(d.objectForKey("strUserName").isNull());
    // No temporary file is left beside it.
    std::string listing;
    run_command("ls -A " + dir.path(), &listing);
    EXPECT_EQ(listing, "defaults.archive\n");
}

TEST(FndUserDefaults, DamagedFileReadsAsEmptyAndIsReplaced)
{
    TempDir dir;
    std::string path = dir.write("defaults.archive", "[\"m\",{\"k\":[\"s\"");
    UserDefaults d(path);
    EXPECT_TRUE(d.objectForKey("k").isNull());
    EXPECT_TRUE(d.setObject("k", 7));
    EXPECT_EQ(UserDefaults(path).integerForKey("k"), 7);
}

TEST(FndUserDefaults, UnwritableFolderFailsButKeepsTheValueInMemory)
{
    UserDefaults d("/nonexistent-folder/defaults.archive");
    EXPECT_FALSE(d.setObject("k", 1));
    EXPECT_EQ(d.integerForKey("k"), 1);
}
