// The cloud-box logic's flows against the simulator's platform: the
// upload's checks before the transfer, removing, opening through the
// buffer, the saved list.
#include <filesystem>
#include <regex>

#include "NBModularBuffer.h"
#include "NBWalkboxInterface.h"
#include "QZCommonKitsNB.h"
#include "walkbox_fixture.h"

// Adds scripted list replies and one-line requests to the shared fixture. Each request takes its
// arguments by position in an array, so a row travels as the array's single element.
class WalkboxLogic : public WalkboxFixture
{
  protected:
    // The list reply made of these nodes ("name[:status]") and that used space.
    void scriptList(uint64_t used, const std::vector<std::string> &nodes)
    {
        // The reply is put together as text, so a test can claim a used space without storing
        // files of that size. An entry such as "q.png:3" is split at its first colon into the name
        // and a status of 3; without a colon the status is 0.
        std::string body = R"({"status": 200, "self_info": {"size": )" + std::to_string(used) +
                           R"(}, "child_nodes": [)";
        int id = 0;
        for (const std::string &entry : nodes) {
            std::string name = entry.substr(0, entry.find(':'));
            std::string status = entry.find(':') == std::string::npos
                                     ? "0"
                                     : entry.substr(entry.find(':') + 1);
            body += std::string(id ? "," : "");
            ++id;
            // Each node carries the fields the list reader asks of a file. The counter gives ids
            // n1, n2 and so on, and also serves as the modification time, so a later entry counts
            // as newer.
            body += R"({"nodeid": "n)" + std::to_string(id) +
                    R"(", "name": ")" + name + R"(", "type": 1, "size": 10, "url": "u",
                    "last_modified": )" + std::to_string(id) + R"(, "status": )" + status +
                    R"(, "cid": "c", "gcid": "g"})";
        }
        fault("/j/1/list", "\"body\"", body + "]}");
    }
    void upload(size_t size, const std::string &name)
    {
        // The second argument is left null; the bytes are first and the wanted name third.
        box().reqAddWalkboxFile(fnd::Value(
            fnd::Array{fnd::Value(fnd::Data(size, 7)), fnd::Value(), fnd::Value(name)}));
    }
    size_t fetches() { return simRequests("/files/").size(); }
    void open(size_t row)
    {
        box().reqOpenWalkboxFile(fnd::Value(fnd::Array{fnd::Value(row)}));
    }
};

