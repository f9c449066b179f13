// The host's table of error phrases, walked whole: every code has words, a
// code is known once in each scope, the place goes where the phrase says,
// and the number always follows in brackets.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "error_words.h"
#include "ov_errors.h"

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

// A disk too full for a download: its phrase gives the room the download
// needs there (what it still has to store and the engine's reserve) and the
// room free, in figures that tell them apart; other phrases give none.
TEST(ErrorWords, FullDiskTellsTheRoomNeededAndFree)
{
    const uint64_t MiB = 1048576;
    ErrorPlace place = {"/media/disk", ""};
    place.room = {60 * MiB, 10 * MiB, 60 * MiB - 4096};
    const std::string room = ": the download needs 60 MiB there (50 MiB still to store and the "
                             "10 MiB the engine keeps free), and 59.996 MiB is free";
    EXPECT_EQ(task_failure_text(112, place),
              "no space left on the disk that holds /media/disk" + room + " [112]");
    EXPECT_EQ(error_text(OV_ERR_DISK_FULL, place),
              "not enough free space on the disk that holds /media/disk" + room + " [3173]");
    EXPECT_EQ(error_text(EACCES, place), "cannot write /media/disk (permission denied) [13]");
    // Figures that would read alike are given in bytes.
    place.room = {10 * MiB + 1, 10 * MiB, 10 * MiB};
    EXPECT_EQ(error_text(ENOSPC, place),
              "no space left on the disk that holds /media/disk: the download needs 10485761 "
              "bytes there (1 B still to store and the 10 MiB the engine keeps free), and "
              "10485760 bytes is free [28]");
}

// Every error code that the engine's and the manager's public headers
// declare, and those of the pipes and tasks whose codes reach a task's
// failure, read from the declarations themselves: each has words of its own,
// so that a code added later without a phrase fails here.
TEST(ErrorWords, EveryDeclaredCodeHasWords)
{
    const char *headers[] = {
        "engine/manager/gqm_api.h",
        "engine/platform/ov_api_errors.h",
        "engine/platform/ov_errors.h",
        "engine/platform/asyn_frame.h",
        "engine/platform/socket_reactor.h",
        "engine/platform/ov_tls.h",
        "engine/platform/dns_reactor.h",
        "engine/services/member_info.h",
        "engine/core/gq_task.h",
        "engine/core/emule_task.h",
        "engine/core/lan_server_search.h",
        "engine/core/p2sp_task.h",
        "engine/core/http_pipe.h",
        "engine/core/http_resource.h",
        "engine/core/http_request.h",
        "engine/core/http_response.h",
        "engine/core/ftp_pipe.h",
        "engine/core/data_manager.h",
        "engine/core/file_info.h",
        "engine/core/file_manager.h",
        "engine/core/bt_errors.h",
        "engine/core/bt_magnet.h",
        "engine/p2p/bt_ext_cmd.h",
        "engine/manager/dt_running_table.h",
        "engine/manager/dt_task_record.h",
        "engine/manager/dt_task_create.h",
        "engine/manager/dt_task_store.h",
        "engine/manager/em_main.h",
    };
    // NAME_ERR_WHAT = number, decimal or hexadecimal, possibly negative.
    static const std::regex declaration(
        "\\b([A-Z][A-Z0-9_]*_ERR_[A-Z0-9_]*)\\s*=\\s*(-?(?:0x[0-9A-Fa-f]+|[0-9]+))");
    size_t walked = 0;
    for (const char *header : headers) {
        std::ifstream in(std::string(NIMBRA_SOURCE_DIR) + "/" + header);
        ASSERT_TRUE(in) << header;
        std::stringstream text;
        text << in.rdbuf();
        const std::string body = text.str();
        for (std::sregex_iterator it(body.begin(), body.end(), declaration), end; it != end; ++it) {
            const std::string name = (*it)[1];
            const int32_t code =
                static_cast<int32_t>(std::strtoll((*it)[2].str().c_str(), nullptr, 0));
            EXPECT_EQ(error_text(code).rfind("an unexpected engine error", 0), std::string::npos)
                << name << " = " << code << " (" << header << ") has no words";
            ++walked;
        }
    }
    EXPECT_GT(walked, 0u); // the declarations were found at all
}

TEST(ErrorWords, UnknownAndServerCodesStillGetWords)
{
    EXPECT_EQ(error_text(987654), "an unexpected engine error [987654]");
    EXPECT_EQ(origin_error_text(404), "the server has no such file (HTTP 404)");
    EXPECT_EQ(origin_error_text(9251), "the server's chunked reply is malformed [9251]");
    EXPECT_EQ(task_failure_text(0x80000000u | 404),
              "the server has no such file (HTTP 404) [2147484052 = 0x80000194]");
    // Any status a server sends in place of the file, standard or not.
    EXPECT_EQ(origin_error_text(999), "the server answered HTTP 999 instead of the file");
    EXPECT_EQ(origin_error_text(202), "the server answered HTTP 202 instead of the file");
}

} // namespace
