// `nimbra get` on an https URL, run as a child process against nginx on
// loopback, with the test CA trusted through SSL_CERT_FILE only; and the words
// it prints when a server's certificate is not trusted.
#include <gtest/gtest.h>

#include <string>

#include "error_words.h"
#include "nginx_server.h"
#include "scripted_http_server.h"
#include "temp_dir.h"
#include "test_ca.h"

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

// The words for a certificate failure, as a task's own code and as the low
// bits of a detailed code (the origin's error of a task that stopped).
TEST(NimbraGet, CertificateFailureIsNamed)
{
    for (uint32_t code : {12291u, 0x80000000u | 12291u})
        EXPECT_NE(task_failure_text(code).find("certificate is not trusted"), std::string::npos)
            << task_failure_text(code);
}

} // namespace
