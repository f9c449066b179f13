// FTP pipes against pyftpdlib on loopback: whole files and ranges compared
// byte for byte with curl, resuming after a stop, and the servers and URLs
// that must fail the pipe with their codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ftp_pipe.h"
#include "ftp_resource.h"
#include "ftp_server.h"
#include "pipe_fixture_helper.h"
#include "scripted_http_server.h"

namespace
{

uint64_t unit_end(RANGE r)
{
    return std::min<uint64_t>(static_cast<uint64_t>(r.index + r.num) * UNIT, SIZE);
}

class FtpPipeTest : public PipeTest
{
  protected:
    void SetUp() override
    {
        PipeTest::SetUp();
        owner.change_range = ftp_pipe_change_ranges;
        content = ScriptedHttpServer::pattern(SIZE);
    }
    void TearDown() override
    {
        close_pipe();
        PipeTest::TearDown();
        server.stop();
    }

    // Starts the server with the test file at /pub/file.bin.
    void start_server(const std::vector<std::string> &options = {})
    {
        ASSERT_TRUE(server.start(options));
        server.write("pub/file.bin", content);
    }

    // Creates resource and pipe, opens the pipe and gives it the plan's first
    // range; what the first failing step answered.
    int start_pipe(const std::string &url, const std::vector<RANGE> &plan)
    {
        owner.plan = plan;
        owner.next = 1;
        int ret = -1;
        on_engine([&] {
            RESOURCE *res = nullptr;
            DATA_PIPE *head = nullptr;
            ret = ftp_resource_create(url.c_str(), static_cast<uint32_t>(url.size()), 1, &res);
            resource = ftp_resource_of(res);
            if (ret == 0)
                ret = ftp_pipe_create(&owner, res, &head);
            pipe = reinterpret_cast<FTP_DATA_PIPE *>(head);
            if (ret != 0)
                return;
            dp_set_pipe_interface(head, &owner.interface);
            ret = ftp_pipe_open(head);
            if (ret == 0)
                ret = pi_pipe_change_range(&pipe->head, &owner.plan[0], 0);
        });
        return ret;
    }

    void close_pipe(void)
    {
        on_engine([&] {
            if (pipe)
                ftp_pipe_close(&pipe->head);
        });
        settle();
        on_engine([&] {
            RESOURCE *res = resource ? &resource->head : nullptr;
            if (res)
                ftp_resource_destroy(&res);
            resource = nullptr;
        });
        pipe = nullptr;
    }

    DATA_PIPE *pipe_head(void) override { return &pipe->head; }
    uint32_t pipe_last_error(void) override { return pipe->last_error; }

