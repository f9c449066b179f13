// The TLS client context and sessions outside any connection: the extra CA
// setting, and sessions that cannot be made.
#include <gtest/gtest.h>

#include "ov_errors.h"
#include "ov_list.h"
#include "ov_settings.h"
#include "ov_tls.h"
#include "temp_dir.h"

namespace
{

class TlsContext : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(list_alloctor_init(), 0);
        ASSERT_EQ(settings_initialize(), 0);
    }
    void TearDown() override
    {
        ov_tls_uninit();
        settings_uninitialize();
        list_alloctor_uninit();
    }
};

TEST_F(TlsContext, ExtraCaFileMustLoad)
{
    TempDir dir;
    struct {
        const char *what;
        std::string file;
        int result;
    } cases[] = {
        {"none", "", 0},
        {"missing", dir.file("absent.pem"), OV_TLS_ERR_CA_FILE},
        {"not a certificate", dir.write("junk.pem", "not a certificate\n"), OV_TLS_ERR_CA_FILE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(settings_set_str_item("tls.extra_ca_file", c.file.c_str()), 0);
        EXPECT_EQ(ov_tls_init(), c.result);
        ov_tls_uninit();
    }
}

TEST_F(TlsContext, SessionsNeedAStartedContextAndAHost)
{
    OV_TLS *tls = nullptr;
    EXPECT_EQ(ov_tls_create(3, "a.example", &tls), OV_TLS_ERR_NOT_STARTED);
    ASSERT_EQ(ov_tls_init(), 0);
    EXPECT_EQ(ov_tls_create(3, "", &tls), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_tls_create(3, nullptr, &tls), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_tls_create(-1, "a.example", &tls), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(tls, nullptr);
    for (const char *host : {"a.example", "127.0.0.1", "::1"}) {
        ASSERT_EQ(ov_tls_create(3, host, &tls), 0) << host;
        ov_tls_destroy(tls);
        tls = nullptr;
    }
}

} // namespace
