// `nimbra get` run as a child process against nginx on loopback: on an https
// URL, with the test CA trusted through SSL_CERT_FILE only, and under a
// download limit given on the command line; a link whose finished file was
// deleted since is downloaded again; and the words it prints when a server's
// certificate is not trusted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "error_words.h"
#include "nginx_server.h"
#include "scripted_http_server.h"
#include "temp_dir.h"
#include "test_ca.h"
#include "tests/nimbra_child.h"

namespace
{

TEST(NimbraGet, HttpsDownloadTrustedThroughSslCertFile)
{
    TestCa ca;
    TestCert server;
    ASSERT_TRUE(ca.create());
    ASSERT_TRUE(ca.issue("server", "IP:127.0.0.1", &server));
    TestNginx nginx;
    ASSERT_TRUE(nginx.start("", &server));
    // Large enough for several ranges and keep-alive requests.
    const std::string content = ScriptedHttpServer::pattern(3 * 1024 * 1024 + 17);
    ASSERT_TRUE(write_whole_file(nginx.root() + "/file.bin", content));

    TempDir data, downloads;
    // The time limit bounds the test should the program hang.
    std::string command = "timeout 120 env SSL_CERT_FILE=" + ca.cert() + " " + NIMBRA_BINARY +
                          " --bind 127.0.0.1 --data " + data.path() + " get -d " +
                          downloads.path() + " " + nginx.tls_url("/file.bin") + " 2>/dev/null";
    std::string out;
    ASSERT_EQ(run_command(command, &out), 0);
    EXPECT_EQ(out, downloads.file("file.bin") + "\n");
    EXPECT_TRUE(read_whole_file(downloads.file("file.bin")) == content);
}

// A download limit given on the command line holds the download to it: a
// file of 320 KiB at 64 KiB/s cannot arrive in much less than four seconds
// (at most a second's budget and a tenth more each second). Without the
// limit it arrives in milliseconds.
TEST(NimbraGet, DownloadLimitSettingHoldsTheDownloadBack)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    const std::string content = ScriptedHttpServer::pattern(320 * 1024);
    ASSERT_TRUE(write_whole_file(nginx.root() + "/limited.bin", content));
    TempDir data, downloads;
    std::string command = std::string("timeout 120 ") + NIMBRA_BINARY +
                          " --bind 127.0.0.1 --data " + data.path() +
                          " --setting system.download_limit_speed=64 get -d " + downloads.path() +
                          " " + nginx.url("/limited.bin") + " >/dev/null 2>&1";
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_command(command, nullptr), 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 2.5);
    EXPECT_TRUE(read_whole_file(downloads.file("limited.bin")) == content);

    // A limit that is no number is refused in words.
    std::string out;
    command = std::string("timeout 60 ") + NIMBRA_BINARY + " --bind 127.0.0.1 --data " +
              data.path() + " --setting system.download_limit_speed=fast get -d " +
              downloads.path() + " " + nginx.url("/limited.bin") + " 2>&1";
    EXPECT_NE(run_command(command, &out), 0);
    EXPECT_NE(out.find("system.download_limit_speed needs a whole number"), std::string::npos)
        << out;
    // So is a running-task limit the manager cannot keep.
    command = std::string("timeout 60 ") + NIMBRA_BINARY + " --bind 127.0.0.1 --data " +
              data.path() + " --setting system.max_running_tasks=0 list 2>&1";
    EXPECT_NE(run_command(command, &out), 0);
    EXPECT_NE(out.find("system.max_running_tasks needs a whole number of tasks"), std::string::npos)
        << out;
}

// A finished download whose file was deleted, or whose folder was removed,
// is not called finished: `list` says its file is missing, a `get` of its
// link downloads it again (a new task takes the old one's place), and a
// `resume` of it fails naming the missing file.
TEST(NimbraGet, LinkWhoseFinishedFileIsGoneIsDownloadedAgain)
{
    TestNginx nginx;
    ASSERT_TRUE(nginx.start());
    const std::string content = ScriptedHttpServer::pattern(1024 * 1024 + 3);
    ASSERT_TRUE(write_whole_file(nginx.root() + "/again.bin", content));
    const struct {
        const char *name;
        void (*take_away)(const std::string &folder);
    } cases[] = {
        {"file deleted",
         [](const std::string &folder) { std::filesystem::remove(folder + "/again.bin"); }},
        {"folder removed", [](const std::string &folder) { std::filesystem::remove_all(folder); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir data, base;
        const std::string folder = base.file("downloads"), file = folder + "/again.bin";
        const std::vector<std::string> get = {"get", "-d", folder, nginx.url("/again.bin")};
        std::string out;
        ASSERT_EQ(run_nimbra(data.path(), get, &out), 0) << out;
        c.take_away(folder);
        ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
        EXPECT_EQ(out.rfind("1\tdone, file missing\t100%\t" + file + "\n", 0), 0u) << out;

        ASSERT_EQ(run_nimbra(data.path(), get, &out), 0) << out;
        EXPECT_NE(out.find("task 1 has this URL already, finished, but its file " + file +
                           " is gone: downloading it again as task 2\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\n" + file + "\n"), std::string::npos) << out;
        EXPECT_TRUE(read_whole_file(file) == content);
        ASSERT_EQ(run_nimbra(data.path(), {"list"}, &out), 0) << out;
        EXPECT_EQ(out.rfind("2\tdone\t100%\t" + file + "\n", 0), 0u) << out;
        EXPECT_EQ(out.find("\n1\t"), std::string::npos) << out;

        c.take_away(folder);
        EXPECT_EQ(run_nimbra(data.path(), {"resume", "2"}, &out), 1) << out;
        EXPECT_NE(out.find("nimbra: task 2 finished, but its file " + file + " is gone"),
                  std::string::npos)
            << out;
    }
}

// The words for a certificate failure, as a task's own code and as the low
// bits of a detailed code (the origin's error of a task that stopped).
TEST(NimbraGet, CertificateFailureIsNamed)
{
    for (uint32_t code : {12291u, 0x80000000u | 12291u})
        EXPECT_NE(task_failure_text(code).find("certificate is not trusted"), std::string::npos)
            << task_failure_text(code);
}

} // namespace