    TestFtpServer server;
    std::string content;
    FTP_SERVER_RESOURCE *resource = nullptr;
    FTP_DATA_PIPE *pipe = nullptr;
};

TEST_F(FtpPipeTest, WholeFileEqualsCurl)
{
    start_server({"--user", "user:secret"});
    for (const char *credentials : {"", "user:secret"}) {
        SCOPED_TRACE(credentials);
        std::string url = server.url("/pub/file.bin", credentials);
        reset_owner();
        ASSERT_EQ(start_pipe(url, {whole_file()}), 0);
        ASSERT_EQ(wait_pipe(), 0);
        std::string reference = curl(url);
        ASSERT_EQ(reference.size(), SIZE);
        EXPECT_TRUE(same_bytes(delivered(0, SIZE), reference));
        EXPECT_EQ(owner.file_size, SIZE);
        EXPECT_EQ(resource->file_size, SIZE);
        EXPECT_EQ(ftp_resource_is_support_range(&resource->head), 1u); // REST in the FEAT reply
        close_pipe();
    }
}

TEST_F(FtpPipeTest, RangesOfAKnownFileEqualCurl)
{
    start_server();
    owner.file_size = SIZE;
    // 3-5 and 5-6 run on in one transfer; the gaps end transfers with ABOR.
    const std::vector<RANGE> plan = {units(3, 5), units(5, 6), units(10, 12), units(17, 19),
                                     units(0, 1)};
    std::string url = server.url("/pub/file.bin");
    ASSERT_EQ(start_pipe(url, plan), 0);
    ASSERT_EQ(wait_pipe(), 0);
    for (const RANGE &r : plan) {
        uint64_t start = static_cast<uint64_t>(r.index) * UNIT;
        std::string range = std::to_string(start) + "-" + std::to_string(unit_end(r) - 1);
        EXPECT_TRUE(same_bytes(delivered(start, unit_end(r)), curl(url, range))) << r.index;
    }
    // Units never asked for were never delivered.
    EXPECT_EQ(owner.delivered.find('1', 6 * UNIT), 10 * UNIT);
    // One connection served every range.
    EXPECT_EQ(pipe->connect_count, 1u);
    EXPECT_EQ(pipe->data_connect_count, 4u);
}

TEST_F(FtpPipeTest, ResumesAfterAStop)
{
    start_server();
    std::string url = server.url("/pub/file.bin");
    ASSERT_EQ(start_pipe(url, {units(0, 7)}), 0);
    ASSERT_EQ(wait_pipe(), 0);
    close_pipe();
    // A new pipe picks up mid-file with REST.
    owner.finished = false;
    ASSERT_EQ(start_pipe(url, {units(7, 19)}), 0);
    ASSERT_EQ(wait_pipe(), 0);
    EXPECT_TRUE(same_bytes(delivered(0, SIZE), curl(url)));
}

// A range mid-file that the server refuses REST for is read from byte 0 to
// the end instead; the pipe then takes no range mid-file.
TEST_F(FtpPipeTest, ServerWithoutRestIsReadFromTheStart)
{
    start_server({"--no-rest"});
    std::string url = server.url("/pub/file.bin");
    ASSERT_EQ(start_pipe(url, {units(0, 2), units(4, 5)}), 0);
    ASSERT_EQ(wait_pipe(), 0);
    EXPECT_TRUE(same_bytes(delivered(0, SIZE), content));
    EXPECT_EQ(ftp_resource_is_support_range(&resource->head), 0u);
    EXPECT_EQ(pipe->head.supports_ranges, 0u);
    int ret = 0;
    const RANGE mid = units(4, 5);
    on_engine([&] { ret = ftp_pipe_change_ranges(&pipe->head, &mid); });
    EXPECT_EQ(ret, FTP_PIPE_ERR_MID_FILE_RANGE);
}

TEST_F(FtpPipeTest, DirectoryNamedByA550IsTriedOnce)
{
    start_server({"--moved-dir", "/old=/pub", "--moved-dir", "/loop=/loop2", "--moved-dir",
                  "/loop2=/loop3"});
    ASSERT_EQ(start_pipe(server.url("/old/file.bin"), {whole_file()}), 0);
    ASSERT_EQ(wait_pipe(), 0);
    EXPECT_TRUE(same_bytes(delivered(0, SIZE), content));
    EXPECT_EQ(resource->path_corrected, 1u);
    EXPECT_STREQ(resource->url.path, "/pub/file.bin");
    close_pipe();

    // The second 550 is not followed: the directory is not there.
    reset_owner();
    ASSERT_EQ(start_pipe(server.url("/loop/file.bin"), {whole_file()}), 0);
    EXPECT_EQ(wait_pipe(), FTP_PIPE_ERR_NO_DIRECTORY);
}

TEST_F(FtpPipeTest, PassiveReplyNamingAnotherHostIsNotFollowed)
{
    // The server names 127.0.0.2, where nothing listens; its data port is on
    // 127.0.0.1, the host of the control connection.
    start_server({"--pasv-host", "127.0.0.2"});
    ASSERT_EQ(start_pipe(server.url("/pub/file.bin"), {whole_file()}), 0);
    ASSERT_EQ(wait_pipe(), 0);
    EXPECT_TRUE(same_bytes(delivered(0, SIZE), content));
}

TEST_F(FtpPipeTest, RefusalsFailWithTheirCodes)
{
    start_server({"--user", "user:secret", "--moved-dir", "/evil=/pub\nDELE /pub/file.bin"});
    struct Case {
        std::string url;
        int code;
    } const cases[] = {
        {server.url("/pub/file.bin", "user:wrong"), FTP_PIPE_ERR_LOGIN_REFUSED},
        {server.url("/pub/none.bin"), FTP_PIPE_ERR_NO_FILE},
        {server.url("/none/file.bin"), FTP_PIPE_ERR_NO_DIRECTORY},
        // Line breaks in values would smuggle commands of their own.
        {server.url("/pub/file.bin", "user%0d%0aDELE%20x:secret"), FTP_PIPE_ERR_UNSAFE_VALUE},
        {server.url("/pub/file.bin", "user:se%0acret"), FTP_PIPE_ERR_UNSAFE_VALUE},
        {server.url("/pub%0d%0aDELE%20x/file.bin"), FTP_PIPE_ERR_UNSAFE_VALUE},
        {server.url("/evil/file.bin"), FTP_PIPE_ERR_UNSAFE_VALUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        reset_owner();
        ASSERT_EQ(start_pipe(c.url, {whole_file()}), 0);
        EXPECT_EQ(wait_pipe(), c.code);
        close_pipe();
    }
    // Nothing was deleted.
    EXPECT_EQ(read_whole_file(server.root() + "/pub/file.bin").size(), SIZE);
}

TEST_F(FtpPipeTest, UnusableUrlsAndCallsAreRefused)
{
    on_engine([&] {
        for (const char *url : {"http://127.0.0.1/file.bin", "ftp://127.0.0.1/f.bin?x=1"}) {
            RESOURCE *r = nullptr;
            EXPECT_EQ(ftp_resource_create(url, static_cast<uint32_t>(strlen(url)), 0, &r),
                      FTP_PIPE_ERR_BAD_URL)
                << url;
        }
        RESOURCE *r = nullptr;
        const char *url = "ftp://127.0.0.1/pub/a%20b.bin";
        ASSERT_EQ(ftp_resource_create(url, static_cast<uint32_t>(strlen(url)), 0, &r), 0);
        char name[64];
        EXPECT_EQ(ftp_resource_get_file_name(r, name, sizeof(name), 0), 1);
        EXPECT_STREQ(name, "a b.bin");
        DATA_PIPE *p = nullptr;
        EXPECT_EQ(ftp_pipe_create(nullptr, r, &p), FTP_PIPE_ERR_NO_OWNER);
        ASSERT_EQ(ftp_pipe_create(&owner, r, &p), 0);
        EXPECT_EQ(ftp_pipe_create(&owner, r, &p), FTP_PIPE_ERR_PIPE_EXISTS);
        RANGE none = {0, 0};
        EXPECT_EQ(ftp_pipe_change_ranges(p, &none), FTP_PIPE_ERR_BAD_RANGE);
        EXPECT_EQ(ftp_pipe_close(p), 0); // never connected: gone at once
        EXPECT_EQ(ftp_resource_destroy(&r), 0);
    });
}

} // namespace
