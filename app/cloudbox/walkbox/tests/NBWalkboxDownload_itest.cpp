// A cloud-box file downloaded to the device on the real engine: the name
// check looks at the engine's tasks as they are when the download starts,
// not at a local list that may be stale; a download the service refuses
// ends in words on its row.
#include <regex>

#include "LocalTableViewCell.h"
#include "NBLogicApp.h"
#include "NBLogicLocal.h"
#include "NBModularDownload.h"
#include "engine_task_list.h"
#include "ov_net.h"
#include "walkbox_fixture.h"

namespace
{

class WalkboxDownload : public WalkboxFixture
{
  protected:
    void SetUp() override
    {
        WalkboxFixture::SetUp();
        auto &app = *center().appLogic;
        app.setMachineIdPath(home_.write("machine-id", "0123456789abcdef0123456789abcdef"));
        ASSERT_TRUE(app.initializeDownloadEngine().isNull());
        ASSERT_TRUE(wait_engine_task_list());
    }
    void TearDown() override
    {
        NBSetTaskStateReceivers({}, {});
        gqm_uninit();
        // The engine's stop leaves the platform network up; a later start
        // in this process would never hear it come up.
        ov_uninit_network();
        WalkboxFixture::TearDown();
    }

    // The engine's name of the task just created.
    std::string createdName()
    {
        GQM_TASK_INFO info{};
        EXPECT_EQ(gqm_get_task_info(data().downloadData->uTaskId, &info), 0);
        return info.file_name;
    }
    void download(size_t row)
    {
        posted_.clear();
        fnd::Value error = box().reqDownloadWalkboxFile(fnd::Value(fnd::Array{fnd::Value(row)}));
        EXPECT_TRUE(error.isNull()) << (NBError::isError(error) ? error.asError().message : "");
        EXPECT_TRUE(only("rspDownloadWalkboxFile:").isNull());
    }
};

TEST_F(WalkboxDownload, TheNameCheckSeesTheEnginesTasksOfNow)
{
    // Two files of one name (in two folders of the platform, say).
    addFile(R"({"name": "a.txt", "text": "some notes"})");
    addFile(R"({"name": "a.txt", "text": "other notes"})");
    fetchList();

    // A record left from a task the engine no longer has keeps no name.
    ASSERT_TRUE(center().localLogic->getLocalFileList().isNull());
    auto stale = std::make_shared<NBLocalCellData>();
    stale->strTaskName = "a.txt";
    stale->uTaskID = 999;
    data().localData->marTaskList->push_back(stale);
    download(0);
    EXPECT_EQ(createdName(), "a.txt");
    const auto &list = *data().localData->marTaskList;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->uTaskID, data().downloadData->uTaskId);
    EXPECT_EQ(data().localData->iDownloadUnfinishedTaskCount.get(), 1);

    // The engine's own task of that name counts even when the list has
    // lost it.
    data().localData->marTaskList->clear();
    download(1);
    EXPECT_TRUE(std::regex_match(createdName(), std::regex("a_[0-9]+\\.txt"))) << createdName();
    EXPECT_EQ(data().localData->marTaskList->size(), 2u);
}

// A download asked with the cookie of a session the service no longer holds
// (the task was made under a login that a later one replaced, as a task
// resumed after a restart is): the service answers 403, the task ends
// failed, and its row says that the service refused it and what to do, at
// the failure and at every list load after it, never "0%".
TEST_F(WalkboxDownload, ADownloadTheServiceRefusesEndsInWords)
{
    addFile(R"({"name": "film.bin", "media": "random", "bytes": 1048576})");
    fetchList();
    NBSetTaskStateReceivers(center().localLogic, modules().downloadModular());
    data().userData->strSessionid = "SESSION-6";
    download(0);
    const uint32_t id = data().downloadData->uTaskId;
    auto record = [&]() -> std::shared_ptr<NBLocalCellData> {
        for (const auto &r : *data().localData->marTaskList)
            if (r->uTaskID == id)
                return r;
        return nullptr;
    };
    ASSERT_TRUE(record());
    const std::string words = "服务拒绝访问，请重新登录后重新下载,取回失败";
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(
        [&] { return record() && record()->uTaskState == NBLocalTaskFailed; }, 120))
        << LocalCellText::progressText(*record());
    EXPECT_EQ(LocalCellText::progressText(*record()), words);
    ASSERT_TRUE(center().localLogic->getLocalFileList().isNull());
    ASSERT_TRUE(record());
    EXPECT_EQ(LocalCellText::progressText(*record()), words);

    const std::vector<fnd::Value> fetches = simRequests("/files/");
    ASSERT_FALSE(fetches.empty());
    EXPECT_NE(fetches[0]["cookie"].asString().find("sessionid=SESSION-6"), std::string::npos)
        << fetches[0]["cookie"].asString();
}

} // namespace
