// What the offline tests share: the account tests' fixture (scratch home,
// support core, recorded replies and usage events) hearing the offline
// logic's replies as well.
#pragma once

#include "NBLogicLogin.h"
#include "NBLogicVaveri.h"
#include "account_fixture.h"

class OfflineFixture : public AccountFixture
{
  protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        record({"rspRefreshVaveri:", "rspRefreshOneTask:", "rspCreatVaveriTask:",
                "rspCreatMutiVaveriTask:", "rspDeleteVaveriTask:", "rspDelayVaveriTask:",
                "rspReCreateVaveriTask:", "rspOpenBt:", "rspOpenVaveriTask:", "rspVodOpenVideo:",
                "rspGetVodUrlForDownload:", "rspDownloadTask:", "rspVodGetScreenShot:"});
    }

    NBLogicVaveri &vaveri() { return *center().vaveriLogic; }
    // The demo account (the simulator's member server knows it) logged in
    // through the login logic; a fatal failure when the login fails.
    void loginDemo()
    {
        center().loginLogic->reqLogin(
            fnd::Value(fnd::Array{fnd::Value("demo"), fnd::Value("demo-pass")}));
        ASSERT_TRUE(waitHeard("rspLogin:", 1, 60));
        const fnd::Value reply = heard("rspLogin:")[0].payload;
        ASSERT_TRUE(reply.isNull())
            << (NBError::isError(reply) ? reply.asError().message : std::string("?"));
    }
    NBVaveriData &offline() { return *data().vaveriData; }
};