TEST_F(WalkboxLogic, UploadChecksTheSpaceAndPicksAFreeName)
{
    // The first two cases sit on both sides of the space limit: 5368709020 + 100 is exactly
    // 5368709120 bytes (5 GiB) and still fits, while 101 bytes go one over. The others are about
    // names: one taken by a stored file gets an underscore and digits before the extension, but
    // q.png is free because the node of that name has status 3, which marks a failed file.
    struct Case {
        uint64_t used;
        size_t size;
        std::vector<std::string> nodes;
        std::string name;
        std::string path; // a pattern; "" for the space error
    } cases[] = {
        {5368709020ULL, 100, {}, "p.png", "/p\\.png"},
        {5368709020ULL, 101, {}, "p.png", ""},
        {0, 10, {"p.png"}, "p.png", "/p_[0-9]+\\.png"},
        {0, 10, {"readme"}, "readme", "/readme_[0-9]+\\."},
        {0, 10, {"q.png:3"}, "q.png", "/q\\.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.size));
        // The box is reset before the faults are scripted, and registered() must then hold the
        // paths of this case alone. A path left from the case before would spoil both the empty
        // check and the count of one.
        simulator("/sim/box/reset", "{}");
        scriptList(c.used, c.nodes);
        // The registration is refused, so that no transfer follows.
        fault("/j/1/commit", "\"action\"", "103");
        posted_.clear();
        upload(c.size, c.name);
        ASSERT_TRUE(waitHeard("rspAddWalkboxFile:"));
        // The answer alone doesn't prove that nothing was sent, so the remaining work is let run
        // out before the registrations are counted.
        settle();
        if (c.path.empty()) {
            expectError(only("rspAddWalkboxFile:"), kNBLogicErrorDomain, -10, "网盘空间不足");
            EXPECT_TRUE(registered().empty());
            continue;
        }
        // The platform answers 103, but the request did reach it, so the path the logic chose can
        // be read from there.
        std::vector<std::string> paths = registered();
        ASSERT_EQ(paths.size(), 1u);
        // The pattern has to match the whole path, so an unchanged "/p.png" fails where digits are
        // expected.
        EXPECT_TRUE(std::regex_match(paths[0], std::regex(c.path))) << paths[0];
    }
}

// An upload first asks for the current list and registers the file only after that reply. The
// cancel falls between the two steps.
TEST_F(WalkboxLogic, CancelDuringTheListCheckSendsNoRegistration)
{
    addFile(R"({"name": "x.txt", "text": "x"})");
    upload(10, "p.png");
    box().reqCancelAddFile(fnd::Value());
    // Read without waiting: the cancel itself announces the end of the upload, before the list
    // reply has been handled.
    expectError(only("rspAddWalkboxFile:"), kNBLogicErrorDomain, -11, "用户取消该操作");
    // The list request isn't called back. Its reply still fills the records, and only the
    // registration that would have followed must stay out.
    ASSERT_TRUE(waitHeard("rspGetWalkboxFileList:"));
    settle();
    EXPECT_EQ(names(boxData().marWalkboxList), (std::vector<std::string>{"x.txt"}));
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(heard("rspAddWalkboxFile:").size(), 1u);
}

TEST_F(WalkboxLogic, RemoveActsOnTheFileAskedFor)
{
    addFile(R"({"name": "a.txt", "text": "aaaa", "last_modified": 30})");
    addFile(R"({"name": "b.txt", "text": "bb", "last_modified": 20})");
    addFile(R"({"name": "gone.txt", "text": "ggg", "status": 3, "last_modified": 10})");
    fetchList();
    // Taken after the fetch, so that the checks below measure differences and don't depend on how
    // the simulator adds up the space.
    uint64_t used = boxData().ullCloudUsedSpace;
    // The first row of the failed list follows the stored list.
    box().reqRemoveWalkboxFile(fnd::Value(fnd::Array{fnd::Value(2)}));
    ASSERT_TRUE(waitHeard("rspRemoveWalkboxFile:"));
    EXPECT_TRUE(only("rspRemoveWalkboxFile:").isNull());
    EXPECT_TRUE(names(boxData().marFailedList).empty());
    // gone.txt holds "ggg", so its removal gives back 3 bytes.
    EXPECT_EQ(boxData().ullCloudUsedSpace, used - 3);

    // The list is replaced while the request runs: the reply takes nothing
    // else out.
    posted_.clear();
    // Row 0 is a.txt now. By the time the reply comes, row 0 of the new list is b.txt, so a
    // removal by remembered row would take out the wrong file.
    box().reqRemoveWalkboxFile(fnd::Value(fnd::Array{fnd::Value(0)}));
    auto replaced = nb_newList<std::shared_ptr<NBWalkboxCellData>>(1);
    replaced->push_back(boxData().marWalkboxList->at(1));
    boxData().marWalkboxList = replaced;
    ASSERT_TRUE(waitHeard("rspRemoveWalkboxFile:"));
    EXPECT_TRUE(only("rspRemoveWalkboxFile:").isNull());
    EXPECT_EQ(names(boxData().marWalkboxList), (std::vector<std::string>{"b.txt"}));
    // a.txt is no longer in the list when the reply arrives, so its 4 bytes are not subtracted and
    // no change of space is announced.
    EXPECT_EQ(boxData().ullCloudUsedSpace, used - 3);
    EXPECT_TRUE(heard("rspWalkboxUsedSpaceChange:").empty());

    // A row past the end names no file.
    posted_.clear();
    box().reqRemoveWalkboxFile(fnd::Value(fnd::Array{fnd::Value(5)}));
    expectError(only("rspRemoveWalkboxFile:"), kNBLogicErrorDomain, -3, "没有找到该文件。");
}

TEST_F(WalkboxLogic, OpenFetchesOnceAndAgainWhenTheCopyIsGone)
{
    auto node = addFile(R"({"name": "guide.pdf", "media": "pdf"})");
    fetchList();
    open(0);
    ASSERT_TRUE(waitHeard("rspOpenWalkboxFile:"));
    EXPECT_TRUE(only("rspOpenWalkboxFile:").isNull());
    const NBBufferData &buffer = *data().bufferData;
    std::string path = buffer.strBufferFilePath.value_or("");
    // The copy is named after the content id and keeps only the extension of the listed name.
    EXPECT_EQ(path, *data().appData->strBufferPath + "/" + node["cid"].asString() + ".pdf");
    EXPECT_EQ(buffer.uFileType, QZCommonKitsNB::getFileTypeFromName("x.pdf"));
    EXPECT_EQ(readFile(path).substr(0, 5), "%PDF-");
    EXPECT_EQ(fetches(), 1u);

    // Mapped: answered at once, no fetch.
    posted_.clear();
    open(0);
    // There is no wait before this check, so the answer has to come within the call itself.
    EXPECT_TRUE(only("rspOpenWalkboxFile:").isNull());
    settle();
    EXPECT_EQ(fetches(), 1u);

    // The copy went behind the map: fetched again.
    std::filesystem::remove(path);
    posted_.clear();
    open(0);
    ASSERT_TRUE(waitHeard("rspOpenWalkboxFile:"));
    EXPECT_TRUE(only("rspOpenWalkboxFile:").isNull());
    // The count runs over the whole test: one fetch for the first open, none for the second, one
    // for this.
    EXPECT_EQ(fetches(), 2u);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(WalkboxLogic, FailedAndCancelledOpens)
{
    addFile(R"({"name": "a.txt", "text": "a"})");
    fetchList();
    fault("/files/", "\"http\"", "404", true);
    open(0);
    ASSERT_TRUE(waitHeard("rspOpenWalkboxFile:"));
    expectError(only("rspOpenWalkboxFile:"), kNBLogicErrorDomain, -12, "下载到缓存失败");
    // A failed fetch must leave neither a map entry nor a partial file, or a later open could take
    // it for a finished copy.
    EXPECT_TRUE(data().bufferData->dicBufferFilePath->empty());
    EXPECT_TRUE(std::filesystem::is_empty(*data().appData->strBufferPath));

    // Cancelled while the fetch runs: announced once, the late end is not.
    posted_.clear();
    open(0);
    box().reqCancelOpen(fnd::Value());
    expectError(only("rspOpenWalkboxFile:"), kNBLogicErrorDomain, -11, "用户取消该操作");
    settle();
    // Anything the ended fetch has queued on the main loop is delivered here; without this a
    // second announcement could go unnoticed.
    fnd::RunLoop::main().runPending();
    EXPECT_EQ(heard("rspOpenWalkboxFile:").size(), 1u);

    posted_.clear();
    // With no row given the request is refused for its argument count, before any file is looked
    // up.
    box().reqOpenWalkboxFile(fnd::Value(fnd::Array{}));
    expectError(only("rspOpenWalkboxFile:"), kNBLogicErrorDomain, -1, "参数太少");
}

TEST_F(WalkboxLogic, OfflineListIsTheSavedOneOfTheSameUser)
{
    addFile(R"({"name": "mine.txt", "text": "m"})");
    fetchList();
    // The list is saved on a background queue. Going on before that queue is idle could mean
    // reading a save that isn't written yet.
    fnd::RunLoop::main().runUntil([] { return fnd::dispatchGlobalBusy() == 0; });
    // Emptied, so that the name found below can only have come from the saved list.
    boxData().marWalkboxList = nb_newList<std::shared_ptr<NBWalkboxCellData>>(0);
    NBSupportCore::shareSupportCore()->assistLayer =
        NBAssistLayer::create(std::make_shared<NBFixedReachability>(0));
    posted_.clear();
    fetchList();
    EXPECT_TRUE(only("rspGetWalkboxFileList:").isNull());
    EXPECT_EQ(names(boxData().marWalkboxList), (std::vector<std::string>{"mine.txt"}));

    // Another user's saved list is never shown.
    data().userData->strUsername = "other";
    boxData().marWalkboxList = nb_newList<std::shared_ptr<NBWalkboxCellData>>(0);
    posted_.clear();
    fetchList();
    // Having no saved list for this user is still a success; the list just stays empty.
    EXPECT_TRUE(only("rspGetWalkboxFileList:").isNull());
    EXPECT_TRUE(names(boxData().marWalkboxList).empty());
}

// Nothing has been listed, so even row 0 is past the end, and the answer comes at once.
TEST_F(WalkboxLogic, DownloadOfNoFileIsRefused)
{
    box().reqDownloadWalkboxFile(fnd::Value(fnd::Array{fnd::Value(0)}));
    expectError(only("rspDownloadWalkboxFile:"), kNBLogicErrorDomain, -3, "没有找到该文件。");
}
