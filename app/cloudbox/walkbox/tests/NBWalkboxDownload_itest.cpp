// A cloud-box file downloaded to the device on the real engine: the name
// check looks at the engine's tasks as they are when the download starts,
// not at a local list that may be stale.
#include <regex>

#include "NBLogicApp.h"
#include "NBLogicLocal.h"
#include "NBModularDownload.h"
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
    }
    void TearDown() override
    {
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

} // namespace
