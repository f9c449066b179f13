// A photo upload from the logic's first step to the stored file, against
// the simulator's platform, polled on the virtual clock.
#include <cstdlib>

#include "NBModularUpload.h"
#include "NBWalkboxInterface.h"
#include "walkbox_fixture.h"

class WalkboxUpload : public WalkboxFixture
{
  protected:
    // A picture made by ImageMagick; its bytes.
    fnd::Data picture(const std::string &name)
    {
        std::string path = home_.file(name);
        std::string command = "convert -size 120x90 gradient:red-blue '" + path + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        std::string bytes = readFile(path);
        return fnd::Data(bytes.begin(), bytes.end());
    }
    void start(const fnd::Data &bytes, const std::string &name)
    {
        box().reqAddWalkboxFile(
            fnd::Value(fnd::Array{fnd::Value(bytes), fnd::Value(), fnd::Value(name)}));
    }
    size_t queries() { return simRequests("/j/1/query").size(); }
    size_t statuses() { return heard("rspQueryUploadStatus:").size(); }
    // Waits for the next status report after count.
    void waitStatus(size_t count) { ASSERT_TRUE(waitHeard("rspQueryUploadStatus:", count + 1)); }
};

TEST_F(WalkboxUpload, StoresThePictureBytePerBytePollingOnceASecond)
{
    fnd::Data bytes = picture("sunset.png");
    start(bytes, "sunset.png");
    ASSERT_NO_FATAL_FAILURE(waitStatus(0));
    EXPECT_TRUE(only("rspAddWalkboxFile:").isNull());
    // Each reply still going schedules the next query a second later.
    for (int polls = 0; data().uploadData->iStatus != 4 && polls < 20; ++polls) {
        ASSERT_TRUE(heard("rspQueryUploadStatus:").back().payload.isNull());
        settle();
        size_t sent = queries(), told = statuses();
        advance(999);
        settle();
        EXPECT_EQ(queries(), sent) << "a query before the second was up";
        advance(1);
        ASSERT_NO_FATAL_FAILURE(waitStatus(told));
        EXPECT_EQ(queries(), sent + 1);
    }
    ASSERT_EQ(data().uploadData->iStatus, 4);
    EXPECT_TRUE(modules().uploadModular()->bCanceled);
    EXPECT_FALSE(data().uploadData->dData);
    std::string received = simulator("/sim/box/received");
    EXPECT_EQ(received, std::string(bytes.begin(), bytes.end()));
    // Stored: the file is listed under its content id, and polling is over.
    size_t sent = queries();
    advance(5000);
    settle();
    EXPECT_EQ(queries(), sent);
    fetchList();
    ASSERT_EQ(names(boxData().marWalkboxList), (std::vector<std::string>{"sunset.png"}));
    EXPECT_EQ(boxData().marWalkboxList->front()->strCid, data().uploadData->strCid);
    // The transfer named the transaction and the session.
    std::vector<fnd::Value> adds = simRequests("/j/1/commit");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_NE(adds[0]["body"].asString().find(R"("size":)" + std::to_string(bytes.size())),
              std::string::npos);
}

TEST_F(WalkboxUpload, RefusedTransferEndsTheUploadWithItsError)
{
    fault("/file/", "\"http\"", "500");
    start(picture("a.png"), "a.png");
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(
        [&] {
            auto told = heard("rspQueryUploadStatus:");
            return !told.empty() && NBError::isError(told.back().payload);
        },
        30));
    expectCodeOf(heard("rspQueryUploadStatus:").back().payload, 500);
    EXPECT_TRUE(modules().uploadModular()->bCanceled);
    EXPECT_FALSE(NBFileActionInterface::defaultFileActionInterface()->isUploading());
    // Nothing more is reported, and at most the query already scheduled goes out.
    settle();
    size_t told = statuses(), sent = queries();
    for (int i = 0; i < 4; ++i) {
        advance(1000);
        settle();
    }
    EXPECT_EQ(statuses(), told);
    EXPECT_LE(queries(), sent + 1);
}

TEST_F(WalkboxUpload, QueryErrorEndsPolling)
{
    fault("/j/1/query", "\"status\"", "500");
    start(picture("b.png"), "b.png");
    ASSERT_NO_FATAL_FAILURE(waitStatus(0));
    expectCodeOf(heard("rspQueryUploadStatus:").back().payload, 500);
    settle();
    size_t sent = queries();
    advance(3000);
    settle();
    EXPECT_EQ(queries(), sent);
    EXPECT_EQ(statuses(), 1u);
}

TEST_F(WalkboxUpload, CancelBetweenPolls)
{
    start(picture("c.png"), "c.png");
    ASSERT_NO_FATAL_FAILURE(waitStatus(0));
    settle();
    size_t sent = queries();
    box().reqCancelAddFile(fnd::Value());
    EXPECT_EQ(heard("rspAddWalkboxFile:").size(), 2u);
    expectError(heard("rspAddWalkboxFile:").back().payload, kNBLogicErrorDomain, -11,
                "用户取消该操作");
    EXPECT_FALSE(data().uploadData->dData);
    // The cancel's reply is reported once; the scheduled query still goes
    // out, and its reply is not.
    ASSERT_NO_FATAL_FAILURE(waitStatus(1));
    EXPECT_TRUE(heard("rspQueryUploadStatus:").back().payload.isNull());
    advance(1000);
    settle();
    EXPECT_EQ(queries(), sent + 1);
    EXPECT_EQ(statuses(), 2u);
    std::vector<fnd::Value> cancels = simRequests("/j/1/cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_NE(cancels[0]["body"].asString().find("\"nodeid\":\"" +
                                                 data().uploadData->strNodeId.value_or("?") + "\""),
              std::string::npos);
}
