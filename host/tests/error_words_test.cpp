// The host's table of error phrases, walked whole: every code has words, a
// code is known once in each scope, the place goes where the phrase says,
// and the number always follows in brackets.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <utility>

#include "error_words.h"

namespace
{

bool ends_with(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ErrorWords, EveryCodeOfTheTableHasAPhraseAndItsNumber)
{
    size_t count = 0;
    const ErrorPhrase *table = error_phrases(&count);
    ASSERT_GT(count, 0u);
    std::set<std::pair<int32_t, ErrorScope>> seen;
    const ErrorPlace place = {"/some/folder", "/some/folder/file.bin"};
    for (size_t i = 0; i < count; ++i) {
        const ErrorPhrase &entry = table[i];
        SCOPED_TRACE(entry.code);
        EXPECT_TRUE(seen.insert({entry.code, entry.scope}).second) << "listed twice";
        ASSERT_NE(entry.words, nullptr);
        EXPECT_GT(std::string(entry.words).size(), 5u);
        EXPECT_EQ(std::string(entry.words).find('{'), std::string::npos);
        const std::string bracket = " [" + std::to_string(entry.code) + "]";
        std::string bare = entry.scope == ErrorScope::task
                               ? task_failure_text(static_cast<uint32_t>(entry.code))
                               : error_text(entry.code);
        EXPECT_EQ(bare, entry.words + bracket);
        std::string placed = entry.scope == ErrorScope::task
                                 ? task_failure_text(static_cast<uint32_t>(entry.code), place)
                                 : error_text(entry.code, place);
        EXPECT_TRUE(ends_with(placed, bracket)) << placed;
        if (entry.with_place == nullptr) {
            EXPECT_EQ(placed, bare);
            continue;
        }
        std::string with = entry.with_place;
        bool dir = with.find("{dir}") != std::string::npos;
        bool file = with.find("{file}") != std::string::npos;
        EXPECT_TRUE(dir || file) << with;
        EXPECT_NE(placed.find(dir ? place.dir : place.file), std::string::npos) << placed;
        EXPECT_EQ(placed.find('{'), std::string::npos) << placed;
    }
}

// Disk and permission failures name the folder and the reason, whichever
// layer reports them.
TEST(ErrorWords, DiskAndPermissionFailuresNameTheFolder)
{
    const ErrorPlace place = {"/media/disk", ""};
    EXPECT_EQ(task_failure_text(112, place), "no space left on the disk that holds /media/disk [112]");
    EXPECT_EQ(error_text(ENOSPC, place), "no space left on the disk that holds /media/disk [28]");
    EXPECT_EQ(error_text(EACCES, place), "cannot write /media/disk (permission denied) [13]");
    EXPECT_EQ(error_text(EROFS, place), "cannot write /media/disk (the disk is read-only) [30]");
    // Numbers shared by a data manager status and a system error read as the
    // status for a task's failure, as the system error elsewhere.
    EXPECT_EQ(error_text(112).find("no space"), std::string::npos);
    EXPECT_EQ(task_failure_text(110).rfind("no memory to check", 0), 0u);
    EXPECT_EQ(error_text(110), "the connection timed out [110]");
}

TEST(ErrorWords, UnknownAndServerCodesStillGetWords)
{
    EXPECT_EQ(error_text(987654), "an unexpected engine error [987654]");
    EXPECT_EQ(origin_error_text(404), "the server has no such file (HTTP 404)");
    EXPECT_EQ(origin_error_text(9251), "the server's chunked reply is malformed [9251]");
    EXPECT_EQ(task_failure_text(0x80000000u | 404),
              "the server has no such file (HTTP 404) [2147484052 = 0x80000194]");
}

} // namespace
